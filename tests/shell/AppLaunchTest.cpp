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

TEST(AppLaunchTest, AGlobalShortcutReachesTheCaptureRoad) {
    LaunchedApp app;
    app.writeSettings(R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false})");
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(QTest::qWaitFor(busNameTaken, 10000));
    QTest::qWait(500);  // the shortcuts are registered during start-up
    EXPECT_TRUE(visibleWindowPositions(process.processId()).isEmpty()) << "no window at start";

    // The region shortcut (Ctrl+Alt+A by default) covers the screen with the
    // selection overlay; Escape takes it away again.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+alt+a"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<QPoint> positions = visibleWindowPositions(process.processId());
            return positions == QList<QPoint>{QPoint(0, 0)};
        },
        10000));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"key", "Escape"}), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return visibleWindowPositions(process.processId()).isEmpty(); }, 10000));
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
        QStringLiteral(KLIPTA_BUILD_DIR "/share/klipta/icons/KliptaMenuBar.svg"));
    EXPECT_FALSE(controller.trayIcon()->icon().isNull()) << "the bundled icon loads";
    EXPECT_FALSE(controller.entries().isEmpty());
}

}  // namespace
}  // namespace klipta
