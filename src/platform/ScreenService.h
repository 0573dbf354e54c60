#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QString>

#include "platform/FrozenServerPicture.h"
#include "platform/ScreenContent.h"

namespace klipta {

// A screen operation the display server refused or could not complete. The
// message is for logs and for the person (the capture road shows it as is).
class ScreenError : public std::runtime_error {
public:
    explicit ScreenError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Which windows a display or region capture leaves out. Evaluated against the
// windows on screen at the moment of the capture, so a window of this process
// that appeared after the window list was read is still left out.
struct WindowExclusion {
    // Leave out every window of this process...
    bool ownProcess = false;
    // ...except this one (for example the backdrop painted behind a target).
    std::optional<std::uint32_t> keptWindow;
    // Leave out these windows whoever owns them.
    std::vector<std::uint32_t> windowIDs;

    bool excludes(const CapturableWindow& window) const;
};

// A whole display frozen for the selection overlay.
struct FrozenDisplayPicture {
    QImage image;
    // The same picture kept on the server; none where it cannot keep one.
    std::shared_ptr<const FrozenServerPicture> server;
};

// What the capture engine, the window list and the agent need of the display
// server: displays, the windows on screen, pixels and window stacking. One
// real implementation speaks X11; the fake scene serves unit tests.
//
// Coordinates are global points with the origin at the top-left of the root
// window, y down. Every method may be called from any thread unless noted.
class ScreenService {
public:
    virtual ~ScreenService() = default;

    // This process's identifier, as window owners are compared with it.
    virtual std::int32_t ownProcessID() const = 0;

    // The displays in the server's order; at least one while the server runs.
    virtual QList<CapturableDisplay> displays() = 0;

    // The part of a display that dock panels leave free; the display's frame
    // when nothing reserves space or the display is unknown.
    virtual QRectF usableFrame(std::uint32_t displayID) = 0;

    // Every window on screen, front to back, desktop windows left out. Never
    // fails: an unreachable server gives an empty list.
    virtual QList<CapturableWindow> onScreenWindows() = 0;

    // Displays and windows together, desktop windows left out. By default
    // the windows on screen, front to back; with `onScreenOnly` false the
    // managed windows that are not (minimized, hidden, on another desktop)
    // follow them with `isOnScreen` false. Throws ScreenError when the server
    // cannot be asked.
    ScreenContent shareableContent(bool onScreenOnly = true) {
        return readScreenContent(onScreenOnly);
    }

    // The pixels of `rect` (global points, inside `display`) at `scale`
    // pixels per point, the image being round(size × scale) pixels, with the
    // excluded windows left out of the picture. Throws ScreenError.
    virtual QImage captureRegion(const CapturableDisplay& display, const QRectF& rect, double scale,
                                 const WindowExclusion& exclusion) = 0;

    // The whole of `display` as captureRegion gives it, for the overlay to
    // freeze the screen with; where the server can, the picture is also kept
    // there. Throws ScreenError.
    virtual FrozenDisplayPicture freezeDisplay(const CapturableDisplay& display, double scale,
                                               const WindowExclusion& exclusion) {
        return {captureRegion(display, display.frame, scale, exclusion), nullptr};
    }

    // One window alone, as if nothing covered it, at the given scale. Pixels
    // outside the window's shape are transparent where the window has an
    // alpha channel. `includeShadow` keeps the margins a client draws its own
    // shadow into. Throws ScreenError when the window is gone.
    virtual QImage captureWindow(std::uint32_t windowID, double scale, bool includeShadow) = 0;

    // One of this process's windows is about to open over `area` (global
    // points, on one display). Frozen pictures that leave this process's
    // windows out then show what the screen showed there until now, for as
    // long as the other windows there stay as they are, instead of waiting
    // for their programs to paint it again. Nothing where pictures need no
    // such help.
    virtual void keepWhatLiesUnder(const QRectF& area) { (void)area; }

    // The window's own area in global points: the client window inside the
    // window manager's decorations, which is what the application itself
    // takes for its window. Nothing when the window is not on screen.
    virtual std::optional<QRectF> contentFrame(std::uint32_t windowID) = 0;

    // The window that has the input focus according to the window manager.
    virtual std::optional<std::uint32_t> activeWindow() = 0;

    // Asks the window manager to activate (focus and raise) the window.
    virtual void activateWindow(std::uint32_t windowID) = 0;

    // Asks the window manager to raise the window above its siblings.
    virtual void raiseWindow(std::uint32_t windowID) = 0;

    // Stacks one of this process's windows directly below `targetWindowID`.
    // Returns false when either window is not on screen.
    virtual bool stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) = 0;

protected:
    virtual ScreenContent readScreenContent(bool onScreenOnly) = 0;
};

}  // namespace klipta
