#pragma once

#include <chrono>
#include <optional>

#include <QStringList>

namespace klipta::processwait {

// A relaunched instance is started with "--wait-for-pid <pid>" and waits for
// the instance that started it to end before it takes the hot keys and the
// agent socket, which the old one still holds.
inline const QString kWaitForPidOption = QStringLiteral("--wait-for-pid");

// The process id given with --wait-for-pid (as "--wait-for-pid N" or
// "--wait-for-pid=N"); nothing when the option is absent or its value is
// not a plausible other process (a positive number, not this process).
std::optional<qint64> pidToWaitFor(const QStringList& arguments);

// Waits until the process has ended (or is a zombie), polling; true when it
// ended, false when the time-out passed first.
bool waitForExit(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace klipta::processwait
