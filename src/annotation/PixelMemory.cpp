/*
 * Allocates image memory and builds QImages that own it. allocateBytes supplies raw blocks,
 * newImage wraps one as an uninitialised 32-bit image, and detachedCopy fills such an image from
 * another. Failure at any stage comes back as a null pointer or a null QImage, so callers check
 * the result.
 */
#include "annotation/PixelMemory.h"

#include <cstring>
#include <limits>
#include <sys/mman.h>

#include <QColorSpace>

namespace klipta::pixelmemory {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

void* allocateBytes(std::size_t bytes) {
    // malloc(0) may return null; asking for one byte keeps null meaning failure only.
    if (bytes == 0) {
        bytes = 1;
    }
    if (bytes < kLargePage) {
        return std::malloc(bytes);
    }
    // Keeps the rounding below from wrapping around to a tiny size.
    if (bytes > std::numeric_limits<std::size_t>::max() - kLargePage) {
        return nullptr;
    }
    // aligned_alloc wants a multiple of the alignment: 3 MiB becomes 4 MiB.
    const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
    void* memory = std::aligned_alloc(kLargePage, rounded);
#ifdef MADV_HUGEPAGE
    if (memory) {
        // Only advice: without large pages the memory works the same.
        madvise(memory, rounded, MADV_HUGEPAGE);
    }
#endif
    return memory;
}

QImage newImage(const QSize& size, QImage::Format format) {
    const int width = size.width();
    const int height = size.height();
    // Rows are exactly width * 4 bytes, so other pixel depths are refused, and the width limit
    // keeps the row length within an int.
    if (width <= 0 || height <= 0 || QImage::toPixelFormat(format).bitsPerPixel() != 32 ||
        width > std::numeric_limits<int>::max() / 4) {
        return QImage();
    }
    const qsizetype bytesPerLine = static_cast<qsizetype>(width) * 4;
    if (static_cast<std::size_t>(height) >
        std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(bytesPerLine)) {
        return QImage();
    }
    Buffer<uchar> pixels =
        allocate<uchar>(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height));
    if (!pixels) {
        return QImage();
    }
    // The cleanup function runs when the last QImage sharing these pixels goes away.
    QImage image(
        pixels.get(), width, height, bytesPerLine, format, [](void* memory) { std::free(memory); },
        pixels.get());
    if (image.isNull()) {
        return QImage();  // `pixels` frees the memory
    }
    pixels.release();  // the image frees it now
    return image;
}

QImage detachedCopy(const QImage& source) {
    const QImage converted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) {
        return QImage();
    }
    QImage copy = newImage(converted.size(), QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull()) {
        return QImage();
    }
    const std::size_t rowBytes = static_cast<std::size_t>(copy.bytesPerLine());
    // Equal strides allow one block copy. A source with longer, padded rows is copied row by row,
    // leaving its padding behind.
    if (converted.bytesPerLine() == copy.bytesPerLine()) {
        std::memcpy(copy.bits(), converted.constBits(), rowBytes * copy.height());
    } else {
        for (int y = 0; y < copy.height(); ++y) {
            std::memcpy(copy.scanLine(y), converted.constScanLine(y), rowBytes);
        }
    }
    // newImage knows only size and format, so the remaining metadata is carried over by hand.
    copy.setColorSpace(converted.colorSpace());
    copy.setDevicePixelRatio(converted.devicePixelRatio());
    copy.setDotsPerMeterX(converted.dotsPerMeterX());
    copy.setDotsPerMeterY(converted.dotsPerMeterY());
    copy.setOffset(converted.offset());
    for (const QString& key : converted.textKeys()) {
        copy.setText(key, converted.text(key));
    }
    return copy;
}

}  // namespace klipta::pixelmemory
