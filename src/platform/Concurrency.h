#pragma once

// The one way this application runs work off the GUI thread: named pools, a
// parallel loop over a persistent pool, a cancellation token and the clock
// that time budgets are measured on. It sits at the bottom of the layering so
// that the desktop backends use it as well as everything above them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <time.h>
#include <type_traits>

#include <QException>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <QUnhandledException>

class QThreadPool;

namespace klipta {

// A monotonic clock that keeps counting while the computer sleeps, so that a
// time budget or an elapsed time spanning a suspend includes it. Tests that
// need time to stand still drive a Scheduler instead (tests/support).
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    // Inline: the modules loaded at run time use the clock too, and carry
    // nothing of the application's libraries.
    static time_point now() noexcept {
        // CLOCK_BOOTTIME is CLOCK_MONOTONIC plus the time spent suspended.
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

namespace detail {

// Runs `fn` as QtConcurrent::run would: not at all when the future was
// cancelled before it started; a QException is reported as itself, anything
// else thrown wrapped in QUnhandledException.
template <typename F, typename R = std::invoke_result_t<F&>>
std::function<void()> futureTask(F fn, QFuture<R>& future) {
    auto promise = std::make_shared<QPromise<R>>();
    future = promise->future();
    promise->start();
    return [promise, fn = std::move(fn)]() mutable {
        if (promise->isCanceled()) {
            promise->finish();
            return;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                promise->addResult(fn());
            }
        } catch (const QException& error) {
            promise->setException(error);
        } catch (...) {
            promise->setException(QUnhandledException(std::current_exception()));
        }
        promise->finish();
    };
}

// The same for `fn(QPromise<R>&)`, which reports its results and errors
// itself (an error set there is handed on as thrown).
template <typename R, typename F>
std::function<void()> promiseTask(F fn, QFuture<R>& future) {
    auto promise = std::make_shared<QPromise<R>>();
    future = promise->future();
    promise->start();
    return [promise, fn = std::move(fn)]() mutable {
        if (!promise->isCanceled()) {
            try {
                fn(*promise);
            } catch (const QException& error) {
                promise->setException(error);
            } catch (...) {
                promise->setException(QUnhandledException(std::current_exception()));
            }
        }
        promise->finish();
    };
}

}  // namespace detail

// A pool of threads with a name (its threads carry it) and a bound. The
// threads start on demand and end after `idleExpiry` without work; the Qt
// pool behind it is made on first use, so an owner that never runs anything
// costs nothing. Destroying a WorkPool waits for the tasks it runs.
//
// Work goes in through start() and run(), which the thread sanitizer sees
// hand over (a plain QThreadPool hands over under locks it cannot see).
class WorkPool {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleExpiry{30000};

    WorkPool(QString name, int maxThreads,
             std::chrono::milliseconds idleExpiry = kDefaultIdleExpiry);
    ~WorkPool();

    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    const QString& name() const { return name_; }
    int maxThreadCount() const { return maxThreads_; }

    // The Qt pool behind it, for what only takes a QThreadPool.
    QThreadPool* threadPool();
    QThreadPool* operator->() { return threadPool(); }

    void start(std::function<void()> task, int priority = 0);
    // Starts `task` only when a thread can take it now; false otherwise.
    bool tryStart(std::function<void()> task);
    // Runs `fn()` here and returns its result as QtConcurrent::run does.
    template <typename F>
    auto run(F fn) {
        QFuture<std::invoke_result_t<F&>> future;
        start(detail::futureTask(std::move(fn), future));
        return future;
    }
    // Runs `fn(QPromise<R>&)` here; it reports what it makes.
    template <typename R, typename F>
    QFuture<R> runWithPromise(F fn) {
        QFuture<R> future;
        start(detail::promiseTask<R>(std::move(fn), future));
        return future;
    }
    // Waits for every task (a negative time-out waits as long as it takes).
    bool waitForDone(int timeoutMs = -1);

private:
    friend class WorkPools;
    // Gives up the Qt pool without waiting for it.
    QThreadPool* release();

