#include <csignal>
#include <functional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QProcess>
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
#include "core/SettingsStore.h"
#include "platform/X11ActiveWindow.h"
#include "platform/XcbConnection.h"
#include "settings/WelcomeView.h"
#include "shell/QuietErrorBannerController.h"
#include "shell/TrayController.h"
#include "support/ClientWindows.h"
#include "support/LaunchedApp.h"
#include "support/PrivateSessionBus.h"
#include "ui/GlassButton.h"

namespace klipta {
namespace {

using test::kAppWaitMs;
using test::LaunchedApp;

bool busNameTaken() {
    return LaunchedApp::busNameTaken();
}

TEST(AppLaunchTest, StartsFromTheBundleWithoutATrayAndQuitsCleanlyOnSigterm) {
    ASSERT_TRUE(QFile::exists(LaunchedApp::program()));
    LaunchedApp app;
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, kAppWaitMs)) << "the instance did not come up";
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(app.socketPath()); }, kAppWaitMs))
        << "the agent server runs (the switch is on by default)";
    // No tray host runs here: the application finishes its start without its
    // icon (the menu's window, shown last, says so) and keeps running.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return test::statusWindowShown(process.processId()); }, kAppWaitMs));
    EXPECT_EQ(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(kAppWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(app.socketPath())) << "the socket is removed on quit";
    EXPECT_TRUE(QTest::qWaitFor([] { return !busNameTaken(); }, 5000));
}

TEST(AppLaunchTest, ASecondLaunchActivatesTheRunningInstance) {
    auto x = X11ActiveWindow::open();
    ASSERT_NE(x, nullptr);
    LaunchedApp app;
    QProcess& first = app.start(app.first());
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, kAppWaitMs));
    const qint64 appPid = first.processId();

    // The first launch shows the welcome window; another window then takes
    // the focus away from it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return x->windowPid(x->activeWindow()) == appPid; }, kAppWaitMs))
        << "the welcome window never became active";
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The window manager ignores a request for a window it has not managed
    // yet, so ask again until it takes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            x->requestActivation(static_cast<quint32>(other.winId()));
            QTest::qWait(50);
            return x->windowPid(x->activeWindow()) == QCoreApplication::applicationPid();
        },
        5000));

    QProcess& second = app.start(app.second());
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    EXPECT_EQ(second.exitCode(), 0) << "the second launch ends";
    EXPECT_TRUE(QTest::qWaitFor([&] { return x->windowPid(x->activeWindow()) == appPid; }, 5000))
        << "the running instance brought its window back to the front";
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The visible windows of a process and their positions, as xdotool sees them.
QList<QPoint> visibleWindowPositions(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(pid), "."});
    search.waitForFinished(5000);
    QList<QPoint> positions;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty()) {
            continue;
        }
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"),
                       {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        geometry.waitForFinished(5000);
        int x = -1;
        int y = -1;
        for (const QByteArray& line : geometry.readAllStandardOutput().split('\n')) {
            if (line.startsWith("X=")) {
                x = line.mid(2).toInt();
            } else if (line.startsWith("Y=")) {
                y = line.mid(2).toInt();
            }
        }
        positions << QPoint(x, y);
    }
    return positions;
}

// The visible windows of a process with a name that matches `pattern`.
QStringList visibleWindows(qint64 pid, const QString& pattern) {
    QProcess search;
    // Without --all a window would need to match only one of the two.
    search.start(QStringLiteral("xdotool"), {"search", "--all", "--onlyvisible", "--pid",
                                             QString::number(pid), "--name", pattern});
    search.waitForFinished(5000);
    QStringList ids;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (!id.trimmed().isEmpty()) {
            ids << QString::fromLatin1(id.trimmed());
        }
    }
    return ids;
}

// Where `id` is on the screen, as xwininfo reports it.
QRect windowGeometry(const QString& id) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {"-id", id});
    info.waitForFinished(5000);
    QRect rect;
    for (const QByteArray& raw : info.readAllStandardOutput().split('\n')) {
        const QByteArray line = raw.trimmed();
        const int value = line.mid(line.lastIndexOf(':') + 1).trimmed().toInt();
        if (line.startsWith("Absolute upper-left X:")) {
            rect.moveLeft(value);
        } else if (line.startsWith("Absolute upper-left Y:")) {
            rect.moveTop(value);
        } else if (line.startsWith("Width:")) {
            rect.setWidth(value);
        } else if (line.startsWith("Height:")) {
            rect.setHeight(value);
        }
    }
    return rect;
}

