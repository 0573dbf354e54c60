/*
 * Adapts X11ActiveWindow to the FrontmostApplicationWatch interface: its change signal is passed
 * on as this class's own, and queries go straight to it.
 */
#include "scrolling/X11FrontmostApplicationWatch.h"

namespace klipta {

std::unique_ptr<X11FrontmostApplicationWatch> X11FrontmostApplicationWatch::open(QObject* parent) {
    std::unique_ptr<X11ActiveWindow> x = X11ActiveWindow::open();
    if (!x) {
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<X11FrontmostApplicationWatch>(
        new X11FrontmostApplicationWatch(std::move(x), parent));
}

X11FrontmostApplicationWatch::X11FrontmostApplicationWatch(std::unique_ptr<X11ActiveWindow> x,
                                                           QObject* parent)
    : FrontmostApplicationWatch(parent), x_(std::move(x)) {
    // Signal to signal, so listeners need only know the base class.
    connect(x_.get(), &X11ActiveWindow::activeWindowChanged, this,
            &FrontmostApplicationWatch::activeWindowChanged);
}

std::optional<std::uint32_t> X11FrontmostApplicationWatch::activeWindow() const {
    const quint32 window = x_->activeWindow();
    // Window 0 means no active window and becomes an empty optional.
    return window != 0 ? std::optional<std::uint32_t>(window) : std::nullopt;
}

std::optional<WindowOwner> X11FrontmostApplicationWatch::owner(std::uint32_t window) const {
    return x_->owner(window);
}

}  // namespace klipta