    const QString name_;
    const int maxThreads_;
    const std::chrono::milliseconds idleExpiry_;
    std::mutex mutex_;
    std::unique_ptr<QThreadPool> pool_;
};

// Tasks that take turns on a shared pool, at most `maxRunning` at a time
// (one: in the order given), without a thread of their own. Copies share one
// queue. Destroying the last copy neither waits for nor drops what is queued;
// an owner whose tasks refer to it waits with waitForDone().
class WorkQueue {
public:
    explicit WorkQueue(WorkPool& pool, int maxRunning = 1);

    void start(std::function<void()> task);
    template <typename F>
    auto run(F fn) {
        QFuture<std::invoke_result_t<F&>> future;
        start(detail::futureTask(std::move(fn), future));
        return future;
    }
    template <typename R, typename F>
    QFuture<R> runWithPromise(F fn) {
        QFuture<R> future;
        start(detail::promiseTask<R>(std::move(fn), future));
        return future;
    }
    // Waits until nothing of this queue waits or runs (a negative time-out
    // waits as long as it takes).
    bool waitForDone(int timeoutMs = -1);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Calls things at given times, in due order, on one thread of its own that
// starts with the first call scheduled and is joined when the queue stops.
// It waits on the monotonic clock but reads the continuous clock at least
// twice a second, so that a time that passed during a suspend fires soon
// after the wake. A call should be short: the next one waits for it.
class TimerQueue {
public:
    TimerQueue();
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Calls `fire` on the queue's thread at `due`; returns an id for
    // cancel(). Once stopped, nothing is scheduled (0).
    std::uint64_t schedule(BootClock::time_point due, std::function<void()> fire);
    // Drops a call that has not started; unknown or spent ids are ignored.
    void cancel(std::uint64_t id);
    // Drops what is pending and joins the thread, after the call under way.
    void stop();

private:
    struct State;
    static void loop(State& state);

    const std::shared_ptr<State> state_;
};

// The application's pools. The composition root makes one set and keeps it
// for the application's life: while it exists, pools:: hands out its pools;
// destroying it waits for what runs on them and ends their threads. Code run
// without such a set (tests, tools) gets a set made on first use that lives
// as long as the process.
class WorkPools {
public:
    WorkPools();
    ~WorkPools();

    WorkPools(const WorkPools&) = delete;
    WorkPools& operator=(const WorkPools&) = delete;

    WorkPool& cpu() { return cpu_; }
    WorkPool& io() { return io_; }
    WorkPool& calls() { return calls_; }
    TimerQueue& timers() { return timers_; }

    // How long the destructor waits for calls() before it leaves behind the
    // threads of calls that do not return.
    static constexpr std::chrono::milliseconds kCallsGrace{5000};

private:
    WorkPool cpu_;
    WorkPool io_;
    WorkPool calls_;
    TimerQueue timers_;
    WorkPools* previous_ = nullptr;
};

namespace pools {

// Computation: as many threads as cores; parallelFor's helpers come from
// here too.
WorkPool& cpu();
// Blocking file, process and X work, kept apart from computation so that a
// slow disk does not hold up the work that has the cores to itself.
WorkPool& io();
// Calls that may take long or not return at all (another program's
// accessibility tree, a provider that cannot be interrupted, an operation
// given up at its deadline), so that they cannot starve the rest.
WorkPool& calls();
// Deadlines and other timed calls off the main thread.
TimerQueue& timers();

}  // namespace pools

// Calls fn(i) once for every i in [begin, end), on the calling thread and on
// helpers from pools::cpu(). Indices are handed out `grain` at a time
// from a shared counter, so a slow index does not hold the others back; no
// more than `maxThreads` threads (the caller included; 0 = as many as the
// pool has) work at once. A helper that cannot start at once is not waited
// for: the caller does its share, so a loop never waits on a busy pool and
// loops nest safely. Returns when every index is done. When fn throws, no
// further indices start and the first exception is rethrown here.
void parallelFor(std::int64_t begin, std::int64_t end, std::int64_t grain,
                 const std::function<void(std::int64_t)>& fn, int maxThreads = 0);

// How work learns that it should stop: a cheap copyable view of a
// CancellationToken that can see the cancellation but not cause it, so that
// work handed a Cancellation cannot stop its caller's other work. A
// default-constructed one is never cancelled.
class Cancellation {
public:
    // Keeps a callback registered; destroying it unregisters the callback and,
    // when the callback is running on another thread at that moment, waits
    // for it to return.
    class Subscription {
    public:
        Subscription() = default;

