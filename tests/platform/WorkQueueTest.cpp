/*
 * Checks the order, limits and shutdown of bounded queues on a shared thread pool, of the
 * process-wide pool set, of a timer queue and of idle expiry. Tasks capture the test's locals by
 * reference, so tests wait for the queue or pool before reading plain results. Where a task must
 * surely be unfinished, it is parked on a condition variable until the test releases it. Expiries
 * need the main thread's event loop, which the QTest waits keep running.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QException>
#include <QTest>
#include <QThread>
#include <QUnhandledException>

#include <gtest/gtest.h>

#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// The names of this process's threads that start with `prefix`.
std::vector<std::string> threadsNamed(const std::string& prefix) {
    // Linux lists one numbered directory per thread here. An unreadable directory gives an empty
    // list, the same as no match.
    std::vector<std::string> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // A thread may end between the listing and this open; the name then stays empty and
        // matches no non-empty prefix. The kernel keeps only 15 characters of a name, so a longer
        // prefix would never match.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(name);
        }
    }
    ::closedir(tasks);
    return found;
}

// Each bound stays below the pool's four threads, so a peak above it can't be put down to the
// pool's own limit.
TEST(WorkQueueTest, RunsInTurnsOnASharedPoolWithinItsBound) {
    WorkPool pool(QStringLiteral("test-shared"), 4);
    struct Case {
        int maxRunning;
        int tasks;
    };
    for (const Case c : {Case{1, 40}, Case{2, 40}, Case{3, 7}}) {
        SCOPED_TRACE(testing::Message() << "at most " << c.maxRunning);
        WorkQueue queue(pool, c.maxRunning);
        std::mutex mutex;
        std::vector<int> order;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        for (int i = 0; i < c.tasks; ++i) {
            queue.start([&, i] {
                const int now = ++running;
                int seen = most.load();
                // Raises the peak without a lock. A failed exchange reloads seen: with now 2 and
                // seen 1, if another task stores 2 first, seen becomes 2 and the loop ends.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Holds the task open long enough for others to overlap it; without this, a broken
                // bound could go unnoticed.
                std::this_thread::sleep_for(1ms);
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                --running;
            });
        }
        // After this wait no task is left to touch order, so it is read below without the mutex.
        ASSERT_TRUE(queue.waitForDone(10000));
        EXPECT_EQ(static_cast<int>(order.size()), c.tasks);
        EXPECT_LE(most.load(), c.maxRunning);
        // Only with one task at a time does the order of finishing have to match the order of
        // starting.
        if (c.maxRunning == 1) {
            for (int i = 0; i < c.tasks; ++i) {
                EXPECT_EQ(order[static_cast<std::size_t>(i)], i) << "out of turn";
            }
        }
    }
    ASSERT_TRUE(pool.waitForDone(10000));
}

// The pool needs two threads: the parked task holds one for the whole test and the quiet queue's
// task runs on the other.
TEST(WorkQueueTest, WaitsOnlyForItsOwnTasks) {
    WorkPool pool(QStringLiteral("test-apart"), 2);
    WorkQueue busy(pool);
    WorkQueue quiet(pool);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    busy.start([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    std::atomic<bool> ran{false};
    quiet.start([&] { ran = true; });
    EXPECT_TRUE(quiet.waitForDone(10000));
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(busy.waitForDone(50)) << "its task still runs";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(busy.waitForDone(10000));
    ASSERT_TRUE(pool.waitForDone(10000));
}

// Results and errors come back through the future as QtConcurrent::run
// hands them over, so callers that look for either see no difference.
TEST(WorkQueueTest, FuturesCarryResultsAndErrorsAsQtConcurrentDoes) {
    WorkPool pool(QStringLiteral("test-futures"), 2);
    WorkQueue queue(pool);

    QFuture<int> value = pool.run([] { return 42; });
    QFuture<int> queued = queue.run([] { return 7; });
    EXPECT_EQ(value.result(), 42);
    EXPECT_EQ(queued.result(), 7);

    // A std::runtime_error is no QException, so it arrives wrapped in QUnhandledException; the
    // original has to be rethrown from the wrapper to check its type and text.
    QFuture<void> plain = queue.run([] { throw std::runtime_error("disk gone"); });
    // What comes back through a future passes Qt's locks, which the thread
    // sanitizer does not see; waiting for the queue is a hand-over it sees.
    ASSERT_TRUE(queue.waitForDone(10000));
    try {
        plain.waitForFinished();
        ADD_FAILURE() << "no error";
    } catch (const QUnhandledException& wrapped) {
        try {
            std::rethrow_exception(wrapped.exception());
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "disk gone");
        }
    }

    // Here the task stores the exception pointer in the promise itself, so the original type comes
    // out with no wrapper.
    QFuture<int> own = pool.runWithPromise<int>([](QPromise<int>& promise) {
        promise.setException(std::make_exception_ptr(std::logic_error("as thrown")));
    });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_THROW(own.waitForFinished(), std::logic_error);
    ASSERT_TRUE(pool.waitForDone(10000));
}

// The pool's single thread is held by the first task, so the second is certainly still waiting
// when it is cancelled.
TEST(WorkQueueTest, AFutureCancelledBeforeItsTurnDoesNotRun) {
    WorkPool pool(QStringLiteral("test-cancel"), 1);
    WorkQueue queue(pool);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    queue.start([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    std::atomic<bool> ran{false};
    QFuture<void> later = queue.run([&] { ran = true; });
    later.cancel();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // A cancelled task must still leave the queue, or this wait would run out.
    ASSERT_TRUE(queue.waitForDone(10000));
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(later.isCanceled());
    ASSERT_TRUE(pool.waitForDone(10000));
}

// The composition root's set is what pools:: hands out while it lives, and
// none of its threads outlives it.
TEST(WorkPoolsTest, TheInstalledSetServesAndJoinsEveryThreadAsItGoes) {
    // Remembered to check that the earlier pool is handed out again once the set is gone.
    WorkPool* outer = &pools::cpu();
    // Threads of that name may already exist, so later counts are compared with this one rather
    // than with zero.
    const std::size_t before = threadsNamed("klipta-").size();
    // Declared outside the scope because tasks still add to it while the set is being destroyed.
    std::atomic<int> ran{0};
    {
        WorkPools set;
        EXPECT_EQ(&pools::cpu(), &set.cpu());
        EXPECT_EQ(&pools::io(), &set.io());
        EXPECT_EQ(&pools::calls(), &set.calls());
        EXPECT_EQ(&pools::timers(), &set.timers());
        EXPECT_GE(set.calls().maxThreadCount(), set.cpu().maxThreadCount());

        for (int i = 0; i < 8; ++i) {
            pools::cpu().start([&] { ++ran; });
            pools::io().start([&] { ++ran; });
            pools::calls().start([&] { ++ran; });
        }
        std::atomic<bool> fired{false};
        pools::timers().schedule(BootClock::now(), [&] { fired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired.load(); }, 10000));
        pools::timers().schedule(BootClock::now() + 1h, [] { ADD_FAILURE() << "fired late"; });
        // Most likely still asleep when the scope ends, so the total of 8 * 3 + 1 = 25 is reached
        // only if the set waits for it.
        pools::io().start([&] {
            std::this_thread::sleep_for(50ms);
            ++ran;
        });
        // Proves that the name search finds the set's threads; otherwise the final count would
        // pass without showing anything.
        EXPECT_GT(threadsNamed("klipta-").size(), before);
        // Leaving the scope waits for the last task, drops the late timer
        // and ends every thread.
    }
    EXPECT_EQ(ran.load(), 8 * 3 + 1);
    EXPECT_EQ(&pools::cpu(), outer);
    // Qt's threads are told to end and waited for, but the system may list
    // one for a moment while it unwinds; idle pool threads would stay for
    // half a minute.
    EXPECT_TRUE(QTest::qWaitFor([&] { return threadsNamed("klipta-").size() <= before; }, 2000))
        << testing::PrintToString(threadsNamed("klipta-"));
}

TEST(TimerQueueTest, FiresInDueOrderAndNotWhatWasCancelled) {
    TimerQueue timers;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> fired;
    // id is captured by copy because the parameter is gone once record returns; the rest are the
    // test's own locals.
    const auto record = [&](int id) {
        return [&, id] {
            std::lock_guard lock(mutex);
            fired.push_back(id);
            changed.notify_all();
        };
    };
    // One shared starting time keeps the gaps at exactly 20 ms, while the calls below are made out
    // of due order.
    const auto now = BootClock::now();
    timers.schedule(now + 60ms, record(3));
    timers.schedule(now + 20ms, record(1));
    const std::uint64_t dropped = timers.schedule(now + 40ms, record(2));
    timers.schedule(now, record(0));
    timers.cancel(dropped);
    timers.cancel(dropped);  // spent ids are ignored
    std::unique_lock lock(mutex);
    // Three entries are enough to catch a failed cancel: timer 2 is due before timer 3, so the
    // list would read 0, 1, 2.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return fired.size() == 3; }));
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 3}));
    lock.unlock();

    timers.stop();
    // An id of 0 means that nothing was scheduled.
    EXPECT_EQ(timers.schedule(BootClock::now(), record(9)), 0u) << "scheduled after the stop";
}

// Expiries run on the main thread, at their time, for as long as the cache
// asks for them, and never after the subscription went.
TEST(IdleExpiryTest, RunsOnTheMainThreadUntilNothingIsLeft) {
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    std::vector<Qt::HANDLE> threads;
    int runs = 0;
    // The returned time asks for the next run and nullopt ends the series: runs 1 and 2 ask for
    // another 10 ms later, run 3 doesn't.
    auto subscription = IdleExpiry::subscribe([&](BootClock::time_point now) {
        threads.push_back(QThread::currentThreadId());
        ++runs;
        return runs < 3 ? std::optional(now + 10ms) : std::nullopt;
    });
    // Asked for from another thread, as a cache used by workers does.
    std::thread([&] { subscription.expireAt(BootClock::now() + 10ms); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 3; }, 10000));
    // Five times the interval, so a fourth run would have had time to show.
    QTest::qWait(50);
    EXPECT_EQ(runs, 3) << "ran again without being asked";
    for (Qt::HANDLE thread : threads) {
        EXPECT_EQ(thread, mainThread);
    }

    // The event loop doesn't run between these two calls, so the expiry can't get in before the
    // cancel.
    subscription.expireAt(BootClock::now() + 10ms);
    subscription.cancel();
    QTest::qWait(50);
    EXPECT_EQ(runs, 3) << "ran after it was cancelled";

    subscription.expireAt(BootClock::now() + 10ms);
    // Assigning an empty subscription ends the old one while its request is still pending.
    subscription = IdleExpiry::Subscription();
    QTest::qWait(50);
    EXPECT_EQ(runs, 3) << "ran after the subscription went";
}

TEST(IdleExpiryTest, TheEarliestRequestStands) {
    int runs = 0;
    auto subscription = IdleExpiry::subscribe([&](BootClock::time_point) {
        ++runs;
        return std::nullopt;
    });
    subscription.expireAt(BootClock::now() + 20ms);
    // If this later request replaced the first, runs would stay 0 and the wait would end after ten
    // seconds.
    subscription.expireAt(BootClock::now() + 1h);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 10000));
}

}  // namespace
}  // namespace klipta
