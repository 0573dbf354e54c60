#include "smartselection/interface/Deadline.h"

#include "core/BootClock.h"
#include "platform/Concurrency.h"

namespace klipta::smartselection::Deadline::detail {

namespace {

// The workers run apart from the rest of the application's work, so that
// abandoned operations cannot starve it.
WorkPool& workers() {
    return pools::calls();
}

}  // namespace

std::uint64_t schedule(std::chrono::milliseconds budget, std::function<void()> fire) {
    return pools::timers().schedule(durations::after(BootClock::now(), budget), std::move(fire));
}

void cancel(std::uint64_t timer) {
    pools::timers().cancel(timer);
}

void launch(std::function<void()> work) {
    workers().start(std::move(work));
}

}  // namespace klipta::smartselection::Deadline::detail
