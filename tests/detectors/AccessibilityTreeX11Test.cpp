// The accessibility tree of another process on a real X server, read over
// the accessibility bus of the test's D-Bus session: the buttons of a
// separate Qt program come back with their frames in screen points.

#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "detectors/SmartSelectionSystemAccessibilityReader.h"
#include "platform/AtspiAccessibilityTree.h"
#include "platform/PermissionProbes.h"
#include "platform/X11ScreenService.h"

namespace klipta {
namespace {

// Switches assistive technologies on or off for the session, starting its
// accessibility bus first as a desktop session would.
bool setAccessibility(bool enabled) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage address = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (bus.call(address, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage) {
        return false;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(enabled));
    return bus.call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

class AccessibilityTreeX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        busWasRunning = QDBusConnection::sessionBus().interface()->isServiceRegistered(kA11yBus);
        ASSERT_TRUE(setAccessibility(true)) << "no accessibility bus in this session";
        widgets.start(QStringLiteral(KLIPTA_ACCESSIBLE_WIDGETS), {QStringLiteral("3")});
        ASSERT_TRUE(widgets.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return widgets.canReadLine(); }, 15000));
        const QList<QByteArray> fields = widgets.readLine().trimmed().split(' ');
        ASSERT_EQ(fields.size(), 2);
        windowID = fields[0].toUInt();
        pid = fields[1].toInt();
    }

    void TearDown() override {
        widgets.closeWriteChannel();
        if (!widgets.waitForFinished(5000)) {
            widgets.kill();
            widgets.waitForFinished(5000);
        }
        // Later tests in this session find it as it was: without assistive
        // technologies, and without the accessibility bus this test started.
        setAccessibility(false);
        QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
        if (!busWasRunning) {
            const QDBusReply<uint> launcher = daemon->servicePid(kA11yBus);
            if (launcher.isValid() && launcher.value() > 0) {
                ::kill(static_cast<pid_t>(launcher.value()), SIGTERM);
                EXPECT_TRUE(
                    QTest::qWaitFor([&] { return !daemon->isServiceRegistered(kA11yBus); }, 5000))
                    << "the accessibility bus did not stop";
            }
        }
    }

    const QString kA11yBus = QStringLiteral("org.a11y.Bus");
    bool busWasRunning = false;
    QProcess widgets;
    quint32 windowID = 0;
    qint32 pid = 0;
};

TEST_F(AccessibilityTreeX11Test, FindsTheButtonsOfAnotherProcessInScreenPoints) {
    std::shared_ptr<ScreenService> screen = X11ScreenService::open();
    ASSERT_TRUE(screen);
    std::optional<SmartSelectionWindow> window;
    for (const ShareableWindow& w : screen->onScreenWindows()) {
        if (w.windowID == windowID) {
            window = SmartSelectionWindow{w.windowID, w.ownerPID, w.frame};
        }
    }
    ASSERT_TRUE(window) << "the test window is not listed";
    ASSERT_EQ(window->ownerPID, pid);
    const std::optional<QRectF> content = screen->contentFrame(windowID);
    ASSERT_TRUE(content);
    // The window manager's decorations are not part of the content.
    EXPECT_GT(content->top(), window->frame.top());

    // A generous messaging time-out: the machine running the tests may be busy.
    const SmartSelectionSystemAccessibilityReader reader(
        std::make_shared<AtspiAccessibilityTree>(std::make_shared<SystemPermissionProbes>()),
        screen, 0.5f);
    QList<SmartSelectionAccessibilityElement> found;
    // The program registers with the accessibility bus a moment after it shows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            found = reader.elements(*window, {});
            return found.size() >= 3;
        },
        15000))
        << "found " << found.size() << " elements";
    ASSERT_EQ(found.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].role, QStringLiteral("AXButton"));
        EXPECT_EQ(found[i].frame, QRectF(content->x() + 10 + 60 * i, content->y() + 10, 56, 30))
            << "button " << i;
    }
}

}  // namespace
}  // namespace klipta
