#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QImage>
#include <QRect>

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
// has painted it again.
class X11ScreenCapture {
public:
    X11ScreenCapture(X11ScreenConnection& connection, X11PixelReader& pixels, X11WindowScene& scene,
                     const X11Displays& displays);
    ~X11ScreenCapture();

    // As ScreenService::captureRegion and captureWindow. With `keptOnServer`,
    // a picture that needs nothing left out is frozen on the server where it
    // can be (X11FrozenScreen), read from there and kept there for the
    // overlay to show.
    QImage region(const CapturableDisplay& display, const QRectF& rect, double scale,
                  const WindowExclusion& exclusion,
                  std::shared_ptr<const FrozenServerPicture>* keptOnServer = nullptr);
    QImage window(std::uint32_t windowID, double scale, bool includeShadow);

private:
    // The root picture of `area` with what lies under the excluded windows
    // painted in place of them.
    QImage composeWithout(const QRect& area, const std::vector<X11TopLevel>& scene,
                          const WindowExclusion& exclusion);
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
    // None without Render: the overlay is then painted from the client.
    std::unique_ptr<X11FrozenScreen> frozenScreen_;
    // One capture at a time redirects windows: a client may hold only one
    // redirection of a window.
    std::mutex redirectMutex_;
};

}  // namespace klipta
