#pragma once

#include <chrono>
#include <limits>

#include "platform/Concurrency.h"

namespace klipta {

// Milliseconds of `elapsed` as a fraction, as diagnostics report them.
inline double millisecondsOf(BootClock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Time-outs are exact 64-bit milliseconds. These conversions clamp where the
// target type cannot hold them instead of overflowing.
namespace durations {

// `ms` in `To` units (nanoseconds overflow past about 292 years), clamped to
// To's range.
template <typename To>
To saturating(std::chrono::milliseconds ms) {
    using Wide = std::chrono::duration<long double, std::milli>;
    const long double value =
        std::chrono::duration_cast<std::chrono::duration<long double, typename To::period>>(
            Wide(static_cast<long double>(ms.count())))
            .count();
    constexpr auto lowest = std::numeric_limits<typename To::rep>::lowest();
    constexpr auto highest = std::numeric_limits<typename To::rep>::max();
    if (value <= static_cast<long double>(lowest)) {
        return To(lowest);
    }
    if (value >= static_cast<long double>(highest)) {
        return To(highest);
    }
    return To(static_cast<typename To::rep>(value));
}

// `start` + `ms`, clamped to the clock's range.
inline BootClock::time_point after(BootClock::time_point start, std::chrono::milliseconds ms) {
    const auto step = saturating<BootClock::duration>(ms);
    const auto since = start.time_since_epoch();
    if (step.count() > 0 && since > BootClock::duration::max() - step) {
        return BootClock::time_point::max();
    }
    if (step.count() < 0 && since < BootClock::duration::min() - step) {
        return BootClock::time_point::min();
    }
    return start + step;
}

// `ms` as a QTimer interval: zero or negative fires at once, anything longer
// than an int holds waits the longest interval an int holds (about 24.8
// days) rather than wrapping to a negative or tiny one.
inline int timerInterval(std::chrono::milliseconds ms) {
    if (ms.count() <= 0) {
        return 0;
    }
    if (ms.count() >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(ms.count());
}

}  // namespace durations

}  // namespace klipta
