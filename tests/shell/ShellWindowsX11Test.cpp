#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "CoordinatorFakes.h"
#include "core/Animations.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "platform/X11ActiveWindow.h"
#include "platform/X11DesktopFocus.h"
#include "platform/XcbConnection.h"
#include "settings/SettingsViews.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/AppWindows.h"
#include "shell/Application.h"
#include "shell/StatusMenuWindow.h"
#include "shell/TrayController.h"
#include "support/XTestPointer.h"

namespace klipta {
namespace {

// What `xprop` says about a window.
QString xprop(const QWidget& window) {
    QProcess process;
    process.start(QStringLiteral("xprop"), {"-id", QString::number(window.winId())});
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The window's Motif hints (`_MOTIF_WM_HINTS`): what it asks the window
// manager to offer.
constexpr quint32 kMotifFunctionMinimize = 1u << 3;
constexpr quint32 kMotifFunctionMaximize = 1u << 4;
constexpr quint32 kMotifFunctionClose = 1u << 5;
constexpr quint32 kMotifDecorMinimize = 1u << 5;
constexpr quint32 kMotifDecorMaximize = 1u << 6;
struct MotifHints {
    quint32 functions = 0;
    quint32 decorations = 0;
};
MotifHints motifHints(const QString& xpropOutput) {
    for (const QString& line : xpropOutput.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("_MOTIF_WM_HINTS"))) {
            const QStringList values = line.mid(line.indexOf(QLatin1Char('=')) + 1)
                                           .split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (values.size() >= 3) {
                return {values[1].trimmed().toUInt(nullptr, 16),
                        values[2].trimmed().toUInt(nullptr, 16)};
            }
        }
    }
    return {};
}

// The application's windows over the real settings views, on the X server
// under openbox.
class ShellWindowsX11Test : public ::testing::Test {
protected:
    ShellWindowsX11Test() {
        animations::setEnabled(false);
        PermissionManager::Environment environment;
        environment.probes = std::make_unique<test::FakeProbes>();
        environment.launcher = std::make_unique<test::FakeLauncher>();
        permissions = std::make_unique<PermissionManager>(std::move(environment));
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(storage.path()));
        windows = std::make_unique<AppWindows>(
            *preferences, *permissions, defaults, BundleInfo::forRoot(QString()), lifecycle,
            std::make_unique<SettingsViews>(SettingsViews::Environment::system()), &models);
    }
    ~ShellWindowsX11Test() override { animations::setEnabled(true); }

    QTemporaryDir storage;
    MemorySettingsStore defaults;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<CapturePreferences> preferences;
    X11DesktopFocus focus;
    QtScheduler scheduler;
    AppWindowLifecycle lifecycle{focus, scheduler};
    test::FakeSmartSelectionModelManager models;
    std::unique_ptr<AppWindows> windows;
};

// The welcome window and the permission guide are titled and closable only,
// at their one size: the window manager offers neither resizing nor
// maximizing nor minimizing them.
TEST_F(ShellWindowsX11Test, TheWelcomeAndTheGuideAreTitledAndClosableOnlyAtTheirSize) {
    const struct {
        std::function<QWidget*()> show;
        QSize size;
    } cases[] = {
        {[&] {
             windows->showWelcome();
             return windows->welcomeWindow();
         },
         AppWindows::kWelcomeSize},
        // The guide closes the welcome window.
        {[&] {
             windows->showPermissionGuide(PermissionGuideReason::accessibilityForScrolling,
                                          std::nullopt);
             return windows->permissionWindow();
         },
         AppWindows::kPermissionGuideSize},
    };
    for (const auto& c : cases) {
        QWidget* window = c.show();
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->windowTitle().toStdString());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QString properties;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                properties = xprop(*window);
                return properties.contains(QLatin1String("_NET_WM_ACTION_CLOSE"));
            },
            5000))
            << "openbox manages the window";
        const QString size = QStringLiteral("%1 by %2").arg(c.size.width()).arg(c.size.height());
        EXPECT_TRUE(properties.contains(QStringLiteral("program specified minimum size: ") + size))
            << properties.toStdString();
        EXPECT_TRUE(properties.contains(QStringLiteral("program specified maximum size: ") + size))
            << properties.toStdString();
        for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                   "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
            EXPECT_FALSE(properties.contains(QLatin1String(action))) << action;
        }
        // The title bar's buttons: the window asks for a close button alone
        // (openbox still offers minimizing from its window menu).
        const MotifHints motif = motifHints(properties);
        EXPECT_TRUE(motif.functions & kMotifFunctionClose);
        EXPECT_FALSE(motif.functions & (kMotifFunctionMinimize | kMotifFunctionMaximize));
        EXPECT_FALSE(motif.decorations & (kMotifDecorMinimize | kMotifDecorMaximize));
        EXPECT_EQ(window->size(), c.size);
    }
}

