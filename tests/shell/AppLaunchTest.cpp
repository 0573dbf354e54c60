#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "platform/X11ActiveWindow.h"
#include "platform/XcbConnection.h"
#include "shell/QuietErrorBannerController.h"
#include "shell/StatusBarController.h"
#include "support/LaunchedApp.h"

namespace klipta {
namespace {

using test::LaunchedApp;

bool busNameTaken() {
    auto* bus = QDBusConnection::sessionBus().interface();
    return bus != nullptr && bus->isServiceRegistered(QStringLiteral("app.klipta.Klipta"));
}

TEST(AppLaunchTest, StartsFromTheBundleWithoutATrayAndQuitsCleanlyOnSigterm) {
    ASSERT_TRUE(QFile::exists(LaunchedApp::program()));
    LaunchedApp app;
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, 10000)) << "the instance did not come up";
    // No tray host runs here: the application keeps running without its icon.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(app.socketPath()); }, 5000))
        << "the agent server runs (the switch is on by default)";
    QTest::qWait(300);
    EXPECT_EQ(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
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
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, 10000));
    const qint64 appPid = first.processId();

    // The first launch shows the welcome window; another window then takes
    // the focus away from it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return x->windowPid(x->activeWindow()) == appPid; }, 10000))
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
    ASSERT_TRUE(second.waitForFinished(10000));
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
    search.start(QStringLiteral("xdotool"),
                 {"search", "--onlyvisible", "--pid", QString::number(pid), "--name", pattern});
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
        10000))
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
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (windows = visibleWindows(process.processId(), kStatusWindow)).size() == 1; },
        5000))
        << "a second launch shows it again";

    // The last row is "退出 Klipta": a click on it quits.
    const QRect frame = windowGeometry(windows.first());
    ASSERT_TRUE(frame.isValid());
    QTest::qWait(300);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {"mousemove", "--sync", QString::number(frame.center().x()),
                                 QString::number(frame.bottom() - 12), "click", "1"}),
              0);
    ASSERT_TRUE(process.waitForFinished(10000)) << "the last row quits";
    EXPECT_EQ(process.exitCode(), 0);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(errors.count(QStringLiteral("no system tray is available")), 1)
        << errors.toStdString();
}

TEST(AppLaunchTest, HelpAndVersionAnswerWithoutADisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    for (const QString& argument : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(LaunchedApp::program(), {argument});
        ASSERT_TRUE(process.waitForFinished(10000)) << argument.toStdString();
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
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, 10000));
    QTest::qWait(500);  // the shortcuts are registered during start-up
    // Only the status window, which stands in for the tray's menu here.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindows(process.processId(), kStatusWindow).size() == 1; }, 5000));
    EXPECT_EQ(visibleWindowPositions(process.processId()).size(), 1) << "no other window at start";

    // The region shortcut (Ctrl+Alt+A by default) covers the screen with the
    // selection overlay; Escape takes it away again.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+alt+a"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPoint> positions = visibleWindowPositions(process.processId());
            return positions.size() == 2 && positions.contains(QPoint(0, 0));
        },
        10000));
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
    QTest::qWait(300);
    EXPECT_EQ(x->activeWindow(), focused.winId());
    EXPECT_TRUE(focused.isActiveWindow());

    // A click on it dismisses it and still leaves the focus where it was.
    QTest::mouseClick(banner.panel(), Qt::LeftButton);
    EXPECT_EQ(banner.panel(), nullptr);
    QTest::qWait(100);
    EXPECT_EQ(x->activeWindow(), focused.winId());
    animations::setEnabled(true);
}

TEST(AppShellX11Test, TheStatusItemWithoutATrayHostStillHasItsMenu) {
    EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray host under openbox";
    StatusBarController controller(
        [] { return StatusMenuState{}; },
        QStringLiteral(KLIPTA_BUILD_DIR "/share/klipta/icons/KliptaTray.svg"));
    EXPECT_FALSE(controller.trayIcon()->icon().isNull()) << "the bundled icon loads";
    EXPECT_FALSE(controller.entries().isEmpty());
}

}  // namespace
}  // namespace klipta
