#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QImage>
#include <QRect>
#include <QRegion>

#include "platform/FrozenServerPicture.h"
#include "platform/ScreenService.h"
#include "platform/X11Displays.h"
#include "platform/X11PixelReader.h"
#include "platform/X11ScreenConnection.h"
#include "platform/X11WindowScene.h"

class QPainter;

namespace klipta {

class X11FrozenScreen;

// Pictures of an X screen: regions of the root window, with the windows a
// picture leaves out replaced by what lies under them, and windows alone.
//
// Nothing is redirected with Composite while no capture needs it: a
// redirected window costs the server a pixmap of its size and every other
// program's drawing gets slower. A window read alone, and the windows under
// the ones a picture leaves out, are redirected for that one capture and let
// go at once; what was covered on screen is read once the window's client
// has painted it again. What the screen shows is never erased or asked to be
// painted again: it is read as it is.
//
// The overlay's frozen picture leaves this process's windows out without
// waiting for anyone: what lies under them is what was kept before they
// opened (keepWhatLiesUnder) or when a picture last composed it, while the
// windows there stay the same.
class X11ScreenCapture {
public:
    // `repaintWait`: how long a window's program gets to paint what other
    // windows cover of it.
    X11ScreenCapture(X11ScreenConnection& connection, X11PixelReader& pixels, X11WindowScene& scene,
                     const X11Displays& displays, std::chrono::milliseconds repaintWait);
    ~X11ScreenCapture();

    // As ScreenService::captureRegion and captureWindow. With `keptOnServer`,
    // a picture that needs nothing left out is frozen on the server where it
    // can be (X11FrozenScreen), read from there and kept there for the
    // overlay to show.
    QImage region(const CapturableDisplay& display, const QRectF& rect, double scale,
                  const WindowExclusion& exclusion,
                  std::shared_ptr<const FrozenServerPicture>* keptOnServer = nullptr);
    QImage window(std::uint32_t windowID, double scale, bool includeShadow);
    // As ScreenService::keepWhatLiesUnder.
    void keepWhatLiesUnder(const QRectF& area);

private:
    // How long a picture that leaves windows out waits for the programs
    // under them to paint what they hid; after that it takes what the server
    // has.
    static constexpr std::chrono::milliseconds kComposeWait{250};
    // The most pixels kept of what lies under this process's windows.
    static constexpr qint64 kKeptPixels = 1 << 20;

    // Root pixels that this process's windows cover now, as they were when
    // last seen, and the other windows there then.
    struct KeptUnder {
        QRect area;
        QRegion valid;  // what the pixels hold of what lies under those windows
        QImage pixels;
        std::vector<std::pair<xcb_window_t, QRect>> others;
    };

    // The root picture of `area` with what lies under the excluded windows
    // painted in place of them. With `useKept`, what was kept of the parts
    // under this process's windows is used as long as the windows there are
    // still the same, and what is composed is kept for the next time.
    QImage composeWithout(const QRect& area, const std::vector<X11TopLevel>& scene,
                          const WindowExclusion& exclusion, bool useKept);
    // The root's `area` frozen on the server with what was kept of the screen
    // under this process's windows painted into the picture where they are:
    // the overlay is then shown from the server's picture as without them.
    // False, with `image` and `server` untouched, when the kept pixels do not
    // cover every window left out (or the picture is not shared with this
    // process); the picture is then composed here.
    bool freezeWithKept(const QRect& area, const std::vector<X11TopLevel>& scene,
                        const WindowExclusion& exclusion, QImage& image,
                        std::shared_ptr<const FrozenServerPicture>& server);
    // Paints what was kept of `ownHoles` (root pixels); the part painted.
    QRegion paintKept(QPainter& painter, const QRect& area, const QRegion& ownHoles,
                      const std::vector<X11TopLevel>& scene);
    // Keeps the `composed` part of `canvas` (which shows the root's `area`).
    void keep(const QImage& canvas, const QRect& area, const QRegion& composed,
              const std::vector<X11TopLevel>& scene);
    void store(KeptUnder kept);
    // Paints the root window's background over `rect` (root pixels) where
    // `painter` draws the root's `area`.
    void paintRootBackground(QPainter& painter, const QRect& area, const QRect& rect);
    // The picture a background setter published; false when there is none.
    bool paintPublishedBackground(QPainter& painter, const QPoint& at, const QRect& rect);
    // The root window's own background; false when it cannot be read.
    bool paintRootWindowBackground(QPainter& painter, const QPoint& at, const QRect& rect);
    bool compositingManagerRunning();

    X11ScreenConnection& connection_;
    X11PixelReader& pixels_;
    X11WindowScene& scene_;
    const X11Displays& displays_;
    std::chrono::milliseconds repaintWait_;
    // None without Render: the overlay is then painted from the client.
    std::unique_ptr<X11FrozenScreen> frozenScreen_;
    // One capture at a time redirects windows: a client may hold only one
    // redirection of a window.
    std::mutex redirectMutex_;
    std::mutex keptMutex_;
    std::vector<KeptUnder> kept_;  // newest first, none overlapping
};

}  // namespace klipta
