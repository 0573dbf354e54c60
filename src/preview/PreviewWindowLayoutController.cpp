/*
 * Turns a toolbar toggle into a leg between two window frames and drives it to its target.
 * setToolbarVisible() fixes both frames in transition_, then either schedules step(), which
 * reschedules itself, or jumps there through finishTransition(); both paths end in
 * completeTransition(). toolbarVisible_ is the wanted state, while geometry_ records what the
 * frame was last sized for, so the two can differ after a reversal or a toggle without a window.
 * Without a window no frame moves, and the progress jumps straight to its end.
 */
#include "preview/PreviewWindowLayoutController.h"

#include <algorithm>
#include <cmath>

#include "ui/ColorTokens.h"

namespace klipta {

namespace {

// The usable area assumed when there is no screen at all.
const QRectF kFallbackVisibleFrame(0, 0, 1440, 900);

double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

}  // namespace

QRectF PreviewToolbarTransition::frame() const {
    const double x = lerp(collapsedFrame.x(), expandedFrame.x(), progress);
    const double y = lerp(collapsedFrame.y(), expandedFrame.y(), progress);
    const double w = lerp(collapsedFrame.width(), expandedFrame.width(), progress);
    const double h = lerp(collapsedFrame.height(), expandedFrame.height(), progress);
    return QRectF(x, y, w, h);
}

double PreviewToolbarTransition::easedProgress(double t) const {
    double u = 1;
    if (duration > 0) {
        u = (t - startTime) / duration;
        if (!(u > 0)) {  // also not a number
            u = 0;
        }
        u = std::min(u, 1.0);
    }
    // Returns the target itself, not a computed value, since step() detects the end by comparing
    // for equality. A zero duration leaves u at 1 and lands here at once.
    if (u >= 1) {
        return targetProgress;
    }
    // Smoothstep from wherever this leg began: a quarter of the way through, u is 0.25 and the
    // factor is 0.0625 * 2.5 = 0.15625.
    return startProgress + (targetProgress - startProgress) * u * u * (3 - 2 * u);
}

PreviewWindowLayoutController::PreviewWindowLayoutController(Scheduler& scheduler,
                                                             std::function<double()> now,
                                                             QObject* parent)
    : QObject(parent),
      scheduler_(scheduler),
      now_(std::move(now)),
      reduceMotion_([] { return appearance::reduceMotion(); }) {
}

PreviewWindowLayoutController::~PreviewWindowLayoutController() {
    // The scheduled step captures `this`, so it must not outlive the controller.
    cancelAnimation();
}

// With a null `lifetime`, window() reports no window even if `window` is set.
void PreviewWindowLayoutController::attach(PreviewLayoutWindow* window, QObject* lifetime) {
    window_ = window;
    windowLifetime_ = lifetime;
    hasWindow_ = window != nullptr;
}

bool PreviewWindowLayoutController::hasWindow() const {
    return window() != nullptr;
}

PreviewLayoutWindow* PreviewWindowLayoutController::window() const {
    // A window whose owner is gone must never be touched again.
    if (!hasWindow_ || windowLifetime_.isNull()) {
        return nullptr;
    }
    return window_;
}

QRectF PreviewWindowLayoutController::visibleFrameOr(const QRectF& fallback) const {
    if (PreviewLayoutWindow* w = window()) {
        if (auto visible = w->visibleFrame()) {
            return *visible;
        }
    }
    return fallback;
}

void PreviewWindowLayoutController::setToolbarVisible(bool visible, bool animated) {
    if (visible == toolbarVisible_) {
        return;
    }
    const double now = now_();
    PreviewLayoutWindow* w = window();
    const QRectF visibleFrame = visibleFrameOr(kFallbackVisibleFrame);

    if (transition_) {
        // Reversed in mid-animation: the same frames, back from where it is.
        transition_->startProgress = transition_->progress;
        transition_->targetProgress = visible ? 1 : 0;
        transition_->startTime = now;
        // The time shrinks with the distance left: hiding again at progress 0.4 takes 0.4 * 0.2 =
        // 0.08 s.
        transition_->duration =
            std::abs(transition_->targetProgress - transition_->progress) * kLegDuration;
    } else if (w) {
        const QRectF f = w->frame();
        PreviewToolbarTransition next;
        // The frame already fits, as when the toolbar was shown before a window was attached and
        // is now hidden: only the progress runs.
        if (geometry_.toolbarVisible == visible) {
            next.collapsedFrame = f;
            next.expandedFrame = f;
        } else {
            geometry_.toolbarVisible = visible;
            if (visible) {
                // Growth is limited to the height still free: a window 880 high in a usable 900
                // grows by 20, not 50.
                const double delta =
                    std::min(std::max(visibleFrame.height() - f.height(), 0.0), kToolbarHeight);
                const double height = f.height() + delta;
                // Down first; the bottom of the usable area pushes the top up,
                // but never above the usable area's top.
                const double bottom = std::min(visibleFrame.bottom(), f.bottom() + delta);
                // In a usable area from 0 to 900, a window at y 60 with height 820 becomes 870
                // high; its bottom stops at 900 instead of 930, so its top moves up to 30.
                const double top = std::max(visibleFrame.top(), bottom - height);
                geometry_.appliedDelta = delta;
                next.collapsedFrame = f;
                next.expandedFrame = QRectF(f.x(), top, f.width(), height);
            } else {
                // Give back what it grew, but never below 360 points this way.
                const double e =
                    std::min(std::max(f.height() - 360.0, 0.0), geometry_.appliedDelta);
                // Cleared only after `e` has read it. A window 380 high that grew by 50 gives back
                // 20 and ends at 360.
                geometry_.appliedDelta = 0;
                next.expandedFrame = f;
                next.collapsedFrame = QRectF(f.x(), f.y(), f.width(), f.height() - e);
            }
        }
        next.progress = next.startProgress = visible ? 0 : 1;
        next.targetProgress = visible ? 1 : 0;
        next.startTime = now;
        next.duration = kLegDuration;
        transition_ = next;
    }

    toolbarVisible_ = visible;
    Q_EMIT toolbarVisibleChanged();
    // A step still pending from the leg being replaced would otherwise run alongside the new
    // chain.
    cancelAnimation();

    if (!w || !transition_) {
        setToolbarProgress(visible ? 1 : 0);
        return;
    }
    // The collapsed minimum applies during the move, because the expanded one of 410 could keep
    // the window from shrinking to 360; completeTransition() sets the final minimum.
    w->setMinimumSize(
        QSizeF(std::min(visibleFrame.width(), 680.0), std::min(visibleFrame.height(), 360.0)));
    if (animated && !reduceMotion_()) {
        setTransitioning(true);
        animationStep_ = scheduler_.callAfter(std::chrono::milliseconds(0), [this] { step(); });
    } else {
        finishTransition();
    }
}

void PreviewWindowLayoutController::step() {
    // This token has fired, so cancelAnimation() must no longer find it.
    animationStep_.reset();
    PreviewLayoutWindow* w = window();
    if (!w || !transition_) {
        // The window (or its transition) went away under the animation: stop
        // for good instead of stepping forever with the canvas locked.
        detach();
        return;
    }
    transition_->progress = transition_->easedProgress(now_());
    apply(*transition_);
    if (transition_->progress == transition_->targetProgress) {
        completeTransition();
    }
    if (isTransitioning_) {
        animationStep_ = scheduler_.callAfter(kStepInterval, [this] { step(); });
    }
}

void PreviewWindowLayoutController::apply(const PreviewToolbarTransition& transition) {
    if (PreviewLayoutWindow* w = window()) {
        w->setFrame(transition.frame());
    }
    setToolbarProgress(transition.progress);
}

void PreviewWindowLayoutController::completeTransition() {
    // True after an odd number of reversals: geometry_ was set for the first leg, but the window
    // went back to the frame it started from. The growth is then worked out again from the
    // collapsed height, or zeroed when the toolbar ended hidden.
    if (transition_ && geometry_.toolbarVisible != toolbarVisible_) {
        const QRectF visibleFrame = visibleFrameOr(transition_->expandedFrame);
        geometry_.toolbarVisible = toolbarVisible_;
        geometry_.appliedDelta =
            toolbarVisible_
                ? std::min(
                      std::max(visibleFrame.height() - transition_->collapsedFrame.height(), 0.0),
                      kToolbarHeight)
                : 0;
    }
    transition_.reset();
    if (PreviewLayoutWindow* w = window()) {
        w->setMinimumSize(minimumWindowSize(toolbarVisible_));
    }
    setTransitioning(false);
}

QSizeF PreviewWindowLayoutController::minimumWindowSize(bool expanded) const {
    const QRectF visible = visibleFrameOr(kFallbackVisibleFrame);
    return QSizeF(std::min(visible.width(), 680.0),
                  std::min(visible.height(), expanded ? 410.0 : 360.0));
}

void PreviewWindowLayoutController::finishTransition() {
    cancelAnimation();
    if (!transition_ || !window()) {
        return;
    }
    PreviewToolbarTransition end = *transition_;
    end.progress = end.targetProgress;
    transition_ = end;
    apply(end);
    completeTransition();
}

// toolbarVisible_ and geometry_ keep their values; only the window, the transition and its pending
// step go.
void PreviewWindowLayoutController::detach() {
    cancelAnimation();
    transition_.reset();
    window_ = nullptr;
    windowLifetime_.clear();
    hasWindow_ = false;
    setTransitioning(false);
}

void PreviewWindowLayoutController::cancelAnimation() {
    if (animationStep_) {
        scheduler_.cancel(*animationStep_);
        animationStep_.reset();
    }
}

void PreviewWindowLayoutController::setToolbarProgress(double progress) {
    if (progress == toolbarProgress_) {
        return;
    }
    toolbarProgress_ = progress;
    Q_EMIT toolbarProgressChanged();
}

void PreviewWindowLayoutController::setTransitioning(bool transitioning) {
    if (transitioning == isTransitioning_) {
        return;
    }
    isTransitioning_ = transitioning;
    Q_EMIT isTransitioningChanged();
}

}  // namespace klipta
