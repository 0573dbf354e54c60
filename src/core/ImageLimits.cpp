/*
 * Bounds decoding twice: by declared pixel count, multiplied in 64 bits so that large sides cannot
 * overflow, and by QImageReader's allocation limit.
 */
#include "core/ImageLimits.h"

#include <QImageReader>

namespace klipta::imagelimits {

bool withinPixelLimit(const QSize& size) {
    if (!size.isValid()) {
        return true;
    }
    return static_cast<qint64>(size.width()) * size.height() <= kMaxPixels;
}

void install() {
    QImageReader::setAllocationLimit(kAllocationLimitMB);
}

QString tooLargeMessage() {
    return QStringLiteral("图片过大，无法打开。");
}

}  // namespace klipta::imagelimits
