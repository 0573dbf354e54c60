#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPromise>

// Continuations that bring a background result back to an object's thread and
// are dropped when that object is destroyed first. QFuture::then(context, …)
// of this Qt version asserts when the context dies before the future ends, so
// these go through a QFutureWatcher owned by the context instead.
namespace klipta::futures {

// What a finished future holds: its value, its error, or neither when it was
// cancelled (or ended without a result).
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    bool cancelled() const { return !value && !error; }
};

// Reads a finished future without throwing.
template <typename T>
Outcome<T> outcomeOf(QFuture<T> future) {
    Outcome<T> outcome;
    try {
        future.waitForFinished();  // rethrows a stored exception
    } catch (...) {
        outcome.error = std::current_exception();
        return outcome;
    }
    if (!future.isCanceled() && future.resultCount() > 0) {
        outcome.value = future.result();
    }
    return outcome;
}

// Calls `handler` with the finished future on the context's thread once
// `future` is done, whether it ended with a result, an error or a
// cancellation; never when the context was destroyed before.
template <typename T, typename F>
void whenFinished(QObject* context, const QFuture<T>& future, F&& handler) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, handler = std::forward<F>(handler)]() mutable {
                         watcher->deleteLater();
                         handler(watcher->future());
                     });
    watcher->setFuture(future);
}

// As whenFinished, except that a future that has finished already is handed
// to `handler` at once, on the caller's stack: answers that are at hand (an
// in-memory source) take effect before the call returns.
template <typename T, typename F>
void whenReady(QObject* context, const QFuture<T>& future, F&& handler) {
    if (future.isFinished()) {
        handler(future);
        return;
    }
    whenFinished(context, future, std::forward<F>(handler));
}

// Calls `handler` with the result (no argument for QFuture<void>) on the
// context's thread once `future` is done; never when the context was destroyed
// before, or when the future was cancelled without a result.
template <typename T, typename F>
void onFinished(QObject* context, const QFuture<T>& future, F&& handler) {
    whenFinished(context, future, [handler = std::forward<F>(handler)](QFuture<T> done) mutable {
        if constexpr (std::is_void_v<T>) {
            if (!done.isCanceled()) {
                handler();
            }
        } else if (done.resultCount() > 0) {
            handler(done.result());
        }
    });
}

// The future of `fn` applied to the result of `future` on the context's
// thread; cancelled when the context is destroyed before it could run.
template <typename T, typename F>
auto then(QObject* context, const QFuture<T>& future, F&& fn) {
    using R = std::invoke_result_t<F, T>;
    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> result = promise->future();
    // A handler that never runs is destroyed with the watcher; the promise
    // then ends as cancelled, so waiters are not left hanging.
    onFinished(context, future, [promise, fn = std::forward<F>(fn)](T value) mutable {
        if constexpr (std::is_void_v<R>) {
            fn(std::move(value));
        } else {
            promise->addResult(fn(std::move(value)));
        }
        promise->finish();
    });
    return result;
}

}  // namespace klipta::futures
