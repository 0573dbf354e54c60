// Smart selection in the running application on a real X server: the smart
// capture is started from the status menu, as a person would through the
// desktop's tray, the pointer hovers a real window, and a click captures what
// the overlay outlines.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/LaunchedApp.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

constexpr char kBusName[] = "klipta-smart-e2e";
constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";

// The desktop's tray host, as far as the status menu needs one: it accepts
// the application's status item, so the application publishes its menu on
// the bus, where the test can open it and choose an entry.
class TrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // The item lives on the caller's connection, at the path given or
        // the usual one.
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
        senders_ << message.service();
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString&);
    void StatusNotifierItemUnregistered(const QString&);
    void StatusNotifierHostRegistered();

public:
    QStringList senders_;

private:
    QStringList items_;
};

// A session bus of the test's own, so that neither the tray host nor the
// application's single-instance name meets the other tests running at the
// same time.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) {
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!daemon_.canReadLine() && waited.elapsed() < 5000) {
            daemon_.waitForReadyRead(100);
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kBusName));
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QString address() const { return address_; }
    QDBusConnection connect() const {
        return QDBusConnection::connectToBus(address_, QString::fromLatin1(kBusName));
    }

private:
    QProcess daemon_;
    QString address_;
};

// Labels and ids of a menu layout (com.canonical.dbusmenu), depth first.
void collectEntries(const QDBusArgument& argument, QList<QPair<QString, int>>& out) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    out.append({properties.value(QStringLiteral("label")).toString(), id});
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        collectEntries(child.variant().value<QDBusArgument>(), out);
    }
    argument.endArray();
    argument.endStructure();
}

// Full-screen override-redirect windows mapped now: the overlay's.
int mappedOverlayWindows() {
    auto x = XcbConnection::open();
    xcb_connection_t* c = x->get();
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x->root()), nullptr));
    if (!tree) {
        return 0;
    }
    int found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
        if (attributes && geometry && attributes->override_redirect &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->x == 0 &&
            geometry->y == 0 && geometry->width == x->screen()->width_in_pixels &&
            geometry->height == x->screen()->height_in_pixels) {
            ++found;
        }
    }
    return found;
}

QImage screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// The clear (undimmed) area around `inside` on the overlay: how far the
// screen still shows the picture as it was before the overlay, along the row
// and the column through `inside`.
QRect clearAreaAround(const QImage& now, const QImage& before, QPoint inside) {
    const auto same = [&](int x, int y) { return now.pixel(x, y) == before.pixel(x, y); };
    if (!now.rect().contains(inside) || !same(inside.x(), inside.y())) {
        return {};
    }
    int left = inside.x();
    while (left > 0 && same(left - 1, inside.y())) {
        --left;
    }
    int right = inside.x();
    while (right + 1 < now.width() && same(right + 1, inside.y())) {
        ++right;
    }
    int top = inside.y();
    while (top > 0 && same(inside.x(), top - 1)) {
        --top;
    }
    int bottom = inside.y();
    while (bottom + 1 < now.height() && same(inside.x(), bottom + 1)) {
        ++bottom;
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// How many pixels of two images of one size differ in colour (alpha aside).
int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += qRgb(qRed(a.pixel(x, y)), qGreen(a.pixel(x, y)), qBlue(a.pixel(x, y))) !=
                     qRgb(qRed(b.pixel(x, y)), qGreen(b.pixel(x, y)), qBlue(b.pixel(x, y)));
        }
    }
    return count;
}

// A window in one flat colour: nothing in it is smaller than the window, so
// the window is what the pointer designates.
class TestWindow : public QWidget {
public:
    TestWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(70, 140, 210));
    }
};

