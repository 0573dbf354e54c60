#pragma once

// Minimal, honest stand-ins for the subsystems that are not built yet: each
// keeps the application usable and says plainly what is missing. Each goes
// away when its subsystem lands.

#include <QPointer>
#include <QWidget>

#include "selection/SelectionServices.h"

namespace klipta {

// No scrolling capture yet: every request fails with a message.
class InterimScrollingCaptureController final : public ScrollingCaptureController {
public:
    void begin(const QRectF& rect, const std::optional<ShareableWindow>& targetWindow,
               const ShareableContent& content, ScrollingCaptureSpeed speed,
               std::function<void(ScrollingCaptureOutcome)> completion) override;
    void cancel(bool) override {}
};

}  // namespace klipta
