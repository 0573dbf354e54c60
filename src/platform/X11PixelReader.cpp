#include "platform/X11PixelReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <xcb/shm.h>

#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"
#include "platform/ScreenService.h"
#include "platform/X11SharedMemory.h"

namespace klipta {

class X11PixelReader::SegmentPool {
public:
    struct Segment {
        x11shm::Segment shared;
        BootClock::time_point idleSince;
    };

    SegmentPool(xcb_connection_t* c, std::chrono::milliseconds idleLifetime)
        : c_(c),
          idleLifetime_(idleLifetime),
          expiry_(IdleExpiry::subscribe([this](BootClock::time_point now) { return reap(now); })) {}

    void setTransport(x11shm::Transport transport) { transport_ = transport; }

    ~SegmentPool() { close(); }

    // A segment of at least `size` bytes attached to the server, or nothing
    // when shared memory cannot be used with this server.
    std::optional<Segment> acquire(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return std::nullopt;
            }
            // The smallest idle segment that is large enough.
            auto best = idle_.end();
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->shared.size >= size &&
                    (best == idle_.end() || it->shared.size < best->shared.size)) {
                    best = it;
                }
            }
            if (best != idle_.end()) {
                Segment segment = *best;
                idle_.erase(best);
                ++lent_;
                return segment;
            }
        }
        std::optional<Segment> segment = create(size);
        if (segment) {
            std::lock_guard lock(mutex_);
            ++lent_;
        }
        return segment;
    }

    // Gives a segment back for the next read. Keeps a few idle segments (as
    // many as displays are commonly frozen at once) and lets the smallest go.
    void release(Segment segment) {
        {
            std::unique_lock lock(mutex_);
            --lent_;
            if (closed_) {
                x11shm::unmap(segment.shared);  // the server let go when the pool closed
                return;
            }
            segment.idleSince = BootClock::now();
            idle_.push_back(segment);
            if (idle_.size() > kMaxIdle) {
                auto smallest = std::min_element(idle_.begin(), idle_.end(),
                                                 [](const Segment& a, const Segment& b) {
                                                     return a.shared.size < b.shared.size;
                                                 });
                destroy(*smallest);
                idle_.erase(smallest);
            }
        }
        expiry_.expireAt(segment.idleSince + idleLifetime_);
    }

    // Called before the connection may close: idle segments go now, segments
    // still lent out to images go when those images do.
    void close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            for (const Segment& segment : idle_) {
                destroy(segment);
            }
            idle_.clear();
            closed_ = true;
            xcb_flush(c_);
        }
        expiry_.cancel();
    }

    int attached() const {
        std::lock_guard lock(mutex_);
        return closed_ ? 0 : static_cast<int>(idle_.size()) + lent_;
    }

private:
    static constexpr std::size_t kMaxIdle = 4;
    static constexpr std::size_t kGranule = 1 << 20;

    // Detaches the segments that stayed idle for the idle lifetime (on the
    // main thread, which owns the connection); when the rest expire.
    std::optional<BootClock::time_point> reap(BootClock::time_point now) {
        std::lock_guard lock(mutex_);
        std::optional<BootClock::time_point> next;
        if (closed_) {
            return next;
        }
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (now - it->idleSince >= idleLifetime_) {
                destroy(*it);
                it = idle_.erase(it);
            } else {
                next = std::min(next.value_or(BootClock::time_point::max()),
                                it->idleSince + idleLifetime_);
                ++it;
            }
        }
        return next;
    }

    std::optional<Segment> create(std::size_t size) {
        // Rounded up so that slightly different region sizes share segments.
        size = (size + kGranule - 1) / kGranule * kGranule;
        std::optional<x11shm::Segment> shared = x11shm::attach(c_, size, transport_);
        if (!shared) {
            return std::nullopt;
        }
        return Segment{*shared, {}};
    }

    void destroy(const Segment& segment) {
        x11shm::detach(c_, segment.shared);
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    const std::chrono::milliseconds idleLifetime_;
    x11shm::Transport transport_ = x11shm::Transport::None;
    mutable std::mutex mutex_;
    std::vector<Segment> idle_;
    int lent_ = 0;
    bool closed_ = false;
    // Last: ended first, waiting for an expiry under way.
    IdleExpiry::Subscription expiry_;
};

namespace {

// Copies `count` pixels of a 24-bit drawable, whose padding byte is not
// alpha, making every pixel opaque on the way. One pass, in 16-byte blocks the
// compiler turns into vector instructions; `dst` may equal `src`.
void copyOpaque(std::uint32_t* dst, const std::uint32_t* src, std::size_t count) {
    using Block = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Block) / sizeof(std::uint32_t);
    const Block alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Block b;
        std::memcpy(&b, src + i, sizeof b);
        b |= alpha;
        std::memcpy(dst + i, &b, sizeof b);
    }
    for (; i < count; ++i) {
        dst[i] = src[i] | 0xFF000000u;
    }
}

