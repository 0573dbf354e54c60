/*
 * Checks that a call with a time budget ends in one of four ways: its value, its own error, a
 * timeout or a cancellation. The blocking Deadline::run is read through outcomeOf, which turns
 * exceptions into an enum, and Deadline::start through the future it returns. Operations that must
 * outlast their caller come from gatedOperation and block on a Gate, so a test has to fulfil
 * `open` at its end or the worker stays blocked. The last test covers duration conversions, which
 * clamp at the limits of their type.
 */
#include <atomic>
#include <future>
#include <latch>
#include <limits>
#include <stdexcept>
#include <thread>

#include <QFutureWatcher>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/BootClock.h"
#include "smartselection/interface/Deadline.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
namespace Deadline = smartselection::Deadline;

// An operation that waits until the test lets it go, then writes into state
// it owns: when the caller has long given up, the write must still land in
// live memory (the sanitizers check that).
struct Gate {
    // A promise can be fulfilled only once and throws on the second attempt, so a Gate serves a
    // single operation.
    std::promise<void> open;
    // Has to stand after `open`: members are initialised in order of declaration, and this one
    // draws its future from `open`.
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> running;
    std::promise<void> stopSeen;
    std::promise<int> finished;
};

auto gatedOperation(std::shared_ptr<Gate> gate, int value) {
    return [gate, state = std::make_shared<std::vector<int>>(1000, 0), value](Cancellation stop) {
        // Registered before `running` is fulfilled, so a cancel that follows `running` finds the
        // callback in place.
        const auto seen = stop.onCancel([gate] { gate->stopSeen.set_value(); });
        gate->running.set_value();
        // The stop request does not end this wait; only the test's `open.set_value()` does.
        gate->opened.wait();
        (*state)[999] = value;
        gate->finished.set_value((*state)[999]);
        return value;
    };
}

enum class CallOutcome { value, operationError, exceeded, cancelled };

// The Deadline exceptions are caught ahead of std::runtime_error, so they keep their own outcome
// even if they derive from it. An exception of another type leaves this function and fails the
// test.
CallOutcome outcomeOf(const std::function<int()>& call) {
    try {
        call();
        return CallOutcome::value;
    } catch (const Deadline::Exceeded&) {
        return CallOutcome::exceeded;
    } catch (const Deadline::Cancelled&) {
        return CallOutcome::cancelled;
    } catch (const std::runtime_error&) {
        return CallOutcome::operationError;
    }
}

TEST(SmartSelectionDeadlineTest, ResultBeforeTheBudgetIsReturned) {
    EXPECT_EQ(Deadline::run(10s, [] { return 42; }), 42);
    // An enormous budget must not overflow into "already expired".
    EXPECT_EQ(Deadline::run(std::chrono::milliseconds::max(), [] { return 7; }), 7);
}

TEST(SmartSelectionDeadlineTest, OperationErrorBeforeTheBudgetPassesThrough) {
    EXPECT_EQ(outcomeOf([] {
                  return Deadline::run(10s, []() -> int { throw std::runtime_error("boom"); });
              }),
              CallOutcome::operationError);
}

TEST(SmartSelectionDeadlineTest, BudgetFirstAbandonsTheWorkerWhichOwnsItsInputs) {
    // The gate stays shut for all three budgets, so no value can win. Zero and negative budgets
    // must still start the operation, since only a started one can fulfil `stopSeen`.
    for (const auto budget : {20ms, 0ms, -5ms}) {
        auto gate = std::make_shared<Gate>();
        auto finished = gate->finished.get_future();
        auto stopSeen = gate->stopSeen.get_future();
        const auto start = BootClock::now();
        EXPECT_EQ(outcomeOf([&] { return Deadline::run(budget, gatedOperation(gate, 1)); }),
                  CallOutcome::exceeded)
            << budget.count();
        EXPECT_GE(BootClock::now() - start, budget);
        // The worker was asked to stop and runs on to its end afterwards.
        EXPECT_EQ(stopSeen.wait_for(5s), std::future_status::ready);
        // The operation has been blocked up to here, which shows that run() returned without
        // waiting for it.
        gate->open.set_value();
        EXPECT_EQ(finished.get(), 1);
    }
}

