// The memory the screen layer shares with the X server goes with the process
// however it ends: a probe going through a segment's whole life is killed at
// each system call of that life, in an IPC namespace of this test's own with
// an X server of its own, and afterwards neither the system nor the server
// keeps anything of it.

#include <map>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/ServerProcess.h"

namespace klipta {
namespace {

const QString kProbe = QStringLiteral(KLIPTA_SHM_PROBE);
const QString kWithX11 = QStringLiteral(KLIPTA_SOURCE_DIR "/scripts/with-x11");

// The System V segments of this IPC namespace, one line each.
QStringList systemVSegments() {
    QFile file(QStringLiteral("/proc/sysvipc/shm"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("unreadable")};
    }
    QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    lines.removeFirst();  // the header
    return lines;
}

// The server's mappings of memory files this application made.
int serverMappings(pid_t server) {
    QFile file(QStringLiteral("/proc/%1/maps").arg(server));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return static_cast<int>(file.readAll().count("memfd:klipta-x11-shm"));
}

class SharedMemoryKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This case runs in a process of its own: the new namespace is this
        // test's alone, and so are its segments.
        if (unshare(CLONE_NEWIPC) != 0) {
            GTEST_SKIP() << "no IPC namespace of its own (needs root)";
        }
        // A server started in the namespace, which can attach its segments.
        session_.setProgram(kWithX11);
        session_.setArguments({QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("echo \"$DISPLAY\"; exec cat >/dev/null")});
        session_.start();
        ASSERT_TRUE(session_.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return session_.canReadLine(); }, 120000))
            << "no X session";
        display_ = QString::fromLatin1(session_.readLine()).trimmed();
        ASSERT_FALSE(display_.isEmpty());
        x_ = XcbConnection::open(display_.toLatin1().constData());
        ASSERT_NE(x_, nullptr);
        server_ = test::serverPid(*x_);
        ASSERT_GT(server_, 0);
    }

    void TearDown() override {
        if (session_.state() != QProcess::NotRunning) {
            session_.closeWriteChannel();
            if (!session_.waitForFinished(30000)) {
                session_.kill();
                session_.waitForFinished(5000);
            }
        }
    }

    // Runs the probe under strace, killed at the `when`th call of
    // `syscall` (none: not killed); its exit code, or -1 when it was killed.
    int runProbe(const QString& mode, const QString& syscall = {}, int when = 0,
                 const QString& countInto = {}) {
        // Not with --seccomp-bpf: strace then injects nothing.
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("-qq")};
        if (!countInto.isEmpty()) {
            arguments << QStringLiteral("-o") << countInto << QStringLiteral("-e")
                      << QStringLiteral("trace=") + traced().join(',');
        } else {
            arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-e")
                      << QStringLiteral("trace=") + syscall << QStringLiteral("-e")
                      << QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(syscall).arg(when);
        }
        arguments << kProbe << mode;
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        // The leak checker cannot work under a tracer.
        environment.insert(
            QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        probe.start(QStringLiteral("strace"), arguments);
        if (!probe.waitForStarted(10000) || !probe.waitForFinished(120000)) {
            probe.kill();
            probe.waitForFinished(5000);
            return -2;
        }
        return probe.exitStatus() == QProcess::CrashExit || probe.exitCode() == 128 + 9
                   ? -1
                   : probe.exitCode();
    }

    // The system calls of a segment's life, and the waits for the server in
    // between.
    static QStringList traced() {
        return {QStringLiteral("memfd_create"), QStringLiteral("ftruncate"),
                QStringLiteral("sendmsg"),      QStringLiteral("poll"),
                QStringLiteral("shmget"),       QStringLiteral("shmat"),
                QStringLiteral("shmctl"),       QStringLiteral("shmdt")};
    }

    // How often a full run calls each of `traced()`.
    std::map<QString, int> callsOfAFullRun(const QString& mode) {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("strace.log"));
        EXPECT_EQ(runProbe(mode, {}, 0, log), 0) << "a full run";
        QFile file(log);
        std::map<QString, int> calls;
        if (!file.open(QIODevice::ReadOnly)) {
            return calls;
        }
        const QRegularExpression call(QStringLiteral("^\\d+\\s+(\\w+)\\("));
        while (!file.atEnd()) {
            const auto match = call.match(QString::fromLatin1(file.readLine()));
            if (match.hasMatch()) {
                ++calls[match.captured(1)];
            }
        }
        return calls;
    }

    // Waits until the server has noticed the probe gone; empty when nothing
    // was left behind, else what was.
    QString leftBehind() {
        QString left;
        [[maybe_unused]] const bool clean = QTest::qWaitFor(
            [&] {
                const QStringList segments = systemVSegments();
                const int mapped = serverMappings(server_);
                left = segments.join('\n');
                if (mapped != 0) {
                    left += QStringLiteral("\n%1 memory files mapped by the server").arg(mapped);
                }
                return segments.isEmpty() && mapped == 0;
            },
            5000);
        return left;
    }

    // Kills the probe at every call of `syscalls` a full run makes.
    void killAtEveryStep(const QString& mode, const QStringList& syscalls) {
        const std::map<QString, int> calls = callsOfAFullRun(mode);
        ASSERT_EQ(leftBehind(), QString()) << "after a full run";
        int kills = 0;
        int points = 0;
        for (const QString& syscall : syscalls) {
            const auto found = calls.find(syscall);
            const int count = found == calls.end() ? 0 : found->second;
            for (int when = 1; when <= count; ++when) {
                SCOPED_TRACE(QStringLiteral("%1 killed at %2 #%3")
                                 .arg(mode, syscall)
                                 .arg(when)
                                 .toStdString());
                // Threads make the count of a run differ a little from
                // another's: one that ended before that call is no failure.
                const int exit = runProbe(mode, syscall, when);
                EXPECT_TRUE(exit == -1 || exit == 0) << "exit " << exit;
                kills += exit == -1;
                ++points;
                ASSERT_EQ(leftBehind(), QString());
            }
        }
        EXPECT_GT(kills, points * 3 / 4) << "of " << points;
    }

    QProcess session_;
    QString display_;
    std::unique_ptr<XcbConnection> x_;
    pid_t server_ = -1;
};

