#pragma once

#include <optional>

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QString>

#include "core/CaptureTypes.h"
#include "selection/FrozenPicture.h"
#include "selection/OverlayState.h"
#include "selection/SelectionHUD.h"
#include "selection/SmartScanGlow.h"

class QPainter;

namespace klipta {

// Everything one overlay view draws over its screen for one state, in view
// coordinates (logical pixels from the view's top left).
struct SelectionFrame {
    DimLevel level = DimLevel::idle;
    // The selection cut to the view and snapped to device pixels; it is left
    // undimmed.
    std::optional<QRectF> clearRect;
    // The radii of the clear shape's corners (all zero for a plain rectangle).
    smartselection::Corners corners;
    // The fixed frame's corner marks around the clear shape.
    bool viewfinder = false;
    // Where the crosshair guides cross.
    std::optional<QPointF> crosshair;
    struct Badge {
        QRectF rect;
        QString text;

        friend bool operator==(const Badge&, const Badge&) = default;
    };
    std::optional<Badge> badge;
    std::optional<selectionhud::Layout> hud;
    // The glow over the area smart selection is analysing.
    std::optional<SmartScanGlow::Shape> scanGlow;

    // What has to be repainted to go from `before` to this frame when both
    // dim at the same level: each decoration that changed, where it was and
    // where it is, and where the clear shape gained or lost pixels (not the
    // whole of a large selection).
    QRegion changedSince(const SelectionFrame& before, const QSizeF& viewSize) const;

    // The clear shape's outline.
    QPainterPath clearShape() const;

    // Where the frame is more than the picture, dimmed around the clear
    // rectangle: the clear shape's edge and every decoration. Elsewhere a
    // pixel is the picture's, dimmed at the frame's level or not.
    QRegion decorations(const QSizeF& viewSize) const;
};

// The device pixels that `region` (points) covers at `scale`.
QRegion toDevicePixels(const QRegion& region, double scale);

// The frame of a view showing the screen at `screenFrame` (global) at
// `scale` device pixels per point; `isActivePanel` when the HUD belongs on it.
SelectionFrame composeFrame(const OverlayState& state, const QRectF& screenFrame, double scale,
                            bool isActivePanel, const selectionhud::TextMeasure& measure);

// Paints `region` of a view showing `frame` over `picture` (none: a
// see-through view): the dimmed picture, the clear shape and the decorations
// (outlines, corner marks, guides, badge, HUD); not the scan glow, which
// animates on its own.
void paintFrame(QPainter& painter, const SelectionFrame& frame, const FrozenPicture* picture,
                const QRegion& region, const QSizeF& viewSize, double scale);

}  // namespace klipta
