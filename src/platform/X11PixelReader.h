#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <xcb/xcb.h>

#include <QImage>

#include "platform/IdleExpiry.h"
#include "platform/XcbConnection.h"

namespace klipta {

// Reads the pixels of drawables (windows, pixmaps) of one X connection into
// images: through shared memory where the server offers it, plain GetImage
// otherwise. Any thread; libxcb serialises the requests.
//
// Shared-memory segments are attached to the server once and used again:
// making and attaching a fresh segment of a 4K frame (and faulting in its
// pages on both sides) costs far more than the read itself. An image read
// into a segment lends the segment's memory without a copy; the segment comes
// back to the pool when the last copy of that image goes, on whatever thread
// that happens, possibly after the reader is gone. Segments nobody used for
// `Options::idleLifetime` are detached, so that an idle application does not
// keep a frame's worth of the server's memory.
class X11PixelReader {
public:
    struct Options {
        bool useSharedMemory = true;
        std::chrono::milliseconds idleLifetime = IdleExpiry::kLifetime;
        // Off: System V segments even where the server takes memory files.
        bool passDescriptors = true;
    };

    X11PixelReader(std::shared_ptr<XcbConnection> connection, Options options);
    ~X11PixelReader();
    X11PixelReader(const X11PixelReader&) = delete;
    X11PixelReader& operator=(const X11PixelReader&) = delete;

    // `width` × `height` pixels at (x, y) of `drawable`, whose depth is
    // `depth`: premultiplied ARGB32, opaque unless the depth is 32. Throws
    // ScreenError when the server cannot read them.
    QImage read(xcb_drawable_t drawable, int x, int y, int width, int height, int depth);
    // The same through plain GetImage, never shared memory.
    QImage readPlain(xcb_drawable_t drawable, int x, int y, int width, int height, int depth);

    bool usesSharedMemory() const { return shmUsable_.load(); }
    // Shared-memory segments attached to the server now, lent out or idle.
    int attachedSegments() const;

private:
    class SegmentPool;

    QImage readShared(xcb_drawable_t drawable, int x, int y, int width, int height, int depth);

    std::shared_ptr<XcbConnection> x_;
    std::shared_ptr<SegmentPool> pool_;  // outlives the reader while images hold segments
    std::atomic<bool> shmUsable_{false};
};

// Helpers for pixels the server writes in Z-pixmap layout into memory this
// process can see.
namespace x11pixels {

// Whether the server lays out Z-pixmap pixels of `depth` as premultiplied
// ARGB32 already: 32 bits per pixel, least significant byte first.
bool zPixmapIsArgb32(xcb_connection_t* c, int depth);

// Sets the padding byte of `count` pixels of a 24-bit drawable, which is not
// alpha, to opaque, in place. Large frames are split over a few threads.
void makeOpaque(std::uint32_t* pixels, std::size_t count);

}  // namespace x11pixels

}  // namespace klipta
