/*
 * Cuts an image to a rounded rectangle by painting it as a texture through an antialiased path
 * onto a transparent canvas of the same size.
 */
#include "smartselection/interface/Renderer.h"

#include <QColorSpace>
#include <QPainter>

#include "core/CaptureTypes.h"

namespace klipta::smartselection::Renderer {

QImage applyingOutline(const QImage& image, const Corners& corners, double scale) {
    if (corners.topLeft == 0 && corners.topRight == 0 && corners.bottomLeft == 0 &&
        corners.bottomRight == 0) {
        return image;
    }
    QImage canvas;
    // A null image leaves the canvas null, so it meets the same throw as a failed allocation.
    if (!image.isNull()) {
        canvas = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
    }
    if (canvas.isNull()) {
        throw CaptureError(QStringLiteral("无法创建智能选区画布。"));
    }
    // A new QImage starts with uninitialised pixels, and the path never touches the cut corners.
    canvas.fill(Qt::transparent);
    canvas.setColorSpace(image.colorSpace().isValid() ? image.colorSpace()
                                                      : QColorSpace(QColorSpace::SRgb));
    // The path is laid out in canvas pixels: 10 points at scale 2 become 20.
    const Corners pixels{corners.topLeft * scale, corners.topRight * scale,
                         corners.bottomLeft * scale, corners.bottomRight * scale};
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(pixels.path(QRectF(canvas.rect()), /*yAxisDown=*/true), QBrush(image));
    painter.end();
    return canvas;
}

}  // namespace klipta::smartselection::Renderer
