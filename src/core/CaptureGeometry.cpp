#include "core/CaptureGeometry.h"

#include <algorithm>

#include "core/CGGeometry.h"

namespace klipta::CaptureGeometry {

std::optional<DisplayMatch> displayIndexAndClampedRect(const QRectF& rect,
                                                       const QList<QRectF>& frames,
                                                       double tolerance) {
    if (!(rect.width() > 0) || !(rect.height() > 0)) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRectF& frame = frames[i];
        if (!cg::contains(cg::insetBy(frame, -tolerance, -tolerance), rect)) {
            continue;
        }
        const std::optional<QRectF> clamped = cg::intersection(rect, frame);
        if (!clamped || clamped->width() < 1 || clamped->height() < 1) {
            continue;
        }
        return DisplayMatch{int(i), *clamped};
    }
    return std::nullopt;
}

QRectF fixedFrameRect(const QSizeF& size, const QPointF& center, const QRectF& bounds) {
    constexpr double minimumSide = 4;
    const double width = std::min(std::max(cg::width(bounds), minimumSide),
                                  std::max(cg::roundHalfAwayFromZero(size.width()), minimumSide));
    const double height = std::min(std::max(cg::height(bounds), minimumSide),
                                   std::max(cg::roundHalfAwayFromZero(size.height()), minimumSide));

    double x = cg::roundHalfAwayFromZero(center.x() - width / 2);
    double y = cg::roundHalfAwayFromZero(center.y() - height / 2);
    x = std::max(x, cg::minX(bounds));
    if (x > cg::maxX(bounds) - width) {
        x = cg::maxX(bounds) - width;
    }
    y = std::max(y, cg::minY(bounds));
    if (y > cg::maxY(bounds) - height) {
        y = cg::maxY(bounds) - height;
    }
    return QRectF(x, y, width, height);
}

}  // namespace klipta::CaptureGeometry
