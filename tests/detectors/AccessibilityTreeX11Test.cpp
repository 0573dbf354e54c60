// The accessibility tree of another process on a real X server, read over
// an accessibility bus of the test's own: the buttons of a separate Qt
// program come back with their frames in screen points.

#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/PermissionProbes.h"
#include "platform/X11ScreenService.h"
#include "smartselection/accessibility/AtSpiAccessibilityReader.h"
#include "smartselection/accessibility/DeferredAtspiAccessibilityTree.h"
#include "support/PrivateSessionBus.h"
#include "support/TempDir.h"

// Leaks of the toolkit's D-Bus and accessibility libraries at exit are
// suppressed by library (tests/lsan.supp), which only works when a leak's
// whole stack is known: the fast unwinder stops at the first frame of a
// library built without frame pointers, inside Qt Core, where such a leak
// looks like no library in particular.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace klipta {
namespace {

const QString kA11yBus = QStringLiteral("org.a11y.Bus");

QDBusMessage a11yBusCall(const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(kA11yBus, QStringLiteral("/org/a11y/bus"), interface,
                                          method);
}

// The test runs on a session bus of its own, with an accessibility bus of its
// own started there and switched on as a desktop session would: the other
// tests sharing the desktop's session neither see that bus nor have their
// programs join it. Both the reader in this process and the program it reads
// are pointed at it. This process reaches that session bus only through the
// connection the fixture hands its probes, never through the process-wide
// session connection: the bus stops with the fixture, and a process-wide
// connection to it would stay open on a dead bus until the process exits,
// where the toolkit's D-Bus thread would tear it down alongside the exit.
class AccessibilityTreeX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display the accessibility bus does not publish its
        // address on the shared X server, where every program would find it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        session = std::make_unique<test::PrivateSessionBus>(environment);
        ASSERT_TRUE(session->isRunning()) << "no private session bus";
        QDBusConnection bus = session->connection();
        const QDBusReply<QString> address =
            bus.call(a11yBusCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, 10000);
        ASSERT_TRUE(address.isValid())
            << "no accessibility bus: " << address.error().message().toStdString();
        QDBusMessage enable =
            a11yBusCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
               << QVariant::fromValue(QDBusVariant(true));
        ASSERT_EQ(bus.call(enable, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);

        // This process: the accessibility bus libatspi joins.
        a11yAddress =
            std::make_unique<test::ScopedEnv>("AT_SPI_BUS_ADDRESS", address.value().toUtf8());

        QProcessEnvironment widgetsEnvironment = QProcessEnvironment::systemEnvironment();
        // The program finds its accessibility bus through the session bus,
        // as programs on a desktop do (Qt given the address directly does
        // not register with the registry).
        widgetsEnvironment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session->address());
        widgetsEnvironment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        widgets.setProcessEnvironment(widgetsEnvironment);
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
    }

    std::unique_ptr<test::PrivateSessionBus> session;
    std::unique_ptr<test::ScopedEnv> a11yAddress;
    QProcess widgets;
    quint32 windowID = 0;
    qint32 pid = 0;
};

TEST_F(AccessibilityTreeX11Test, FindsTheButtonsOfAnotherProcessInScreenPoints) {
    std::shared_ptr<ScreenService> screen = X11ScreenService::open();
    ASSERT_TRUE(screen);
    std::optional<smartselection::Window> window;
    for (const CapturableWindow& w : screen->onScreenWindows()) {
        if (w.windowID == windowID) {
            window = smartselection::Window{w.windowID, w.ownerPID, w.frame};
        }
    }
    ASSERT_TRUE(window) << "the test window is not listed";
    ASSERT_EQ(window->ownerPID, pid);
    const std::optional<QRectF> content = screen->contentFrame(windowID);
    ASSERT_TRUE(content);
    // The window manager's decorations are not part of the content.
    EXPECT_GT(content->top(), window->frame.top());

    // The tree as the application holds it, its module loaded on the first
    // read. A generous messaging time-out: the machine running the tests may
    // be busy.
    const smartselection::AtSpiAccessibilityReader reader(
        std::make_shared<smartselection::DeferredAtspiAccessibilityTree>(
            std::make_shared<SystemPermissionProbes>(session->connection())),
        screen, 0.5f);
    QList<smartselection::AccessibilityElement> found;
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
