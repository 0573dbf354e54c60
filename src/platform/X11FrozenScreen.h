#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>

#include "platform/FrozenServerPicture.h"
#include "platform/IdleExpiry.h"
#include "platform/X11SharedMemory.h"
#include "platform/XcbConnection.h"

namespace klipta {

class X11PixelReader;
class FrozenSurfaceShelf;

// Freezes areas of the root window on the X server: the area is copied into
// a pixmap there in one request (the frozen picture, which the server keeps)
// and this process gets its pixels for whatever needs them. The server paints
// the picture, darkened or not, into the overlay's window by a Render
// composite from the pixmap, so that the first frame on screen costs no trip
// of the pixels through this process and back.
//
// Where the server offers shared pixmaps, a picture's pixmaps live in a
// shared-memory segment of this process rather than in the server's heap:
// the server's copy writes the frozen pixels straight where this process
// reads them (no second read), and freeing the pixmaps gives their memory
// back to the system. A server's heap keeps what a screen-sized pixmap once
// took long after the pixmap is gone. Elsewhere (a remote server, no shared
// pixmaps) the pixmaps are the server's own and the picture is read through
// the reader.
//
// The screen-sized pixmap of a picture (and its Render picture) is put aside
// when the picture and its image have gone and serves the next freeze of the
// same size: a fresh one costs the server a screen's worth of new memory per
// overlay. Pixmaps nobody used for `Options::idleLifetime` are freed, so that
// an idle application holds none of the server's memory.
//
// Needs Render 0.10 (solid fills) and the root visual among its formats;
// `open` gives nothing without them and the caller reads the root as before.
// Any thread.
class X11FrozenScreen {
public:
    struct Options {
        std::chrono::milliseconds idleLifetime = IdleExpiry::kLifetime;
        // Off: the server's own pixmaps even where shared ones are offered.
        bool useSharedPixmaps = true;
        // Off: a shared picture's alpha bytes are set by this process after
        // the server's copy, as where the server has no 32-bit pixmaps.
        bool opaqueOnTheServer = true;
        // Off: System V segments even where the server takes memory files.
        bool passDescriptors = true;
    };

    static std::unique_ptr<X11FrozenScreen> open(std::shared_ptr<XcbConnection> connection);
    static std::unique_ptr<X11FrozenScreen> open(std::shared_ptr<XcbConnection> connection,
                                                 Options options);
    ~X11FrozenScreen();
    X11FrozenScreen(const X11FrozenScreen&) = delete;
    X11FrozenScreen& operator=(const X11FrozenScreen&) = delete;

    struct Frozen {
        // Exactly the pixels of the server's picture (opaque ARGB32). With
        // shared pixmaps it lends the picture's memory: the pixmaps serve no
        // other freeze while it or a copy of it is alive.
        QImage image;
        std::shared_ptr<const FrozenServerPicture> server;
        // Whether `image` is the server's picture's own memory: what is
        // painted into it, the server shows under a window too.
        bool sharesMemory = false;
    };

    // Freezes `area` (root pixels, inside the root window); the frozen
    // picture is read through `reader` unless its pixmap is shared with this
    // process (never when the reader uses no shared memory). Throws ScreenError when the server
    // cannot make or read it; nothing is left behind then.
    Frozen freeze(const QRect& area, X11PixelReader& reader) const;

    // Pictures' pixmaps kept on the server for the next freeze.
    int idleSurfaces() const;
    // Whether pictures' pixmaps are shared-memory segments of this process.
    bool usesSharedPixmaps() const;

private:
    // Copies the root's `area` into the picture in `segment` (at offset 0)
    // with every alpha byte set; false when the server cannot, or the copy
    // failed. `meanwhile` runs once the requests are sent, before their
    // answers are awaited.
    bool copyOpaqueOnTheServer(std::uint32_t segment, const QRect& area,
                               const std::function<void()>& meanwhile) const;

    X11FrozenScreen(std::shared_ptr<XcbConnection> connection, xcb_render_pictformat_t format,
                    xcb_render_pictformat_t argbFormat, x11shm::Transport sharedPixmaps,
                    Options options);

    std::shared_ptr<XcbConnection> x_;
    // The Render format of the root visual, which the picture has.
    xcb_render_pictformat_t format_;
    // 32-bit ARGB, through which the server writes shared pictures opaque;
    // none where it cannot.
    mutable std::atomic<xcb_render_pictformat_t> argbFormat_;
    // How segments for shared pixmaps are made.
    x11shm::Transport transport_;
    // Cleared when the server refuses a segment (e.g. it runs elsewhere).
    mutable std::atomic<bool> sharedPixmaps_;
    // Outlives this object while pictures hold surfaces.
    std::shared_ptr<FrozenSurfaceShelf> shelf_;
};

}  // namespace klipta
