#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

namespace klipta::canvasmarks {

// The colour of the canvas's own marks (selection rectangles, candidate
// outlines, the selected-text frame) and of the text editor's caret: the
// accent at the given opacity.
QColor accent(double alpha = 1.0);

// A length given in view points, in logical points at horizontal scale `sx`:
// `value / sx`, or `fallback` when the canvas is shrunk to almost nothing.
double perView(double value, double sx, double fallback);

// The smallest rectangle holding points[from…] (a zero-size one for a single
// point, which QRectF's union would drop).
QRectF boundingBox(const QList<QPointF>& points, qsizetype from);

}  // namespace klipta::canvasmarks
