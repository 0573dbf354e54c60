#pragma once

#include <memory>

#include <QObject>
#include <QTimer>

#include "platform/Concurrency.h"

namespace klipta {

// Measures how late the GUI thread comes to a timer that should fire every
// 4 ms, for benchmarks of the running application. Every tick more than
// 4 ms late is appended to a log as one line
//
//   <wall clock ms> <late ms> <cpu ms> <runqueue ms>
//
// where the wall clock (milliseconds since the epoch) is the end of the
// stall, "late" is how much longer than 4 ms the gap between two ticks was,
// "cpu" is the time the GUI thread ran during that gap (work on the thread)
// and "runqueue" the time it waited for a core (the machine's load, not
// ours). What remains of the lateness is the time the thread slept in a
// blocking call.
class GuiStallProbe : public QObject {
public:
    static constexpr int kIntervalMs = 4;

    // The probe over the file named by KLIPTA_STALL_LOG, read once at start;
    // none without that variable or when the file cannot be opened.
    static std::unique_ptr<GuiStallProbe> fromEnvironment();

    // Appends to the open file descriptor `logFd`, which it then owns.
    // Create it on the thread to watch.
    explicit GuiStallProbe(int logFd, QObject* parent = nullptr);
    ~GuiStallProbe() override;

private:
    struct ThreadTimes {
        double cpuMs = 0;
        double runqueueMs = 0;
    };

    ThreadTimes readThreadTimes() const;
    void tick();

    int logFd_;
    int schedstatFd_;
    QTimer timer_;
    BootClock::time_point started_;
    qint64 lastTickNs_ = 0;
    ThreadTimes lastTimes_;
};

}  // namespace klipta
