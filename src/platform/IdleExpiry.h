#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Concurrency.h"

namespace klipta {

// The one clock by which the application's caches let go of what they keep
// between uses (server-side buffers, scratch memory, window buffers) once it
// has lain idle, so that an idle application holds none of it. A cache
// subscribes with what it does at expiry and says, whenever it puts
// something aside, when that expires. Every expiry runs on the main thread:
// that thread owns the X connection the server-side caches speak on, and one
// timer there serves all of them. Without an application object nothing
// expires; what is kept then goes when its cache closes.
class IdleExpiry {
public:
    // How long a cache keeps what nobody used.
    static constexpr std::chrono::milliseconds kLifetime{30000};

    // Called on the main thread with the time then; returns when it wants to
    // be called again (the cache still holds something), if ever.
    using Expire = std::function<std::optional<BootClock::time_point>(BootClock::time_point now)>;

    class Subscription {
    public:
        struct Entry;  // the owner's record of it

        Subscription() = default;
        ~Subscription();
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // Asks for the expiry to run at or after `when`; an earlier request
        // that is still pending stands. Any thread.
        void expireAt(BootClock::time_point when) const;
        // Drops the pending request, if any. Any thread.
        void cancel() const;

        explicit operator bool() const noexcept { return entry_ != nullptr; }

    private:
        friend class IdleExpiry;
        explicit Subscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        void reset();

        std::shared_ptr<Entry> entry_;
    };

    // Subscribes `expire`. Destroying the subscription ends it; when the
    // expiry runs on another thread at that moment, it waits for it.
    [[nodiscard]] static Subscription subscribe(Expire expire);
};

}  // namespace klipta
