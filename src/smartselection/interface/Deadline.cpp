#include "smartselection/interface/Deadline.h"

#include <map>
#include <thread>
#include <unordered_map>

#include <QThread>

#include "core/BootClock.h"
#include "platform/Concurrency.h"

namespace klipta::smartselection::Deadline::detail {

namespace {

// One thread that fires the budgets' timers in due order. It waits on the
// monotonic clock but re-reads the continuous clock at least twice a second,
// so that a budget that ran out during a suspend fires soon after the wake.
class TimerQueue {
public:
    TimerQueue() : thread_(dedicatedThread("klipta-deadline", [this] { loop(); })) {}

    ~TimerQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    std::uint64_t schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
        const auto due = durations::after(BootClock::now(), delay);
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++lastID_;
        byID_.emplace(id, byTime_.emplace(due, Entry{id, std::move(fire)}));
        wake_.notify_all();
        return id;
    }

    void cancel(std::uint64_t id) {
        std::function<void()> dropped;
        std::lock_guard lock(mutex_);
        const auto found = byID_.find(id);
        if (found != byID_.end()) {
            dropped = std::move(found->second->second.fire);
            byTime_.erase(found->second);
            byID_.erase(found);
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        std::function<void()> fire;
    };
    using Queue = std::multimap<BootClock::time_point, Entry>;

    void loop() {
        constexpr auto longestWait = std::chrono::milliseconds(500);
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (byTime_.empty()) {
                wake_.wait(lock);
                continue;
            }
            const auto next = byTime_.begin();
            const auto now = BootClock::now();
            if (next->first > now) {
                wake_.wait_for(lock, std::min<BootClock::duration>(next->first - now, longestWait));
                continue;
            }
            std::function<void()> fire = std::move(next->second.fire);
            byID_.erase(next->second.id);
            byTime_.erase(next);
            lock.unlock();
            fire();
            fire = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    Queue byTime_;
    std::unordered_map<std::uint64_t, Queue::iterator> byID_;
    std::uint64_t lastID_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

TimerQueue& timers() {
    static TimerQueue queue;
    return queue;
}

// The workers run outside every other pool so that abandoned operations
// cannot starve the rest of the application. The pool is never destroyed:
// destroying it would wait for workers that may never end.
WorkPool& workers() {
    static WorkPool* const pool = new WorkPool(QStringLiteral("klipta-deadline-work"),
                                               std::max(8, QThread::idealThreadCount()));
    return *pool;
}

}  // namespace

std::uint64_t schedule(std::chrono::milliseconds budget, std::function<void()> fire) {
    return timers().schedule(budget, std::move(fire));
}

void cancel(std::uint64_t timer) {
    timers().cancel(timer);
}

void launch(std::function<void()> work) {
    workers().start(std::move(work));
}

}  // namespace klipta::smartselection::Deadline::detail
