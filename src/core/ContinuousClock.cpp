#include "core/ContinuousClock.h"

#include <time.h>

namespace klipta {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace klipta
