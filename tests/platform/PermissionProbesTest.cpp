#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include <gtest/gtest.h>

#include "platform/PermissionProbes.h"

namespace klipta {
namespace {

const QString kA11yBus = QStringLiteral("org.a11y.Bus");

TEST(SystemPermissionProbesTest, XServerGrantsScreenReadingAndHasXTest) {
    SystemPermissionProbes probes;
    ASSERT_EQ(probes.displayServer(), DisplayServer::X11);
    EXPECT_TRUE(probes.canReadRootWindow());
    EXPECT_TRUE(probes.hasXTest());
}

TEST(SystemPermissionProbesTest, ReadingTheAccessibilityStateNeverStartsItsBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon->isServiceRegistered(kA11yBus)) {
        GTEST_SKIP() << "an accessibility bus already runs in this session";
    }
    SystemPermissionProbes probes;
    EXPECT_EQ(probes.atSpiState(), AtSpiState::unavailable);
    EXPECT_EQ(probes.enableAtSpi(), AtSpiState::unavailable);
    EXPECT_FALSE(daemon->isServiceRegistered(kA11yBus))
        << "the read started the bus (activatable: "
        << QFile::exists("/usr/share/dbus-1/services/org.a11y.Bus.service") << ")";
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
