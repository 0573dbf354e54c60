#pragma once

#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Pure rectangle functions that the capture paths share. Every rectangle is in
// one coordinate space chosen by the caller; nothing is converted.
namespace klipta::CaptureGeometry {

struct DisplayMatch {
    // Position in the list of frames.
    int index = 0;
    // The rectangle cut to that frame.
    QRectF clampedRect;

    friend bool operator==(const DisplayMatch&, const DisplayMatch&) = default;
};

// The first frame that, grown by `tolerance` on every side, holds the whole
// of `rect`, and `rect` cut to that frame (not the grown one), provided the
// cut is at least 1 point wide and high. There is no largest-overlap rule: a
// rectangle that spans two frames by more than the tolerance has none.
// Nothing for a rectangle without positive width and height.
std::optional<DisplayMatch> displayIndexAndClampedRect(const QRectF& rect,
                                                       const QList<QRectF>& frames,
                                                       double tolerance);

// A frame of `size` (rounded, at least 4 × 4 and no larger than `bounds` when
// those are at least 4 points) centred at `center` on whole points and pushed
// inside `bounds`, the far edges winning over the near ones.
QRectF fixedFrameRect(const QSizeF& size, const QPointF& center, const QRectF& bounds);

}  // namespace klipta::CaptureGeometry