// "返回当前窗口" brings back the frontmost of the application's windows as
// the window manager stacks them, not the one made last.
TEST_F(ShellWindowsX11Test, ReturningToAWindowTakesTheFrontmostAsStacked) {
    auto x = X11ActiveWindow::open();
    ASSERT_NE(x, nullptr);
    QWidget older;
    older.setWindowTitle(QStringLiteral("older"));
    older.resize(320, 200);
    QWidget newer;
    newer.setWindowTitle(QStringLiteral("newer"));
    newer.resize(320, 200);
    lifecycle.present(&older);
    lifecycle.present(&newer);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&older));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&newer));
    const auto id = [](const QWidget& window) { return static_cast<quint32>(window.winId()); };

    // The person brings the older window forward.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            x->requestActivation(id(older));
            QTest::qWait(50);
            return x->frontToBack({id(newer), id(older)}) ==
                   std::vector<quint32>{id(older), id(newer)};
        },
        5000));
    EXPECT_TRUE(lifecycle.restoreWindow());
    EXPECT_EQ(lifecycle.pendingWindow(), &older);

    // Where no window manager keeps the stacking list, the root window's
    // children (the frames around the clients) give the same order.
    auto root = XcbConnection::open();
    const xcb_atom_t stacking = root->atom("_NET_CLIENT_LIST_STACKING");
    XcbReply<xcb_get_property_reply_t> kept(xcb_get_property_reply(
        root->get(),
        xcb_get_property(root->get(), 0, root->root(), stacking, XCB_ATOM_WINDOW, 0, 65536),
        nullptr));
    ASSERT_TRUE(kept && kept->format == 32);
    xcb_delete_property(root->get(), root->root(), stacking);
    XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(root->get(), xcb_get_input_focus(root->get()), nullptr));
    const std::vector<quint32> withoutList = x->frontToBack({id(newer), id(older)});
    // The list goes back for the tests that follow.
    xcb_change_property(root->get(), XCB_PROP_MODE_REPLACE, root->root(), stacking, XCB_ATOM_WINDOW,
                        32, xcb_get_property_value_length(kept.get()) / 4,
                        xcb_get_property_value(kept.get()));
    root->flush();
    EXPECT_EQ(withoutList, (std::vector<quint32>{id(older), id(newer)}));
}

// Without a tray the menu's rows live in a window that stays open. A row
// that appears while the pointer is on it must not move the row under the
// pointer (the click would land on another), and a row that grows must not
// push the window off its screen.
TEST(StatusMenuWindowX11Test, RowsStayUnderThePointerAndTheWindowOnItsScreen) {
    StatusMenuState state;
    state.screenRecordingGranted = true;
    state.accessibilityGranted = true;
    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    StatusMenuWindow* window = controller.statusWindow();
    controller.presentWindow(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); }, 5000))
        << "openbox framed the window";

    const QString target = QStringLiteral("滚动长图");
    QWidget* row = window->row(target);
    ASSERT_NE(row, nullptr);
    const QPoint onRow = row->mapToGlobal(row->rect().center());
    QCursor::setPos(onRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->underMouse(); }, 5000));

    // A window of the application opens: its row comes at the top.
    state.hasOpenWindows = true;
    controller.rebuildMenu();
    QCoreApplication::processEvents();
    auto* under = qobject_cast<QAbstractButton*>(QApplication::widgetAt(onRow));
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->text(), target) << "the row under the pointer moved";

    // Once the pointer has gone, the window shows the new rows.
    QCursor::setPos(window->frameGeometry().left() - 100, window->frameGeometry().bottom() + 100);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->rowTitles().value(0) == QStringLiteral("返回当前窗口"); }, 5000));

    // At the right edge of the screen, a row grows longer.
    const QRect area = window->screen()->availableGeometry();
    window->move(area.right() + 1 - window->frameGeometry().width(), area.top() + 40);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->frameGeometry().right() == area.right(); }, 5000));
    const int width = window->width();
    state.lastRegionSizeLabel = QStringLiteral("1910 × 1070");
    state.repeatRegionShortcut = QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_Z);
    controller.rebuildMenu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() > width; }, 5000))
        << width << " → " << window->width();
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }, 5000))
        << "the window reaches beyond its screen";
}