TEST(SmartSelectionEndToEndTest, HoveringAWindowOutlinesItAndAClickCapturesTheOutlinedArea) {
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isReady());
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
    QDBusConnection connection = bus.connect();
    ASSERT_TRUE(connection.isConnected());
    TrayWatcher watcher;
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                          QDBusConnection::ExportAllContents));
    ASSERT_TRUE(connection.registerService(QString::fromLatin1(kWatcherService)));

    TestWindow target;
    target.setGeometry(260, 180, 520, 360);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    QTest::qWait(300);
    const QRect client(target.mapToGlobal(QPoint(0, 0)), target.size());
    pointer.moveTo(client.topLeft() + QPoint(60, 50));
    QTest::qWait(100);
    const QImage before = screen();

    test::LaunchedApp app;
    const QString saveFolder = app.home() + QStringLiteral("/shots");
    QDir().mkpath(saveFolder);
    app.writeSettings(QStringLiteral(R"({"onboarding.progress": "completed",
        "labs.agentCLI.enabled": false, "labs.smartSelection.enabled": true,
        "capture.after.showPreview": false, "capture.after.save": true,
        "capture.saveDirectoryPath": "%1"})")
                          .arg(saveFolder)
                          .toUtf8());
    app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));

    // The application puts its status item into the tray.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.senders_.isEmpty(); }, 20000))
        << "the status item never reached the tray";
    const QString item = watcher.senders_.first();
    const auto menuCall = [&](const QString& method, const QVariantList& arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return connection.call(call, QDBus::Block, 10000);
    };

    // Open the menu, find "智能选区（实验）" and choose it.
    menuCall(QStringLiteral("AboutToShow"), {0});
    const QDBusMessage layout = menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    QList<QPair<QString, int>> entries;
    collectEntries(layout.arguments().at(1).value<QDBusArgument>(), entries);
    int smartEntry = -1;
    for (const auto& [label, id] : entries) {
        if (label.contains(QStringLiteral("智能选区"))) {
            smartEntry = id;
        }
    }
    ASSERT_GE(smartEntry, 0) << "no smart-selection entry in the status menu";
    menuCall(QStringLiteral("Event"),
             {smartEntry, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 1; }, 20000))
        << "the overlay did not come up";

    // Hover the window: smart selection finds it and the overlay outlines
    // it, the rest of the screen dimmed.
    const QPoint centre = client.center();
    QRect outlined;
    int moves = 0;
    const bool found = QTest::qWaitFor(
        [&] {
            pointer.moveTo(client.topLeft() + QPoint(60 + ++moves % 2, 50));
            const QRect now = clearAreaAround(screen(), before, centre);
            const bool settled = !now.isNull() && now == outlined;
            outlined = now;
            QTest::qWait(200);
            return settled && outlined.width() < before.width();
        },
        30000);
    ASSERT_TRUE(found) << "the window under the pointer was never outlined";
    EXPECT_TRUE(outlined.contains(client.adjusted(4, 4, -4, -4)))
        << "the outline holds the window's content";
    EXPECT_LE(outlined.width(), client.width() + 40) << "and no more than the window";
    EXPECT_LE(outlined.height(), client.height() + 40);

    // A click captures the outlined area, saved as it was on screen.
    pointer.button(1, true);
    pointer.button(1, false);
    QImage saved;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files =
                QDir(saveFolder).entryList({QStringLiteral("Klipta-*.png")}, QDir::Files);
            if (files.size() != 1) {
                return false;
            }
            saved = QImage(saveFolder + QLatin1Char('/') + files.first());
            return !saved.isNull();
        },
        30000))
        << "no screenshot was saved";
    ASSERT_EQ(saved.size(), outlined.size());
    // Rounded corners may be cut away; the rest is the area as it was.
    const QRect inner = QRect(QPoint(0, 0), outlined.size()).adjusted(16, 16, -16, -16);
    EXPECT_EQ(differingPixels(saved.copy(inner), before.copy(inner.translated(outlined.topLeft()))),
              0);
    EXPECT_TRUE(QTest::qWaitFor([] { return mappedOverlayWindows() == 0; }, 15000));
}

}  // namespace
}  // namespace klipta

#include "SmartSelectionEndToEndTest.moc"