// Asks the window manager to close `id`, as its close button does.
void closeWindow(const QString& id) {
    auto x = XcbConnection::open();
    ASSERT_NE(x, nullptr);
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = id.toUInt();
    close.type = x->atom("_NET_CLOSE_WINDOW");
    close.data.data32[1] = 2;  // a pager or tool, on the person's behalf
    xcb_send_event(x->get(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&close));
    x->flush();
}

const QString kStatusWindow = QStringLiteral("^Klipta 菜单$");

// No tray host runs under plain openbox: the status menu comes as a window,
// at start and on a second launch, said once on standard error; its rows
// work, the last one quits.
TEST(AppLaunchTest, WithoutATrayTheMenuIsAWindowThatComesBackAndQuits) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    LaunchedApp app;
    app.writeSettings(R"({"onboarding.progress": "completed"})");
    QProcess& process = app.start(app.first(), QProcess::SeparateChannels);
    QStringList windows;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (windows = visibleWindows(process.processId(), kStatusWindow)).size() == 1; },
        kAppWaitMs))
        << "the status window shows at start";

    // The window manager ignores a request for a window it has not managed
    // yet, so ask again until it takes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            closeWindow(windows.first());
            QTest::qWait(100);
            return visibleWindows(process.processId(), kStatusWindow).isEmpty();
        },
        5000));
    EXPECT_EQ(process.state(), QProcess::Running) << "closing the window does not quit";

    QProcess& second = app.start(app.second());
    ASSERT_TRUE(second.waitForFinished(kAppWaitMs));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (windows = visibleWindows(process.processId(), kStatusWindow)).size() == 1; },
        5000))
        << "a second launch shows it again";

    // The last row is "退出 Klipta": a click on it quits, once the window
    // manager has put the window where it stays.
    ASSERT_TRUE(test::windowManagerCaughtUp());
    const QRect frame = windowGeometry(windows.first());
    ASSERT_TRUE(frame.isValid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {"mousemove", "--sync", QString::number(frame.center().x()),
                                 QString::number(frame.bottom() - 12), "click", "1"}),
              0);
    ASSERT_TRUE(process.waitForFinished(kAppWaitMs)) << "the last row quits";
    EXPECT_EQ(process.exitCode(), 0);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("no system tray is available")), 1)
        << errors.toStdString();
}

const QString kWelcomeWindow = QStringLiteral("^欢迎使用 Klipta$");

// The onboarding progress the application stored.
QString storedProgress(const LaunchedApp& app) {
    QFile file(app.home() + QStringLiteral("/.config/Klipta/settings.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("onboarding.progress"))
        .toString();
}

// A first launch, its welcome window shown and active.
void startWithTheWelcomeActive(LaunchedApp& app, X11ActiveWindow& x) {
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindows(process.processId(), kWelcomeWindow).size() == 1; },
        kAppWaitMs))
        << "the first launch shows the welcome window";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return x.windowPid(x.activeWindow()) == process.processId(); }, kAppWaitMs))
        << "the welcome window never became active";
}

// Qt closes every window when the application quits, before it says it is
// quitting: the welcome window closed that way must not count as closed by
// the user, or the welcome would never come back. Quitting by signal and by
// the quit key, which works in every window of the application.
TEST(AppLaunchTest, QuittingWithTheWelcomeOpenKeepsItForTheNextLaunch) {
    auto x = X11ActiveWindow::open();
    ASSERT_NE(x, nullptr);
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+Q" : "SIGTERM");
        LaunchedApp app;
        startWithTheWelcomeActive(app, *x);
        QProcess& process = app.first();
        // Settings reach the file a moment after they change.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return storedProgress(app) == QStringLiteral("inProgress"); }, kAppWaitMs));
        if (byKey) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+q"}), 0);
        } else {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        }
        ASSERT_TRUE(process.waitForFinished(kAppWaitMs)) << "did not quit";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(storedProgress(app), QStringLiteral("inProgress"));
    }
}

