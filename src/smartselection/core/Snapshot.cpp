/*
 * Cuts a screen area out of a frozen display picture. The area is clipped to the display, grown by
 * the context, converted from points to pixels and rounded outwards; the cut then refers to the
 * original pixel memory where the format allows it. The frame of the result is computed back from
 * the whole pixels, so picture and frame keep matching exactly.
 */
#include "smartselection/core/Snapshot.h"

#include <cmath>

#include <QColorSpace>
#include <QImage>

#include "core/Geometry.h"

namespace klipta::smartselection::Snapshot {

namespace {

// The smallest rectangle with whole-number edges that holds `r`.
QRectF integral(const QRectF& r) {
    // For x = 10.4 and width 5.2 the edges become 10 and 16, so the width is 6.
    const double left = std::floor(geom::minX(r));
    const double top = std::floor(geom::minY(r));
    const double right = std::ceil(geom::maxX(r));
    const double bottom = std::ceil(geom::maxY(r));
    return QRectF(left, top, right - left, bottom - top);
}

void releaseParent(void* parent) {
    delete static_cast<QImage*>(parent);
}

// `pixels` of `image` without copying them: the result keeps the whole image
// alive and detaches only if someone writes to it.
QImage subImage(const QImage& image, const QRect& pixels) {
    const int bytesPerPixel = image.depth() / 8;
    // Formats with less than a byte per pixel cannot be addressed by a byte offset, so they are
    // copied.
    if (image.depth() % 8 != 0 || bytesPerPixel == 0) {
        return image.copy(pixels);
    }
    // This heap copy shares the pixel data and keeps it alive; releaseParent() deletes it once the
    // cut no longer needs the buffer.
    auto* parent = new QImage(image);
    const uchar* origin = parent->constBits() + qsizetype(pixels.y()) * parent->bytesPerLine() +
                          qsizetype(pixels.x()) * bytesPerPixel;
    // Rows of the cut are still a full parent row apart, hence the parent's bytesPerLine. The
    // colour space does not come with raw memory and is set separately.
    QImage cut(origin, pixels.width(), pixels.height(), parent->bytesPerLine(), parent->format(),
               releaseParent, parent);
    cut.setColorSpace(image.colorSpace());
    return cut;
}

}  // namespace

std::optional<FrozenDisplaySnapshot> crop(const FrozenDisplaySnapshot& snapshot, const QRectF& rect,
                                          double context) {
    const QRectF& frame = snapshot.frame;
    const auto area = geom::intersection(rect, frame);
    if (!area || geom::width(*area) < 4 || geom::height(*area) < 4) {
        return std::nullopt;
    }
    const auto grown = geom::intersection(geom::insetBy(*area, -context, -context), frame);
    if (!grown || snapshot.image.isNull()) {
        return std::nullopt;
    }
    const double imageWidth = snapshot.image.width();
    const double imageHeight = snapshot.image.height();
    // Density comes from the picture and the frame, not from `scale`; a frame without width or
    // height fails the check below.
    const double sx = imageWidth / geom::width(frame);
    const double sy = imageHeight / geom::height(frame);
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0) {
        return std::nullopt;
    }
    const QRectF scaled((geom::minX(*grown) - geom::minX(frame)) * sx,
                        (geom::minY(*grown) - geom::minY(frame)) * sy, geom::width(*grown) * sx,
                        geom::height(*grown) * sy);
    const auto pixels = geom::intersection(integral(scaled), QRectF(0, 0, imageWidth, imageHeight));
    if (!pixels || geom::isEmpty(*pixels)) {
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
    // At 2 pixels per point and a frame starting at 0, an area from 100.3 to 150.3 covers pixels
    // 200.6 to 300.6, cut as 200 to 301; the frame becomes x = 100, width 50.5.
    result.frame = QRectF(geom::minX(frame) + cut.x() / sx, geom::minY(frame) + cut.y() / sy,
                          cut.width() / sx, cut.height() / sy);
    result.image = std::move(image);
    return result;
}

}  // namespace klipta::smartselection::Snapshot
