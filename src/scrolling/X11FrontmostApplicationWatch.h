#pragma once

#include <memory>

#include "platform/X11ActiveWindow.h"
#include "scrolling/ScrollingCaptureController.h"

namespace klipta {

// The active window as the window manager names it (`_NET_ACTIVE_WINDOW`),
// followed on an own X connection, with what the server and the window's
// properties tell of its owner.
class X11FrontmostApplicationWatch final : public FrontmostApplicationWatch {
    Q_OBJECT

public:
    // Null when no X server can be reached.
    static std::unique_ptr<X11FrontmostApplicationWatch> open(QObject* parent = nullptr);

    std::optional<std::uint32_t> activeWindow() const override;
    std::optional<WindowOwner> owner(std::uint32_t window) const override;

private:
    X11FrontmostApplicationWatch(std::unique_ptr<X11ActiveWindow> x, QObject* parent);

    std::unique_ptr<X11ActiveWindow> x_;
};

}  // namespace klipta
