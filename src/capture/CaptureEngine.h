#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include <QFuture>
#include <QList>
#include <QRectF>

#include "capture/BackdropWindow.h"
#include "capture/CaptureComposition.h"
#include "capture/CaptureRequest.h"
#include "capture/CaptureSelection.h"
#include "capture/WindowListEntry.h"
#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "platform/ScreenService.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta {

// A capture stopped because its caller asked it to.
class CaptureCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "capture cancelled"; }
};

// The outcome of the real-desktop attempt: a finished result, or the reason
// to capture without the backdrop.
struct RealBackdropAttempt {
    std::optional<CaptureResult> captured;
    std::optional<CaptureFallbackReason> fallback;

    static RealBackdropAttempt capturedWith(CaptureResult result) {
        return {std::move(result), std::nullopt};
    }
    static RealBackdropAttempt fallbackTo(CaptureFallbackReason reason) {
        return {std::nullopt, std::move(reason)};
    }
};

// Turns a finished selection into an image: cut out of the frozen display
// pictures, captured live from a display, captured as a window alone, or
// captured over the real desktop, then composed onto the configured
// background. Keeps no state between captures beyond the services it is
// given.
//
// The blocking operations run on the calling thread and must not run on the
// GUI thread while a backdrop may be shown (the backdrop window is made
// there): call them from a worker, as captureAsync does.
class CaptureEngine {
public:
    struct Options {
        // Whether raising a window by its frame is allowed (the
        // accessibility grant); asked at each activation.
        std::function<bool()> mayRaiseWindows;
    };

    explicit CaptureEngine(std::shared_ptr<ScreenService> screen,
                           std::shared_ptr<BackdropFactory> backdrops = nullptr,
                           Options options = {});

    ScreenService& screen() const { return *screen_; }

    // ----- The entry -----

    using BackdropCreated = std::function<void(BackdropWindow*)>;

    // Blocking; throws CaptureError or CaptureCancelled. `onBackdropCreated`
    // runs on the GUI thread as soon as a backdrop is on screen; `stop`
    // cancels the capture at its next step.
    CaptureResult capture(const CaptureRequest& request,
                          const BackdropCreated& onBackdropCreated = {},
                          Cancellation stop = {}) const;

    // The same on the thread pool; the future carries the error.
    QFuture<CaptureResult> captureAsync(CaptureRequest request,
                                        BackdropCreated onBackdropCreated = {},
                                        Cancellation stop = {}) const;

    // Whether a region selection can be placed over the real desktop behind
    // its window: nothing to go ahead, or the reason not to.
    static std::optional<CaptureFallbackReason> fusionPrecheck(
        const CaptureSelection& selection, const QList<FrozenDisplaySnapshot>& frozenDisplays,
        const CapturableWindow& window, const QList<WindowListEntry>& initialOnScreenEntries,
        std::int32_t ownProcessID);

    // ----- Content, candidates and frozen displays -----

    struct AvailableWindows {
        ScreenContent content;
        // The windows a person may pick, front to back.
        QList<CapturableWindow> windows;
        QList<WindowListEntry> onScreenEntries;
    };
    // Throws CaptureError when the content cannot be read.
    AvailableWindows availableWindowsWithContent() const;

    // One picture per display that could be read, all read at once, in the
    // content's display order. Never throws; failures are logged.
    QList<FrozenDisplaySnapshot> captureFrozenDisplays(const ScreenContent& content) const;

    // Image pixels per point of a display (at least 1).
    double displayPixelScale(std::uint32_t displayID) const;

    // The capture when it is only a cut out of a frozen display (a region,
    // no background, no smart corners): made at once on any thread, as
    // capture() would make it. Nothing for any other capture, or when no
    // frozen display holds the region.
    static std::optional<CaptureResult> frozenCut(const CaptureRequest& request);

    // ----- Primitives -----

    // The part of the one frozen display that holds `rect`, or nothing; a
    // copy, or with `share` an image over the frozen picture's own pixels
    // that keeps the picture alive.
    static std::optional<CaptureResult> crop(const QRectF& rect,
                                             const QList<FrozenDisplaySnapshot>& snapshots,
                                             bool share = false);

    struct RegionCapture {
        CaptureResult result;
        QRectF alignedRect;
    };
    RegionCapture captureDisplay(const QRectF& rect,
                                 const std::optional<ScreenContent>& preloadedContent,
                                 std::optional<std::uint32_t> keepOwnWindowNumber,
                                 const std::set<std::uint32_t>& excludingWindowIDs,
                                 Cancellation stop = {}) const;

