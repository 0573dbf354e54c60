/*
 * Hands out pixel memory and builds QImages over it. allocateBytes() sends requests below 1 MiB to
 * malloc() and rounds larger ones up to whole 2 MiB pages from a process-wide pool; releaseBytes()
 * offers a pointer to that pool first and otherwise calls free(). newImage() ties such memory to
 * an image through a cleanup function, and detachedCopy() builds on it. copiedPart() allocates
 * outside the pool, while sharedPart() allocates no pixels at all. One mutex guards the pool's
 * records, so a block may be released on another thread than the one that took it.
 */
#include "core/PixelMemory.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>
#include <vector>

#include <QColorSpace>

namespace klipta::pixelmemory {

namespace {

// What QImage::copy() keeps besides the pixels.
void copyMetadata(const QImage& from, QImage& to) {
    to.setColorSpace(from.colorSpace());
    to.setDevicePixelRatio(from.devicePixelRatio());
    to.setDotsPerMeterX(from.dotsPerMeterX());
    to.setDotsPerMeterY(from.dotsPerMeterY());
    to.setOffset(from.offset());
    for (const QString& key : from.textKeys()) {
        to.setText(key, from.text(key));
    }
}

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// What the spare blocks may hold at most: a few renders' worth of 5K images
// and blur rows.
constexpr std::size_t kMaxSpareBlocks = 16;
// A 5K image (5120 x 2880 at 4 bytes) rounds up to 58 MiB: four fit under this cap, a fifth is
// freed at once.
constexpr std::size_t kMaxSpareBytes = std::size_t{256} << 20;

// The large blocks handed out (with their sizes) and the freed ones kept.
class LargeBlocks {
public:
    // `bytes` must be a multiple of kLargePage, which allocateBytes() ensures. Returned memory may
    // still hold an earlier user's pixels.
    void* take(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // The smallest spare block that fits without wasting much.
            std::size_t best = spare_.size();
            for (std::size_t i = 0; i < spare_.size(); ++i) {
                const std::size_t size = spare_[i].bytes;
                // At most a quarter on top may go unused. A request for 8 MiB accepts a 10 MiB
                // spare; one for 6 MiB tolerates 1.5 MiB and, as sizes step by 2 MiB, needs an
                // exact match.
                if (size >= bytes && size - bytes <= bytes / 4 &&
                    (best == spare_.size() || size < spare_[best].bytes)) {
                    best = i;
                }
            }
            if (best != spare_.size()) {
                const Block block = spare_[best];
                spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(best));
                spareBytes_ -= block.bytes;
                try {
                    // Recorded with the spare's full size, not the requested one, so that give()
                    // counts it correctly later. A block that cannot be recorded is freed, since
                    // give() would not recognise it.
                    live_.emplace(block.memory, block.bytes);
                } catch (const std::bad_alloc&) {
                    std::free(block.memory);
                    return nullptr;
                }
                return block.memory;
            }
        }
        // The lock is not held here, so a slow allocation does not stall other threads.
        void* memory = std::aligned_alloc(kLargePage, bytes);
        if (!memory) {
            return nullptr;
        }
#ifdef MADV_HUGEPAGE
        // Only advice: without large pages the memory works the same.
        madvise(memory, bytes, MADV_HUGEPAGE);
#endif
        std::lock_guard lock(mutex_);
        try {
            live_.emplace(memory, bytes);
        } catch (const std::bad_alloc&) {
            std::free(memory);
            return nullptr;
        }
        return memory;
    }

    // False when `memory` is not a large block.
    bool give(void* memory) noexcept {
        std::lock_guard lock(mutex_);
        const auto found = live_.find(memory);
        if (found == live_.end()) {
            return false;
        }
        const Block block{memory, found->second};
        live_.erase(found);
        if (spare_.size() < kMaxSpareBlocks && spareBytes_ + block.bytes <= kMaxSpareBytes) {
            try {
#ifdef MADV_FREE
                // The kernel may take the pages back when it needs them;
                // until then reusing them costs no page faults.
                madvise(memory, block.bytes, MADV_FREE);
#endif
                // push_back() may throw, so it comes before the byte count: a failure leaves
                // spareBytes_ unchanged and falls through to free().
                spare_.push_back(block);
                spareBytes_ += block.bytes;
                return true;
            } catch (const std::bad_alloc&) {
            }
        }
        std::free(memory);
        return true;
    }

private:
    struct Block {
        void* memory;
        std::size_t bytes;
    };

    std::mutex mutex_;
    // A pool block is in live_ while a caller holds it and may move to spare_ afterwards, never in
    // both. The size is kept because a release passes only the pointer.
    std::unordered_map<void*, std::size_t> live_;
    std::vector<Block> spare_;
    std::size_t spareBytes_ = 0;
};

LargeBlocks& largeBlocks() {
    // Never destroyed: images may be freed during static destruction.
    static LargeBlocks* blocks = new LargeBlocks;
    return *blocks;
}

}  // namespace

