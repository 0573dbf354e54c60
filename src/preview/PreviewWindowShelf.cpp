#include "preview/PreviewWindowShelf.h"

#include "preview/PreviewWindow.h"

namespace klipta {

PreviewWindowShelf::PreviewWindowShelf(Scheduler& scheduler, std::chrono::milliseconds keep)
    : scheduler_(scheduler), keep_(keep) {
}

PreviewWindowShelf::~PreviewWindowShelf() {
    if (expiry_) {
        scheduler_.cancel(*expiry_);
    }
    delete window_.data();
}

PreviewWindow* PreviewWindowShelf::take() {
    if (expiry_) {
        scheduler_.cancel(*expiry_);
        expiry_.reset();
    }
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
    expiry_ = scheduler_.callAfter(keep_, [this] {
        expiry_.reset();
        drop();
    });
}

void PreviewWindowShelf::drop() {
    if (expiry_) {
        scheduler_.cancel(*expiry_);
        expiry_.reset();
    }
    // Later: the window may be dropped from inside one of its own events.
    if (PreviewWindow* window = window_.data()) {
        window_.clear();
        window->deleteLater();
    }
}

}  // namespace klipta
