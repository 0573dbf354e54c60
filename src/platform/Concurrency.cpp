#include "platform/Concurrency.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <pthread.h>
#include <string>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace klipta {

namespace {

// Qt hands a task to a pool thread, and tells a waiter that the pool is done,
// under locks of its own that the thread sanitizer cannot see: what the
// submitter wrote would look unsynchronised to the task, and the task's
// writes to the waiter. Each of those hand-overs also passes this counter
// (release on one side, acquire on the other), which the sanitizer sees.
std::atomic<std::uint64_t> g_handOvers{0};

void handOver() noexcept {
    g_handOvers.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

WorkPool::WorkPool(QString name, int maxThreads, std::chrono::milliseconds idleExpiry)
    : name_(std::move(name)), maxThreads_(std::max(1, maxThreads)), idleExpiry_(idleExpiry) {
}

WorkPool::~WorkPool() = default;

QThreadPool* WorkPool::threadPool() {
    std::lock_guard lock(mutex_);
    if (!pool_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setObjectName(name_);
        pool_->setMaxThreadCount(maxThreads_);
        pool_->setExpiryTimeout(static_cast<int>(
            std::clamp<std::chrono::milliseconds::rep>(idleExpiry_.count(), -1, 1 << 30)));
    }
    return pool_.get();
}

void WorkPool::start(std::function<void()> task, int priority) {
    std::function<void()> run = [task = std::move(task)] {
        handOver();
        task();
        handOver();
    };
    QThreadPool* pool = threadPool();
    handOver();
    pool->start(std::move(run), priority);
}

bool WorkPool::waitForDone(int timeoutMs) {
    // A pool that never ran anything has nothing to wait for; making it here
    // would only cost a QThreadPool.
    QThreadPool* pool = nullptr;
    {
        std::lock_guard lock(mutex_);
        pool = pool_.get();
    }
    const bool done = pool ? pool->waitForDone(timeoutMs) : true;
    handOver();
    return done;
}

namespace pools {

namespace {

int cores() {
    return std::max(1, QThread::idealThreadCount());
}

// The application object waits, as it goes, for what still runs on the shared
// pools, as it does for Qt's global pool: a task must not outlive the objects
// it reports to.
void waitForSharedPools() {
    pools::cpu().waitForDone();
    pools::io().waitForDone();
}

WorkPool* sharedPool(const char* name, int maxThreads) {
    static std::once_flag waits;
    std::call_once(waits, [] { qAddPostRoutine(waitForSharedPools); });
    return new WorkPool(QString::fromLatin1(name), maxThreads);
}

}  // namespace

WorkPool& cpu() {
    static WorkPool* const pool = sharedPool("klipta-cpu", cores());
    return *pool;
}

WorkPool& io() {
    static WorkPool* const pool = sharedPool("klipta-io", std::max(4, cores()));
    return *pool;
}

WorkPool& parallel() {
    static WorkPool* const pool = new WorkPool(QStringLiteral("klipta-parallel"), cores());
    return *pool;
}

}  // namespace pools

namespace {

// What the caller and its helpers of one parallelFor share. Helpers hold it
// by shared pointer: one that starts after the loop returned finds it closed
// and leaves without touching the caller's function.
struct Loop {
    std::int64_t begin = 0;
    std::int64_t grain = 1;
    std::uint64_t chunks = 0;
    std::uint64_t count = 0;
    const std::function<void(std::int64_t)>* fn = nullptr;

    std::atomic<std::uint64_t> nextChunk{0};
    std::atomic<bool> failed{false};

    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;
    std::exception_ptr error;

    void drain() {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::uint64_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks) {
                return;
            }
            const std::uint64_t first = chunk * static_cast<std::uint64_t>(grain);
            const std::uint64_t last = std::min(count, first + static_cast<std::uint64_t>(grain));
            try {
                for (std::uint64_t i = first; i < last; ++i) {
                    (*fn)(begin + static_cast<std::int64_t>(i));
                }
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) {
                    error = std::current_exception();
                }
                failed.store(true, std::memory_order_relaxed);
            }
        }
    }

    void help() {
        {
            std::lock_guard lock(mutex);
            if (closed) {
                return;
            }
            ++running;
        }
        drain();
        std::lock_guard lock(mutex);
        if (--running == 0) {
            idle.notify_all();
        }
    }
};

}  // namespace

void parallelFor(std::int64_t begin, std::int64_t end, std::int64_t grain,
                 const std::function<void(std::int64_t)>& fn, int maxThreads) {
    if (begin >= end) {
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->begin = begin;
    loop->grain = std::max<std::int64_t>(1, grain);
    loop->count = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(begin);
    loop->chunks = loop->count / static_cast<std::uint64_t>(loop->grain) +
                   (loop->count % static_cast<std::uint64_t>(loop->grain) != 0 ? 1 : 0);
    loop->fn = &fn;

    WorkPool& pool = pools::parallel();
    std::uint64_t threads = static_cast<std::uint64_t>(pool.maxThreadCount()) + 1;
    if (maxThreads > 0) {
        threads = std::min<std::uint64_t>(threads, static_cast<std::uint64_t>(maxThreads));
    }
    threads = std::min(threads, loop->chunks);
    for (std::uint64_t helper = 1; helper < threads; ++helper) {
        std::function<void()> help = [loop] {
            handOver();
            loop->help();
        };
        handOver();
        // Only helpers that start now: one queued behind a busy pool would
        // only come when the caller has done the work already.
        if (!pool.threadPool()->tryStart(std::move(help))) {
            break;
        }
    }
    loop->drain();

    std::unique_lock lock(loop->mutex);
    loop->closed = true;
    loop->idle.wait(lock, [&] { return loop->running == 0; });
    if (loop->error) {
        std::rethrow_exception(loop->error);
    }
}

std::thread dedicatedThread(const char* name, std::function<void()> body) {
    std::string shortName(name ? name : "");
    shortName.resize(std::min<std::size_t>(shortName.size(), 15));
    return std::thread([shortName = std::move(shortName), body = std::move(body)] {
        pthread_setname_np(pthread_self(), shortName.c_str());
        body();
    });
}

}  // namespace klipta