// Calls `seen` for every event of `type` the application delivers.
class EventCounter : public QObject {
public:
    EventCounter(QEvent::Type type, std::function<void()> seen)
        : type_(type), seen_(std::move(seen)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == type_) {
            seen_();
        }
        return false;
    }

private:
    QEvent::Type type_;
    std::function<void()> seen_;
};

// The rows change while the pointer rests on the window (a grant arrives, a
// shortcut is recorded): a click then runs what the row under it shows, never
// what it offered before. Clicked through XTest, as a person clicks.
TEST(StatusMenuWindowX11Test, AClickRunsWhatTheRowShowsAfterTheRowsChangedUnderThePointer) {
    test::XTestPointer pointer;
    ASSERT_TRUE(pointer.isReady());
    StatusMenuState state;
    state.screenRecordingGranted = true;
    state.accessibilityGranted = false;
    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    QList<StatusMenuAction> chosen;
    QObject::connect(&controller, &TrayController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    StatusMenuWindow* window = controller.statusWindow();
    controller.presentWindow(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // Every release the toolkit delivers, to whichever widget: a disabled
    // row passes it on to the window.
    int releases = 0;
    EventCounter releaseCounter(QEvent::MouseButtonRelease, [&] { ++releases; });
    const auto clickAt = [&](QPoint point) {
        pointer.moveTo(point);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QWidget* under = QApplication::widgetAt(point);
                return under != nullptr && under->underMouse();
            },
            5000));
        const int before = releases;
        pointer.button(1, true);
        pointer.button(1, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return releases > before; }, 5000));
    };

    QWidget* permissions = window->row(QStringLiteral("完成必要权限设置…"));
    ASSERT_NE(permissions, nullptr);
    const QPoint onPermissions = permissions->mapToGlobal(permissions->rect().center());
    pointer.moveTo(onPermissions);
    ASSERT_TRUE(QTest::qWaitFor([&] { return permissions->underMouse(); }, 5000));

    // The grant arrives while the pointer rests on the row that asks for it.
    state.accessibilityGranted = true;
    controller.rebuildMenu();
    clickAt(onPermissions);
    EXPECT_TRUE(chosen.isEmpty()) << "the permissions row still opened the permissions page";

    // A row that stays takes its new keys at once, and a click on it runs it.
    QWidget* region = window->row(QStringLiteral("区域截图"));
    ASSERT_NE(region, nullptr);
    const QPoint onRegion = region->mapToGlobal(region->rect().center());
    pointer.moveTo(onRegion);
    ASSERT_TRUE(QTest::qWaitFor([&] { return region->underMouse(); }, 5000));
    state.regionShortcut = QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R);
    controller.rebuildMenu();
    ASSERT_EQ(QApplication::widgetAt(onRegion), region) << "the row under the pointer moved";
    clickAt(onRegion);
    EXPECT_EQ(chosen, QList<StatusMenuAction>{StatusMenuAction::captureRegion});

    // Once the pointer has left, the row that went is gone.
    pointer.moveTo(
        QPoint(window->frameGeometry().left() - 100, window->frameGeometry().bottom() + 100));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !window->rowTitles().contains(QStringLiteral("完成必要权限设置…")); }, 5000));
    EXPECT_EQ(window->rowTitles(), [&] {
        QStringList titles;
        for (const StatusMenuEntry& entry : statusMenuEntries(state)) {
            if (!entry.isSeparator) {
                titles << entry.title;
            }
        }
        return titles;
    }());
}

