#pragma once

#include <optional>

#include <QRectF>

#include "platform/Concurrency.h"
#include "platform/ScreenService.h"

namespace klipta::WindowActivator {

// Brings `window`'s application to the front when it is not already active
// (by activating the application's frontmost window, so that `window` itself
// comes forward only when it is that window or is raised), raises the window of that application
// whose frame matches `expectedFrame` (the window's own frame when absent) within 4 points when
// `mayRaise` (the accessibility grant), then, when the application was not
// active before, waits `settleMilliseconds` for the window manager to settle.
// Never throws; a cancellation ends the wait early. Blocks the calling
// thread: call it off the GUI thread.
void activateBestEffort(ScreenService& screen, const CapturableWindow& window,
                        std::optional<QRectF> expectedFrame, int settleMilliseconds,
                        bool mayRaise = true, Cancellation stop = {});

}  // namespace klipta::WindowActivator