// Memory files: nothing of System V at all, and the kernel frees the file
// with the last mapping, the server's going when the connection closes.
TEST_F(SharedMemoryKillTest, MemoryFilesGoWithAProcessKilledAtAnyStep) {
    const std::map<QString, int> calls = callsOfAFullRun(QStringLiteral("descriptors"));
    EXPECT_EQ(calls.count(QStringLiteral("shmget")), 0u) << "no System V segment is made";
    EXPECT_GT(calls.count(QStringLiteral("memfd_create")), 0u);
    killAtEveryStep(QStringLiteral("descriptors"),
                    {QStringLiteral("memfd_create"), QStringLiteral("ftruncate"),
                     QStringLiteral("sendmsg"), QStringLiteral("poll")});
}

// System V segments, for servers that take no descriptors: marked for removal
// right after they are mapped, before the server hears of them. The two calls
// between making a segment and marking it (shmat, and shmctl itself) are the
// one window no order of calls closes; every step after it is killed here.
TEST_F(SharedMemoryKillTest, SystemVSegmentsGoWithAProcessKilledAfterMarkingThem) {
    const std::map<QString, int> calls = callsOfAFullRun(QStringLiteral("systemv"));
    EXPECT_GT(calls.count(QStringLiteral("shmget")), 0u);
    killAtEveryStep(QStringLiteral("systemv"),
                    {QStringLiteral("shmget"), QStringLiteral("poll"), QStringLiteral("shmdt")});
}

}  // namespace
}  // namespace klipta
