#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QPromise>

#include "platform/Concurrency.h"

// Runs a step whose duration smart selection does not control (a window
// captured alone, an accessibility read, a vision analysis, the model's
// assistance) against a time budget and the caller's cancellation. The first
// of the three to arrive decides; the caller is released at that moment. An
// operation still running is asked to stop through its Cancellation and runs on
// to its end on the budget's own threads with what it captured (capture by
// value or shared_ptr: the caller may be long gone); whatever it delivers
// then is dropped.
namespace klipta::smartselection::Deadline {

// The time budget ran out before the operation finished.
struct Exceeded : std::exception {
    const char* what() const noexcept override { return "smart selection deadline exceeded"; }
};

// The caller asked to stop first.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "smart selection cancelled"; }
};

namespace detail {

// Calls `fire` once `budget` has passed on the continuous clock (at once for
// zero or less), on the budget's timer thread. Returns an id for `cancel`.
std::uint64_t schedule(std::chrono::milliseconds budget, std::function<void()> fire);
// Drops a call that has not fired; unknown ids are ignored.
void cancel(std::uint64_t timer);
// Runs `work` on the budget's own worker threads. They are never waited for,
// so a worker that ignores its Cancellation holds up no one.
void launch(std::function<void()> work);

template <typename Operation>
auto invoke(Operation& operation, Cancellation stop) {
    if constexpr (std::is_invocable_v<Operation&, Cancellation>) {
        return operation(std::move(stop));
    } else {
        return operation();
    }
}

template <typename Operation>
using ResultOf = decltype(invoke(std::declval<Operation&>(), Cancellation()));

// One race between an operation, a timer and the caller's cancellation.
// Decided once; later results are dropped.
template <typename T>
class Race : public std::enable_shared_from_this<Race<T>> {
public:
    using Delivery = std::function<void(std::optional<T>&, std::exception_ptr)>;

    // `deliver` is called once with the decision, on the deciding thread.
    explicit Race(Delivery deliver = {}) : deliver_(std::move(deliver)) {}

    // Decides the race unless it is decided already (then returns false).
    bool finish(std::optional<T> value, std::exception_ptr error) {
        std::optional<std::uint64_t> timer;
        {
            std::lock_guard lock(mutex_);
            if (decided_) {
                return false;
            }
            decided_ = true;
            value_ = std::move(value);
            error_ = error;
            timer = std::exchange(timer_, std::nullopt);
        }
        worker_.cancel();
        if (timer) {
            cancel(*timer);
        }
        if (deliver_) {
            deliver_(value_, error_);
        }
        done_.notify_all();
        return true;
    }

    // Decides with Cancelled once `stop` is cancelled: at once when it
    // already is, else from the timer thread shortly after, so that the
    // cancel callback never holds the race (it may outlive it) and a result
    // arriving meanwhile still wins.
    void watch(Cancellation stop) {
        if (stop.isCancelled()) {
            finish(std::nullopt, std::make_exception_ptr(Cancelled()));
            return;
        }
        callerStop_ = stop.onCancel([weak = this->weak_from_this()] {
            schedule(std::chrono::milliseconds(0), [weak] {
                if (auto alive = weak.lock()) {
                    alive->finish(std::nullopt, std::make_exception_ptr(Cancelled()));
                }
            });
        });
    }

    // Starts the worker and the timer unless the race is decided already.
    template <typename Operation>
    void begin(std::chrono::milliseconds budget, Operation operation) {
        if (isDecided()) {
            return;
        }
        // Once started, the operation runs even when the race is decided
        // before it gets a thread; its Cancellation then says so at once.
        launch([race = this->shared_from_this(), operation = std::move(operation)]() mutable {
            try {
                race->finish(invoke(operation, Cancellation(race->worker_)), nullptr);
            } catch (...) {
                race->finish(std::nullopt, std::current_exception());
            }
        });
        const std::uint64_t timer = schedule(budget, [weak = this->weak_from_this()] {
            if (auto alive = weak.lock()) {
                alive->finish(std::nullopt, std::make_exception_ptr(Exceeded()));
            }
        });
        bool decided;
        {
            std::lock_guard lock(mutex_);
            decided = decided_;
            if (!decided) {
                timer_ = timer;
            }
        }
        if (decided) {
            cancel(timer);
        }
    }

    bool isDecided() {
        std::lock_guard lock(mutex_);
        return decided_;
    }

    // Blocks until decided; returns the value or rethrows the error.
    T wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return decided_; });
        if (error_) {
            std::rethrow_exception(error_);
        }
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool decided_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::optional<std::uint64_t> timer_;
    Delivery deliver_;
    CancellationToken worker_;
    Cancellation::Subscription callerStop_;
};

}  // namespace detail

// Blocking: waits on the calling thread (never the GUI thread) for the first
// of the operation's value or error, Exceeded once `budget` has passed, or
// Cancelled once `stop` is cancelled. `operation` is called without
// arguments or with a Cancellation that is cancelled when the race is decided.
template <typename Operation>
auto run(std::chrono::milliseconds budget, Operation operation, Cancellation stop = {})
    -> detail::ResultOf<Operation> {
    using T = detail::ResultOf<Operation>;
    auto race = std::make_shared<detail::Race<T>>();
    race->watch(std::move(stop));
    race->begin(budget, std::move(operation));
    return race->wait();
}

// Non-blocking: the same race, reported through a future that ends with the
// value or with the operation's error, Exceeded or Cancelled. Continue on an
// object's thread with futures::onFinished or futures::then.
template <typename Operation>
auto start(std::chrono::milliseconds budget, Operation operation, Cancellation stop = {})
    -> QFuture<detail::ResultOf<Operation>> {
    using T = detail::ResultOf<Operation>;
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    auto race = std::make_shared<detail::Race<T>>(
        [promise](std::optional<T>& value, std::exception_ptr error) {
            if (error) {
                promise->setException(error);
            } else {
                promise->addResult(std::move(*value));
            }
            promise->finish();
        });
    race->watch(std::move(stop));
    race->begin(budget, std::move(operation));
    return future;
}

}  // namespace klipta::smartselection::Deadline
