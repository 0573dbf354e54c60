#include "selection/BandedFill.h"

#include <cmath>

#include <QPainter>
#include <QTransform>

namespace klipta::bandedfill {

std::vector<QRectF> bands(const QRectF& deviceRect) {
    const QRectF r = deviceRect.normalized();
    if (r.width() >= kWideEnough || r.height() <= kRows) {
        return {r};
    }
    std::vector<QRectF> pieces;
    // Whole-row cuts: both sides of a cut round to the same row, so the
    // bands cover exactly the pixels of the whole.
    double top = r.top();
    for (double cut = std::floor(r.top()) + kRows; cut < r.bottom(); cut += kRows) {
        pieces.emplace_back(r.left(), top, r.width(), cut - top);
        top = cut;
    }
    pieces.emplace_back(r.left(), top, r.width(), r.bottom() - top);
    return pieces;
}

void fill(QPainter& painter, const QRectF& rect, const QColor& color) {
    const QTransform& toDevice = painter.deviceTransform();
    if (toDevice.type() > QTransform::TxScale) {
        painter.fillRect(rect, color);
        return;
    }
    const std::vector<QRectF> pieces = bands(toDevice.mapRect(rect));
    if (pieces.size() == 1) {
        painter.fillRect(rect, color);
        return;
    }
    const QTransform toPainter = toDevice.inverted();
    for (const QRectF& piece : pieces) {
        painter.fillRect(toPainter.mapRect(piece), color);
    }
}

}  // namespace klipta::bandedfill
