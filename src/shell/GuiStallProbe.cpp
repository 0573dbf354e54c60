/*
 * A precise timer lives on the watched thread and compares the clock at each tick with the tick
 * before, so whatever blocks that thread shows up as a longer gap. The thread's run and wait
 * counters are sampled at the same ticks, and their differences split the gap. Clock and counters
 * move forward on each tick, logged or not, so a line covers one gap only.
 */
#include "shell/GuiStallProbe.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>

namespace klipta {

namespace {

constexpr double kLogThresholdMs = GuiStallProbe::kIntervalMs;

}  // namespace

std::unique_ptr<GuiStallProbe> GuiStallProbe::fromEnvironment() {
    const QByteArray path = qgetenv("KLIPTA_STALL_LOG");
    if (path.isEmpty()) {
        return nullptr;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        qWarning("KLIPTA_STALL_LOG: cannot open %s", path.constData());
        return nullptr;
    }
    return std::make_unique<GuiStallProbe>(fd);
}

GuiStallProbe::GuiStallProbe(int logFd, QObject* parent)
    : QObject(parent),
      logFd_(logFd),
      // The link resolves to the opening thread's own entry: later reads
      // follow this thread whichever thread reads.
      schedstatFd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &GuiStallProbe::tick);
    // lastTickNs_ starts at 0, which stands for this moment, so the first tick is measured from
    // here.
    started_ = BootClock::now();
    lastTimes_ = readThreadTimes();
    timer_.start();
}

GuiStallProbe::~GuiStallProbe() {
    if (schedstatFd_ >= 0) {
        ::close(schedstatFd_);
    }
    ::close(logFd_);
}

GuiStallProbe::ThreadTimes GuiStallProbe::readThreadTimes() const {
    if (schedstatFd_ < 0) {
        return {};
    }
    char text[128];
    // Reading at offset 0 fetches fresh counters through the same descriptor each time; one byte
    // is left for the terminator sscanf needs.
    const ssize_t n = ::pread(schedstatFd_, text, sizeof text - 1, 0);
    if (n <= 0) {
        return {};
    }
    text[n] = '\0';
    unsigned long long runNs = 0;
    unsigned long long waitNs = 0;
    if (std::sscanf(text, "%llu %llu", &runNs, &waitNs) != 2) {
        return {};
    }
    return {static_cast<double>(runNs) / 1e6, static_cast<double>(waitNs) / 1e6};
}

void GuiStallProbe::tick() {
    const qint64 now = (BootClock::now() - started_).count();
    // Ticks 19 ms apart give 15 ms late and are logged; 7 ms apart give 3 ms, under the threshold.
    const double late = static_cast<double>(now - lastTickNs_) / 1e6 - kIntervalMs;
    lastTickNs_ = now;
    const ThreadTimes times = readThreadTimes();
    if (late > kLogThresholdMs) {
        char line[128];
        const int length = std::snprintf(
            line, sizeof line, "%lld %.1f %.1f %.1f\n", QDateTime::currentMSecsSinceEpoch(), late,
            times.cpuMs - lastTimes_.cpuMs, times.runqueueMs - lastTimes_.runqueueMs);
        if (length > 0) {
            (void)::write(logFd_, line, static_cast<size_t>(length));
        }
    }
    lastTimes_ = times;
}

}  // namespace klipta
