/*
 * Makes the canvas a capture is composed on and cuts a picture to a window's shape; both throw
 * CaptureError instead of returning a null image.
 */
#include "capture/BackgroundCompositor.h"

#include <QPainter>

#include "core/CaptureTypes.h"

namespace klipta::BackgroundCompositor {

QColorSpace preferredColorSpace(const QImage& image) {
    const QColorSpace own = image.colorSpace();
    if (own.isValid()) {
        return own;
    }
    return QColorSpace(QColorSpace::SRgb);
}

QImage makeBitmapContext(int width, int height, const QColorSpace& colorSpace) {
    QImage canvas;
    if (width > 0 && height > 0) {
        canvas = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    }
    if (canvas.isNull()) {
        throw CaptureError(QStringLiteral("无法创建背景合成画布。"));
    }
    // A new QImage holds uninitialised pixels, so it is cleared before a painter blends onto it.
    canvas.fill(Qt::transparent);
    canvas.setColorSpace(colorSpace.isValid() ? colorSpace : QColorSpace(QColorSpace::SRgb));
    return canvas;
}

QImage applyingWindowOutline(const QImage& image, const QImage& outline, const QRectF& windowRect) {
    QImage canvas;
    if (!image.isNull()) {
        canvas = QImage(image.size(), QImage::Format_ARGB32_Premultiplied);
    }
    if (canvas.isNull() || outline.isNull()) {
        throw CaptureError(QStringLiteral("无法生成窗口轮廓裁剪后的截图。"));
    }
    canvas.fill(Qt::transparent);
    canvas.setColorSpace(preferredColorSpace(image));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(windowRect, outline);
    // SourceIn writes the image's pixels scaled by the alpha already on the canvas, so the outline
    // has to be drawn first; where it left nothing, the result stays transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

}  // namespace klipta::BackgroundCompositor
