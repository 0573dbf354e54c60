#pragma once

#include <optional>

#include <QPointF>
#include <QRectF>
#include <QString>

#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"
#include "selection/SelectionHUD.h"
#include "smartselection/interface/Corners.h"

namespace klipta {

// What one running overlay has picked so far and how it is set up: the state
// the controller changes and the views draw. Points and rectangles are global
// (origin at the top left of the root window, y down).
struct OverlayState {
    // `window` or `region`; smart mode is `region` with isSmartSelection.
    CaptureMode mode = CaptureMode::window;
    bool isSmartSelection = false;
    // Tab, F and smart mode are allowed (false while marking a scrolling area).
    bool allowModeSwitch = true;
    // Region mode shows a fixed frame of the last region's size.
    bool isFixedFrameMode = false;
    // A region drag is under way.
    bool isDragging = false;
    bool forceNoBackground = false;
    // The rectangle selected or highlighted now.
    std::optional<QRectF> selectedRect;
    // The last known pointer position.
    std::optional<QPointF> cursorPoint;
    // The window under the pointer (window mode) or under the drag start.
    std::optional<CapturableWindow> hoveredWindow;
    // The corners of the smart candidate shown, when one is.
    std::optional<smartselection::Corners> smartCandidateCorners;
    // Smart detection has published nothing yet / is still running.
    bool smartDetecting = false;
    bool smartAnalyzing = false;
    // The area smart detection is analysing now.
    std::optional<QRectF> smartScanRect;
    // The HUD's background line, when a background is on.
    std::optional<selectionhud::Content::Background> background;
    // The last region's size ("300 × 200"), when there is one to reuse.
    std::optional<QString> lastRegionSizeLabel;
};

}  // namespace klipta
