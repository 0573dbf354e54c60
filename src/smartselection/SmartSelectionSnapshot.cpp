/*
 * Cuts part of a frozen display picture out as a smaller snapshot, sharing the pixels where the
 * format allows it. crop clips the requested rectangle to the frame, adds the context, converts
 * the result to image pixels rounded outward and has subImage make the view. It then works the new
 * frame back from the pixels taken, so that picture and frame stay aligned.
 */
#include "smartselection/SmartSelectionSnapshot.h"

#include <cmath>

#include <QColorSpace>
#include <QImage>

#include "core/CGGeometry.h"

namespace klipta::SmartSelectionSnapshot {

namespace {

// The smallest rectangle with whole-number edges that holds `r`.
QRectF integral(const QRectF& r) {
    const double left = std::floor(cg::minX(r));
    const double top = std::floor(cg::minY(r));
    const double right = std::ceil(cg::maxX(r));
    const double bottom = std::ceil(cg::maxY(r));
    return QRectF(left, top, right - left, bottom - top);
}

void releaseParent(void* parent) {
    delete static_cast<QImage*>(parent);
}

// `pixels` of `image` without copying them: the result keeps the whole image
// alive and detaches only if someone writes to it.
QImage subImage(const QImage& image, const QRect& pixels) {
    // The view needs a whole number of bytes per pixel to find its origin; a 1-bit image has none
    // and is copied.
    const int bytesPerPixel = image.depth() / 8;
    if (image.depth() % 8 != 0 || bytesPerPixel == 0) {
        return image.copy(pixels);
    }
    // This heap QImage shares the pixel buffer and holds a reference to it; Qt hands it to
    // releaseParent when the cut no longer needs the buffer.
    auto* parent = new QImage(image);
    const uchar* origin = parent->constBits() + qsizetype(pixels.y()) * parent->bytesPerLine() +
                          qsizetype(pixels.x()) * bytesPerPixel;
    // The parent's stride is kept, because each row of the cut starts one full parent row after
    // the last.
    QImage cut(origin, pixels.width(), pixels.height(), parent->bytesPerLine(), parent->format(),
               releaseParent, parent);
    cut.setColorSpace(image.colorSpace());
    return cut;
}

}  // namespace

std::optional<FrozenDisplaySnapshot> crop(const FrozenDisplaySnapshot& snapshot, const QRectF& rect,
                                          double context) {
    const QRectF& frame = snapshot.frame;
    const auto area = cg::intersection(rect, frame);
    if (!area || cg::width(*area) < 4 || cg::height(*area) < 4) {
        return std::nullopt;
    }
    const auto grown = cg::intersection(cg::insetBy(*area, -context, -context), frame);
    if (!grown || snapshot.image.isNull()) {
        return std::nullopt;
    }
    const double imageWidth = snapshot.image.width();
    const double imageHeight = snapshot.image.height();
    const double sx = imageWidth / cg::width(frame);
    const double sy = imageHeight / cg::height(frame);
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0) {
        return std::nullopt;
    }
    const QRectF scaled((cg::minX(*grown) - cg::minX(frame)) * sx,
                        (cg::minY(*grown) - cg::minY(frame)) * sy, cg::width(*grown) * sx,
                        cg::height(*grown) * sy);
    const auto pixels = cg::intersection(integral(scaled), QRectF(0, 0, imageWidth, imageHeight));
    if (!pixels || cg::isEmpty(*pixels)) {
        return std::nullopt;
    }
    const QRect cut(int(pixels->x()), int(pixels->y()), int(pixels->width()),
                    int(pixels->height()));
    QImage image = subImage(snapshot.image, cut);
    if (image.isNull()) {
        return std::nullopt;
    }
    FrozenDisplaySnapshot result;
    result.displayID = snapshot.displayID;
    result.scale = snapshot.scale;
    // At 1.5 pixels per unit, a span from 11 to 20 scales to 16.5 to 30 and is cut as 16 to 30, so
    // the frame starts near 10.67, not at 11.
    result.frame = QRectF(cg::minX(frame) + cut.x() / sx, cg::minY(frame) + cut.y() / sy,
                          cut.width() / sx, cut.height() / sy);
    result.image = std::move(image);
    return result;
}

}  // namespace klipta::SmartSelectionSnapshot
