#pragma once

#include <chrono>
#include <optional>

#include <QPointer>

#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"

namespace klipta {

class PreviewWindow;

// The window of the preview closed last, hidden and emptied, kept for a
// while for the next preview: showing it again spares making a native
// window and faulting in a new backing store, most of what a preview costs
// between the release and its first frame. A window not taken again within
// the keeping time is destroyed, so that an idle application holds none; it
// expires with the application's other caches (IdleExpiry). Main thread
// only.
class PreviewWindowShelf {
public:
    explicit PreviewWindowShelf(std::chrono::milliseconds keep = IdleExpiry::kLifetime);
    ~PreviewWindowShelf();
    PreviewWindowShelf(const PreviewWindowShelf&) = delete;
    PreviewWindowShelf& operator=(const PreviewWindowShelf&) = delete;

    // The kept window, hidden and without a session, or null; the caller
    // owns it from now on.
    PreviewWindow* take();
    // Keeps `window` (hidden, its session detached) in place of the one kept.
    void put(PreviewWindow* window);
    bool isEmpty() const { return window_.isNull(); }

private:
    // Drops the window once it lay unused for the keeping time; otherwise
    // says when it will have.
    std::optional<BootClock::time_point> expire(BootClock::time_point now);
    void drop();

    const std::chrono::milliseconds keep_;
    QPointer<PreviewWindow> window_;
    BootClock::time_point keptSince_;
    // Ended before the window goes, so that no expiry runs on a shelf being
    // destroyed.
    IdleExpiry::Subscription expiry_;
};

}  // namespace klipta
