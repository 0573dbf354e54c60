#include <unistd.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/SingleInstance.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// Two connections to the session bus stand for two launches.
TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirstInsteadOfRunning) {
    QTemporaryDir home;
    const QString lock = home.filePath(QStringLiteral("Klipta"));
    QDBusConnection firstBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-first"));
    QDBusConnection secondBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klipta-second"));
    ASSERT_TRUE(firstBus.isConnected()) << "needs a D-Bus session (scripts/with-x11)";

    // With the lock held and with only the name taken (an instance whose
    // settings live in another folder), the second launch reaches the first.
    for (const QString& secondLock : {lock, home.filePath(QStringLiteral("other/Klipta"))}) {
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
    QTemporaryDir home;
    const QString lock = home.filePath(QStringLiteral("Klipta"));
    QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")),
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

// The lock is taken on the settings folder, the one thing two instances
// would share: the session's runtime folder has no say, a link to the folder
// leads to the same lock, and nothing put into the folder (a link where an
// older lock file stood) opens it.
TEST(SingleInstanceTest, TheLockGuardsTheSettingsFolderItself) {
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    test::ScopedEnv configHome("XDG_CONFIG_HOME", QFile::encodeName(config));
    const QString folder = config + QStringLiteral("/Klipta");
    for (const QByteArray& runtime : {QByteArray(), QFile::encodeName(home.path())}) {
        test::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(SingleInstance::defaultLockFolder(), folder) << runtime.constData();
    }

    QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")),
        QStringLiteral("klipta-folder-lock"));
    ASSERT_FALSE(none.isConnected());
    SingleInstance first(none, folder);
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("elsewhere")),
                            folder + QStringLiteral("/instance.lock")));
    const QString linked = home.filePath(QStringLiteral("dotfiles"));
    ASSERT_TRUE(QFile::link(folder, linked));
    for (const QString& path : {folder, linked}) {
        SingleInstance second(none, path);
        EXPECT_EQ(second.claim(), SingleInstance::Outcome::activatedRunning) << path.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("klipta-folder-lock"));
}

}  // namespace
}  // namespace klipta
