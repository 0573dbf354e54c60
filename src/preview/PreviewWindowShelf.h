#pragma once

#include <chrono>
#include <optional>

#include <QPointer>

#include "core/Scheduler.h"

namespace klipta {

class PreviewWindow;

// The window of the preview closed last, hidden and emptied, kept for a
// while for the next preview: showing it again spares making a native
// window and faulting in a new backing store, most of what a preview costs
// between the release and its first frame. A window not taken again within
// the keeping time is destroyed, so that an idle application holds none.
// Main thread only.
class PreviewWindowShelf {
public:
    PreviewWindowShelf(Scheduler& scheduler, std::chrono::milliseconds keep);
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
    void drop();

    Scheduler& scheduler_;
    std::chrono::milliseconds keep_;
    QPointer<PreviewWindow> window_;
    std::optional<Scheduler::Token> expiry_;
};

}  // namespace klipta
