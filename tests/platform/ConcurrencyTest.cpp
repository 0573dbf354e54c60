/*
 * Runs parallelFor, the cancellation types, WorkPool and dedicatedThread on real threads and
 * checks counts and flags rather than elapsed time. Where a test needs an overlap, it forces one:
 * the task reports under a mutex that it is running, and the test waits for that report before it
 * cancels or releases the task. Those waits are bounded, so a task that never starts shows up as a
 * failure instead of a hang. Results that tasks leave in plain variables are read under the mutex
 * or after the pool or thread has finished.
 */
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QThreadPool>

#include <gtest/gtest.h>

#include "platform/Concurrency.h"

namespace klipta {
namespace {

// Waits (bounded) until `done` holds; the bound only guards against a hang.
template <typename Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& changed, Predicate done) {
    // The predicate runs with the mutex held, so it may read plain variables that the tasks change
    // under the same mutex. It is checked before the first wait, so a notification sent earlier is
    // not lost, and a time-out returns its last value.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
}

// The cases include a negative start, a grain larger than the range, and a zero and a negative
// grain; all must still cover the range exactly once.
TEST(ParallelForTest, CallsEveryIndexExactlyOnce) {
    struct Case {
        std::int64_t begin;
        std::int64_t end;
        std::int64_t grain;
        int maxThreads;
    };
    const Case cases[] = {
        {0, 1000, 1, 0}, {0, 1000, 7, 0}, {-5, 5, 3, 2},    {0, 3, 100, 0}, {0, 1, 1, 0},
        {0, 64, 0, 0},   {0, 64, -4, 0},  {7, 9000, 13, 3}, {0, 10, 1, 1},  // the caller alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " grain " << c.grain
                                        << " threads " << c.maxThreads);
        // Built at its final size because atomics can be neither copied nor moved. The slot is the
        // distance from begin, so in the range from -5 to 5 index -5 counts in slot 0.
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(c.end - c.begin));
        parallelFor(
            c.begin, c.end, c.grain,
            [&](std::int64_t i) {
                // A failed ASSERT only returns from this lambda, which is enough to keep a stray
                // index from writing outside hits.
                ASSERT_GE(i, c.begin);
                ASSERT_LT(i, c.end);
                hits[static_cast<std::size_t>(i - c.begin)].fetch_add(1);
            },
            c.maxThreads);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].load(), 1) << "index " << c.begin + std::int64_t(i);
        }
    }
}

// A range whose begin lies past its end, such as 10..3, counts as empty and is no error.
TEST(ParallelForTest, EmptyAndReversedRangesCallNothing) {
    for (auto [begin, end] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {5, 5}, {10, 3}}) {
        bool called = false;
        parallelFor(begin, end, 1, [&](std::int64_t) { called = true; });
        EXPECT_FALSE(called) << begin << ".." << end;
    }
}

// A position moved on by whole grains of 4 would go top - 10, top - 6, top - 2 and then top + 2,
// which int64_t cannot hold.
TEST(ParallelForTest, RangesNearTheEndsOfTheIndexTypeDoNotOverflow) {
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> highest{0};
    parallelFor(top - 10, top, 4, [&](std::int64_t i) {
        calls.fetch_add(1);
        std::int64_t seen = highest.load();
        // Keeps the maximum without a lock: a failed exchange reloads seen, so the loop tries
        // again only while i is still the larger value.
        while (i > seen && !highest.compare_exchange_weak(seen, i)) {
        }
    });
    EXPECT_EQ(calls.load(), 10);
    // The end is exclusive, so top itself is not visited.
    EXPECT_EQ(highest.load(), top - 1);
}

