#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/DisplayScales.h"
#include "platform/ScreenService.h"
#include "platform/X11PixelReader.h"
#include "platform/XcbConnection.h"

class QPainter;

namespace klipta {

class X11FrozenScreen;

// The screen layer on X11, on a connection of its own (thread-safe: libxcb
// serialises requests and every cached value is fixed after construction).
//
// Displays are RandR 1.5 monitors (the id is the first output's id), windows
// are the managed clients plus override-redirect windows in true stacking
// order; a managed client that is minimized, unmapped or on another desktop
// is listed only when off-screen windows are asked for. Points differ from
// the server's pixels by each monitor's scale, which Qt decides: a monitor
// keeps its top-left corner, and its size and everything on it are divided
// by its scale about that corner, as Qt maps its own windows. Pixels come from MIT-SHM GetImage of
// the root window (plain GetImage when shared memory is unavailable); a segment no read used for
// half a minute is let go, so that an idle Klipta holds none of the server's memory. A display
// frozen for the overlay is first copied into a pixmap on the server (X11FrozenScreen), read from
// there and kept there for the overlay to show.
//
// Nothing is redirected with Composite while no capture needs it: a redirected window costs the
// server a pixmap of its size and every other program's drawing gets slower. A window read alone,
// and the windows under the ones a picture leaves out, are redirected for that one capture and
// let go at once; what was covered on screen is read once the window's client has painted it
// again.
class X11ScreenService final : public ScreenService {
public:
    struct Options {
        bool useSharedMemory = true;
        // How long a shared-memory segment no read used stays attached: the
        // server keeps a screen's worth of memory for each, but a fresh one
        // costs the next read that memory's first touch on both sides.
        std::chrono::milliseconds idleSegmentLifetime{30000};
        // The scale of each monitor. Nothing: the scales Qt uses for its
        // screens when a QGuiApplication runs (then open() must be called on
        // its thread), else 1 everywhere.
        std::shared_ptr<const DisplayScales> scales = nullptr;
    };

    // Null when no X server can be reached.
    static std::unique_ptr<X11ScreenService> open(const char* displayName = nullptr);
    static std::unique_ptr<X11ScreenService> open(const char* displayName, Options options);
    ~X11ScreenService() override;

    std::int32_t ownProcessID() const override;
    QList<CapturableDisplay> displays() override;
    QRectF usableFrame(std::uint32_t displayID) override;
    QList<CapturableWindow> onScreenWindows() override;
    QImage captureRegion(const CapturableDisplay& display, const QRectF& rect, double scale,
                         const WindowExclusion& exclusion) override;
    FrozenDisplayPicture freezeDisplay(const CapturableDisplay& display, double scale,
                                       const WindowExclusion& exclusion) override;
    QImage captureWindow(std::uint32_t windowID, double scale, bool includeShadow) override;
    std::optional<QRectF> contentFrame(std::uint32_t windowID) override;
    std::optional<std::uint32_t> activeWindow() override;
    void activateWindow(std::uint32_t windowID) override;
    void raiseWindow(std::uint32_t windowID) override;
    bool stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) override;

    bool usesSharedMemory() const { return pixels_->usesSharedMemory(); }
    // Shared-memory segments attached to the server now.
    int attachedSegments() const { return pixels_->attachedSegments(); }

    struct Atoms;
    struct TopLevel;
    class RedirectLease;

protected:
    ScreenContent readScreenContent(bool onScreenOnly) override;

private:
    // A monitor in server pixels and its scale.
    struct Monitor {
        CapturableDisplay display;  // frame in points
        QRect native;
    };

    X11ScreenService(std::shared_ptr<XcbConnection> connection, Options options);

    std::vector<Monitor> monitors();
    // The monitor that holds the middle of `native` (else the one it
    // overlaps most, else the first).
    static const Monitor& monitorOf(const std::vector<Monitor>& monitors, const QRect& native);
    static QRectF toPoints(const Monitor& monitor, const QRect& native);
    // The top-level windows front to back. Desktop windows (which draw the
    // wallpaper) are left out unless `withDesktop`.
    std::vector<TopLevel> readScene(bool includeOffScreen = false, bool withDesktop = false);
    // captureRegion; with `keptOnServer`, a picture that needs nothing left
    // out is frozen on the server where it can be, and kept there.
    QImage readRegion(const CapturableDisplay& display, const QRectF& rect, double scale,
                      const WindowExclusion& exclusion,
                      std::shared_ptr<const FrozenServerPicture>* keptOnServer);
    // The root picture of `area` with what lies under the excluded windows
    // painted in place of them.
    QImage composeWithout(const QRect& area, const std::vector<TopLevel>& scene,
                          const WindowExclusion& exclusion);
    // Paints the root window's background over `rect` (root pixels) where
    // `painter` draws the root's `area`.
    void paintRootBackground(QPainter& painter, const QRect& area, const QRect& rect);
    bool compositingManagerRunning();
    xcb_timestamp_t serverTime();
    void sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                         std::uint32_t d2);
    void drainEvents();

    std::shared_ptr<XcbConnection> x_;  // shared with the pixel reader
    std::unique_ptr<Atoms> atoms_;
    std::unique_ptr<X11PixelReader> pixels_;
    // None without Render: the overlay is then painted from the client.
    std::unique_ptr<X11FrozenScreen> frozenScreen_;
    bool hasComposite_ = false;
    bool hasDamage_ = false;
    std::uint8_t damageEvent_ = 0;  // the first event of the Damage extension
    bool hasRandr15_ = false;
    bool hasXRes_ = false;
    std::int32_t ownPid_ = 0;
    xcb_window_t timeWindow_ = XCB_NONE;
    std::shared_ptr<const DisplayScales> scales_;
    std::mutex eventMutex_;  // the event queue: server time, repaints and stray errors
    // One capture at a time redirects windows: a client may hold only one
    // redirection of a window.
    std::mutex redirectMutex_;
};

}  // namespace klipta