void* allocateBytes(std::size_t bytes) {
    // malloc(0) may return null, which callers would take for a failure.
    if (bytes == 0) {
        bytes = 1;
    }
    // From half a large page on: the allocator would hand such blocks back to
    // the system too, and they are faulted in anew at every use.
    if (bytes < kLargePage / 2) {
        return std::malloc(bytes);
    }
    // Keeps the rounding below from wrapping around to a tiny size.
    if (bytes > std::numeric_limits<std::size_t>::max() - kLargePage) {
        return nullptr;
    }
    // 3 MiB becomes 4 MiB, and 1 MiB already takes a whole 2 MiB page.
    return largeBlocks().take((bytes + kLargePage - 1) / kLargePage * kLargePage);
}

void releaseBytes(void* memory) noexcept {
    if (memory && !largeBlocks().give(memory)) {
        std::free(memory);
    }
}

QImage newImage(const QSize& size, QImage::Format format) {
    const int width = size.width();
    const int height = size.height();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // The width limit keeps the byte count of a 32-bit row within an int.
    if (width <= 0 || height <= 0 || (depth != 8 && depth != 32) ||
        width > std::numeric_limits<int>::max() / 4 - 3) {
        return QImage();
    }
    // Rows padded to 32 bits, as the image's own allocation does.
    const qsizetype bytesPerLine = (static_cast<qsizetype>(width) * (depth / 8) + 3) / 4 * 4;
    if (static_cast<std::size_t>(height) >
        std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(bytesPerLine)) {
        return QImage();
    }
    Buffer<uchar> pixels =
        allocate<uchar>(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height));
    if (!pixels) {
        return QImage();
    }
    QImage image(
        pixels.get(), width, height, bytesPerLine, format,
        [](void* memory) { releaseBytes(memory); }, pixels.get());
    if (image.isNull()) {
        return QImage();  // `pixels` frees the memory
    }
    pixels.release();  // the image frees it now
    return image;
}

QImage detachedCopy(const QImage& source, const QRect& area) {
    // An image already in this format comes back sharing the source's pixels, so the copy below is
    // still needed.
    const QImage converted = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) {
        return QImage();
    }
    // The default, null area stands for the whole image.
    const QRect rect = area.isNull() ? converted.rect() : area;
    if (!converted.rect().contains(rect)) {
        return QImage();
    }
    QImage copy = newImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (copy.isNull()) {
        return QImage();
    }
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width()) * 4;
    // The copy's 32-bit rows have no padding, so with equal strides one block covers everything. A
    // part, or a source with longer rows, goes row by row.
    if (rect == converted.rect() && converted.bytesPerLine() == copy.bytesPerLine()) {
        std::memcpy(copy.bits(), converted.constBits(), rowBytes * copy.height());
    } else {
        for (int y = 0; y < copy.height(); ++y) {
            std::memcpy(copy.scanLine(y), converted.constScanLine(rect.top() + y) + rect.left() * 4,
                        rowBytes);
        }
    }
    copyMetadata(converted, copy);
    return copy;
}

QImage copiedPart(const QImage& source, const QRect& area) {
    if (source.depth() % 8 != 0 || area.isEmpty() || !source.rect().contains(area)) {
        return QImage();
    }
    const std::size_t pixelBytes = static_cast<std::size_t>(source.depth() / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(area.width()) * pixelBytes;
    // Rows padded to 32 bits, as the image's own allocation does.
    const std::size_t bytesPerLine = (rowBytes + 3) / 4 * 4;
    const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(area.height());
    void* memory = nullptr;
    if (bytes >= kLargePage / 2) {
        // aligned_alloc() wants a multiple of the alignment. This block is unknown to the pool, so
        // the image's cleanup must call free() directly.
        memory = std::aligned_alloc(kLargePage, (bytes + kLargePage - 1) / kLargePage * kLargePage);
#ifdef MADV_HUGEPAGE
        if (memory) {
            madvise(memory, bytes, MADV_HUGEPAGE);
        }
#endif
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory) {
        return QImage();
    }
    QImage part(
        static_cast<uchar*>(memory), area.width(), area.height(),
        static_cast<qsizetype>(bytesPerLine), source.format(), [](void* held) { std::free(held); },
        memory);
    if (part.isNull()) {
        std::free(memory);
        return QImage();
    }
    for (int y = 0; y < area.height(); ++y) {
        std::memcpy(part.scanLine(y), source.constScanLine(area.y() + y) + area.x() * pixelBytes,
                    rowBytes);
    }
    // Indexed pixels are only positions in the colour table and mean nothing without it.
    if (source.format() == QImage::Format_Indexed8) {
        part.setColorTable(source.colorTable());
    }
    copyMetadata(source, part);
    return part;
}

QImage sharedPart(const QImage& source, const QRect& area) {
    if (source.depth() % 8 != 0 || !source.rect().contains(area)) {
        return QImage();
    }
    // A second QImage handle holds a reference to the source's pixels until the part's cleanup
    // deletes it.
    auto* owner = new QImage(source);
    // Const access matters: a non-const scanLine() would detach the handle and copy the whole
    // image.
    const uchar* first = owner->constScanLine(area.y()) + area.x() * (owner->depth() / 8);
    // Keeps the source's stride, so each row skips the pixels outside `area`. The const pointer
    // makes the buffer read-only, which is why a write detaches.
    QImage part(
        first, area.width(), area.height(), owner->bytesPerLine(), owner->format(),
        [](void* held) { delete static_cast<QImage*>(held); }, owner);
    if (part.isNull()) {
        delete owner;
        return QImage();
    }
    copyMetadata(source, part);
    return part;
}

}  // namespace klipta::pixelmemory