TEST(ParallelForTest, RethrowsTheFirstErrorAndStopsHandingOutWork) {
    // Alone, the thread that threw takes no further index.
    std::atomic<int> calls{0};
    EXPECT_THROW(parallelFor(
                     0, 1000, 1,
                     [&](std::int64_t) {
                         calls.fetch_add(1);
                         throw std::runtime_error("first index");
                     },
                     1),
                 std::runtime_error);
    EXPECT_EQ(calls.load(), 1);

    // With helpers, the others finish the index they hold and stop: far from
    // every index runs. They hold back until index 0 is running, so a
    // helper that took index 0 and was not scheduled yet cannot leave the
    // whole range to the others.
    calls = 0;
    std::atomic<bool> throwing{false};
    EXPECT_THROW(parallelFor(0, 100000, 1,
                             [&](std::int64_t i) {
                                 calls.fetch_add(1);
                                 if (i == 0) {
                                     // Set before the throw, since nothing after the throw would
                                     // run and the other threads spin until they see it.
                                     throwing = true;
                                     throw std::runtime_error("index 0");
                                 }
                                 while (!throwing) {
                                     std::this_thread::yield();
                                 }
                             }),
                 std::runtime_error);
    // Threads may take a few more indexes between the flag and the moment the loop stops, so only
    // an upper bound can be checked, not an exact count.
    EXPECT_LT(calls.load(), 100000);

    // The loop is usable again afterwards.
    std::atomic<int> after{0};
    parallelFor(0, 100, 1, [&](std::int64_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
}

TEST(ParallelForTest, NestedLoopsFinishWhileEveryHelperIsBusy) {
    // Each outer index runs an inner loop: the helpers the inner loops ask for
    // are taken by the outer one, so they must not be waited for.
    const int outer = 4 * std::max(1, pools::cpu().maxThreadCount());
    std::vector<std::atomic<int>> hits(static_cast<std::size_t>(outer) * 50);
    parallelFor(0, outer, 1, [&](std::int64_t o) {
        parallelFor(0, 50, 1, [&](std::int64_t i) {
            hits[static_cast<std::size_t>(o * 50 + i)].fetch_add(1);
        });
    });
    for (const auto& hit : hits) {
        ASSERT_EQ(hit.load(), 1);
    }
}

TEST(CancellationTokenTest, CopiesShareOneFlagSeenOnAnotherThread) {
    // Each blocks until cancelled and says whether it ended otherwise.
    const struct {
        const char* name;
        std::function<bool(const Cancellation&)> block;
    } cases[] = {
        {"a wait",
         [](const Cancellation& stop) {
             std::mutex waitMutex;
             std::condition_variable wake;
             std::unique_lock waitLock(waitMutex);
             // The condition never holds and nothing here notifies wake, so only the cancellation
             // can end this wait.
             return waitUnlessCancelled(wake, waitLock, stop, [] { return false; });
         }},
        {"a sleep",
         [](const Cancellation& stop) {
             // An hour is far beyond the 10 seconds the test allows the pool, so a sleep that
             // misses the cancellation fails the test.
             return sleepUnlessCancelled(std::chrono::hours(1), stop);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancellationToken token;
        const CancellationToken copy = token;
        // An unrelated token, to show that a cancellation reaches only the copies of the token it
        // was made on.
        const CancellationToken other;
        EXPECT_FALSE(copy.isCancelled());

        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool sawCancel = false;
        // Both results start at the failing value, so a task that never stores them cannot pass.
        bool endedOtherwise = true;
        WorkPool pool(QStringLiteral("test-cancel"), 1);
        // The task's view is made from the copy while the test cancels the original, so the signal
        // has to travel through their shared flag.
        pool.start([&, stop = Cancellation(copy)] {
            {
                std::lock_guard lock(mutex);
                started = true;
            }
            changed.notify_all();
            const bool ended = c.block(stop);
            std::lock_guard lock(mutex);
            endedOtherwise = ended;
            sawCancel = stop.isCancelled();
        });
        // The task reports just before it blocks, so the cancellation may come before or during
        // the blocking call; either way the call must end.
        ASSERT_TRUE(waitUntil(mutex, changed, [&] { return started; }));
        token.cancel();
        token.cancel();  // a second cancel changes nothing
        ASSERT_TRUE(pool.waitForDone(10000));
        EXPECT_TRUE(sawCancel);
        EXPECT_FALSE(endedOtherwise);
        EXPECT_TRUE(copy.isCancelled());
        EXPECT_FALSE(other.isCancelled());
    }
}

TEST(CancellationTokenTest, CancelCallbackRunsOnceWhileRegistered) {
    enum class When { before, after, never, unregistered };
    const struct {
        const char* name;
        When registered;
        int calls;
    } cases[] = {
        {"registered, then cancelled twice", When::before, 1},
        {"registered after the cancellation", When::after, 1},
        {"never cancelled", When::never, 0},
        {"unregistered before the cancellation", When::unregistered, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancellationToken token;
        const Cancellation view = token;
        int calls = 0;
        Cancellation::Subscription subscription;
        if (c.registered == When::after) {
            token.cancel();
        }
        // On a token already cancelled, registering must itself run the callback, and the cancels
        // that follow must not repeat it. The subscription is still a valid one in that case.
        subscription = view.onCancel([&] { ++calls; });
        EXPECT_TRUE(subscription);
        if (c.registered == When::unregistered) {
            // Overwriting the subscription ends the registration, so a caller has to keep it for
            // as long as the callback is wanted.
            subscription = {};
        }
        if (c.registered != When::never) {
            token.cancel();
            token.cancel();
        }
        // Read straight after cancel() with no waiting, so the callback must have run by the time
        // cancel() returns.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(view.isCancelled(), c.registered != When::never);
    }
}

TEST(CancellationTokenTest, ADefaultCancellationIsNeverCancelled) {
    const Cancellation none;
    bool called = false;
    const auto subscription = none.onCancel([&] { called = true; });
    // Unlike a token's view, a default Cancellation has nothing to register with, so it hands back
    // an empty subscription.
    EXPECT_FALSE(subscription);
    EXPECT_FALSE(none.isCancelled());
    EXPECT_FALSE(called);
    // True means that the full time passed without a cancellation.
    EXPECT_TRUE(sleepUnlessCancelled(std::chrono::milliseconds(1), none));
}

TEST(CancellationTokenTest, AWaitEndsOnItsConditionItsCancellationOrItsTimeOut) {
    // Done wins over cancelled, as for a wait that is not cancellable.
    std::mutex mutex;
    std::condition_variable wake;
    CancellationToken cancelled;
    cancelled.cancel();
    {
        std::unique_lock lock(mutex);
        // A true condition gives true even on a cancelled token. A false one gives false, both on
        // cancellation and after the time-out, so a caller who must tell these two apart has to
        // ask the token.
        EXPECT_TRUE(waitUnlessCancelled(wake, lock, cancelled, [] { return true; }));
        EXPECT_FALSE(waitUnlessCancelled(wake, lock, cancelled, [] { return false; }));
        EXPECT_FALSE(waitUnlessCancelled(
            wake, lock, CancellationToken(), [] { return false; }, std::chrono::milliseconds(1)));
        // As with a plain condition variable wait, the lock is held again on return, so guarded
        // state can be read at once.
        EXPECT_TRUE(lock.owns_lock());
    }
    EXPECT_FALSE(sleepUnlessCancelled(std::chrono::hours(1), cancelled));

    // A condition made true on another thread ends the wait.
    bool ready = false;
    WorkPool pool(QStringLiteral("test-wait"), 1);
    // Taken before the task is queued: the task cannot set ready until the wait gives up the
    // mutex, so the wait really begins with a false condition.
    std::unique_lock lock(mutex);
    pool.start([&] {
        {
            std::lock_guard held(mutex);
            ready = true;
        }
        wake.notify_all();
    });
    EXPECT_TRUE(waitUnlessCancelled(wake, lock, CancellationToken(), [&] { return ready; }));
    lock.unlock();
    ASSERT_TRUE(pool.waitForDone(10000));
}

TEST(WorkPoolTest, RunsNoMoreTasksAtOnceThanItsBound) {
    WorkPool pool(QStringLiteral("test-bound"), 2);
    EXPECT_EQ(pool.threadPool()->objectName(), QStringLiteral("test-bound"));
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int finished = 0;
    bool release = false;
    for (int i = 0; i < 5; ++i) {
        pool.start([&] {
            std::unique_lock lock(mutex);
            // Counted under the mutex, so the highest overlap is exact. The wait below gives the
            // mutex up, which lets a second task in while this one still counts as running.
            most = std::max(most, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --running;
            ++finished;
        });
    }
    // Two tasks hold both threads until release, while the other three stay queued. This also
    // proves that the pool does reach its bound and not merely stay under it.
    ASSERT_TRUE(waitUntil(mutex, changed, [&] { return running == 2; }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_EQ(most, 2);
    EXPECT_EQ(finished, 5);
}

// Counts the pool threads that ended: a thread-local's destructor runs when
// its thread exits.
std::atomic<int> g_endedThreads{0};
// These live at namespace scope because the probe's destructor runs at thread exit, when a test's
// local variables may be gone.
std::mutex g_endedMutex;
std::condition_variable g_ended;
struct ThreadEndProbe {
    // Only a thread that ran the arming task is counted.
    bool armed = false;
    ~ThreadEndProbe() {
        if (armed) {
            // Under the lock: the test may return, and the process end,
            // as soon as it sees the count.
            std::lock_guard lock(g_endedMutex);
            g_endedThreads.fetch_add(1);
            g_ended.notify_all();
        }
    }
};
thread_local ThreadEndProbe t_probe;

TEST(WorkPoolTest, IdleThreadsEndAfterTheIdleExpiry) {
    WorkPool pool(QStringLiteral("test-expiry"), 2, std::chrono::milliseconds(20));
    // Touching t_probe creates the pool thread's own instance, whose destructor then reports that
    // thread's end.
    pool.start([] { t_probe.armed = true; });
    ASSERT_TRUE(pool.waitForDone(10000));
    // The thread may end later than its task, so its end is waited for separately.
    EXPECT_TRUE(waitUntil(g_endedMutex, g_ended, [] { return g_endedThreads.load() >= 1; }));
}

TEST(WorkPoolTest, WaitingOnAnUnusedPoolReturnsAtOnce) {
    WorkPool pool(QStringLiteral("test-unused"), 1);
    // With no time to wait at all, only a pool with nothing outstanding can report success.
    EXPECT_TRUE(pool.waitForDone(0));
    // It still runs work afterwards.
    std::atomic<bool> ran{false};
    pool.start([&] { ran = true; });
    ASSERT_TRUE(pool.waitForDone(10000));
    EXPECT_TRUE(ran.load());
}

TEST(DedicatedThreadTest, CarriesItsName) {
    char name[32] = {};
    // Linux limits a thread name to 15 characters and a terminator and rejects longer ones, so the
    // name must be cut: "klipta-a-rather" is exactly 15.
    std::thread thread = dedicatedThread("klipta-a-rather-long-name", [&name] {
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    // The join must come first, as the thread writes into the local buffer.
    thread.join();
    EXPECT_STREQ(name, "klipta-a-rather");
}

}  // namespace
}  // namespace klipta