TEST(SmartSelectionDeadlineTest, CallerCancellationFirstStopsWaiting) {
    auto gate = std::make_shared<Gate>();
    auto stopSeen = gate->stopSeen.get_future();
    CancellationToken caller;
    auto running = gate->running.get_future();
    std::thread canceller([&] {
        // Cancelling earlier could keep the operation from starting at all, and `stopSeen` would
        // then never be fulfilled.
        running.wait();
        caller.cancel();
    });
    EXPECT_EQ(outcomeOf([&] { return Deadline::run(10s, gatedOperation(gate, 1), caller); }),
              CallOutcome::cancelled);
    canceller.join();
    EXPECT_EQ(stopSeen.wait_for(5s), std::future_status::ready);
    gate->open.set_value();
}

TEST(SmartSelectionDeadlineTest, AlreadyCancelledCallerNeverStartsTheOperation) {
    CancellationToken caller;
    caller.cancel();
    std::atomic<bool> started = false;
    EXPECT_EQ(outcomeOf([&] {
                  return Deadline::run(
                      10s, [&] { return started = true, 1; }, caller);
              }),
              CallOutcome::cancelled);
    EXPECT_FALSE(started);
}

TEST(SmartSelectionDeadlineTest, StartReportsThroughAFutureWithoutBlocking) {
    auto gate = std::make_shared<Gate>();
    QFuture<int> late = Deadline::start(10ms, gatedOperation(gate, 3));
    QFuture<int> quick = Deadline::start(10s, [] { return 5; });
    QFutureWatcher<int> lateWatcher;
    QSignalSpy lateDone(&lateWatcher, &QFutureWatcherBase::finished);
    // Set after the spy is connected, so that a future already finished cannot signal unseen.
    lateWatcher.setFuture(late);
    ASSERT_TRUE(lateDone.wait(5000));
    EXPECT_THROW(late.result(), Deadline::Exceeded);
    gate->open.set_value();
    quick.waitForFinished();
    EXPECT_EQ(quick.result(), 5);

    CancellationToken caller;
    auto held = std::make_shared<Gate>();
    QFuture<int> cancelled = Deadline::start(10s, gatedOperation(held, 4), caller);
    // The operation may or may not have begun by now; the outcome has to be Cancelled either way.
    caller.cancel();
    QFutureWatcher<int> cancelledWatcher;
    QSignalSpy cancelledDone(&cancelledWatcher, &QFutureWatcherBase::finished);
    cancelledWatcher.setFuture(cancelled);
    ASSERT_TRUE(cancelledDone.wait(5000));
    EXPECT_THROW(cancelled.result(), Deadline::Cancelled);
    held->open.set_value();
}

TEST(SmartSelectionDeadlineTest, ValueAndTimeoutTogetherDeliverExactlyOne) {
    for (int i = 0; i < 50; ++i) {
        // Budget and operation end at nearly the same moment, so both outcomes are right and the
        // rounds let the race fall either way.
        const CallOutcome outcome = outcomeOf([&] { return Deadline::run(1ms, [] { return 1; }); });
        EXPECT_TRUE(outcome == CallOutcome::value || outcome == CallOutcome::exceeded);
    }
}

TEST(SmartSelectionDurationsTest, ConversionsSaturateInsteadOfOverflowing) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    constexpr auto maxMs = milliseconds::max();
    constexpr auto minMs = milliseconds::min();
    EXPECT_EQ(durations::saturating<nanoseconds>(1500ms), nanoseconds(1'500'000'000));
    EXPECT_EQ(durations::saturating<nanoseconds>(-5ms), nanoseconds(-5'000'000));
    EXPECT_EQ(durations::saturating<nanoseconds>(maxMs), nanoseconds::max());
    EXPECT_EQ(durations::saturating<nanoseconds>(minMs), nanoseconds::min());
    // A coarser unit cannot overflow, so the maximum is divided by 1000 instead of clamped.
    EXPECT_EQ(durations::saturating<std::chrono::seconds>(maxMs),
              std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 1000));

    EXPECT_EQ(durations::timerInterval(2000ms), 2000);
    EXPECT_EQ(durations::timerInterval(0ms), 0);
    EXPECT_EQ(durations::timerInterval(-5ms), 0);
    EXPECT_EQ(durations::timerInterval(milliseconds(std::int64_t(1) << 32)),
              std::numeric_limits<int>::max())
        << "2^32 ms would wrap to 0 in an int";
    EXPECT_EQ(durations::timerInterval(maxMs), std::numeric_limits<int>::max());

    const auto now = BootClock::now();
    // Clamping the delay alone would not do: adding it to a positive `now` overflows again, so the
    // sum is clamped too.
    EXPECT_EQ(durations::after(now, maxMs), BootClock::time_point::max());
    EXPECT_EQ(durations::after(now, 5ms), now + 5ms);
}

}  // namespace
}  // namespace klipta
