/*
 * Reads from the command line which process to wait for, and polls until that process is gone or a
 * deadline passes. A process counts as gone when the kernel no longer knows its id or when /proc
 * shows it as a zombie.
 */
#include "platform/ProcessWait.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <thread>
#include <unistd.h>

#include <QFile>

#include "platform/Concurrency.h"

namespace klipta::processwait {

namespace {

bool hasEnded(qint64 pid) {
    // Signal 0 delivers nothing and only checks the id; a refusal such as EPERM still means the
    // process exists.
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) {
        return true;
    }
    // A process that exited but was not reaped yet holds nothing any more.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
    }
    const QByteArray line = stat.readAll();
    // The name in parentheses may itself contain spaces or ')', so the state is sought after the
    // last one: "42 (a) b) Z 1" gives 'Z'.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
}

}  // namespace

std::optional<qint64> pidToWaitFor(const QStringList& arguments) {
    QString value;
    bool found = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == kWaitForPidOption && i + 1 < arguments.size()) {
            value = arguments.at(i + 1);
            found = true;
        } else if (argument.startsWith(kWaitForPidOption + u'=')) {
            value = argument.mid(kWaitForPidOption.size() + 1);
            found = true;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 pid = value.toLongLong(&ok);
    // kill() takes 0 and negative numbers for process groups, so these must not get through.
    if (!ok || pid <= 1 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) {
        return std::nullopt;
    }
    return pid;
}

bool waitForExit(qint64 pid, std::chrono::milliseconds timeout) {
    const auto deadline = BootClock::now() + timeout;
    while (!hasEnded(pid)) {
        // Checked after hasEnded(), so even a zero time-out reports a process that is already
        // gone.
        if (BootClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace klipta::processwait
