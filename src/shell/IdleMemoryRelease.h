#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>

#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"

namespace klipta {

// Hands the memory that closed windows leave free back to the system. The
// allocator keeps what is freed for reuse, and after a capture at 4K that is
// the frozen screens, the preview's image and its layers: hundreds of
// megabytes that an idle tray application does not ask for again soon. Once
// a window has been hidden and nothing has been hidden for a short while
// (a capture closes its overlay, then its preview; the gallery's decoders
// finish after it hides), the allocator is asked to give back what is free.
// It watches every event of the application for a top-level window hiding;
// work that shows no window (an agent's capture, encoded and written on a
// worker) tells it when it ends. The quiet period runs on the clock of the
// application's caches (IdleExpiry).
class IdleMemoryRelease final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kQuietPeriod{1000};

    // `release` runs on the main thread; by default it hands the allocator's
    // trim to a worker.
    explicit IdleMemoryRelease(std::function<void()> release = {},
                               std::chrono::milliseconds quietPeriod = kQuietPeriod,
                               QObject* parent = nullptr);
    ~IdleMemoryRelease() override;

    // Starts (or restarts) the quiet period after which memory is released:
    // a window hid, or a burst of work ended.
    void activityEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Releases once the quiet period has passed since the last activity;
    // otherwise says when it will have.
    std::optional<BootClock::time_point> expire(BootClock::time_point now);

    const std::chrono::milliseconds quietPeriod_;
    const std::function<void()> release_;
    BootClock::time_point lastActivityEnded_;
    // Last: ended first, so that no release runs on a half-destroyed object.
    IdleExpiry::Subscription expiry_;
};

namespace memoryrelease {

// Sets up the allocator for a long-lived process with bursts of work on
// threads: one arena (each thread that allocates would otherwise keep one of
// its own, with its free memory, for the life of the process). Call once at
// start, before any thread is made.
void configureAllocator();

// Returns the allocator's free memory to the system.
void releaseFreeMemory();

}  // namespace memoryrelease

}  // namespace klipta