// An XEmbed tray host on the X server while the object lives: `trayer`, a
// dark panel at the top right.
class TrayHost {
public:
    TrayHost() {
        process_.start(QStringLiteral("trayer"),
                       {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                        "32", "--SetDockType", "true", "--transparent", "true", "--alpha", "0",
                        "--tint", "0x202020"});
        process_.waitForStarted(5000);
        running_ = QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }
    ~TrayHost() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        // The next test sees no tray again.
        (void)QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 5000);
    }
    bool isRunning() const { return running_; }

    // Says on the tray's manager window which foreground its icons should
    // draw in, as a panel does (`_NET_SYSTEM_TRAY_COLORS`); none takes it
    // away.
    void setForeground(std::optional<QColor> color) {
        auto x = XcbConnection::open();
        XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            x->get(), xcb_get_selection_owner(x->get(), x->atom("_NET_SYSTEM_TRAY_S0")), nullptr));
        ASSERT_TRUE(owner && owner->owner != XCB_WINDOW_NONE);
        const xcb_atom_t property = x->atom("_NET_SYSTEM_TRAY_COLORS");
        if (!color) {
            xcb_delete_property(x->get(), owner->owner, property);
        } else {
            uint32_t values[12];
            for (int i = 0; i < 12; i += 3) {
                values[i] = color->rgba64().red();
                values[i + 1] = color->rgba64().green();
                values[i + 2] = color->rgba64().blue();
            }
            xcb_change_property(x->get(), XCB_PROP_MODE_REPLACE, owner->owner, property,
                                XCB_ATOM_CARDINAL, 32, 12, values);
        }
        XcbReply<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    }

private:
    QProcess process_;
    bool running_ = false;
};

// Where the tray shows our icon, on the screen, as the X server has it now.
// The icon is a window of ours that the tray took into its own: the toolkit
// no longer knows its place, and learns its size (the tray's choice) only
// later. The tray moves it while it lays out its panel, so ask again for
// every look.
QRect embeddedIconArea() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String("QSystemTrayIconSys") || !widget->isVisible()) {
            continue;
        }
        auto x = XcbConnection::open();
        const auto window = static_cast<xcb_window_t>(widget->winId());
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x->get(), xcb_query_tree(x->get(), window), nullptr));
        if (!tree || tree->parent == x->root()) {
            return QRect();  // not embedded (yet)
        }
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x->get(), xcb_get_geometry(x->get(), window), nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            x->get(), xcb_translate_coordinates(x->get(), window, x->root(), 0, 0), nullptr));
        if (geometry && origin) {
            return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
    }
    return QRect();
}

// How many pixels of `image` hold.
template <typename Predicate>
int pixelsWhere(const QImage& image, Predicate predicate) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += predicate(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The tray icon reads on the panel: in the panel's own foreground where the
// tray says it, otherwise light for the dark theme and dark for the light
// one, outlined in the opposite tone so that it also reads on a panel that
// does not match the theme (here a dark one).
TEST(TrayIconX11Test, TheIconFollowsThePanelsColoursElseTheTheme) {
    TrayHost tray;
    ASSERT_TRUE(tray.isRunning()) << "trayer did not take the tray";
    const auto light = [](const QColor& pixel) { return pixel.lightnessF() > 0.7; };
    const auto yellow = [](const QColor& pixel) {
        return pixel.red() > 150 && pixel.green() > 110 && pixel.blue() < 90;
    };
    struct Case {
        const char* name;
        std::optional<QColor> panel;
        AppTheme theme;
        // The pixels that make the icon stand out on the dark panel: a light
        // glyph, a light outline around a dark glyph, the panel's yellow.
        std::function<bool(const QColor&)> standsOut;
    };
    const Case cases[] = {
        {"dark theme: a light glyph", std::nullopt, AppTheme::dark, light},
        {"light theme: an outline that reads on the dark panel", std::nullopt, AppTheme::light,
         light},
        {"the panel's yellow", QColor(255, 200, 0), AppTheme::light, yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tray.setForeground(c.panel);
        applyAppTheme(c.theme);
        TrayController controller([] { return StatusMenuState{}; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return embeddedIconArea().isValid(); }, 5000))
            << "the icon is in the tray";
        QRect area;
        int count = 0;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                area = embeddedIconArea();
                const QImage shot =
                    QGuiApplication::primaryScreen()
                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        .toImage();
                count = pixelsWhere(shot, c.standsOut);
                return count >= 24;
            },
            5000))
            << count << " pixels stand out at " << area.x() << "," << area.y() << " "
            << area.width() << " × " << area.height();
    }
    tray.setForeground(std::nullopt);
    applyAppTheme(AppTheme::automatic);
}

}  // namespace
}  // namespace klipta
