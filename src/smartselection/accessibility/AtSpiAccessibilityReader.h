#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/AccessibilityTree.h"
#include "smartselection/accessibility/AccessibilityProvider.h"

namespace klipta {
class ScreenService;
}  // namespace klipta

namespace klipta::smartselection {

// Reads a window's elements from the desktop's accessibility trees.
//
// Before and after the walk the window must still be on screen, owned by
// the same process and where the request saw it; a window of this program
// is never read. The application's top-level window is the one whose frame
// matches the window's content (the window manager's decorations are not
// the application's). The walk goes breadth first, one level of the tree at
// a time, within 0.16 s, at most 384 elements, 24 application windows, and
// children read down to depth 15. Hidden elements, elements outside the
// window and elements smaller than 20 × 20 points are left out with
// everything below them; controls that hold no elements of interest (text,
// menu items, check boxes, sliders...) are not expanded.
class AtSpiAccessibilityReader final : public AccessibilityReading {
public:
    using Clock = AccessibilityTree::Clock;

    static constexpr std::chrono::milliseconds readDeadline{160};
    static constexpr int maxElements = 384;
    static constexpr int maxExpandedDepth = 15;
    static constexpr int maxApplicationWindows = 24;

    // `messagingTimeout` (seconds) bounds each request to the application.
    // `now` is the clock of the read deadline (the steady clock when empty).
    AtSpiAccessibilityReader(std::shared_ptr<AccessibilityTree> tree,
                             std::shared_ptr<ScreenService> screen, float messagingTimeout,
                             std::function<Clock::time_point()> now = {});

    QList<AccessibilityElement> elements(const Window& window, Cancellation stop) const override;

    // The role smart selection uses for a role of the accessibility bus;
    // nothing for the roles it has no use for.
    static std::optional<QString> role(const QString& busRole, bool multiLine);

private:
    bool confirmed(const Window& window) const;

    std::shared_ptr<AccessibilityTree> tree_;
    std::shared_ptr<ScreenService> screen_;
    std::chrono::microseconds messagingTimeout_;
    std::function<Clock::time_point()> now_;
};

}  // namespace klipta::smartselection
