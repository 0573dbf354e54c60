/*
 * Works out the whole preview geometry once, in the constructor, each step feeding the next: free
 * space, fit scale, shown size, canvas, centred image rectangle. `whitespaceRects` derives the
 * bands from those stored results, while the static `logicalPoint` maps a view position back to
 * the image from the sizes it is given.
 */
#include "core/ScreenshotPreviewLayout.h"

#include <algorithm>

namespace klipta {

namespace {

constexpr double horizontalMargins = 32;
constexpr double verticalMargins = 8;

}  // namespace

ScreenshotPreviewLayout::ScreenshotPreviewLayout(const QSizeF& logicalSize,
                                                 const QSizeF& viewportSize, bool actualSize)
    : logicalSize_(logicalSize) {
    const double lw = logicalSize.width();
    const double lh = logicalSize.height();
    const double vw = viewportSize.width();
    const double vh = viewportSize.height();

    // A viewport smaller than the margins still leaves 1 point, so the scales stay positive. A NaN
    // side fails the comparison and gives 1 too.
    const double availableWidth = vw - horizontalMargins >= 1 ? vw - horizontalMargins : 1;
    const double availableHeight = vh - verticalMargins >= 1 ? vh - verticalMargins : 1;
    const double sx = lw >= 1 ? availableWidth / lw : availableWidth;
    const double sy = lh >= 1 ? availableHeight / lh : availableHeight;

    // The tighter side decides. A 1000×500 image in a 532×408 viewport has 500×400 free, so the
    // scales are 0.5 and 0.8 and it is shown at 500×250.
    fitScale_ = std::min({1.0, sx, sy});
    displayScale_ = actualSize ? 1.0 : fitScale_;
    displaySize_ = QSizeF(std::max(lw, 1.0) * displayScale_, std::max(lh, 1.0) * displayScale_);
    viewportSize_ = QSizeF(std::max(vw, 1.0), std::max(vh, 1.0));
    // In that example the canvas is 532×408 and the image starts at (16, 79). At actual size the
    // canvas grows past the viewport to 1032×508.
    canvasSize_ = QSizeF(std::max(viewportSize_.width(), displaySize_.width() + horizontalMargins),
                         std::max(viewportSize_.height(), displaySize_.height() + verticalMargins));
    imageRect_ = QRectF((canvasSize_.width() - displaySize_.width()) * 0.5,
                        (canvasSize_.height() - displaySize_.height()) * 0.5, displaySize_.width(),
                        displaySize_.height());
}

QList<QRectF> ScreenshotPreviewLayout::whitespaceRects() const {
    const double cw = canvasSize_.width();
    const double ch = canvasSize_.height();
    const double minX = imageRect_.left();
    const double maxX = imageRect_.right();
    const double minY = imageRect_.top();
    const double maxY = imageRect_.bottom();
    const double width = imageRect_.width();

    QList<QRectF> bands;
    // The side bands take the full height and the other two only the image's width, so the corners
    // are not covered twice.
    for (const QRectF& band :
         {QRectF(0, 0, minX, ch), QRectF(maxX, 0, cw - maxX, ch), QRectF(minX, 0, width, minY),
          QRectF(minX, maxY, width, ch - maxY)}) {
        if (band.width() > 0 && band.height() > 0) {
            bands.append(band);
        }
    }
    return bands;
}

QPointF ScreenshotPreviewLayout::logicalPoint(const QPointF& point, const QSizeF& canvasSize,
                                              const QSizeF& logicalSize) {
    // The negated comparisons also turn away NaN sizes, before anything is divided by them.
    if (!(canvasSize.width() > 0) || !(canvasSize.height() > 0) || !(logicalSize.width() > 0) ||
        !(logicalSize.height() > 0)) {
        return QPointF(0, 0);
    }
    const auto unit = [](double value) {
        // Catches NaN as well as negative values, which `std::min` alone would let through.
        if (!(value > 0)) {
            return 0.0;
        }
        return std::min(value, 1.0);
    };
    const double u = unit(point.x() / canvasSize.width());
    const double v = unit(point.y() / canvasSize.height());
    return QPointF(u * logicalSize.width(), v * logicalSize.height());
}

}  // namespace klipta
