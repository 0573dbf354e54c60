#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace klipta::test {

// Plain windows of another process (the klipta_foreign_windows program of the
// capture tests), optionally shown from a pid namespace of its own as
// sandboxed applications run. Killed when the object goes.
class ForeignClient {
public:
    ForeignClient() = default;
    ~ForeignClient() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    ForeignClient(const ForeignClient&) = delete;
    ForeignClient& operator=(const ForeignClient&) = delete;

    // How to start a program in a pid namespace of its own here: plainly as
    // root, in a user namespace of its own otherwise. Empty when neither
    // works. The program dies with the `unshare` that started it.
    static QStringList pidNamespacePrefix() {
        for (const QStringList& prefix :
             {QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"),
                          QStringLiteral("--kill-child")},
              QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                          QStringLiteral("--pid"), QStringLiteral("--fork"),
                          QStringLiteral("--kill-child")}}) {
            QProcess probe;
            probe.start(QStringLiteral("unshare"), prefix + QStringList{QStringLiteral("true")});
            if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0) {
                return QStringList{QStringLiteral("unshare")} + prefix;
            }
        }
        return {};
    }

    // Starts `program` with `arguments` (under `prefix` when given) and
    // returns the ids of the `windows` windows it shows; empty when it did
    // not show them.
    std::vector<std::uint32_t> start(const QString& program, const QStringList& arguments,
                                     int windows, const QStringList& prefix = {}) {
        if (prefix.isEmpty()) {
            process_.start(program, arguments);
        } else {
            process_.start(prefix.first(), prefix.mid(1) + QStringList{program} + arguments);
        }
        std::vector<std::uint32_t> ids;
        if (!process_.waitForStarted(5000)) {
            return ids;
        }
        while (ids.size() < std::size_t(windows) &&
               (process_.canReadLine() || process_.waitForReadyRead(10000))) {
            while (process_.canReadLine()) {
                ids.push_back(process_.readLine().trimmed().toUInt());
            }
        }
        return ids;
    }

    // The process that shows the windows, as this process sees it: the
    // started one, or the child `unshare` forked.
    qint64 windowProcess() const {
        const qint64 started = process_.processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(started));
        if (children.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
            if (pids.size() == 1 && !pids.first().isEmpty()) {
                return pids.first().toLongLong();
            }
        }
        return started;
    }

    // The pid `pid` has in the innermost pid namespace it belongs to.
    static std::optional<qint64> innermostPid(qint64 pid) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("NSpid:")) {
                return line.mid(6).simplified().split(' ').last().toLongLong();
            }
        }
        return std::nullopt;
    }

private:
    QProcess process_;
};

}  // namespace klipta::test
