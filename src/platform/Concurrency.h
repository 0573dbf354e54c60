#pragma once

// The one way this application runs work off the GUI thread: named pools, a
// parallel loop over a persistent pool, a cancellation token and the clock
// that time budgets are measured on. It sits at the bottom of the layering so
// that the desktop backends use it as well as everything above them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <time.h>

#include <QString>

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

// A pool of threads with a name (its threads carry it) and a bound. The
// threads start on demand and end after `idleExpiry` without work; the Qt
// pool behind it is made on first use, so an owner that never runs anything
// costs nothing. Destroying a WorkPool waits for the tasks it runs.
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

    // The pool for QtConcurrent::run and QThreadPool::start.
    QThreadPool* threadPool();
    QThreadPool* operator->() { return threadPool(); }

    void start(std::function<void()> task, int priority = 0);
    // Waits for every task (a negative time-out waits as long as it takes).
    bool waitForDone(int timeoutMs = -1);

private:
    const QString name_;
    const int maxThreads_;
    const std::chrono::milliseconds idleExpiry_;
    std::mutex mutex_;
    std::unique_ptr<QThreadPool> pool_;
};

// The application's shared pools. They live as long as the process: a pool
// destroyed at exit would wait for tasks that may never end.
namespace pools {

// Computation: as many threads as cores.
WorkPool& cpu();
// Blocking file and process work, kept apart from computation so that a slow
// disk does not hold up the work that has the cores to itself.
WorkPool& io();
// The helpers of parallelFor; nothing else runs here.
WorkPool& parallel();

}  // namespace pools

// Calls fn(i) once for every i in [begin, end), on the calling thread and on
// helpers from pools::parallel(). Indices are handed out `grain` at a time
// from a shared counter, so a slow index does not hold the others back; no
// more than `maxThreads` threads (the caller included; 0 = as many as the
// pool has) work at once. A helper that cannot start at once is not waited
// for: the caller does its share, so a loop never waits on a busy pool and
// loops nest safely. Returns when every index is done. When fn throws, no
// further indices start and the first exception is rethrown here.
void parallelFor(std::int64_t begin, std::int64_t end, std::int64_t grain,
                 const std::function<void(std::int64_t)>& fn, int maxThreads = 0);

// A shared "stop" flag: copies are cheap and see the same flag, so one side
// cancels and the work on another thread sees it. Work that takes a
// std::stop_token gets it from stopToken().
class CancellationToken {
public:
    CancellationToken() = default;

    void cancel() const noexcept { source_->request_stop(); }
    bool isCancelled() const noexcept { return source_->stop_requested(); }
    std::stop_token stopToken() const noexcept { return source_->get_token(); }

private:
    std::shared_ptr<std::stop_source> source_ = std::make_shared<std::stop_source>();
};

// A thread of its own, for work that blocks for its whole life (a D-Bus loop,
// a timer queue); it carries `name` (at most 15 characters show). Throws
// std::system_error when no thread can be started, as std::thread does.
std::thread dedicatedThread(const char* name, std::function<void()> body);

}  // namespace klipta
