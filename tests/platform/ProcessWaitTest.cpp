/*
 * Checks the two halves of waiting for another process: reading its pid from the command line, and
 * blocking until that process ends or a time limit passes. The first uses a table of argument
 * lists, the second a real short-lived child.
 */
#include <unistd.h>

#include <QProcess>

#include <gtest/gtest.h>

#include "platform/ProcessWait.h"

namespace klipta {
namespace {

TEST(ProcessWaitTest, PidToWaitForAcceptsOnlyAnotherPlausibleProcess) {
    // The test's own pid is one of the rejected values, as a process waiting for itself would
    // never see the end.
    const QString self = QString::number(::getpid());
    struct Case {
        QStringList arguments;
        // Empty means there is nothing to wait for, whether the option is absent or its value
        // unusable.
        std::optional<qint64> expected;
    };
    const Case cases[] = {
        {{"klipta-app"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", "4242"}, 4242},
        {{"klipta-app", "--wait-for-pid=4242"}, 4242},
        {{"klipta-app", "--wait-for-pid"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", "abc"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", "-5"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", "1"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", "99999999999"}, std::nullopt},
        {{"klipta-app", "--wait-for-pid", self}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(processwait::pidToWaitFor(c.arguments), c.expected);
    }
}

TEST(ProcessWaitTest, WaitsForARunningProcessToEnd) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
    ASSERT_TRUE(child.waitForStarted());
    const qint64 pid = child.processId();
    // The child sleeps for 300 ms, so a 50 ms limit runs out first and the result is false.
    EXPECT_FALSE(processwait::waitForExit(pid, std::chrono::milliseconds(50)));
    // QProcess reaps the child only when asked; the wait must also accept an
    // ended but unreaped process.
    EXPECT_TRUE(processwait::waitForExit(pid, std::chrono::seconds(5)));
    child.waitForFinished();
}

}  // namespace
}  // namespace klipta
