#pragma once

#include <optional>

#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "annotation/AnnotationTypes.h"
#include "platform/Concurrency.h"

class QPainter;

namespace klipta {

// Turns an annotation document into pixels. Stateless; every function may run
// on any thread (render() is called from background tasks).
namespace AnnotationRenderer {

// Draws `strokes` onto a copy of `source` at `scale` pixels per logical point.
// An empty list returns `source` itself. Returns nothing when the image or the
// scale is unusable, when a mosaic or spotlight cannot be applied (so no image
// with a mosaic area left uncovered ever comes out), or when `stop` is
// requested; stop is checked before every stroke, every spotlight and every
// row of mosaic blocks. A mosaic or spotlight wholly outside the image covers
// nothing and draws nothing.
std::optional<QImage> render(const QList<AnnotationStroke>& strokes, const QImage& source,
                             double scale, Cancellation stop = {});

// Draws one pen, highlighter, rectangle or text stroke into a painter whose
// user space is image logical points, y down. Mosaics and spotlights draw
// nothing here.
void draw(const AnnotationStroke& stroke, QPainter& painter);
// Draws what lies within `area` (logical points) exactly as draw() would draw
// it there; a long freehand line is stroked only along the part that comes
// near the area, so redrawing the end of a growing line does not cost the
// whole line. Outside the area the result is undefined: clip to it.
void draw(const AnnotationStroke& stroke, QPainter& painter, const QRectF& area);

// The path of a pen, highlighter or rectangle stroke, in logical points.
QPainterPath buildPath(const AnnotationStroke& stroke);

// True when the image around the logical point is dark (BT.709 luma of the
// averaged un-premultiplied colour below 0.42); a highlighter begun there is
// drawn to lighten instead of darken.
bool isDarkBackground(const QPointF& point, const QImage& image, const QSizeF& logicalSize);

}  // namespace AnnotationRenderer

}  // namespace klipta
