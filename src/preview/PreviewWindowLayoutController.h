#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include "core/Scheduler.h"

namespace klipta {

// What the layout controller needs of a preview window: its frame (top-left
// screen coordinates, points), the usable area of its screen and its
// minimum size. The preview editor adapts its window to this; tests fake it.
class PreviewLayoutWindow {
public:
    virtual ~PreviewLayoutWindow() = default;

    virtual QRectF frame() const = 0;
    // Puts the frame on the window and lays it out in the same step.
    virtual void setFrame(const QRectF& frame) = 0;
    // The usable area of the window's screen (or of the primary screen);
    // nothing without screens.
    virtual std::optional<QRectF> visibleFrame() const = 0;
    virtual void setMinimumSize(const QSizeF& size) = 0;
};

// Whether the window's frame includes the toolbar's extra height, and how
// much it grew for it.
struct PreviewWindowGeometry {
    bool toolbarVisible = false;
    double appliedDelta = 0;

    friend bool operator==(const PreviewWindowGeometry&, const PreviewWindowGeometry&) = default;
};

// One leg of a toolbar animation between two window frames.
struct PreviewToolbarTransition {
    QRectF collapsedFrame;
    QRectF expandedFrame;
    double progress = 0;
    double startProgress = 0;
    double targetProgress = 0;
    double startTime = 0;  // seconds on the controller's clock
    double duration = 0;   // seconds

    // The frame at `progress`, every edge interpolated linearly.
    QRectF frame() const;
    // The smoothstep progress at time `t`.
    double easedProgress(double t) const;
};

// Grows the preview window downwards by up to 50 points while the annotation
// toolbar shows and gives that height back when it hides, animating the
// frame and a toolbar progress together (0.2 s, smoothstep) so the preview
// view can slide the toolbar in step. The window keeps its top edge unless
// the bottom of the usable area forces it up. Main thread only.
class PreviewWindowLayoutController final : public QObject {
    Q_OBJECT

public:
    static constexpr double kToolbarHeight = 50;
    static constexpr double kLegDuration = 0.2;
    static constexpr std::chrono::milliseconds kStepInterval{16};

    // `now` gives seconds on a monotonic clock; the animation steps are
    // scheduled on `scheduler`. Both must outlive the controller.
    PreviewWindowLayoutController(Scheduler& scheduler, std::function<double()> now,
                                  QObject* parent = nullptr);
    ~PreviewWindowLayoutController() override;

    bool toolbarVisible() const { return toolbarVisible_; }
    double toolbarProgress() const { return toolbarProgress_; }
    bool isTransitioning() const { return isTransitioning_; }
    PreviewWindowGeometry geometry() const { return geometry_; }
    const std::optional<PreviewToolbarTransition>& transition() const { return transition_; }

    // The window is held weakly: once `lifetime` is destroyed it counts as
    // gone (a running animation then ends as detach() does).
    void attach(PreviewLayoutWindow* window, QObject* lifetime);
    bool hasWindow() const;

    // Shows or hides the toolbar; animated unless asked not to or the
    // desktop asks for reduced motion.
    void setToolbarVisible(bool visible, bool animated);
    // Ends a running transition at once at its target.
    void finishTransition();
    // Forgets the window and any transition.
    void detach();

    // Whether animations follow the desktop's reduced-motion setting; tests
    // switch it.
    void setReduceMotion(std::function<bool()> reduceMotion) {
        reduceMotion_ = std::move(reduceMotion);
    }

Q_SIGNALS:
    void toolbarVisibleChanged();
    void toolbarProgressChanged();
    void isTransitioningChanged();

private:
    PreviewLayoutWindow* window() const;
    QRectF visibleFrameOr(const QRectF& fallback) const;
    void apply(const PreviewToolbarTransition& transition);
    void completeTransition();
    QSizeF minimumWindowSize(bool expanded) const;
    void step();
    void cancelAnimation();
    void setToolbarProgress(double progress);
    void setTransitioning(bool transitioning);

    Scheduler& scheduler_;
    std::function<double()> now_;
    std::function<bool()> reduceMotion_;
    bool toolbarVisible_ = false;
    double toolbarProgress_ = 0;
    bool isTransitioning_ = false;
    PreviewLayoutWindow* window_ = nullptr;
    QPointer<QObject> windowLifetime_;
    bool hasWindow_ = false;
    PreviewWindowGeometry geometry_;
    std::optional<PreviewToolbarTransition> transition_;
    std::optional<Scheduler::Token> animationStep_;
};

}  // namespace klipta