    CaptureResult captureStandaloneWindow(std::uint32_t windowID,
                                          const std::optional<ScreenContent>& preloadedContent,
                                          bool includeShadow) const;
    CaptureResult captureStandaloneWindowImage(const CapturableWindow& window,
                                               std::optional<QRectF> effectiveFrame,
                                               std::uint32_t displayID, bool includeShadow) const;
    CaptureResult captureFullDisplay(const CapturableDisplay& display,
                                     const QList<CapturableWindow>& excludingWindows) const;

    // The display that holds most of `rect` (the first one on ties or when
    // none does); the main display's id when there are none.
    std::uint32_t displayID(const QRectF& rect) const;
    static std::optional<CapturableDisplay> bestDisplay(const QRectF& rect,
                                                        const QList<CapturableDisplay>& displays);
    QRectF usableDisplayFrame(const CapturableDisplay& display) const;

    // The window alone without its shadow; its alpha is its outline.
    smartselection::WindowOutlineImage captureStandaloneWindowOutline(
        const CapturableWindow& window, double scale) const;

private:
    CaptureResult dispatch(const CaptureRequest& request, const BackdropCreated& onBackdropCreated,
                           Cancellation stop) const;
    // A smart component, cut from the frozen picture along its outline.
    CaptureResult captureSmartSelection(const CaptureRequest& request, Cancellation stop) const;
    // The smart selection's target window captured alone now, while the
    // window list still shows it as the selection saw it; nothing when it
    // cannot be had in time.
    std::optional<CaptureResult> captureSmartTargetAlone(
        const smartselection::Window& target, const std::optional<ScreenContent>& content,
        Cancellation stop) const;
    std::optional<QImage> smartWindowForeground(const CaptureSelection& selection,
                                                const CaptureResult& cropped,
                                                const std::optional<ScreenContent>& content,
                                                const QList<FrozenDisplaySnapshot>& frozen,
                                                Cancellation stop) const;

    // The request's window put over the real desktop with a backdrop behind
    // it; the steps are below.
    RealBackdropAttempt tryRealBackdropCapture(const CaptureRequest& request,
                                               const BackdropCreated& onBackdropCreated,
                                               Cancellation stop) const;
    // Where a real-desktop capture goes.
    struct BackdropPlan {
        ScreenContent content;
        QRectF window;     // the target's bounds now
        QRectF capture;    // what is captured: the target, or the region as it moved with it
        QRectF onDisplay;  // `capture` on its display, which nothing may cover
    };
    // Brings the target forward and checks that it is unchanged, on its
    // display and uncovered: the plan, or the reason to fall back.
    std::variant<BackdropPlan, CaptureFallbackReason> planRealBackdrop(
        const CaptureRequest& request, Cancellation stop) const;
    // Whether the target window, as listed before it is brought forward,
    // sits whole on one display clear of panels: nothing, or the reason to
    // fall back.
    std::optional<CaptureFallbackReason> listedWindowPlacement(const QRectF& listed,
                                                               const ScreenContent& content) const;
    // Fills the plan's capture rectangle from the target where it is now
    // (`plan.window`; a region moves with its window) and the display it is
    // on, and checks that none of the `live` windows covers it: nothing, or
    // the reason to fall back.
    std::optional<CaptureFallbackReason> placeBackdropCapture(const CaptureSelection& selection,
                                                              const QList<WindowListEntry>& live,
                                                              BackdropPlan& plan) const;
    // Whether a whole window lies on `display` clear of the panels that
    // `usableFrame` leaves out (`which` names the window in the log):
    // nothing, or the reason to fall back.
    static std::optional<CaptureFallbackReason> wholeWindowPlacement(
        const QRectF& frame, const CapturableDisplay& display, const QRectF& usableFrame,
        const char* which);
    // Shows the backdrop below the target, checks again that nothing covers
    // it, and captures and composes the desktop there.
    RealBackdropAttempt captureOverBackdrop(const CaptureRequest& request, const BackdropPlan& plan,
                                            const BackdropCreated& onBackdropCreated,
                                            Cancellation stop) const;

    std::shared_ptr<ScreenService> screen_;
    std::shared_ptr<BackdropFactory> backdrops_;
    Options options_;
};

}  // namespace klipta
