#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "support/LaunchedApp.h"
#include "support/StatusMenuHost.h"

namespace klipta {
namespace {

// The visible windows of a process whose name is `name`, as xdotool sees them.
QStringList visibleWindows(qint64 pid, const QString& name) {
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid",
                                             QString::number(pid), "--name", "^" + name + "$"});
    search.waitForFinished(5000);
    QStringList ids;
    for (const QByteArray& id : search.readAllStandardOutput().split('\n')) {
        if (!id.trimmed().isEmpty()) {
            ids << QString::fromLatin1(id.trimmed());
        }
    }
    return ids;
}

// Brings the window to the front and types `key` into it, as a person would.
bool typeInto(const QString& window, const QString& key) {
    return QProcess::execute(QStringLiteral("xdotool"), {"windowactivate", "--sync", window, "key",
                                                         "--clearmodifiers", key}) == 0;
}

class PermissionWindowsAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tray.isReady()) << "no private session bus for the tray host";
        app.writeSettings(
            R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false})");
        app.setEnvironment(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), tray.busAddress());
        process = &app.start(app.first());
        ASSERT_TRUE(process->waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, test::kAppWaitMs))
            << "the status item never reached the tray";
    }

    // Waits until exactly one window of that name is visible and returns it.
    QString waitForWindow(const QString& name) {
        QStringList windows;
        (void)QTest::qWaitFor(
            [&] {
                windows = visibleWindows(process->processId(), name);
                return windows.size() == 1;
            },
            20000);
        return windows.value(0);
    }

    bool waitUntilGone(const QString& name) {
        return QTest::qWaitFor([&] { return visibleWindows(process->processId(), name).isEmpty(); },
                               10000);
    }

    test::StatusMenuHost tray;
    test::LaunchedApp app;
    QProcess* process = nullptr;
};

TEST_F(PermissionWindowsAppTest, TheTrayMenuOpensTheWelcomeWindowAndEscapeLeavesIt) {
    ASSERT_TRUE(tray.choose(QStringLiteral("使用入门…"))) << "no welcome entry in the tray menu";
    const QString welcome = waitForWindow(QStringLiteral("欢迎使用 Klipta"));
    ASSERT_FALSE(welcome.isEmpty()) << "the welcome window did not open";
    // Escape is "稍后开始", which closes the window.
    ASSERT_TRUE(typeInto(welcome, QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntilGone(QStringLiteral("欢迎使用 Klipta")));
    EXPECT_EQ(process->state(), QProcess::Running);
}

TEST_F(PermissionWindowsAppTest, AScrollingCaptureWithoutAccessibilityOpensTheGuide) {
    // The test session has no assistive technologies switched on, so the
    // scrolling capture lacks its grant.
    ASSERT_TRUE(tray.choose(QStringLiteral("滚动长图")));
    const QString guide = waitForWindow(QStringLiteral("Klipta 权限引导"));
    ASSERT_FALSE(guide.isEmpty()) << "the permission guide did not open";
    ASSERT_TRUE(typeInto(guide, QStringLiteral("Escape")));
    EXPECT_TRUE(waitUntilGone(QStringLiteral("Klipta 权限引导")));
}

}  // namespace
}  // namespace klipta
