#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/SingleInstance.h"

namespace klipta {
namespace {

// Two connections to the session bus stand for two launches.
TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirstInsteadOfRunning) {
    QDBusConnection firstBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-first"));
    QDBusConnection secondBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-second"));
    ASSERT_TRUE(firstBus.isConnected()) << "needs a D-Bus session (scripts/with-x11)";

    {
        SingleInstance first(firstBus);
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

        // The call waits in a local event loop, so the first instance (on this
        // same thread here) can answer it.
        SingleInstance second(secondBus);
        EXPECT_EQ(second.claim(), SingleInstance::Outcome::activatedRunning);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reopened.count() == 1; }, 5000));
    }

    // Once the first has gone, the name is free for the next launch.
    SingleInstance next(secondBus);
    EXPECT_EQ(next.claim(), SingleInstance::Outcome::primary);

    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-second"));
}

}  // namespace
}  // namespace klipta
