#pragma once

#include <QList>

#include "platform/ScreenContent.h"
#include "smartselection/interface/Window.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta::smartselection {

// What the smart-selection coordinator needs of the screen: the live window
// list to confirm the window under the pointer, and a window captured alone
// for its true outline. The application's is backed by the capture engine;
// tests use their own.
class WindowSource {
public:
    virtual ~WindowSource() = default;

    // The windows on screen now, front to back, as (window id, owner pid,
    // bounds). Called on a detection's worker thread, each time anew; never
    // fails (empty when unknown).
    virtual QList<Window> currentOnScreenEntries() = 0;

    // `window` captured alone, without shadow, transparent around its shape,
    // at `scale` pixels per point or more (the returned `scale` says which).
    // Blocking; called on a worker thread, possibly after the caller gave up
    // waiting. Throws on failure.
    virtual WindowOutlineImage captureStandaloneWindowOutline(const CapturableWindow& window,
                                                              double scale) = 0;
};

}  // namespace klipta::smartselection
