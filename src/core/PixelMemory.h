#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include <QImage>
#include <QRect>
#include <QSize>

namespace klipta::pixelmemory {

// Large pixel buffers. Fresh memory costs the kernel a page fault and the
// zeroing of every page on first touch, which for a 5K image costs more than
// the pixel work itself. Buffers of 1 MiB and more are therefore aligned
// to and advised for large pages where the system offers them, and a few freed
// ones are kept for the next render (the kernel may still reclaim their pages
// under memory pressure). Thread-safe.

// Gives memory from allocateBytes() back.
void releaseBytes(void* memory) noexcept;

struct Free {
    void operator()(void* memory) const noexcept { releaseBytes(memory); }
};

template <typename T>
using Buffer = std::unique_ptr<T[], Free>;

// Uninitialised memory for `count` values, or null when it cannot be had.
void* allocateBytes(std::size_t bytes);

template <typename T>
Buffer<T> allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        return nullptr;
    }
    return Buffer<T>(static_cast<T*>(allocateBytes(count * sizeof(T))));
}

// A new image of the given size and 8- or 32-bit format, pixels
// uninitialised; a null image when the size is unusable or the memory cannot
// be had. It owns its memory like any other image.
QImage newImage(const QSize& size, QImage::Format format);

// A writable copy of `source` (or of the part of it within `area`, which must
// lie inside it) in premultiplied ARGB32 with the same metadata (colour space,
// device pixel ratio, resolution, offset, texts), never sharing its pixels;
// null on failure.
QImage detachedCopy(const QImage& source, const QRect& area = QRect());

// A copy of the part of `source` within `area` (which must lie inside it),
// with the same format and metadata, as QImage::copy() makes it, but in
// memory advised for large pages: a screen-sized copy into fresh memory
// then takes a handful of page faults instead of thousands. The memory goes
// back to the system when the image is freed. Null on failure.
QImage copiedPart(const QImage& source, const QRect& area);

// The part of `source` within `area` (which must lie inside it) as an image
// over the source's own pixels, with the same format and metadata: no copy,
// and the source's pixels stay alive as long as the part does. Writing to
// it detaches it, as with any shared image. Null for formats of less than a
// byte per pixel.
QImage sharedPart(const QImage& source, const QRect& area);

}  // namespace klipta::pixelmemory
