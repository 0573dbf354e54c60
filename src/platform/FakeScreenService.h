#pragma once

#include <functional>
#include <mutex>
#include <set>

#include <QImage>

#include "platform/ScreenService.h"

namespace klipta {

// An in-memory screen for unit tests: displays and windows are images placed
// in global points, windows stacked front to back. Windows can be moved,
// raised and removed, any part can be told to fail, and every request is
// counted so tests can see what the code under test asked for.
class FakeScreenService final : public ScreenService {
public:
    FakeScreenService();

    // Scene building. A display image is the whole display at its scale; a
    // window image is drawn stretched over the window's frame.
    void addDisplay(const CapturableDisplay& display, const QImage& image,
                    std::optional<QRectF> usableFrame = std::nullopt);
    void addDisplay(const CapturableDisplay& display, const QColor& fill,
                    std::optional<QRectF> usableFrame = std::nullopt);
    // New windows go in front of the others unless `atBack`.
    void addWindow(const CapturableWindow& window, const QImage& image, bool atBack = false);
    void addWindow(const CapturableWindow& window, const QColor& fill, bool atBack = false);
    void moveWindow(std::uint32_t windowID, const QRectF& frame);
    // New pixels for a window (its content scrolled, say).
    void setWindowImage(std::uint32_t windowID, const QImage& image);
    void removeWindow(std::uint32_t windowID);
    // A hidden window (minimized, on another desktop) stays in the scene but
    // is listed only when off-screen windows are asked for.
    void setWindowHidden(std::uint32_t windowID, bool hidden);
    void setOwnProcessID(std::int32_t pid);
    // The window's content inside decorations; by default its whole frame.
    void setContentFrame(std::uint32_t windowID, std::optional<QRectF> content);
    void setActiveWindow(std::optional<std::uint32_t> windowID);

    // Failures on demand.
    void setContentFails(bool fails);
    void setDisplayCaptureFails(std::uint32_t displayID, bool fails);
    // The next `count` region captures fail, whatever the display.
    void failNextRegionCaptures(int count);
    void setWindowCaptureFails(std::uint32_t windowID, bool fails);
    // Called (outside the lock) before the n-th window-list read (1-based),
    // so a test can move a window between two reads of the code under test.
    void setBeforeWindowListRead(std::function<void(int)> hook);
    // Called (outside the lock) inside every window capture, before the
    // pixels are taken; a test can sleep here to make the capture slow.
    void setDuringWindowCapture(std::function<void(std::uint32_t)> hook);

    // What was asked.
    int contentRequests() const;
    int windowListReads() const;
    int regionCaptures() const;
    int windowCaptures() const;
    std::vector<std::uint32_t> activations() const;
    std::vector<std::uint32_t> raises() const;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stackings() const;
    WindowExclusion lastExclusion() const;

    std::int32_t ownProcessID() const override;
    QList<CapturableDisplay> displays() override;
    QRectF usableFrame(std::uint32_t displayID) override;
    QList<CapturableWindow> onScreenWindows() override;
    QImage captureRegion(const CapturableDisplay& display, const QRectF& rect, double scale,
                         const WindowExclusion& exclusion) override;
    QImage captureWindow(std::uint32_t windowID, double scale, bool includeShadow) override;
    std::optional<QRectF> contentFrame(std::uint32_t windowID) override;
    std::optional<std::uint32_t> activeWindow() override;
    void activateWindow(std::uint32_t windowID) override;
    void raiseWindow(std::uint32_t windowID) override;
    bool stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) override;

protected:
    ScreenContent readScreenContent(bool onScreenOnly) override;

private:
    struct Display {
        CapturableDisplay info;
        QImage image;
        std::optional<QRectF> usable;
    };
    struct Window {
        CapturableWindow info;
        QImage image;
        std::optional<QRectF> content;
    };
    std::vector<Window>::iterator findLocked(std::uint32_t windowID);
    QList<CapturableWindow> windowsLocked(bool onScreenOnly = true) const;

    mutable std::mutex mutex_;
    std::vector<Display> displays_;
    std::vector<Window> windows_;  // front to back
    std::int32_t ownPid_ = 4242;
    std::optional<std::uint32_t> active_;
    bool contentFails_ = false;
    std::set<std::uint32_t> failingDisplays_;
    int failingRegionCaptures_ = 0;
    std::set<std::uint32_t> failingWindows_;
    std::function<void(int)> beforeListRead_;
    std::function<void(std::uint32_t)> duringWindowCapture_;
    int contentRequests_ = 0;
    int windowListReads_ = 0;
    int regionCaptures_ = 0;
    int windowCaptures_ = 0;
    std::vector<std::uint32_t> activations_;
    std::vector<std::uint32_t> raises_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stackings_;
    WindowExclusion lastExclusion_;
};

}  // namespace klipta
