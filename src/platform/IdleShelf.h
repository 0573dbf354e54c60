#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Concurrency.h"

namespace klipta {

// Costly things (server-side buffers) put aside between uses for the next
// one, and destroyed once nobody took them for `lifetime`, so that an idle
// application holds none of them. Things beyond `capacity` go at once, the
// longest idle first. A thread of its own waits for the next expiry while
// anything is shelved and ends when the shelf is empty. Any thread; `destroy`
// runs with the shelf locked.
template <typename T>
class IdleShelf {
public:
    IdleShelf(std::chrono::milliseconds lifetime, std::size_t capacity, const char* threadName,
              std::function<void(T&)> destroy)
        : lifetime_(lifetime),
          capacity_(capacity),
          threadName_(threadName),
          destroy_(std::move(destroy)) {}
    ~IdleShelf() { close(); }
    IdleShelf(const IdleShelf&) = delete;
    IdleShelf& operator=(const IdleShelf&) = delete;

    // The idle thing for which `fits` holds that was put aside last, if any.
    template <typename Fits>
    std::optional<T> take(Fits fits) {
        std::lock_guard lock(mutex_);
        for (auto it = shelved_.rbegin(); it != shelved_.rend(); ++it) {
            if (fits(it->thing)) {
                T thing = std::move(it->thing);
                shelved_.erase(std::next(it).base());
                return thing;
            }
        }
        return std::nullopt;
    }

    // Puts `thing` aside; once closed it is destroyed at once.
    void put(T thing) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            destroy_(thing);
            return;
        }
        shelved_.push_back(Shelved{std::move(thing), BootClock::now()});
        if (shelved_.size() > capacity_) {
            destroy_(shelved_.front().thing);
            shelved_.erase(shelved_.begin());
        }
        if (!reaperRunning_) {
            if (reaper_.joinable()) {
                reaper_.join();  // ended already: it found the shelf empty
            }
            try {
                reaper_ = dedicatedThread(threadName_, [this] { reap(); });
                reaperRunning_ = true;
            } catch (const std::system_error&) {
                // No thread to spare: what is shelved waits for the shelf to close.
            }
        }
        wake_.notify_all();
    }

    // Destroys everything shelved now; whatever is put aside later goes at once.
    void close() {
        {
            std::lock_guard lock(mutex_);
            if (!closed_) {
                for (Shelved& shelved : shelved_) {
                    destroy_(shelved.thing);
                }
                shelved_.clear();
                closed_ = true;
            }
        }
        wake_.notify_all();
        if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) {
            reaper_.join();
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return shelved_.size();
    }

private:
    struct Shelved {
        T thing;
        BootClock::time_point since;
    };

    void reap() {
        std::unique_lock lock(mutex_);
        while (!closed_ && !shelved_.empty()) {
            const auto now = BootClock::now();
            auto oldest = BootClock::time_point::max();
            for (auto it = shelved_.begin(); it != shelved_.end();) {
                if (now - it->since >= lifetime_) {
                    destroy_(it->thing);
                    it = shelved_.erase(it);
                } else {
                    oldest = std::min(oldest, it->since);
                    ++it;
                }
            }
            if (!shelved_.empty()) {
                wake_.wait_until(lock, oldest + lifetime_);
            }
        }
        reaperRunning_ = false;
    }

    const std::chrono::milliseconds lifetime_;
    const std::size_t capacity_;
    const char* threadName_;
    const std::function<void(T&)> destroy_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Shelved> shelved_;
    bool closed_ = false;
    bool reaperRunning_ = false;
    std::thread reaper_;
};

}  // namespace klipta
