#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QRegion>

#include "core/CaptureTypes.h"

namespace klipta {

// The three appearance values the preview lets the person change on an
// already composed capture.
struct CaptureCompositionStyle {
    double padding = 0;         // points
    double cornerRadius = 0;    // points
    double shadowStrength = 0;  // 0…1

    friend bool operator==(const CaptureCompositionStyle&,
                           const CaptureCompositionStyle&) = default;
};

// The recipe of a capture on a background: the captured foreground and the
// background settings kept apart, so the result can be rendered again with
// another style.
//
// Geometry is top-left based: the background reference rectangle is in
// points relative to the foreground's top-left corner, y down, and shadows
// fall downward.
class CaptureComposition {
public:
    CaptureComposition(QImage foreground, double scale, BackgroundOptions background, bool isWindow,
                       std::optional<QRectF> backgroundReferenceRect,
                       bool preservesForegroundOutline);

    const QImage& foreground() const { return foreground_; }
    double scale() const { return scale_; }
    const BackgroundOptions& background() const { return background_; }
    bool isWindow() const { return isWindow_; }
    const std::optional<QRectF>& backgroundReferenceRect() const { return referenceRect_; }
    bool preservesForegroundOutline() const { return preservesOutline_; }

    // The style the background options give.
    CaptureCompositionStyle style() const;

    // Renders the recipe and returns it as a result carrying this recipe.
    // Throws CaptureError when the canvas cannot be made.
    CaptureResult result(CaptureStrategy strategy,
                         std::optional<CaptureFallbackReason> fallbackReason) const;
    // The same with the style's three values in place of the background's.
    CaptureResult result(CaptureStrategy strategy,
                         std::optional<CaptureFallbackReason> fallbackReason,
                         const CaptureCompositionStyle& style) const;

    // Just the rendered image.
    QImage render(const CaptureCompositionStyle& style) const;

private:
    QImage foreground_;
    double scale_;
    BackgroundOptions background_;
    bool isWindow_;
    std::optional<QRectF> referenceRect_;
    bool preservesOutline_;
};

namespace compositing {

// A soft drop shadow of a shape's alpha: the alpha blurred like a Gaussian of
// standard deviation blur / 2, tinted `colour`. The image is kept at a
// reduced size; drawn smoothly over `rect` (pixels, relative to the shape's
// top-left corner) and cut to `bounds` it is the full shadow, `margin` pixels
// wider than the shape on every side.
struct Shadow {
    QImage image;
    QRectF rect;
    QRect bounds;
    int margin = 0;
};

Shadow shadowOf(const QImage& mask, double blur, const QColor& colour);
// The same for a shape of `size` pixels that `drawShape` paints in black.
Shadow shadowOf(const QSize& size, const std::function<void(QPainter&)>& drawShape, double blur,
                const QColor& colour);

// Draws a shadow for a shape whose top-left corner is at `origin`, leaving
// out `hidden` (pixels the caller paints over opaquely anyway).
void drawShadow(QPainter& painter, const Shadow& shadow, const QPointF& origin,
                const QRegion& hidden = {});

}  // namespace compositing
}  // namespace klipta
