#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"

namespace klipta {

// Costly things (server-side buffers) put aside between uses for the next
// one, and destroyed once nobody took them for `lifetime`, so that an idle
// application holds none of them. Things beyond `capacity` go at once, the
// longest idle first. The expiry runs on the main thread (IdleExpiry). Any
// thread; `destroy` runs with the shelf locked.
template <typename T>
class IdleShelf {
public:
    IdleShelf(std::chrono::milliseconds lifetime, std::size_t capacity,
              std::function<void(T&)> destroy)
        : lifetime_(lifetime),
          capacity_(capacity),
          destroy_(std::move(destroy)),
          expiry_(IdleExpiry::subscribe([this](BootClock::time_point now) { return reap(now); })) {}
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
        BootClock::time_point expires;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                destroy_(thing);
                return;
            }
            const auto now = BootClock::now();
            shelved_.push_back(Shelved{std::move(thing), now});
            if (shelved_.size() > capacity_) {
                destroy_(shelved_.front().thing);
                shelved_.erase(shelved_.begin());
            }
            expires = now + lifetime_;
        }
        expiry_.expireAt(expires);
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
        expiry_.cancel();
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

    // Destroys what lay idle for the lifetime; when the rest expires.
    std::optional<BootClock::time_point> reap(BootClock::time_point now) {
        std::lock_guard lock(mutex_);
        std::optional<BootClock::time_point> next;
        for (auto it = shelved_.begin(); it != shelved_.end();) {
            if (now - it->since >= lifetime_) {
                destroy_(it->thing);
                it = shelved_.erase(it);
            } else {
                next = std::min(next.value_or(BootClock::time_point::max()), it->since + lifetime_);
                ++it;
            }
        }
        return next;
    }

    const std::chrono::milliseconds lifetime_;
    const std::size_t capacity_;
    const std::function<void(T&)> destroy_;
    mutable std::mutex mutex_;
    std::vector<Shelved> shelved_;
    bool closed_ = false;
    // Last: ended first, waiting for an expiry under way.
    IdleExpiry::Subscription expiry_;
};

}  // namespace klipta
