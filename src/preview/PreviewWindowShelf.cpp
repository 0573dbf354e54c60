/*
 * Holds at most one hidden window through a QPointer, so a window destroyed elsewhere simply reads
 * as an empty shelf; put() starts the keeping time, and take() or expire() ends it.
 */
#include "preview/PreviewWindowShelf.h"

#include "preview/PreviewWindow.h"

namespace klipta {

PreviewWindowShelf::PreviewWindowShelf(std::chrono::milliseconds keep)
    : keep_(keep),
      expiry_(IdleExpiry::subscribe([this](BootClock::time_point now) { return expire(now); })) {
}

PreviewWindowShelf::~PreviewWindowShelf() {
    expiry_ = IdleExpiry::Subscription();
    delete window_.data();
}

PreviewWindow* PreviewWindowShelf::take() {
    expiry_.cancel();
    PreviewWindow* window = window_.data();
    window_.clear();
    return window;
}

void PreviewWindowShelf::put(PreviewWindow* window) {
    if (window == nullptr || window == window_) {
        return;
    }
    drop();
    window_ = window;
    keptSince_ = BootClock::now();
    expiry_.expireAt(keptSince_ + keep_);
}

std::optional<BootClock::time_point> PreviewWindowShelf::expire(BootClock::time_point now) {
    if (window_.isNull()) {
        return std::nullopt;
    }
    // With a `keep_` of 60 s and a window put at 100 s, a call at 130 s gives back 160 s, and a
    // call at 160 s drops the window.
    if (now - keptSince_ < keep_) {
        return keptSince_ + keep_;
    }
    drop();
    return std::nullopt;
}

void PreviewWindowShelf::drop() {
    expiry_.cancel();
    // Later: the window may be dropped from inside one of its own events.
    if (PreviewWindow* window = window_.data()) {
        window_.clear();
        window->deleteLater();
    }
}

}  // namespace klipta
