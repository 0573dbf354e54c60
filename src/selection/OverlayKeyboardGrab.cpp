#include "selection/OverlayKeyboardGrab.h"

#include <QWidget>
#include <QWindow>

namespace klipta {

bool WindowKeyboardGrab::grab(QWidget* window) {
    release();
    QWindow* handle = window != nullptr ? window->window()->windowHandle() : nullptr;
    if (handle == nullptr || !handle->isVisible() || !handle->setKeyboardGrabEnabled(true)) {
        return false;
    }
    // The server now sends every key to this window; the widget grab makes
    // the toolkit hand them to `window` whichever of its windows has focus.
    window->grabKeyboard();
    holder_ = window;
    return true;
}

void WindowKeyboardGrab::release() {
    if (holder_ == nullptr) {
        return;
    }
    QWidget* holder = holder_.data();
    holder_.clear();
    holder->releaseKeyboard();
    if (QWindow* handle = holder->window()->windowHandle()) {
        handle->setKeyboardGrabEnabled(false);
    }
}

}  // namespace klipta
