#pragma once

#include <optional>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The geometry of the overlay as pure functions: what it draws over a frozen
// screen, in view coordinates (logical pixels, origin at the view's top left,
// y down), and how a fixed frame moves, in global points.
namespace klipta::selectiondrawing {

// "300 × 200": width and height rounded half away from zero.
QString sizeText(const QSizeF& size);
// "120, 48": a global point rounded half away from zero.
QString coordinateText(const QPointF& point);

// The part of `rect` inside `bounds` with every edge on a device pixel of a
// screen of `scale` pixels per point, at least one pixel wide and high.
// Nothing when `rect` lies outside `bounds`.
std::optional<QRectF> snappedSelection(const QRectF& rect, const QRectF& bounds, double scale);

// The length of each arm of the viewfinder corners around `rect`.
double viewfinderArmLength(const QRectF& rect);

// Where the crosshair lines through `point` run: on the centre of the device
// pixel that holds the point.
QPointF crosshairPosition(const QPointF& point, double scale);

// The pointer badge for a text of `textSize` next to `pointer`: right of and
// below the pointer, flipped to the left near the right edge of `bounds` and
// above near its bottom edge.
QRectF badgeRect(const QPointF& pointer, const QSizeF& textSize, const QRectF& bounds);

// A fixed frame moved by (dx, dy) onto whole points and kept inside
// `bounds`; a frame larger than `bounds` is cut to its size.
QRectF nudgedFrame(const QRectF& frame, double dx, double dy, const QRectF& bounds);

}  // namespace klipta::selectiondrawing
