#pragma once

#include <chrono>
#include <memory>

#include "platform/DisplayScales.h"
#include "platform/ScreenService.h"
#include "platform/X11PixelReader.h"
#include "platform/XcbConnection.h"

namespace klipta {

class X11Displays;
class X11ScreenCapture;
class X11ScreenConnection;
class X11WindowControl;
class X11WindowScene;

// The screen layer on X11, on a connection of its own (thread-safe: libxcb
// serialises requests and every cached value is fixed after construction).
// It puts together the parts that do the work: the monitors (X11Displays),
// the window list (X11WindowScene), pictures (X11ScreenCapture over
// X11PixelReader) and requests to the window manager (X11WindowControl).
//
// Points differ from the server's pixels by each monitor's scale, which Qt
// decides: a monitor keeps its top-left corner, and its size and everything
// on it are divided by its scale about that corner, as Qt maps its own
// windows. Pixels come from MIT-SHM GetImage of the root window (plain
// GetImage when shared memory is unavailable); a segment no read used for
// half a minute is let go, so that an idle Klipta holds none of the server's
// memory.
class X11ScreenService final : public ScreenService {
public:
    struct Options {
        bool useSharedMemory = true;
        // How long a shared-memory segment no read used stays attached: the
        // server keeps a screen's worth of memory for each, but a fresh one
        // costs the next read that memory's first touch on both sides.
        std::chrono::milliseconds idleSegmentLifetime = IdleExpiry::kLifetime;
        // How long a capture of a window waits for its program to paint the
        // parts other windows cover before it gives up.
        std::chrono::milliseconds repaintWait{1000};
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
    void keepWhatLiesUnder(const QRectF& area) override;
    std::optional<QRectF> contentFrame(std::uint32_t windowID) override;
    std::optional<std::uint32_t> activeWindow() override;
    void activateWindow(std::uint32_t windowID) override;
    void raiseWindow(std::uint32_t windowID) override;
    bool stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) override;

    bool usesSharedMemory() const { return pixels_->usesSharedMemory(); }
    // Shared-memory segments attached to the server now.
    int attachedSegments() const { return pixels_->attachedSegments(); }

protected:
    ScreenContent readScreenContent(bool onScreenOnly) override;

private:
    X11ScreenService(std::shared_ptr<XcbConnection> connection, Options options);

    std::unique_ptr<X11ScreenConnection> connection_;
    std::unique_ptr<X11PixelReader> pixels_;
    std::unique_ptr<X11Displays> displays_;
    std::unique_ptr<X11WindowScene> scene_;
    std::unique_ptr<X11ScreenCapture> capture_;
    std::unique_ptr<X11WindowControl> control_;
    std::int32_t ownPid_ = 0;
};

}  // namespace klipta