        explicit operator bool() const noexcept { return callback_ != nullptr; }

    private:
        friend class Cancellation;
        explicit Subscription(std::unique_ptr<std::stop_callback<std::function<void()>>> callback)
            : callback_(std::move(callback)) {}

        std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
    };

    Cancellation() = default;

    bool isCancelled() const noexcept { return stop_.stop_requested(); }

    // Calls `callback` once when the token is cancelled, on the cancelling
    // thread, or at once on this thread when it is cancelled already; never
    // for a Cancellation that cannot be cancelled. The callback must not
    // block on anything the cancelling thread holds.
    [[nodiscard]] Subscription onCancel(std::function<void()> callback) const {
        if (!stop_.stop_possible()) {
            return {};
        }
        return Subscription(std::make_unique<std::stop_callback<std::function<void()>>>(
            stop_, std::move(callback)));
    }

private:
    friend class CancellationToken;
    explicit Cancellation(std::stop_token stop) noexcept : stop_(std::move(stop)) {}

    std::stop_token stop_;
};

// A shared "stop" flag: copies are cheap and see the same flag, so one side
// cancels and the work on another thread sees it. Work is handed the
// Cancellation it converts to.
class CancellationToken {
public:
    CancellationToken() = default;

    void cancel() const noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }
    operator Cancellation() const noexcept { return Cancellation(source_.get_token()); }

private:
    // A stop_source is itself a handle: its copies share one stop state.
    mutable std::stop_source source_;
};

// Waits on `wake` with `lock` held until `done()` holds, `stop` is cancelled
// or `timeout` (when given) has passed, and returns done() as it is then.
// Whoever makes done() true notifies `wake` under the lock's mutex.
template <typename Predicate>
bool waitUnlessCancelled(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         const Cancellation& stop, Predicate done,
                         std::optional<std::chrono::nanoseconds> timeout = std::nullopt) {
    if (done() || stop.isCancelled()) {
        return done();
    }
    std::mutex& mutex = *lock.mutex();
    // The callback takes the mutex, so it is registered and unregistered
    // without holding it: registering runs it here when the token is
    // cancelled already, and unregistering waits for a callback under way.
    lock.unlock();
    {
        const Cancellation::Subscription wakeOnCancel = stop.onCancel([&] {
            std::lock_guard held(mutex);
            wake.notify_all();
        });
        lock.lock();
        const auto finished = [&] { return done() || stop.isCancelled(); };
        if (timeout) {
            wake.wait_for(lock, *timeout, finished);
        } else {
            wake.wait(lock, finished);
        }
        lock.unlock();
    }
    lock.lock();
    return done();
}

// Sleeps for `duration`, waking early when `stop` is cancelled; false when
// it is.
inline bool sleepUnlessCancelled(std::chrono::nanoseconds duration, const Cancellation& stop) {
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_lock lock(mutex);
    waitUnlessCancelled(
        wake, lock, stop, [] { return false; }, duration);
    return !stop.isCancelled();
}

// A thread of its own, for work that blocks for its whole life (a D-Bus loop,
// a timer queue); it carries `name` (at most 15 characters show). Throws
// std::system_error when no thread can be started, as std::thread does.
std::thread dedicatedThread(const char* name, std::function<void()> body);

}  // namespace klipta
