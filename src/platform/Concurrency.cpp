#include "platform/Concurrency.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <pthread.h>
#include <string>
#include <unordered_map>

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

bool WorkPool::tryStart(std::function<void()> task) {
    std::function<void()> run = [task = std::move(task)] {
        handOver();
        task();
        handOver();
    };
    QThreadPool* pool = threadPool();
    handOver();
    return pool->tryStart(std::move(run));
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

QThreadPool* WorkPool::release() {
    std::lock_guard lock(mutex_);
    return pool_.release();
}

struct WorkQueue::State : std::enable_shared_from_this<State> {
    WorkPool* pool = nullptr;
    int maxRunning = 1;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> waiting;
    int running = 0;

    // Runs tasks while any wait, so that a busy queue keeps its thread
    // rather than going round the pool for every task.
    void drain(std::function<void()> task) {
        while (task) {
            task();
            task = nullptr;
            std::lock_guard lock(mutex);
            if (waiting.empty()) {
                --running;
                if (running == 0) {
                    idle.notify_all();
                }
                return;
            }
            task = std::move(waiting.front());
            waiting.pop_front();
        }
    }
};

WorkQueue::WorkQueue(WorkPool& pool, int maxRunning) : state_(std::make_shared<State>()) {
    state_->pool = &pool;
    state_->maxRunning = std::max(1, maxRunning);
}

void WorkQueue::start(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->running >= state_->maxRunning) {
            state_->waiting.push_back(std::move(task));
            return;
        }
        ++state_->running;
    }
    state_->pool->start(
        [state = state_, task = std::move(task)]() mutable { state->drain(std::move(task)); });
}

bool WorkQueue::waitForDone(int timeoutMs) {
    std::unique_lock lock(state_->mutex);
    const auto done = [&] { return state_->running == 0 && state_->waiting.empty(); };
    if (timeoutMs < 0) {
        state_->idle.wait(lock, done);
        return true;
    }
    return state_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

namespace {

int cores() {
    return std::max(1, QThread::idealThreadCount());
}

std::atomic<WorkPools*> g_installed{nullptr};

WorkPools* g_fallback = nullptr;

// The application object waits, as it goes, for what still runs on the
// fallback set, as it does for Qt's global pool: a task must not outlive the
// objects it reports to.
void waitForFallbackPools() {
    g_fallback->cpu().waitForDone();
    g_fallback->io().waitForDone();
}

// The set for code that runs without one of the composition root's. It is
// never destroyed: a call that does not return would hold the exit.
WorkPools& fallbackPools() {
    static std::once_flag made;
    std::call_once(made, [] {
        g_fallback = new WorkPools();
        qAddPostRoutine(waitForFallbackPools);
    });
    return *g_fallback;
}

WorkPools& current() {
    if (WorkPools* set = g_installed.load(std::memory_order_acquire)) {
        return *set;
    }
    return fallbackPools();
}

}  // namespace

struct TimerQueue::State {
    struct Entry {
        std::uint64_t id;
        std::function<void()> fire;
    };
    using Queue = std::multimap<BootClock::time_point, Entry>;

    std::mutex mutex;
    std::condition_variable wake;
    Queue byTime;
    std::unordered_map<std::uint64_t, Queue::iterator> byID;
    std::uint64_t lastID = 0;
    bool stopped = false;
    std::thread thread;  // from the first call scheduled
};

TimerQueue::TimerQueue() : state_(std::make_shared<State>()) {
}

TimerQueue::~TimerQueue() {
    stop();
}

void TimerQueue::stop() {
    std::thread thread;
    State::Queue dropped;  // destroyed once the lock is given back
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        thread = std::move(state_->thread);
        dropped.swap(state_->byTime);
        state_->byID.clear();
    }
    state_->wake.notify_all();
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
    } else {
        // Stopped from one of its own calls: the thread holds the state and
        // ends as that call returns.
        thread.detach();
    }
}

std::uint64_t TimerQueue::schedule(BootClock::time_point due, std::function<void()> fire) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
        return 0;
    }
    if (!state_->thread.joinable()) {
        state_->thread = dedicatedThread("klipta-timers", [state = state_] { loop(*state); });
    }
    const std::uint64_t id = ++state_->lastID;
    state_->byID.emplace(id, state_->byTime.emplace(due, State::Entry{id, std::move(fire)}));
    state_->wake.notify_all();
    return id;
}

void TimerQueue::cancel(std::uint64_t id) {
    std::function<void()> dropped;  // destroyed once the lock is given back
    std::lock_guard lock(state_->mutex);
    const auto found = state_->byID.find(id);
    if (found != state_->byID.end()) {
        dropped = std::move(found->second->second.fire);
        state_->byTime.erase(found->second);
        state_->byID.erase(found);
    }
}

void TimerQueue::loop(State& state) {
    constexpr auto longestWait = std::chrono::milliseconds(500);
    std::unique_lock lock(state.mutex);
    while (!state.stopped) {
        if (state.byTime.empty()) {
            state.wake.wait(lock);
            continue;
        }
        const auto next = state.byTime.begin();
        const auto now = BootClock::now();
        if (next->first > now) {
            state.wake.wait_for(lock,
                                std::min<BootClock::duration>(next->first - now, longestWait));
            continue;
        }
        std::function<void()> fire = std::move(next->second.fire);
        state.byID.erase(next->second.id);
        state.byTime.erase(next);
        lock.unlock();
        fire();
        fire = nullptr;
        lock.lock();
    }
}

WorkPools::WorkPools()
    : cpu_(QStringLiteral("klipta-cpu"), cores()),
      io_(QStringLiteral("klipta-io"), std::max(4, cores())),
      calls_(QStringLiteral("klipta-calls"), std::max(16, 4 * cores())),
      previous_(g_installed.exchange(this, std::memory_order_acq_rel)) {
}

WorkPools::~WorkPools() {
    // What is still timed is dropped (its thread joined) before the pools it
    // might hand work to wait. Work still running may hand on more work: the pools stay reachable
    // until it is done, calls first since what they report may go on to the
    // others.
    timers_.stop();
    const bool callsDone = calls_.waitForDone(static_cast<int>(kCallsGrace.count()));
    io_.waitForDone();
    cpu_.waitForDone();
    WorkPools* expected = this;
    g_installed.compare_exchange_strong(expected, previous_, std::memory_order_acq_rel);
    if (!callsDone) {
        // A call that does not return cannot be joined: its pool is left to
        // the process rather than holding the exit forever.
        qWarning("klipta-calls: calls still running at exit are left behind");
        (void)calls_.release();
    }
}

namespace pools {

WorkPool& cpu() {
    return current().cpu();
}

WorkPool& io() {
    return current().io();
}

WorkPool& calls() {
    return current().calls();
}

TimerQueue& timers() {
    return current().timers();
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

    WorkPool& pool = pools::cpu();
    std::uint64_t threads = static_cast<std::uint64_t>(pool.maxThreadCount()) + 1;
    if (maxThreads > 0) {
        threads = std::min<std::uint64_t>(threads, static_cast<std::uint64_t>(maxThreads));
    }
    threads = std::min(threads, loop->chunks);
    for (std::uint64_t helper = 1; helper < threads; ++helper) {
        std::function<void()> help = [loop] { loop->help(); };
        // Only helpers that start now: one queued behind a busy pool would
        // only come when the caller has done the work already.
        if (!pool.tryStart(std::move(help))) {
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