// Copies Z-pixmap rows of a 24- or 32-bit drawable into `image` from row
// `top` on. Only the layout every little-endian X server uses for true colour
// (32 bits per pixel, BGRX / BGRA) is accepted, which is the byte layout of
// premultiplied ARGB32 already.
bool copyZPixmapRows(QImage& image, int top, const std::uint8_t* data, std::size_t length, int rows,
                     int depth) {
    const int width = image.width();
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (length < stride * static_cast<std::size_t>(rows)) {
        return false;
    }
    for (int row = 0; row < rows; ++row) {
        auto* dst = reinterpret_cast<std::uint32_t*>(image.scanLine(top + row));
        const std::uint8_t* src = data + stride * row;
        if (depth == 32) {
            std::memcpy(dst, src, stride);
        } else {
            copyOpaque(dst, reinterpret_cast<const std::uint32_t*>(src), width);
        }
    }
    return true;
}

}  // namespace

namespace x11pixels {

bool zPixmapIsArgb32(xcb_connection_t* c, int depth) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    auto it = xcb_setup_pixmap_formats_iterator(setup);
    for (; it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            return it.data->bits_per_pixel == 32;
        }
    }
    return false;
}

// A 4K frame is 33 MB, several milliseconds for one core on the capture's
// path: large frames are split over a few threads.
void makeOpaque(std::uint32_t* pixels, std::size_t count) {
    constexpr std::size_t kPerThread = std::size_t{1} << 20;  // pixels
    const std::size_t parts = std::min<std::size_t>(4, count / kPerThread + 1);
    const std::size_t per = (count + parts - 1) / parts;
    parallelFor(0, static_cast<std::int64_t>(parts), 1, [pixels, count, per](std::int64_t part) {
        const std::size_t first = static_cast<std::size_t>(part) * per;
        if (first < count) {
            const std::size_t n = std::min(per, count - first);
            x11shm::populateWritable(pixels + first, n * sizeof(std::uint32_t));
            copyOpaque(pixels + first, pixels + first, n);
        }
    });
}

}  // namespace x11pixels

X11PixelReader::X11PixelReader(std::shared_ptr<XcbConnection> connection, Options options)
    : x_(std::move(connection)),
      pool_(std::make_shared<SegmentPool>(x_->get(), options.idleLifetime)) {
    if (options.useSharedMemory) {
        const x11shm::Transport transport =
            x11shm::query(x_->get(), options.passDescriptors).transport;
        pool_->setTransport(transport);
        shmUsable_ = transport != x11shm::Transport::None;
    }
}

X11PixelReader::~X11PixelReader() {
    pool_->close();
}

int X11PixelReader::attachedSegments() const {
    return pool_->attached();
}

QImage X11PixelReader::read(xcb_drawable_t drawable, int x, int y, int width, int height,
                            int depth) {
    if (shmUsable_.load()) {
        QImage image = readShared(drawable, x, y, width, height, depth);
        if (!image.isNull()) {
            return image;
        }
    }
    return readPlain(drawable, x, y, width, height, depth);
}

QImage X11PixelReader::readPlain(xcb_drawable_t drawable, int x, int y, int width, int height,
                                 int depth) {
    xcb_connection_t* c = x_->get();
    if (!x11pixels::zPixmapIsArgb32(c, depth)) {
        throw ScreenError(QStringLiteral("不支持此显示器的像素格式。"));
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
    }
    // Strips keep each reply well below the server's limits on huge screens.
    const int strip = std::max(1, (4 << 20) / std::max(1, width * 4));
    for (int top = 0; top < height; top += strip) {
        const int rows = std::min(strip, height - top);
        auto cookie =
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y + top), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(rows), ~0u);
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &error));
        XcbReply<xcb_generic_error_t> owned(error);
        if (!reply || !copyZPixmapRows(image, top, xcb_get_image_data(reply.get()),
                                       xcb_get_image_data_length(reply.get()), rows, depth)) {
            throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
        }
    }
    return image;
}

QImage X11PixelReader::readShared(xcb_drawable_t drawable, int x, int y, int width, int height,
                                  int depth) {
    xcb_connection_t* c = x_->get();
    if (!x11pixels::zPixmapIsArgb32(c, depth)) {
        return {};
    }
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    const std::size_t size = stride * height;
    const auto segment = pool_->acquire(size);
    if (!segment) {
        shmUsable_ = false;  // e.g. a remote server: no shared memory from here on
        return {};
    }
    auto cookie =
        xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->shared.id, 0);
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
    if (!reply) {
        pool_->release(*segment);
        return {};
    }
    auto* pixels = static_cast<std::uint32_t*>(segment->shared.memory);
    if (depth != 32) {
        x11pixels::makeOpaque(pixels, size / 4);  // the padding byte is not alpha
    }
    // The image lends the segment; the last copy to go gives it back.
    struct Loan {
        std::shared_ptr<SegmentPool> pool;
        SegmentPool::Segment segment;
    };
    auto* loan = new Loan{pool_, *segment};
    const auto giveBack = [](void* info) {
        auto* loan = static_cast<Loan*>(info);
        loan->pool->release(loan->segment);
        delete loan;
    };
    QImage image(static_cast<uchar*>(segment->shared.memory), width, height,
                 static_cast<qsizetype>(stride), QImage::Format_ARGB32_Premultiplied, giveBack,
                 loan);
    if (image.isNull()) {
        giveBack(loan);  // not taken over by an image
    }
    return image;
}

}  // namespace klipta
