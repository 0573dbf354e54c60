#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/PermissionProbes.h"
#include "support/HeldDBusService.h"
#include "support/PrivateSessionBus.h"

namespace klipta {
namespace {

const QString kA11yBus = QStringLiteral("org.a11y.Bus");

TEST(SystemPermissionProbesTest, XServerGrantsScreenReadingAndHasXTest) {
    SystemPermissionProbes probes;
    ASSERT_EQ(probes.displayServer(), DisplayServer::X11);
    EXPECT_TRUE(probes.canReadRootWindow());
    EXPECT_TRUE(probes.hasXTest());
}

// A session like that of a plain window manager: the accessibility bus can
// be started but nothing has started it. Reading the state never starts it;
// a request (a person's click) does, and switches assistive technologies on.
TEST(SystemPermissionProbesTest, OnlyARequestStartsTheAccessibilityBus) {
    ASSERT_TRUE(QFile::exists(QStringLiteral("/usr/share/dbus-1/services/org.a11y.Bus.service")))
        << "at-spi2-core makes the accessibility bus startable";
    test::PrivateSessionBus session(test::PrivateSessionBus::withoutDisplay());
    ASSERT_TRUE(session.isRunning());
    QDBusConnection bus = session.connection();
    ASSERT_TRUE(bus.isConnected());
    QDBusConnectionInterface* daemon = bus.interface();
    ASSERT_FALSE(daemon->isServiceRegistered(kA11yBus));

    SystemPermissionProbes probes(bus);
    EXPECT_EQ(probes.atSpiState(), AtSpiState::unavailable);
    EXPECT_FALSE(daemon->isServiceRegistered(kA11yBus)) << "the read started the bus";

    // The bus starts the accessibility bus for the request, which is waited
    // for on the event loop.
    QFuture<AtSpiState> switchedOn = probes.enableAtSpiAsync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return switchedOn.isFinished(); }, 20000));
    EXPECT_EQ(switchedOn.result(), AtSpiState::enabled);
    EXPECT_TRUE(daemon->isServiceRegistered(kA11yBus));
    EXPECT_EQ(probes.atSpiState(), AtSpiState::enabled);
}

// The asynchronous reading returns before anybody answered: the bus is
// asked without waiting, the X server afterwards on a worker. An
// accessibility bus that answers late is waited for; one that never answers
// counts as unavailable once the short time-out has passed.
TEST(SystemPermissionProbesTest, TheAsynchronousReadingWaitsForNobodyOnTheCallersStack) {
    test::PrivateSessionBus session(test::PrivateSessionBus::withoutDisplay());
    ASSERT_TRUE(session.isRunning());
    test::HeldDBusService a11y(
        QDBusConnection::connectToBus(session.address(), QStringLiteral("held-a11y")), kA11yBus,
        QStringLiteral("/org/a11y/bus"));
    ASSERT_TRUE(a11y.isReady());
    SystemPermissionProbes probes(session.connection());

    QFuture<PermissionFacts> answered = probes.readFactsAsync();
    EXPECT_FALSE(answered.isFinished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return a11y.calls().size() == 1; }, 10000));
    EXPECT_EQ(a11y.calls().at(0).member(), QStringLiteral("Get"));
    EXPECT_FALSE(answered.isFinished()) << "went on without the bus's answer";
    a11y.answer(0, {QVariant::fromValue(QDBusVariant(true))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.isFinished(); }, 10000));
    EXPECT_EQ(answered.result(),
              (PermissionFacts{DisplayServer::X11, true, true, AtSpiState::enabled}));

    QFuture<PermissionFacts> unanswered = probes.readFactsAsync();
    EXPECT_FALSE(unanswered.isFinished());
    ASSERT_TRUE(QTest::qWaitFor([&] { return unanswered.isFinished(); }, 10000));
    EXPECT_EQ(unanswered.result(),
              (PermissionFacts{DisplayServer::X11, true, true, AtSpiState::unavailable}));
}

TEST(SystemPermissionProbesTest, NoDisplayMeansNoScreenReading) {
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    SystemPermissionProbes probes;
    EXPECT_EQ(probes.displayServer(), DisplayServer::None);
    EXPECT_FALSE(probes.canReadRootWindow());
    EXPECT_FALSE(probes.hasXTest());
    qputenv("DISPLAY", display);
}

}  // namespace
}  // namespace klipta
