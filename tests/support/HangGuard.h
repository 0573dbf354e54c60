#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace klipta::test {

// Runs `work` on the calling thread and returns what it returns. A reader
// that blocks on a FIFO or reads a device without end can be neither stopped
// nor left running (it would eat the machine's memory), so a call that has
// not returned after `limit` ends the whole test program with a failure
// naming `what`.
template <typename F>
decltype(auto) finishesWithin(std::chrono::seconds limit, const char* what, F&& work) {
    struct Watchdog {
        Watchdog(std::chrono::seconds limit, const char* what)
            : thread([this, limit, what] {
                  std::unique_lock lock(mutex);
                  if (!changed.wait_for(lock, limit, [this] { return done; })) {
                      std::fprintf(stderr, "FAILED: %s did not finish within %lld s\n", what,
                                   static_cast<long long>(limit.count()));
                      std::fflush(stderr);
                      std::_Exit(1);
                  }
              }) {}
        ~Watchdog() {
            {
                const std::lock_guard lock(mutex);
                done = true;
            }
            changed.notify_all();
            thread.join();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread thread;
    };
    const Watchdog watchdog(limit, what);
    return work();
}

}  // namespace klipta::test
