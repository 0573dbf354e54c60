#include "core/BootClock.h"

#include <time.h>

namespace klipta {

BootClock::time_point BootClock::now() noexcept {
    // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace klipta
