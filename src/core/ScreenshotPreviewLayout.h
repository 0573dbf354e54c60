#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace klipta {

// How a captured image lies in the preview's viewport: the scale it is shown
// at (fitted, never enlarged, or actual size), the canvas it sits on and the
// empty bands around it. The canvas is always at least 32 points wider and 8
// points higher than the shown image, which it centres. All lengths in points.
class ScreenshotPreviewLayout {
public:
    ScreenshotPreviewLayout(const QSizeF& logicalSize, const QSizeF& viewportSize, bool actualSize);

    // The image's size in points, unchanged.
    QSizeF logicalSize() const { return logicalSize_; }
    // The given viewport, each side raised to at least 1.
    QSizeF viewportSize() const { return viewportSize_; }
    // The scale that fits the image into the viewport with its margins; at most 1.
    double fitScale() const { return fitScale_; }
    // 1 at actual size, else `fitScale`.
    double displayScale() const { return displayScale_; }
    QSizeF displaySize() const { return displaySize_; }
    QSizeF canvasSize() const { return canvasSize_; }
    // Where the image lies on the canvas (origin not rounded).
    QRectF imageRect() const { return imageRect_; }

    // The empty bands of the canvas around the image, in canvas coordinates:
    // left, right, above and below (the last two between the side bands),
    // each only when it has a positive width and height.
    QList<QRectF> whitespaceRects() const;

    // The point of the image (in its logical coordinates) under `point` on a
    // view of `canvasSize` that shows the whole image; clamped to the image.
    // (0, 0) when either size is not positive.
    static QPointF logicalPoint(const QPointF& point, const QSizeF& canvasSize,
                                const QSizeF& logicalSize);

private:
    QSizeF logicalSize_;
    QSizeF viewportSize_;
    double fitScale_ = 1;
    double displayScale_ = 1;
    QSizeF displaySize_;
    QSizeF canvasSize_;
    QRectF imageRect_;
};

}  // namespace klipta
