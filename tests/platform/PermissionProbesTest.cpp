#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <gtest/gtest.h>

#include "platform/PermissionProbes.h"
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

    EXPECT_EQ(probes.enableAtSpi(), AtSpiState::enabled);
    EXPECT_TRUE(daemon->isServiceRegistered(kA11yBus));
    EXPECT_EQ(probes.atSpiState(), AtSpiState::enabled);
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
