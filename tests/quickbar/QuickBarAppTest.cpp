// The quick bar and the gallery in the running application, driven as a
// person would: the global shortcuts, the arrow keys, a click elsewhere, and
// an agent capture that the open gallery lists. What the bar shows is read
// back from the screen's pixels.

#include <xcb/xcb.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/X11ActiveWindow.h"
#include "support/LaunchedApp.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

constexpr QRgb kAccent = 0xfff26b4f;

bool near(QRgb a, QRgb b, int tolerance = 12) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A desktop panel's tray host as far as the toolkit looks for one on the
// session bus: with it there, the application publishes its tray menu over
// D-Bus, where a test can choose a row as a click on the panel would.
class FakeTrayHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool install() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(
                   QStringLiteral("/StatusNotifierWatcher"), this,
                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
               bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~FakeTrayHost() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    // The bus name of the item registered last.
    QString item;

    // Chooses the menu row titled `label`; false when there is none.
    bool choose(const QString& label) {
        QList<int> ids;
        for (int id = 0; id < 500; ++id) {
            ids << id;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(item, QStringLiteral("/MenuBar"),
                                                           QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetGroupProperties"));
        call << QVariant::fromValue(ids) << QStringList{QStringLiteral("label")};
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        const QDBusArgument rows = reply.arguments().at(0).value<QDBusArgument>();
        rows.beginArray();
        std::optional<int> chosen;
        while (!rows.atEnd()) {
            int id = 0;
            QVariantMap properties;
            rows.beginStructure();
            rows >> id >> properties;
            rows.endStructure();
            if (properties.value(QStringLiteral("label")).toString() == label) {
                chosen = id;
            }
        }
        rows.endArray();
        if (!chosen) {
            return false;
        }
        QDBusMessage click = QDBusMessage::createMethodCall(
            item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("Event"));
        click << *chosen << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return QDBusConnection::sessionBus().call(click).type() == QDBusMessage::ReplyMessage;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        item = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    }
    void RegisterStatusNotifierHost(const QString&) {}
};

class QuickBarAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyboard.isReady());
        if (withTrayHost) {
            ASSERT_TRUE(trayHost.install());
        }
        x = X11ActiveWindow::open();
        ASSERT_NE(x, nullptr);
        app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
                                             "capture.saveDirectoryPath": "%1"})")
                              .arg(saveFolder())
                              .toUtf8());
        app.start(app.first());
        ASSERT_TRUE(app.first().waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor(&test::LaunchedApp::busNameTaken, test::kAppWaitMs));
        // The shortcuts are grabbed (and the grabs confirmed) before the
        // agent server starts: its socket says both are up.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QFile::exists(app.socketPath()); }, test::kAppWaitMs))
            << "the agent server and the shortcuts are up";
    }

    QString saveFolder() const { return app.home() + QStringLiteral("/Shots"); }

    // The application's window that has the keyboard focus; 0 when none. The status
    // menu's own window (shown at start where there is no tray) does not count: the
    // window manager may focus it before the bar or the gallery comes up.
    xcb_window_t activeAppWindow() {
        const quint32 window = x->activeWindow();
        if (x->windowPid(window) != app.first().processId() ||
            windowTitle(window) == QStringLiteral("Klipta 菜单")) {
            return 0;
        }
        return window;
    }

    QString windowTitle(xcb_window_t window) {
        XcbConnection& c = keyboard.connection();
        XcbReply<xcb_intern_atom_reply_t> name(xcb_intern_atom_reply(
            c.get(), xcb_intern_atom(c.get(), 0, 12, "_NET_WM_NAME"), nullptr));
        XcbReply<xcb_intern_atom_reply_t> utf8(xcb_intern_atom_reply(
            c.get(), xcb_intern_atom(c.get(), 0, 11, "UTF8_STRING"), nullptr));
        if (!name || !utf8) {
            return {};
        }
        XcbReply<xcb_get_property_reply_t> title(xcb_get_property_reply(
            c.get(), xcb_get_property(c.get(), 0, window, name->atom, utf8->atom, 0, 256),
            nullptr));
        if (!title) {
            return {};
        }
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(title.get())),
                                 xcb_get_property_value_length(title.get()));
    }

    // The window's rectangle on the root window.
    QRect frameOf(xcb_window_t window) {
        XcbConnection& c = keyboard.connection();
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c.get(), xcb_get_geometry(c.get(), window), nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c.get(), xcb_translate_coordinates(c.get(), window, c.root(), 0, 0), nullptr));
        if (!geometry || !origin) {
            return {};
        }
        return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    }

    bool isViewable(xcb_window_t window) {
        XcbConnection& c = keyboard.connection();
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The screen's pixels in `rect` (root coordinates).
    QImage grab(const QRect& rect) {
        XcbConnection& c = keyboard.connection();
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c.get(),
            xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(),
                          static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                          static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()),
                          ~0u),
            nullptr));
        if (!reply || reply->depth != 24) {
            return {};
        }
        QImage image(xcb_get_image_data(reply.get()), rect.width(), rect.height(), rect.width() * 4,
                     QImage::Format_RGB32);
        return image.copy();
    }

    // The left edge of the accent fill (the focused control) in the bar.
    int focusedControlX(const QRect& frame) {
        const QImage image = grab(frame);
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                if (near(image.pixel(x, y), kAccent, 6)) {
                    return x;
                }
            }
        }
        return -1;
    }

    void click(const QPoint& at) {
        XcbConnection& c = keyboard.connection();
        xcb_test_fake_input(c.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, c.root(),
                            static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()), 0);
        xcb_test_fake_input(c.get(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c.get(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        keyboard.sync();
    }

    void shortcut(xcb_keysym_t key) {
        keyboard.chord({test::keysym::ControlL, test::keysym::AltL}, key);
    }

    bool withTrayHost = false;
    FakeTrayHost trayHost;
    test::XTestKeyboard keyboard;
    std::unique_ptr<X11ActiveWindow> x;
    test::LaunchedApp app;
};

class QuickBarTrayAppTest : public QuickBarAppTest {
protected:
    QuickBarTrayAppTest() { withTrayHost = true; }
};

TEST_F(QuickBarAppTest, TheShortcutShowsTheBarWithTheKeyboardAndAClickElsewhereHidesIt) {
    shortcut('x');  // the quick bar: Ctrl+Alt+X by default
    xcb_window_t bar = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = activeAppWindow()) != 0; }, 5000))
        << "the bar came up with the keyboard focus";
    const QRect frame = frameOf(bar);
    ASSERT_GT(frame.width(), 300);
    EXPECT_EQ(frame.height(), 56) << "collapsed";

    // The window capture control has the focus first; the arrows move it.
    // Where the bar is now: the window manager may still move it after it
    // took the focus, and the control's place counts from the bar's edge.
    const auto focusedX = [&] { return focusedControlX(frameOf(bar)); };
    int first = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (first = focusedX()) >= 0; }, 5000));
    keyboard.chord({}, 0xff53);  // Right
    keyboard.chord({}, 0xff53);
    int now = first;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (now = focusedX()) == first + 2 * 42; }, 5000))
        << "two controls (38 points and 4 apart) further right: from " << first << " to " << now
        << " in " << frameOf(bar).x() << "," << frameOf(bar).y() << " " << frameOf(bar).width()
        << " (first seen in " << frame.x() << "," << frame.y() << " " << frame.width() << ")";

    click(QPoint(frame.left() + 10, frame.bottom() + 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedX() < 0; }, 5000))
        << "a click elsewhere hid the bar";
}

