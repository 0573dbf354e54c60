#include <unistd.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/SingleInstance.h"

namespace klipta {
namespace {

// Two connections to the session bus stand for two launches.
TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirstInsteadOfRunning) {
    QTemporaryDir runtime;
    const QString lock = runtime.filePath(QStringLiteral("klipta.lock"));
    QDBusConnection firstBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-first"));
    QDBusConnection secondBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-second"));
    ASSERT_TRUE(firstBus.isConnected()) << "needs a D-Bus session (scripts/with-x11)";

    // With the lock held and with only the name taken (an instance whose lock
    // lives in another folder), the second launch reaches the first.
    for (const QString& secondLock : {lock, runtime.filePath(QStringLiteral("other.lock"))}) {
        SingleInstance first(firstBus, lock);
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

        // The call waits in a local event loop, so the first instance (on this
        // same thread here) can answer it.
        SingleInstance second(secondBus, secondLock);
        EXPECT_EQ(second.claim(), SingleInstance::Outcome::activatedRunning);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reopened.count() == 1; }, 5000));
    }

    // Once the first has gone, the name and the lock are free for the next
    // launch.
    SingleInstance next(secondBus, lock);
    EXPECT_EQ(next.claim(), SingleInstance::Outcome::primary);

    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-second"));
}

// Without a session bus the lock alone keeps a second instance out: two
// would write the same settings file.
TEST(SingleInstanceTest, WithoutASessionBusTheLockKeepsASecondInstanceOut) {
    QTemporaryDir runtime;
    const QString lock = runtime.filePath(QStringLiteral("klipta.lock"));
    QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + runtime.filePath(QStringLiteral("no-bus")),
        QStringLiteral("klipta-no-bus"));
    ASSERT_FALSE(none.isConnected());
    {
        SingleInstance first(none, lock);
        ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
        SingleInstance second(none, lock);
        EXPECT_EQ(second.claim(), SingleInstance::Outcome::activatedRunning);
    }
    SingleInstance next(none, lock);
    EXPECT_EQ(next.claim(), SingleInstance::Outcome::primary);
    // Neither a lock nor a bus: nothing can be guaranteed.
    SingleInstance unguarded(none, QString());
    EXPECT_EQ(unguarded.claim(), SingleInstance::Outcome::unavailable);
    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-no-bus"));
}

TEST(SingleInstanceTest, TheLockLivesInTheRuntimeFolderElseInTheSettingsFolder) {
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config/Klipta"));
    const QString own = home.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(own));
    // A folder of another user's: the filesystem's root, or, for a test run
    // as root, a folder given away.
    QString foreign = QStringLiteral("/");
    if (::getuid() == 0) {
        foreign = home.filePath(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    struct Case {
        QString runtime;
        QString expected;
    };
    const Case cases[] = {
        {own, own + QStringLiteral("/app.klipta.Klipta.lock")},
        {QString(), config + QStringLiteral("/instance.lock")},
        {QStringLiteral("relative/run"), config + QStringLiteral("/instance.lock")},
        {home.filePath(QStringLiteral("missing")), config + QStringLiteral("/instance.lock")},
        {foreign, config + QStringLiteral("/instance.lock")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SingleInstance::lockPathIn(c.runtime, config), c.expected)
            << c.runtime.toStdString();
    }
}

}  // namespace
}  // namespace klipta
