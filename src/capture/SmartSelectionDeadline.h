#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <QtConcurrent/QtConcurrentRun>

namespace klipta::SmartSelectionDeadline {

// The time budget ran out before the operation finished.
struct Exceeded : std::exception {
    const char* what() const noexcept override { return "smart selection deadline exceeded"; }
};

// The caller asked to stop while waiting.
struct Cancelled : std::exception {
    const char* what() const noexcept override { return "smart selection cancelled"; }
};

// Runs `operation` on the thread pool and waits at most `budget` for it:
// returns its result when it finishes first, rethrows its error when it
// fails first, throws Exceeded when the budget runs out and Cancelled when
// `stop` is requested. An abandoned operation keeps running to its end on
// the pool with what it captured; its result is dropped.
template <typename Operation>
auto run(std::chrono::milliseconds budget, Operation operation, std::stop_token stop = {})
    -> decltype(operation()) {
    using T = decltype(operation());
    struct State {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<T> value;
        std::exception_ptr error;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    (void)QtConcurrent::run([state, operation = std::move(operation)]() mutable {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(operation());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->error = error;
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    const bool finished = state->done.wait_for(lock, stop, budget, [&] { return state->finished; });
    if (!finished) {
        if (stop.stop_requested()) {
            throw Cancelled();
        }
        throw Exceeded();
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    return std::move(*state->value);
}

}  // namespace klipta::SmartSelectionDeadline