TEST_F(QuickBarAppTest, TheOpenGalleryListsAnAgentCapture) {
    shortcut('g');  // the gallery: Ctrl+Alt+G by default
    xcb_window_t bar = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = activeAppWindow()) != 0; }, 5000));
    const QRect frame = frameOf(bar);
    EXPECT_EQ(frame.size(), QSize(680, 453)) << "the gallery is open";

    // The first card, below the top bar, the divider and the gallery's toolbar.
    const int cardWidth = (680 - 28 - 3 * 10) / 4;
    const QPoint card(frame.left() + 14 + cardWidth / 2,
                      frame.top() + 56 + 1 + 38 + 5 + cardWidth * 5 / 16);
    const auto cardPixel = [&] { return grab(QRect(card, QSize(1, 1))).pixel(0, 0); };
    // Once the gallery has drawn its listing: two looks a moment apart agree.
    QImage drawn = grab(frame);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::qWait(50);
            QImage now = grab(frame);
            const bool same = now == drawn;
            drawn = std::move(now);
            return same;
        },
        10000));
    EXPECT_FALSE(near(cardPixel(), qRgb(255, 0, 0), 60)) << "the save folder is empty";

    // A red screen, captured by an agent into the folder the gallery shows.
    QWidget red;
    red.setWindowFlags(Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    red.setStyleSheet(QStringLiteral("background: #ff0000;"));
    red.setGeometry(
        QRect(0, 0, frame.left() - 20, QGuiApplication::primaryScreen()->size().height()));
    red.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&red));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return grab(QRect(10, 10, 1, 1)).pixel(0, 0) == qRgb(255, 0, 0); }, 10000))
        << "the screen shows the red window";
    const QString target = saveFolder() + "/Klipta-agent-capture.png";
    ASSERT_EQ(app.runTool({"capture", "--rect",
                           QStringLiteral("0,0,%1,%2").arg(red.width() - 40).arg(400), "--output",
                           target}),
              0);
    red.hide();
    ASSERT_TRUE(QFile::exists(target));

    EXPECT_TRUE(QTest::qWaitFor([&] { return near(cardPixel(), qRgb(255, 0, 0), 60); }, 10000))
        << "the gallery lists the capture, its thumbnail in the first card";
}

TEST_F(QuickBarTrayAppTest, TheTrayMenuRowsOpenAndCloseTheBarAndTheGallery) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !trayHost.item.isEmpty(); }, test::kAppWaitMs))
        << "the application put its item into the tray";
    ASSERT_TRUE(trayHost.choose(QStringLiteral("快速启动条")));
    xcb_window_t bar = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = activeAppWindow()) != 0; }, 5000))
        << "the bar came up with the keyboard focus";
    EXPECT_EQ(frameOf(bar).height(), 56) << "collapsed";

    ASSERT_TRUE(trayHost.choose(QStringLiteral("已保存截图")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frameOf(bar).size() == QSize(680, 453); }, 5000))
        << "the gallery opened in the bar";
    EXPECT_EQ(activeAppWindow(), bar);

    ASSERT_TRUE(trayHost.choose(QStringLiteral("已保存截图")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isViewable(bar); }, 5000))
        << "the same row closes it again";
}

}  // namespace
}  // namespace klipta

#include "QuickBarAppTest.moc"
