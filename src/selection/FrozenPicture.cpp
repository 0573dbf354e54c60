#include "selection/FrozenPicture.h"

#include <QPaintEngine>
#include <QPainter>

namespace klipta {

double dimAlpha(DimLevel level) {
    switch (level) {
        case DimLevel::idle:
            return 0.2;
        case DimLevel::elsewhere:
            return 0.24;
        case DimLevel::around:
            return 0.32;
    }
    return 0.2;
}

FrozenPicture::FrozenPicture(const QImage& image, double devicePixelRatio,
                             std::shared_ptr<const FrozenServerPicture> server)
    : source_(image) {
    if (image.isNull()) {
        return;
    }
    server_ = std::move(server);
    switch (image.format()) {
        case QImage::Format_RGB32:
            opaque_ = image;
            break;
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // A screen is opaque: the same pixels read as RGB32 blit straight
            // into a window's backing store. The constructor taking const
            // bits borrows them without copying.
            opaque_ = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                             QImage::Format_RGB32);
            break;
        default:
            opaque_ = image.convertToFormat(QImage::Format_RGB32);
            break;
    }
    opaque_.setDevicePixelRatio(devicePixelRatio > 0 ? devicePixelRatio : 1);
    premultiplied_ = QImage(opaque_.constBits(), opaque_.width(), opaque_.height(),
                            opaque_.bytesPerLine(), QImage::Format_ARGB32_Premultiplied);
    premultiplied_.setDevicePixelRatio(opaque_.devicePixelRatio());
}

const QImage& FrozenPicture::imageFor(QImage::Format target) const {
    // An opaque picture's alpha bytes are 0xff, so both views are right; the
    // painter copies rows only between images of the same layout and
    // converts the whole picture otherwise.
    return target == QImage::Format_ARGB32_Premultiplied ? premultiplied_ : opaque_;
}

void FrozenPicture::release() {
    server_.reset();
    premultiplied_ = QImage();
    opaque_ = QImage();
    source_ = QImage();
}

void blitPicture(QPainter& painter, const QImage& image, const QRect& rect) {
    const double ratio = image.devicePixelRatio();
    const QRectF source(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio,
                        rect.height() * ratio);
    painter.drawImage(QRectF(rect), image, source);
}

void blitPicture(QPainter& painter, const FrozenPicture& picture, const QRect& rect) {
    QImage::Format target = QImage::Format_RGB32;
    if (QPaintEngine* engine = painter.paintEngine()) {
        if (QPaintDevice* device = engine->paintDevice();
            device != nullptr && device->devType() == QInternal::Image) {
            target = static_cast<QImage*>(device)->format();
        }
    }
    blitPicture(painter, picture.imageFor(target), rect);
}

}  // namespace klipta
