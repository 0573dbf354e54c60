#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/X11DesktopChangeMonitor.h"

namespace klipta {
namespace {

using Change = DesktopChangeMonitor::Change;

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// logind's manager as far as the monitor asks it, served on the test's own
// session bus.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    int lookups = 0;

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint pid) {
        ++lookups;
        EXPECT_EQ(pid, uint(::getpid()));
        return QDBusObjectPath(kSessionPath);
    }
};

QList<Change> changesOf(const QSignalSpy& spy) {
    QList<Change> changes;
    for (const QList<QVariant>& arguments : spy) {
        changes << arguments.at(0).value<Change>();
    }
    return changes;
}

void run(const QString& program, const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(program, arguments), 0) << program.toStdString();
}

TEST(X11DesktopChangeMonitorTest, DisplaysAndDesktopsChangeOnTheServer) {
    // The tests after this one in the same process and X session expect the
    // first desktop to be the current one: a window sent to "the second
    // desktop" must leave the screen. Put it back however this test ends.
    const auto backToTheFirstDesktop = qScopeGuard([] {
        QProcess::execute(QStringLiteral("xdotool"), {"set_desktop", "0"});
    });
    X11DesktopChangeMonitor monitor(XcbConnection::open(), QDBusConnection(QString()));
    ASSERT_TRUE(monitor.followsDisplays());
    QSignalSpy spy(&monitor, &DesktopChangeMonitor::changed);

    // The only output switched off and on again. (Xvfb refuses the screen
    // size of nothing that comes with it, so the first exit status is not 0.)
    QProcess::execute(QStringLiteral("xrandr"), {"--output", "screen", "--off"});
    run(QStringLiteral("xrandr"), {"--output", "screen", "--auto"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return changesOf(spy).contains(Change::displays); }, 5000));

    // The output's further notifications reach the monitor before the
    // desktop's, which therefore marks the end of them.
    spy.clear();
    run(QStringLiteral("xdotool"), {"set_desktop", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changesOf(spy).contains(Change::desktop); }, 5000));
    EXPECT_EQ(changesOf(spy).back(), Change::desktop);

    spy.clear();
    run(QStringLiteral("xdotool"), {"set_desktop", "0"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spy.isEmpty(); }, 5000));
    EXPECT_EQ(changesOf(spy), QList{Change::desktop});
    spy.clear();
    // The same desktop written again is no change.
    run(QStringLiteral("xprop"),
        {"-root", "-f", "_NET_CURRENT_DESKTOP", "32c", "-set", "_NET_CURRENT_DESKTOP", "0"});
    run(QStringLiteral("xdotool"), {"set_desktop", "1"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spy.isEmpty(); }, 5000));
    EXPECT_EQ(changesOf(spy), QList{Change::desktop});
}

TEST(X11DesktopChangeMonitorTest, WakeAndAnInactiveSessionComeFromLogind) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeLogind logind;
    ASSERT_TRUE(bus.registerObject(kManagerPath, &logind, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(kLogin1));

    X11DesktopChangeMonitor monitor(nullptr, bus);
    QSignalSpy spy(&monitor, &DesktopChangeMonitor::changed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.lookups == 1; }, 5000));

    const auto sleep = [&](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(
            kManagerPath, QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        signal << start;
        bus.send(signal);
    };
    const auto session = [&](const QString& interface, bool active) {
        QDBusMessage signal = QDBusMessage::createSignal(
            kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        signal << interface << QVariantMap{{QStringLiteral("Active"), active}} << QStringList();
        bus.send(signal);
    };

    sleep(true);  // going to sleep: the picture is still right
    sleep(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spy.isEmpty(); }, 5000));
    EXPECT_EQ(changesOf(spy), QList{Change::wake});

    // The session is followed once its path is known; until then a change
    // may be missed, so it is sent again until it arrives.
    spy.clear();
    session(QStringLiteral("org.freedesktop.login1.Session"), true);
    session(QStringLiteral("org.freedesktop.login1.User"), false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            session(QStringLiteral("org.freedesktop.login1.Session"), false);
            return !spy.isEmpty();
        },
        5000));
    for (Change change : changesOf(spy)) {
        EXPECT_EQ(change, Change::sessionInactive);
    }
    bus.unregisterService(kLogin1);
    bus.unregisterObject(kManagerPath);
}

}  // namespace
}  // namespace klipta

#include "X11DesktopChangeMonitorTest.moc"
