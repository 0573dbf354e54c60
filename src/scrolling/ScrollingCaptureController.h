#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include "core/Scheduler.h"
#include "platform/HotKeyRegistry.h"
#include "platform/ScreenService.h"
#include "scrolling/ScrollingCaptureHUDModel.h"
#include "scrolling/ScrollingCaptureHUDView.h"
#include "scrolling/ScrollingStitchSession.h"
#include "scrolling/ScrollingTargetHealth.h"
#include "selection/SelectionServices.h"

namespace klipta {

class GlobalInputMonitor;
class SyntheticPointer;

// Which window is in front (the active window) and what tells its
// application apart, and when another window comes forward.
class FrontmostApplicationWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Nothing when no window is active.
    virtual std::optional<std::uint32_t> activeWindow() const = 0;
    // Nothing when the window is gone.
    virtual std::optional<WindowOwner> owner(std::uint32_t window) const = 0;

Q_SIGNALS:
    void activeWindowChanged();
};

// Runs one scrolling (long) capture at a time: frames the marked rectangle
// with a thin border, shows a status capsule beside it, takes Escape, Return
// and keypad Enter, activates the target window, then scrolls the content
// under the rectangle with wheel notches, captures the rectangle after each
// step (leaving this application's windows out) and hands every frame to a
// stitch session on its own worker. It ends when the user confirms, when the
// content stops moving, when the height limit is reached, or when the target
// window stops being what is scrolled, and reports once through ended().
// Main thread only.
class ScrollingCaptureController final : public ScrollingCapture {
    Q_OBJECT

public:
    static constexpr quint32 kHotKeySignature = fourCharCode("KLSC");
    static constexpr int kMaxOutputPixelHeight = 60000;
    static constexpr int kMaxOutputPixels = 120000000;
    // Frames in a row that end the capture.
    static constexpr int kUnchangedLimit = 3;
    static constexpr int kRejectedLimit = 4;
    static constexpr int kCaptureFailureLimit = 3;
    static constexpr std::chrono::milliseconds kActivationSettle{120};

    struct Services {
        std::shared_ptr<ScreenService> screen;
        SyntheticPointer* pointer = nullptr;
        Scheduler* scheduler = nullptr;
        // Escape, Return and keypad Enter while a capture runs; none: only
        // the fallback monitor and this application's own key events.
        HotKeyRegistry* hotKeys = nullptr;
        // Used when the hot keys cannot all be registered; may be none.
        std::unique_ptr<GlobalInputMonitor> keyMonitor;
        // None: no application is ever seen in front.
        FrontmostApplicationWatch* frontmost = nullptr;
        // Whether a target window may be raised by its frame (the
        // accessibility grant); none: it may.
        std::function<bool()> mayRaiseWindows;
        // This process's id, as window owners are compared with it.
        qint64 ownPID = 0;
    };

    explicit ScrollingCaptureController(Services services, QObject* parent = nullptr);
    ~ScrollingCaptureController() override;

    // ScrollingCapture
    void begin(const QRectF& rect, const std::optional<CapturableWindow>& targetWindow,
               const ScreenContent& content, ScrollingCaptureSpeed speed) override;
    void cancel(bool notify) override;

    // Ends the scrolling and reports what was stitched.
    void finish(std::optional<QString> stopReason);

    // What tests and the capsule read.
    ScrollingCaptureHUDModel& hudModel() const { return *hudModel_; }
    bool isActive() const;
    bool isFinishing() const { return isFinishing_; }
    const std::optional<ScrollingTargetBinding>& targetBinding() const { return targetBinding_; }
    const std::optional<QRectF>& captureRect() const { return captureRect_; }
    ScrollingCaptureHUDView* hudView() const { return hudPanel_; }
    ScrollingSelectionBorderView* borderView() const { return borderPanel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Run;

    // Keys.
    enum class ControlKey { escape, returnKey, keypadEnter };
    void handleControlKey(ControlKey key);
    void installMonitors();
    bool installControlHotKeys();
    void removeMonitors();
    void installActivationObserver(const std::shared_ptr<Run>& run);

    void showOverlays(const QRectF& rect, const QRectF& visibleArea);
    void dismissOverlays();
    void restorePointer();
    void stopRun();

    // The frame loop.
    bool isStopped(const std::shared_ptr<Run>& run) const;
    void activateTarget(const std::shared_ptr<Run>& run);
    void captureFirstFrame(const std::shared_ptr<Run>& run);
    void cycle(const std::shared_ptr<Run>& run);
    void scrollSlice(const std::shared_ptr<Run>& run, int slice, int notches);
    void afterSettle(const std::shared_ptr<Run>& run);
    void captureCycleFrame(const std::shared_ptr<Run>& run);
    void handleAppend(const std::shared_ptr<Run>& run,
                      const ScrollingStitchSession::AppendResult& result);
    // The stop message of the target's health; nothing when healthy or unbound.
    std::optional<QString> checkTargetHealth(Run& run) const;
    // Whose window is in front, as the bound target sees it.
    FrontApplication frontApplication(const Run& run) const;
    std::optional<WindowOwner> frontWindow() const;
    bool scrollPermitted(const Run& run) const;
    void after(const std::shared_ptr<Run>& run, std::chrono::milliseconds delay,
               std::function<void()> step);
    // Counts the frame and its time against the run.
    QFuture<std::optional<QImage>> captureFrame(Run& run) const;
    // Takes a frame (nothing when that failed), or appends one, timing it;
    // `then` runs unless the run stopped meanwhile.
    void takeFrame(const std::shared_ptr<Run>& run,
                   std::function<void(std::optional<QImage>)> then);
    void stitchFrame(const std::shared_ptr<Run>& run, const QImage& image,
                     std::optional<int> expectedShift,
                     std::function<void(const ScrollingStitchSession::AppendResult&)> then);
    // The border's and the capsule's windows.
    std::vector<std::uint32_t> panelWindowIDs() const;
    void updateHUDMetrics(const ScrollingStitchMetrics& metrics);

    Services services_;
    ScrollingCaptureHUDModel* hudModel_;
    QPointer<ScrollingSelectionBorderView> borderPanel_;
    QPointer<ScrollingCaptureHUDView> hudPanel_;
    QList<quint64> hotKeys_;
    QList<QMetaObject::Connection> keyConnections_;
    QMetaObject::Connection activationConnection_;
    bool localMonitorInstalled_ = false;

    std::shared_ptr<Run> run_;
    // Advanced by every cancel, so a render that is still running reports
    // to nobody.
    quint64 finishGeneration_ = 0;
    bool isRendering_ = false;
    std::shared_ptr<ScrollingStitchSession> stitchSession_;
    std::optional<ScrollingTargetBinding> targetBinding_;
    std::optional<QRectF> captureRect_;
    std::optional<QPointF> initialPointer_;
    bool isFinishing_ = false;
    // A run that ended on frames it could not align reports so with its
    // image.
    bool endedOnRejectedFrames_ = false;
    // A capture was begun and has not reported yet.
    bool awaitsOutcome_ = false;
};

}  // namespace klipta
