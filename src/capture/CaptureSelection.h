#pragma once

#include <optional>

#include <QRectF>

#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"
#include "smartselection/interface/Corners.h"
#include "smartselection/interface/Window.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta {

// A finished selection, as the selection overlay hands it back.
struct CaptureSelection {
    CaptureMode mode = CaptureMode::region;
    // The window picked in window mode, or the window a region or smart
    // selection lies on.
    std::optional<CapturableWindow> window;
    QRectF rect;
    // Present only for a smart selection: its presence is what makes the
    // selection smart for the capture engine.
    std::optional<smartselection::Corners> smartCorners;
    // The window the smart component belongs to.
    std::optional<smartselection::Window> smartWindow;
    // The window whose frame clips the smart component.
    std::optional<smartselection::Window> smartClippingWindow;
    // The window captured alone; its alpha gives the window's true outline.
    std::optional<smartselection::WindowOutlineImage> smartWindowOutline;
};

}  // namespace klipta
