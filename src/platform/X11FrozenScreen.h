#pragma once

#include <chrono>
#include <memory>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QRect>

#include "platform/FrozenServerPicture.h"
#include "platform/XcbConnection.h"

namespace klipta {

class X11PixelReader;
class FrozenSurfaceShelf;

// Freezes areas of the root window on the X server: the area is copied into
// a pixmap there in one request (the frozen picture, which the server keeps),
// then that pixmap is read into this process for whatever needs the pixels.
// The overlay's window shows the picture darkened by a Render composite from
// the pixmap, so that the first frame on screen costs no trip of the pixels
// through this process and back.
//
// The two screen-sized pixmaps of a picture (and their Render pictures) are
// put aside when the picture goes and serve the next freeze of the same size:
// fresh ones cost the server a screen's worth of new memory twice per
// overlay. Pixmaps nobody used for `Options::idleLifetime` are freed, so that
// an idle application holds none of the server's memory.
//
// Needs Render 0.10 (solid fills) and the root visual among its formats;
// `open` gives nothing without them and the caller reads the root as before.
// Any thread.
class X11FrozenScreen {
public:
    struct Options {
        std::chrono::milliseconds idleLifetime{30000};
    };

    static std::unique_ptr<X11FrozenScreen> open(std::shared_ptr<XcbConnection> connection);
    static std::unique_ptr<X11FrozenScreen> open(std::shared_ptr<XcbConnection> connection,
                                                 Options options);
    ~X11FrozenScreen();
    X11FrozenScreen(const X11FrozenScreen&) = delete;
    X11FrozenScreen& operator=(const X11FrozenScreen&) = delete;

    struct Frozen {
        // Exactly the pixels of the server's picture (opaque ARGB32).
        QImage image;
        std::shared_ptr<const FrozenServerPicture> server;
    };

    // Freezes `area` (root pixels, inside the root window) and reads the
    // frozen picture through `reader`. Throws ScreenError when the server
    // cannot make or read it; nothing is left behind then.
    Frozen freeze(const QRect& area, X11PixelReader& reader) const;

    // Pictures' pixmap pairs kept on the server for the next freeze.
    int idleSurfaces() const;

private:
    X11FrozenScreen(std::shared_ptr<XcbConnection> connection, xcb_render_pictformat_t format,
                    Options options);

    std::shared_ptr<XcbConnection> x_;
    // The Render format of the root visual, which the picture and its
    // darkened copy have.
    xcb_render_pictformat_t format_;
    // Outlives this object while pictures hold surfaces.
    std::shared_ptr<FrozenSurfaceShelf> shelf_;
};

}  // namespace klipta