// The settings key of the menu works in the application's windows.
TEST(AppLaunchTest, TheSettingsKeyOpensTheSettingsFromTheWelcomeWindow) {
    auto x = X11ActiveWindow::open();
    ASSERT_NE(x, nullptr);
    LaunchedApp app;
    startWithTheWelcomeActive(app, *x);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+comma"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return visibleWindows(app.first().processId(), QStringLiteral("^设置$")).size() == 1;
        },
        kAppWaitMs));
}

// Without a session bus nothing can carry a second launch's request to the
// first, but the lock still keeps the second from running beside it (both
// would write the same settings file), whatever session runtime folder
// either launch was given and whatever stands in it.
TEST(AppLaunchTest, WithoutASessionBusASecondLaunchEndsAtOnce) {
    LaunchedApp app;
    app.writeSettings(R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false})");
    app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + app.home() + QStringLiteral("/no-bus"));
    const QString runtime = app.home() + QStringLiteral("/run");
    const QString otherRuntime = app.home() + QStringLiteral("/run-other");
    for (const QString& folder : {runtime, otherRuntime}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    app.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess& first = app.start(app.first());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindows(first.processId(), kStatusWindow).size() == 1; }, kAppWaitMs))
        << "the first instance runs";

    const struct {
        const char* name;
        std::function<void()> prepare;
    } launches[] = {
        {"the same session", [] {}},
        {"a session without a runtime folder",
         [&] { app.removeEnvironment(QStringLiteral("XDG_RUNTIME_DIR")); }},
        {"another runtime folder",
         [&] { app.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime); }},
        {"a link in place of every lock file the folders may hold",
         [&] {
             app.setEnvironment(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
             for (const QString& lock :
                  {runtime + QStringLiteral("/app.klipta.Klipta.lock"),
                   app.home() + QStringLiteral("/.config/Klipta/instance.lock")}) {
                 QFile::remove(lock);
                 ASSERT_TRUE(QFile::link(app.home() + QStringLiteral("/elsewhere"), lock));
             }
         }},
    };
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.name);
        launch.prepare();
        QProcess& second = app.start(app.second(), QProcess::SeparateChannels);
        ASSERT_TRUE(second.waitForFinished(kAppWaitMs))
            << "the second instance runs beside the first";
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains("already running"));
        EXPECT_EQ(first.state(), QProcess::Running);
    }
}

// The accessibility grant's answer from the command-line tool.
std::optional<bool> accessibilityGranted(const LaunchedApp& app) {
    QProcess tool;
    tool.setProcessEnvironment(app.environment());
    tool.start(LaunchedApp::tool(), {QStringLiteral("status"), QStringLiteral("--json")});
    if (!tool.waitForFinished(20000) || tool.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonValue granted = QJsonDocument::fromJson(tool.readAllStandardOutput())
                                   .object()
                                   .value(QStringLiteral("status"))
                                   .toObject()
                                   .value(QStringLiteral("accessibilityGranted"));
    return granted.isBool() ? std::optional<bool>(granted.toBool()) : std::nullopt;
}

// Where the welcome window has the accessibility line's "授权" button, from
// its top-left corner: the same view laid out here, in the same state (the
// screen granted, accessibility not).
QPoint accessibilityButtonInWelcome() {
    QTemporaryDir storage;
    MemorySettingsStore defaults;
    CapturePreferences preferences(defaults,
                                   std::make_shared<BackgroundImageStorage>(storage.path()));
    PermissionManager::Environment environment;
    auto probes = std::make_unique<test::FakeProbes>();
    probes->atspi = AtSpiState::unavailable;
    environment.probes = std::move(probes);
    environment.launcher = std::make_unique<test::FakeLauncher>();
    environment.runsFromBundle = true;
    PermissionManager permissions(std::move(environment));
    permissions.refresh();
    WelcomeView view(permissions, preferences, {});
    // Laid out as shown, without reaching the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(view.sizeHint());
    view.show();
    view.layout()->activate();
    GlassButton* button = view.permissionButton(PermissionKind::accessibility);
    return button != nullptr ? button->mapTo(&view, button->rect().center()) : QPoint(-1, -1);
}

// On a plain window manager the accessibility bus is not running until
// something starts it: one click on the welcome window's request starts it
// and switches assistive technologies on, and the agent's status says so.
TEST(AppLaunchTest, OneClickOnTheAccessibilityRequestGrantsIt) {
    test::PrivateSessionBus session(test::PrivateSessionBus::withoutDisplay());
    ASSERT_TRUE(session.isRunning());
    LaunchedApp app;
    app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
    QProcess& process = app.start(app.first());
    QStringList welcome;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (welcome = visibleWindows(process.processId(), kWelcomeWindow)).size() == 1; },
        kAppWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return accessibilityGranted(app).has_value(); }, kAppWaitMs))
        << "klipta status answers";
    ASSERT_EQ(accessibilityGranted(app), false);

    const QPoint button = accessibilityButtonInWelcome();
    ASSERT_GE(button.x(), 0);
    const QPoint click = windowGeometry(welcome.first()).topLeft() + button;
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {"mousemove", "--sync", QString::number(click.x()),
                                 QString::number(click.y()), "click", "1"}),
              0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return accessibilityGranted(app) == true; }, kAppWaitMs));
}

