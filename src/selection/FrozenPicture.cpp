#include "selection/FrozenPicture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QtConcurrent>

namespace klipta {

namespace {

// Below this many pixels one thread is quicker than handing out work.
constexpr qsizetype kParallelPixels = 1 << 20;
constexpr int kRowsPerTask = 64;

void darkenRows(const QImage& source, QImage& target, int firstRow, int lastRow, uint keep) {
    const int width = source.width();
    for (int y = firstRow; y < lastRow; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(source.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint32 p = in[x];
            // Two channels per multiply, rounded; `keep` is 256 × (1 − alpha).
            const quint32 rb = (((p & 0x00ff00ffu) * keep + 0x00800080u) >> 8) & 0x00ff00ffu;
            const quint32 g = (((p & 0x0000ff00u) * keep + 0x00008000u) >> 8) & 0x0000ff00u;
            out[x] = 0xff000000u | rb | g;
        }
    }
}

}  // namespace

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

FrozenPicture::FrozenPicture(const QImage& image, double devicePixelRatio) : source_(image) {
    if (image.isNull()) {
        return;
    }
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
}

const QImage& FrozenPicture::dimmed(DimLevel level) {
    QImage& copy = dimmed_[static_cast<size_t>(level)];
    if (copy.isNull() && !opaque_.isNull()) {
        copy = darkenedCopy(opaque_, dimAlpha(level));
    }
    return copy;
}

void FrozenPicture::release() {
    for (QImage& copy : dimmed_) {
        copy = QImage();
    }
    opaque_ = QImage();
    source_ = QImage();
}

QImage darkenedCopy(const QImage& image, double alpha) {
    QImage source = image.format() == QImage::Format_RGB32
                        ? image
                        : image.convertToFormat(QImage::Format_RGB32);
    QImage target(source.size(), QImage::Format_RGB32);
    if (target.isNull()) {
        return target;
    }
    target.setDevicePixelRatio(image.devicePixelRatio());
    const uint keep = static_cast<uint>(std::lround(std::clamp(1.0 - alpha, 0.0, 1.0) * 256.0));
    const int height = source.height();
    if (qsizetype(source.width()) * height < kParallelPixels) {
        darkenRows(source, target, 0, height, keep);
        return target;
    }
    std::vector<int> starts;
    for (int y = 0; y < height; y += kRowsPerTask) {
        starts.push_back(y);
    }
    QtConcurrent::blockingMap(starts, [&](int first) {
        darkenRows(source, target, first, std::min(height, first + kRowsPerTask), keep);
    });
    return target;
}

}  // namespace klipta