TEST(AppLaunchTest, HelpAndVersionAnswerWithoutADisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    for (const QString& argument : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(LaunchedApp::program(), {argument});
        ASSERT_TRUE(process.waitForFinished(kAppWaitMs)) << argument.toStdString();
        EXPECT_EQ(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        if (argument == QStringLiteral("--version")) {
            EXPECT_EQ(out, QStringLiteral("klipta-app " KLIPTA_VERSION "\n"));
        } else {
            EXPECT_TRUE(out.startsWith(QStringLiteral("Usage: klipta-app")));
            for (const char* key : {"Ctrl+Alt+W", "Ctrl+Alt+A", "Ctrl+Alt+Z", "Ctrl+Alt+X",
                                    "Ctrl+Alt+G", "Ctrl+Alt+S", "SIGTERM"}) {
                EXPECT_TRUE(out.contains(QLatin1String(key))) << key;
            }
        }
    }
}

TEST(AppLaunchTest, AGlobalShortcutReachesTheCaptureRoad) {
    LaunchedApp app;
    app.writeSettings(R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false})");
    QProcess& process = app.start(app.first());
    // The status window, which stands in for the tray's menu here, shows
    // once the shortcuts are grabbed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindows(process.processId(), kStatusWindow).size() == 1; },
        kAppWaitMs));
    EXPECT_EQ(visibleWindowPositions(process.processId()).size(), 1) << "no other window at start";

    // The region shortcut (Ctrl+Alt+A by default) covers the screen with the
    // selection overlay; Escape takes it away again.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+alt+a"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPoint> positions = visibleWindowPositions(process.processId());
            return positions.size() == 2 && positions.contains(QPoint(0, 0));
        },
        kAppWaitMs));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindowPositions(process.processId()).size() == 1; }, 10000))
        << "only the status window stays";
}

TEST(AppShellX11Test, TheBannerShowsWithoutTakingTheFocus) {
    animations::setEnabled(false);
    auto x = X11ActiveWindow::open();
    ASSERT_NE(x, nullptr);
    QWidget focused;
    focused.resize(400, 300);
    focused.show();
    focused.activateWindow();
    x->requestActivation(static_cast<quint32>(focused.winId()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return x->activeWindow() == focused.winId(); }, 5000));

    QtScheduler scheduler;
    QuietErrorBannerController banner(scheduler);
    banner.show(QStringLiteral("保存失败：磁盘已满。"));
    ASSERT_NE(banner.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(banner.panel()));
    ASSERT_TRUE(test::windowManagerCaughtUp());
    QCoreApplication::processEvents();
    EXPECT_EQ(x->activeWindow(), focused.winId());
    EXPECT_TRUE(focused.isActiveWindow());

    // A click on it dismisses it and still leaves the focus where it was.
    QTest::mouseClick(banner.panel(), Qt::LeftButton);
    EXPECT_EQ(banner.panel(), nullptr);
    QCoreApplication::processEvents();  // the panel's window goes to the server
    ASSERT_TRUE(test::windowManagerCaughtUp());
    EXPECT_EQ(x->activeWindow(), focused.winId());
    animations::setEnabled(true);
}

TEST(AppShellX11Test, TheStatusItemWithoutATrayHostStillHasItsMenu) {
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray host under openbox";
    TrayController controller([] { return StatusMenuState{}; });
    EXPECT_FALSE(controller.trayIcon()->icon().isNull());
    EXPECT_FALSE(controller.entries().isEmpty());
}

}  // namespace
}  // namespace klipta
