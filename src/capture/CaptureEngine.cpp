/*
 * Turns a capture request into a finished picture, taken from frozen display snapshots, a live
 * screen grab, one window alone, or the desktop with a painted backdrop under the target. capture
 * times the work and dispatch picks the road; the backdrop is tried before the plainer roads, and
 * when it does not suit, its reason travels with their result. Such obstacles are
 * CaptureFallbackReason values, while failures are thrown as CaptureError and a stop as
 * CaptureCancelled. Rectangles are in global points until they are mapped onto a picture's pixels.
 */
#include "capture/CaptureEngine.h"

#include <chrono>
#include <cmath>
#include <unordered_map>

#include <QPromise>

#include "capture/BackgroundCompositor.h"
#include "capture/CaptureSelection.h"
#include "capture/WindowActivator.h"
#include "capture/WindowOcclusionChecker.h"
#include "core/CaptureGeometry.h"
#include "core/Geometry.h"
#include "core/Logging.h"
#include "core/PixelMemory.h"
#include "core/StoredEnum.h"
#include "platform/Concurrency.h"
#include "smartselection/interface/Deadline.h"
#include "smartselection/interface/Renderer.h"
#include "smartselection/interface/Window.h"
#include "smartselection/interface/WindowOutline.h"

namespace klipta {

namespace {

// Slack in points for matching a rectangle to a display. crop and smartWindowForeground must use
// the same value, or they could settle on different displays for one selection.
constexpr double kDisplayTolerance = 1.5;

const QString kNoBackgroundPicture =
    QStringLiteral("尚未选择背景图片，请先在设置中指定一张背景图片。");
const QString kWindowGone = QStringLiteral("目标窗口已关闭或最小化，请重新选取。");
const QString kWindowNotOnDesktop = QStringLiteral("目标窗口不在当前桌面，请重新选取。");

// Runs a call into the screen layer, turning its failures into the capture
// road's error with the same text.
template <typename Fn>
auto screenCall(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const ScreenError& error) {
        // ScreenError alone is translated; other exceptions, CaptureCancelled among them, pass
        // through unchanged.
        throw CaptureError(error.message());
    }
}

// Stopping is polled: this is called between the slow steps, before their results are used or
// anything new is shown.
void throwIfStopped(const Cancellation& stop) {
    if (stop.isCancelled()) {
        throw CaptureCancelled();
    }
}

// Whole points around a rectangle: min edges down, max edges up, at least 1.
QRectF alignedOutward(const QRectF& r) {
    // A span from x = 10.4 to 20.2 becomes 10 to 21, so w is 11; a span of no width at x = 5 gets
    // the minimum of 1.
    const double x0 = std::floor(geom::minX(r));
    const double y0 = std::floor(geom::minY(r));
    const double w = std::max(std::ceil(geom::maxX(r)) - x0, 1.0);
    const double h = std::max(std::ceil(geom::maxY(r)) - y0, 1.0);
    return QRectF(x0, y0, w, h);
}

// Rounds outward like alignedOutward but sets no minimum size, so an empty rectangle on whole
// coordinates stays empty.
QRectF integral(const QRectF& r) {
    const double x0 = std::floor(geom::minX(r));
    const double y0 = std::floor(geom::minY(r));
    return QRectF(x0, y0, std::ceil(geom::maxX(r)) - x0, std::ceil(geom::maxY(r)) - y0);
}

// Zero when the two do not meet, so bestDisplay can compare displays without a special case.
double intersectionArea(const QRectF& a, const QRectF& b) {
    const auto common = geom::intersection(a, b);
    return common ? geom::width(*common) * geom::height(*common) : 0.0;
}

bool intersects(const QRectF& a, const QRectF& b) {
    return geom::intersection(a, b).has_value();
}

// Whether a window above the normal layer lies over a whole display (a
// screen-wide overlay), which occlusion tests pass over.
bool coversAWholeDisplay(const QRectF& bounds, const QList<QRectF>& displayFrames) {
    // A display without area is skipped, since with the slack of 2 points below its size would be
    // no hurdle at all. On a 1920 by 1080 display an overlay of 1918 by 1078 still counts as
    // covering it.
    for (const QRectF& display : displayFrames) {
        if (geom::width(display) <= 0 || geom::height(display) <= 0) {
            continue;
        }
        const auto common = geom::intersection(bounds, display);
        if (common && !geom::isEmpty(*common) && geom::width(*common) >= geom::width(display) - 2 &&
            geom::height(*common) >= geom::height(display) - 2) {
            return true;
        }
    }
    return false;
}

// The occluder rule shared by the fusion precheck and the real-desktop
// attempt: windows of others, visible, at a normal or higher layer that is
// not a panel, not a screen-wide overlay, larger than a point and meeting
// the region.
bool occludes(const WindowListEntry& entry, const QRectF& region,
              const QList<QRectF>& displayFrames, std::int32_t ownPid) {
    using namespace WindowOcclusionChecker;
    // The application's own windows never count as occluders; captureDisplay leaves them out of
    // the picture by other means. Almost fully transparent windows hide nothing worth a fallback.
    if (entry.ownerPID == ownPid || entry.alpha <= 0.01) {
        return false;
    }
    if (entry.layer < normalWindowLayer || entry.layer == dockWindowLayer ||
        entry.layer == mainMenuWindowLayer || entry.layer == statusWindowLayer) {
        return false;
    }
    // Only layers above the normal one get this exemption. An ordinary window that fills the
    // display still counts as an occluder when it lies in front of the target.
    if (entry.layer > normalWindowLayer && coversAWholeDisplay(entry.bounds, displayFrames)) {
        return false;
    }
    return geom::width(entry.bounds) > 1 && geom::height(entry.bounds) > 1 &&
           intersects(entry.bounds, region);
}

// Keeps the order of the list, because callers use the index displayIndexAndClampedRect returns
// for these frames to pick from the original list.
QList<QRectF> framesOf(const QList<FrozenDisplaySnapshot>& snapshots) {
    QList<QRectF> frames;
    for (const auto& s : snapshots) {
        frames.push_back(s.frame);
    }
    return frames;
}

QList<QRectF> framesOf(const QList<CapturableDisplay>& displays) {
    QList<QRectF> frames;
    for (const auto& d : displays) {
        frames.push_back(d.frame);
    }
    return frames;
}

// Returns a copy of the first match. An empty result means the window is not on screen now, which
// captureStandaloneWindow and planRealBackdrop report as kWindowGone.
std::optional<WindowListEntry> entryWithID(const QList<WindowListEntry>& entries,
                                           std::uint32_t id) {
    for (const auto& e : entries) {
        if (e.windowID == id) {
            return e;
        }
    }
    return std::nullopt;
}

// Compares size only, so a window that merely moved passes; a difference of exactly one point
// passes too.
bool sizeDiffersByMoreThanAPoint(const QRectF& a, const QRectF& b) {
    return std::abs(geom::width(a) - geom::width(b)) > 1 ||
           std::abs(geom::height(a) - geom::height(b)) > 1;
}

// Either picture will do, since BackgroundRenderer takes compositionImage first and image
// otherwise. With neither it would paint nothing, so callers raise an error beforehand.
bool hasBackgroundPicture(const BackgroundOptions& options) {
    return options.image.has_value() || options.compositionImage.has_value();
}

// The first window in front of `targetID` in a front-to-back list that
// covers `region`: nothing when the target comes first. `when` tells the
// log which look this was. Throws when the target is not listed at all.
std::optional<CaptureFallbackReason> firstOccluder(const QList<WindowListEntry>& entries,
                                                   std::uint32_t targetID, const QRectF& region,
                                                   const QList<QRectF>& displayFrames,
                                                   std::int32_t ownPid, const char* when) {
    // The order of the list matters: everything before the target is in front of it, so the search
    // ends at the target and windows behind it are not looked at.
    for (const WindowListEntry& entry : entries) {
        if (entry.windowID == targetID) {
            return std::nullopt;
        }
        if (occludes(entry, region, displayFrames, ownPid)) {
            qCInfo(lcCapture, "realBackdrop fallback: occluded %s backdrop by %s", when,
                   entry.ownerName ? qUtf8Printable(*entry.ownerName) : "unknown");
            return CaptureFallbackReason::occluded(entry.ownerName);
        }
    }
    throw CaptureError(kWindowNotOnDesktop);
}

// `corners` with the ones shared with the window squared off.
smartselection::Corners withoutSharedCorners(
    smartselection::Corners corners, const smartselection::WindowOutline::SharedCorners& shared) {
    // A zero radius leaves the corner untouched by the rounding step. smartWindowForeground then
    // cuts it with the window's own outline, so it is not rounded twice by two slightly different
    // curves.
    if (shared.topLeft) {
        corners.topLeft = 0;
    }
    if (shared.topRight) {
        corners.topRight = 0;
    }
    if (shared.bottomLeft) {
        corners.bottomLeft = 0;
    }
    if (shared.bottomRight) {
        corners.bottomRight = 0;
    }
    return corners;
}

}  // namespace

// Without a factory the engine makes real Qt windows. That default reads screen_, as the parameter
// has been moved from by then, so screen_ must be declared before backdrops_.
CaptureEngine::CaptureEngine(std::shared_ptr<ScreenService> screen,
                             std::shared_ptr<BackdropFactory> backdrops, Options options)
    : screen_(std::move(screen)),
      backdrops_(backdrops ? std::move(backdrops) : makeWidgetBackdropFactory(screen_)),
      options_(std::move(options)) {
}

// ----- Entry ---------------------------------------------------------------

CaptureResult CaptureEngine::capture(const CaptureRequest& request,
                                     const BackdropCreated& onBackdropCreated,
                                     Cancellation stop) const {
    const auto start = BootClock::now();
    // Logs from its destructor, so a capture that ends in an exception is timed and logged as
    // well. It owns the names as byte arrays because the log line needs them after dispatch has
    // finished.
    struct FinishLog {
        BootClock::time_point start;
        QByteArray mode;
        QByteArray style;
        ~FinishLog() {
            const double seconds = std::chrono::duration<double>(BootClock::now() - start).count();
            const long ms = static_cast<long>(std::round(seconds * 1000));
            qCInfo(lcCapture, "capture finished mode=%s style=%s elapsed=%ldms", mode.constData(),
                   style.constData(), ms);
        }
    } log{start, captureModeName(request.selection.mode).toUtf8(),
          rawValue(request.background.style).toUtf8()};

    return dispatch(request, onBackdropCreated, stop);
}

// Runs capture on the io pool. The backdrop callback still runs on the GUI thread and the worker
// waits for it there, so the GUI thread must not block on the returned future while a backdrop may
// be used.
QFuture<CaptureResult> CaptureEngine::captureAsync(CaptureRequest request,
                                                   BackdropCreated onBackdropCreated,
                                                   Cancellation stop) const {
    // The task owns copies of everything, the engine included. The error is
    // handed on as thrown: a plain run would wrap it in QUnhandledException,
    // and a caller catching CaptureError or CaptureCancelled would miss it.
    return pools::io().runWithPromise<CaptureResult>(
        [engine = *this, request = std::move(request),
         onBackdropCreated = std::move(onBackdropCreated), stop](QPromise<CaptureResult>& promise) {
            try {
                promise.addResult(engine.capture(request, onBackdropCreated, stop));
            } catch (...) {
                promise.setException(std::current_exception());
            }
        });
}

// The order of the tests decides the road: smart corners first, then captures without a
// background, then the real backdrop, and last the composed window, frozen region or live region.
// Each later road is reached only when the earlier ones did not apply or gave a fallback reason.
CaptureResult CaptureEngine::dispatch(const CaptureRequest& request,
                                      const BackdropCreated& onBackdropCreated,
                                      Cancellation stop) const {
    const CaptureSelection& selection = request.selection;
    const BackgroundOptions& options = request.background;
    const QList<FrozenDisplaySnapshot>& frozenDisplays = request.frozenDisplays;
    if (selection.smartCorners) {
        return captureSmartSelection(request, stop);
    }

    // Window mode without a window is handled as a region given by the selection rectangle.
    const bool windowMode = selection.mode == CaptureMode::window && selection.window.has_value();

    // Grabs the region from the live screen. A reason passed in is kept; without one, an empty
    // list of frozen displays is itself named as the reason. If snapshots exist but the cut
    // failed, the reason stays empty.
    auto liveRegion = [&](std::optional<CaptureFallbackReason> reason) {
        auto live = captureDisplay(selection.rect, request.preloadedContent, std::nullopt,
                                   request.excludingWindowIDs, stop);
        if (!reason && frozenDisplays.isEmpty()) {
            reason = CaptureFallbackReason::frozenSnapshotUnavailable();
        }
        live.result.fallbackReason = reason;
        return live.result;
    };

    if (options.style == BackgroundStyle::none) {
        if (windowMode) {
            // The person's shadow setting counts on this road alone; with a background the
            // composition draws the shadow itself.
            return captureStandaloneWindow(selection.window->windowID, request.preloadedContent,
                                           request.includeWindowShadow);
        }
        // frozenCut passes on whether the frozen pixels may be shared. The composed roads further
        // down call crop without that choice.
        if (auto cropped = frozenCut(request)) {
            return *cropped;
        }
        return liveRegion(std::nullopt);
    }

    // Checked before a window is raised or a backdrop shown, so a missing picture ends the capture
    // with a message and not with an empty margin.
    if (options.style == BackgroundStyle::image && !hasBackgroundPicture(options)) {
        throw CaptureError(kNoBackgroundPicture);
    }

    std::optional<CaptureFallbackReason> reason;
    // Both modes can take this road as long as a window is known. An empty reason means that
    // nothing speaks against trying; fusionPrecheck returns it at once in window mode.
    if (options.useRealBackdropFusion && selection.window) {
        reason = fusionPrecheck(selection, frozenDisplays, *selection.window,
                                request.initialOnScreenEntries, screen_->ownProcessID());
        if (!reason) {
            auto attempt = tryRealBackdropCapture(request, onBackdropCreated, stop);
            // Success ends here. Otherwise the reason is kept and attached to whichever road below
            // delivers the picture.
            if (attempt.captured) {
                return std::move(*attempt.captured);
            }
            reason = attempt.fallback;
        }
    }

    if (windowMode) {
        // Asked for without the system shadow: the composition derives its own shadow from the
        // picture's alpha, and a shadow already in there would be treated as part of the window's
        // shape.
        const CaptureResult window =
            captureStandaloneWindow(selection.window->windowID, request.preloadedContent, false);
        return CaptureComposition(window.image, window.scale, options, true, std::nullopt, false)
            .result(CaptureStrategy::liveStandaloneWindow, reason);
    }
    // No match, for instance because there are no snapshots or the region fits none of them, leads
    // on to the live screen.
    if (auto cropped = crop(selection.rect, frozenDisplays)) {
        return CaptureComposition(cropped->image, cropped->scale, options, false, std::nullopt,
                                  false)
            .result(CaptureStrategy::frozenRegionCrop, reason);
    }
    // liveRegion may have filled in a missing reason, so the composed result takes its reason from
    // live and not from the local variable.
    const CaptureResult live = liveRegion(reason);
    return CaptureComposition(live.image, live.scale, options, false, std::nullopt, false)
        .result(CaptureStrategy::liveDisplayRegion, live.fallbackReason);
}

CaptureResult CaptureEngine::captureSmartSelection(const CaptureRequest& request,
                                                   Cancellation stop) const {
    // A smart component always comes from the frozen picture: it shows
    // exactly what the person picked.
    const CaptureSelection& selection = request.selection;
    // There is no live road here: without a frozen cut the capture fails, since a later picture
    // could show something other than what was picked.
    const BackgroundOptions& options = request.background;
    const auto cropped = crop(selection.rect, request.frozenDisplays);
    if (!cropped) {
        throw CaptureError(QStringLiteral("智能选区的冻结画面不可用，请重新截图。"));
    }
    // Empty when the component shares no corner with its window or no fitting outline is at hand;
    // the component is then cut by its own corner radii below.
    const auto foreground = smartWindowForeground(selection, *cropped, request.preloadedContent,
                                                  request.frozenDisplays, stop);
    // Getting the outline may have taken a live window capture, so a stop is noticed here before
    // the rendering starts.
    throwIfStopped(stop);
    const smartselection::Corners& corners = *selection.smartCorners;
    const QImage outline = foreground ? *foreground
                                      : smartselection::Renderer::applyingOutline(
                                            cropped->image, corners, cropped->scale);
    // Without a background there is no recipe to render again, so the result is filled in directly
    // and carries no composition.
    if (options.style == BackgroundStyle::none) {
        CaptureResult result;
        result.image = outline;
        result.scale = cropped->scale;
        result.strategy = CaptureStrategy::frozenRegionCrop;
        return result;
    }
    if (options.style == BackgroundStyle::image && !hasBackgroundPicture(options)) {
        throw CaptureError(kNoBackgroundPicture);
    }
    // The composition knows a single radius. Corners of 8, 8, 8 and 8 without a window outline
    // become cornerRadius 8 and the rectangle road with its rounding and fill; 8, 8, 0 and 0 give
    // radius 0 and the outlined road, where the picture's alpha shapes the shadow.
    const bool allEqual = corners.topLeft == corners.topRight &&
                          corners.topLeft == corners.bottomLeft &&
                          corners.topLeft == corners.bottomRight;
    // A copy, because the component's own radius replaces the one in the person's settings for
    // this capture only.
    BackgroundOptions background = options;
    background.cornerRadius = allEqual ? corners.topLeft : 0;
    const CaptureComposition composition(outline, cropped->scale, background, false, std::nullopt,
                                         foreground.has_value() || !allEqual);
    return composition.result(CaptureStrategy::frozenRegionCrop, std::nullopt);
}

// Judges from the request's data alone, before anything on screen is touched. An empty result
// means go ahead, which is also the answer for window mode and for requests without frozen
// displays; planRealBackdrop makes its own checks afterwards.
std::optional<CaptureFallbackReason> CaptureEngine::fusionPrecheck(
    const CaptureSelection& selection, const QList<FrozenDisplaySnapshot>& frozenDisplays,
    const CapturableWindow& window, const QList<WindowListEntry>& initialOnScreenEntries,
    std::int32_t ownProcessID) {
    if (selection.mode != CaptureMode::region || frozenDisplays.isEmpty()) {
        return std::nullopt;
    }
    // Negative insets grow the frame by 2 points on each side: a window from x = 100 to 500
    // accepts a selection that starts at 98.
    if (!geom::contains(geom::insetBy(window.frame, -2, -2), selection.rect)) {
        return CaptureFallbackReason::selectionOutsideTargetWindow();
    }
    const QList<QRectF> displayFrames = framesOf(frozenDisplays);
    // Uses the window list that came with the request, so the stacking judged here is the one
    // listed then. The live stacking is tested later by firstOccluder.
    for (const WindowListEntry& entry : initialOnScreenEntries) {
        if (entry.windowID == window.windowID) {
            return std::nullopt;
        }
        if (occludes(entry, selection.rect, displayFrames, ownProcessID)) {
            return CaptureFallbackReason::occluded(entry.ownerName);
        }
    }
    // The target is not in the list at all. Unlike firstOccluder, which throws in that case, this
    // gives a reason and lets another road take over.
    return CaptureFallbackReason::selectionOutsideTargetWindow();
}

// ----- Content, candidates and frozen displays -----------------------------

CaptureEngine::AvailableWindows CaptureEngine::availableWindowsWithContent() const {
    // Joins two sources: the shareable content supplies the window records, the on-screen list the
    // order and the proof that a window is showing. The raw content and entries are returned too,
    // so callers can pass them on without asking again.
    AvailableWindows out;
    out.content = screenCall([&] { return screen_->shareableContent(); });
    std::unordered_map<std::uint32_t, CapturableWindow> kept;
    for (const CapturableWindow& w : out.content.windows) {
        // Normal-layer windows of other applications, larger than 40 points both ways: 41 by 41 is
        // kept, 40 by 300 is not.
        if (w.layer == 0 && geom::width(w.frame) > 40 && geom::height(w.frame) > 40 &&
            !w.isOwnProcess) {
            kept.emplace(w.windowID, w);  // the first of a repeated id wins
        }
    }
    out.onScreenEntries = WindowOcclusionChecker::currentOnScreenEntries(*screen_);
    // Walking the on-screen entries gives the result their stacking order. A window found in only
    // one of the two sources drops out.
    for (const WindowListEntry& entry : out.onScreenEntries) {
        if (auto it = kept.find(entry.windowID); it != kept.end()) {
            out.windows.push_back(it->second);
        }
    }
    return out;
}

QList<FrozenDisplaySnapshot> CaptureEngine::captureFrozenDisplays(
    const ScreenContent& content) const {
    // The application's own windows must not end up in the frozen pictures, so they are collected
    // first and excluded by id as well as by process.
    QList<CapturableWindow> ownWindows;
    for (const CapturableWindow& w : content.windows) {
        if (w.isOwnProcess) {
            ownWindows.push_back(w);
        }
    }
    WindowExclusion exclusion;
    if (!ownWindows.isEmpty()) {
        exclusion.ownProcess = true;  // also catches own windows that appear meanwhile
    }
    for (const CapturableWindow& w : ownWindows) {
        exclusion.windowIDs.push_back(w.windowID);
    }

    // Every display at once; the results keep the content's display order.
    std::vector<QFuture<std::optional<FrozenDisplaySnapshot>>> pending;
    for (const CapturableDisplay& display : content.displays) {
        // The scale is looked up here and handed to the task, which then needs nothing of the
        // engine but its own reference to the screen service.
        const double scale = displayPixelScale(display.displayID);
        pending.push_back(pools::io().run([screen = screen_, display, scale, exclusion]() {
            std::optional<FrozenDisplaySnapshot> snapshot;
            try {
                FrozenDisplayPicture frozen = screen->freezeDisplay(display, scale, exclusion);
                snapshot = FrozenDisplaySnapshot{display.displayID, display.frame, scale,
                                                 std::move(frozen.image), std::move(frozen.server)};
            } catch (const std::exception& error) {
                // A display that cannot be frozen is logged and left out, so one failure does not
                // cost the others their snapshots.
                qCCritical(lcCapture, "captureFrozenDisplays failed display=%u error=%s",
                           display.displayID, error.what());
            }
            return snapshot;
        }));
    }
    QList<FrozenDisplaySnapshot> snapshots;
    // result() blocks until that display is done. Because failures are skipped, a snapshot's
    // position may differ from its display's position in the content; match them by displayID or
    // frame.
    for (auto& future : pending) {
        if (auto snapshot = future.result()) {
            snapshots.push_back(std::move(*snapshot));
        }
    }
    return snapshots;
}

// Pixels per point, never below 1. An unknown display and a NaN or infinite scale give 1, so
// callers can multiply and divide by it without further tests.
double CaptureEngine::displayPixelScale(std::uint32_t displayID) const {
    for (const CapturableDisplay& d : screen_->displays()) {
        if (d.displayID == displayID) {
            return std::isfinite(d.scale) ? std::max(1.0, d.scale) : 1.0;
        }
    }
    return 1.0;
}

// ----- Primitives ------------------------------------------------------------

std::optional<CaptureResult> CaptureEngine::frozenCut(const CaptureRequest& request) {
    // Answers only when the bare frozen region is already the final picture; smart corners, a
    // background or a chosen window need further work. Empty also when the cut itself fails.
    const CaptureSelection& selection = request.selection;
    if (selection.smartCorners || request.background.style != BackgroundStyle::none ||
        (selection.mode == CaptureMode::window && selection.window.has_value())) {
        return std::nullopt;
    }
    return crop(selection.rect, request.frozenDisplays, request.shareFrozenPixels);
}

// Cuts a rectangle given in global points out of the snapshot of its display. With a 1920 by 1080
// frame at the origin and a 3840 by 2160 picture, the span from (10.4, 20.2) to (110.6, 70.1) is
// widened to (10, 20) and (111, 71), then cut at pixel (20, 40) with 202 by 102 pixels.
std::optional<CaptureResult> CaptureEngine::crop(const QRectF& rect,
                                                 const QList<FrozenDisplaySnapshot>& snapshots,
                                                 bool share) {
    if (snapshots.isEmpty()) {
        return std::nullopt;
    }
    const auto match =
        CaptureGeometry::displayIndexAndClampedRect(rect, framesOf(snapshots), kDisplayTolerance);
    if (!match) {
        return std::nullopt;
    }
    const FrozenDisplaySnapshot& snapshot = snapshots[match->index];
    // Rounding outward can step over the display's edge, so the result is cut back to the frame.
    const auto aligned = geom::intersection(alignedOutward(match->clampedRect), snapshot.frame);
    const QRectF captureRect = aligned ? *aligned : match->clampedRect;
    // Global coordinates become relative to this display, whose frame need not start at the
    // origin.
    const QRectF local = captureRect.translated(-snapshot.frame.topLeft());

    const int W = snapshot.image.width();
    const int H = snapshot.image.height();
    // Keeps the divisions below away from zero and gives the clamps a valid range.
    if (W <= 0 || H <= 0 || snapshot.frame.width() <= 0 || snapshot.frame.height() <= 0) {
        return std::nullopt;
    }
    // The ratio comes from the picture itself, so a picture smaller than
    // frame × scale is still cut in proportion.
    const double sx = W / snapshot.frame.width();
    const double sy = H / snapshot.frame.height();
    // Stopping at W - 1 leaves room for at least one pixel, so the width and height below are at
    // least 1 and stay inside the picture.
    const int x = std::clamp(static_cast<int>(std::round(geom::minX(local) * sx)), 0, W - 1);
    const int y = std::clamp(static_cast<int>(std::round(geom::minY(local) * sy)), 0, H - 1);
    const int w =
        std::max(1, std::min(W - x, static_cast<int>(std::round(geom::width(local) * sx))));
    const int h =
        std::max(1, std::min(H - y, static_cast<int>(std::round(geom::height(local) * sy))));
    // A shared cut needs no copy, where a copy into fresh memory can cost
    // more than the cut's encoding; the frozen picture then lives with it.
    // A copy goes into memory of large pages, whose few page faults cost a
    // fraction of the thousands of a plain allocation's.
    QImage image = share ? pixelmemory::sharedPart(snapshot.image, QRect(x, y, w, h))
                         : pixelmemory::copiedPart(snapshot.image, QRect(x, y, w, h));
    // The cut could not be made; callers see the same empty result as for a missing snapshot and
    // choose what to do next.
    if (image.isNull()) {
        return std::nullopt;
    }
    CaptureResult result;
    result.image = std::move(image);
    result.scale = std::max(snapshot.scale, 1.0);
    result.strategy = CaptureStrategy::frozenRegionCrop;
    return result;
}

CaptureEngine::RegionCapture CaptureEngine::captureDisplay(
    const QRectF& rect, const std::optional<ScreenContent>& preloadedContent,
    std::optional<std::uint32_t> keepOwnWindowNumber,
    const std::set<std::uint32_t>& excludingWindowIDs, Cancellation stop) const {
    // Tells whether a window list can be used to leave the application out. Exclusion is built
    // from the own windows listed, so a list without one would exclude nothing even if an own
    // window has appeared since.
    auto listsOwnApplication = [](const ScreenContent& content) {
        return std::any_of(content.windows.begin(), content.windows.end(),
                           [](const CapturableWindow& w) { return w.isOwnProcess; });
    };
    ScreenContent content;
    // The list handed in is reused only when no cover has to be excluded and it either shows own
    // windows or serves a backdrop capture, whose caller has already looked for other own windows.
    // In the remaining cases a fresh list is fetched.
    if (excludingWindowIDs.empty() && preloadedContent &&
        (keepOwnWindowNumber || listsOwnApplication(*preloadedContent))) {
        content = *preloadedContent;
    } else {
        content = screenCall([&] { return screen_->shareableContent(); });
    }
    // Listing the content may have taken a while; no picture is requested once a stop has arrived.
    throwIfStopped(stop);

    const auto match = CaptureGeometry::displayIndexAndClampedRect(rect, framesOf(content.displays),
                                                                   kDisplayTolerance);
    if (!match) {
        throw CaptureError(QStringLiteral("截图区域需完整位于同一显示器内，请重新选取。"));
    }
    // The index refers to content.displays, the same list the frames above were made from.
    const CapturableDisplay& display = content.displays[match->index];

    QList<CapturableWindow> ownWindows;
    for (const CapturableWindow& w : content.windows) {
        if (w.isOwnProcess) {
            ownWindows.push_back(w);
        }
    }
    // Whether the application is on screen is read from the list: it counts as present when at
    // least one window in it is its own.
    const bool ownApplication = !ownWindows.isEmpty();
    WindowExclusion exclusion;
    if (!excludingWindowIDs.empty()) {
        // A cover was named but the list shows no own window, so it cannot be relied on to leave
        // the cover out. Failing is better than a picture of the cover.
        if (!ownApplication) {
            throw CaptureError(QStringLiteral("无法排除冻结覆盖层，请重新截图。"));
        }
        // The cover is left out with the whole application.
        exclusion.ownProcess = true;
        if (keepOwnWindowNumber) {
            // The backdrop has to survive the exclusion of the whole process, so it must be in the
            // list and must not itself be among the windows to leave out.
            const bool known = std::any_of(
                ownWindows.begin(), ownWindows.end(),
                [&](const CapturableWindow& w) { return w.windowID == *keepOwnWindowNumber; });
            if (!known || excludingWindowIDs.count(*keepOwnWindowNumber) != 0) {
                throw CaptureError(QStringLiteral("无法保留玻璃融合背景，请重新截图。"));
            }
            exclusion.keptWindow = keepOwnWindowNumber;
        }
    } else if (!keepOwnWindowNumber && ownApplication) {
        // An ordinary live region has nothing of its own to keep, so the whole process is left
        // out.
        exclusion.ownProcess = true;
    } else {
        // With a backdrop to keep and no covers, the other own windows are excluded one by one. A
        // window opened after the listing is not among them, which is why captureOverBackdrop asks
        // for a fresh list when it sees another own window over the area.
        for (const CapturableWindow& w : ownWindows) {
            if (w.windowID != keepOwnWindowNumber) {
                exclusion.windowIDs.push_back(w.windowID);
            }
        }
    }

    const double scale = displayPixelScale(display.displayID);
    // The same outward rounding and cut to the display as in crop, so a live and a frozen picture
    // of one selection cover the same points.
    const auto aligned = geom::intersection(alignedOutward(match->clampedRect), display.frame);
    const QRectF captureRect = aligned ? *aligned : match->clampedRect;
    RegionCapture out;
    out.result.image =
        screenCall([&] { return screen_->captureRegion(display, captureRect, scale, exclusion); });
    out.result.scale = scale;
    out.result.strategy = CaptureStrategy::liveDisplayRegion;
    // The picture covers this rectangle, which may be larger than the one asked for.
    // captureOverBackdrop needs it to convert points into the picture's pixels.
    out.alignedRect = captureRect;
    return out;
}

CaptureResult CaptureEngine::captureStandaloneWindow(
    std::uint32_t windowID, const std::optional<ScreenContent>& preloadedContent,
    bool includeShadow) const {
    // The live entry proves that the window is still showing and gives its current bounds, which
    // decide the picture's size and scale further down.
    const auto entry =
        entryWithID(WindowOcclusionChecker::currentOnScreenEntries(*screen_), windowID);
    if (!entry) {
        throw CaptureError(kWindowGone);
    }
    std::optional<CapturableWindow> window;
    if (preloadedContent) {
        for (const CapturableWindow& w : preloadedContent->windows) {
            if (w.windowID == windowID) {
                // A record whose size no longer matches is not used. The search ends either way,
                // and the window is then looked up afresh.
                if (!sizeDiffersByMoreThanAPoint(w.frame, entry->bounds)) {
                    window = w;
                }
                break;
            }
        }
    }
    if (!window) {
        // This second lookup applies the filters of availableWindowsWithContent, so a window that
        // is small, not on the normal layer or the application's own is not found here.
        for (const CapturableWindow& w : availableWindowsWithContent().windows) {
            if (w.windowID == windowID) {
                window = w;
                break;
            }
        }
    }
    if (!window) {
        throw CaptureError(kWindowGone);
    }
    // Passes the live bounds and not the record's frame, so the picture is sized to the window as
    // it is now, at the scale of the display showing most of it.
    return captureStandaloneWindowImage(*window, entry->bounds, displayID(entry->bounds),
                                        includeShadow);
}

CaptureResult CaptureEngine::captureStandaloneWindowImage(const CapturableWindow& window,
                                                          std::optional<QRectF> effectiveFrame,
                                                          std::uint32_t displayID,
                                                          bool includeShadow) const {
    const double scale = displayPixelScale(displayID);
    QImage image =
        screenCall([&] { return screen_->captureWindow(window.windowID, scale, includeShadow); });
    // A picture with its shadow is larger than the window by an amount not known here, so it is
    // left as it came.
    if (!includeShadow) {
        // The picture is made to the size the window list gives.
        const QRectF sizing = effectiveFrame.value_or(window.frame);
        // A window of 300.5 by 200 points at scale 2 should give 601 by 400 pixels.
        const QSize wanted(std::max(1, static_cast<int>(std::round(sizing.width() * scale))),
                           std::max(1, static_cast<int>(std::round(sizing.height() * scale))));
        // Both sides are matched on their own, without keeping the aspect ratio, so the picture
        // lines up with the window's bounds. Scaling may change the pixel format, hence the
        // conversion back.
        if (!image.isNull() && image.size() != wanted) {
            image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
    }
    CaptureResult result;
    result.image = std::move(image);
    result.scale = scale;
    result.strategy = CaptureStrategy::liveStandaloneWindow;
    return result;
}

CaptureResult CaptureEngine::captureFullDisplay(
    const CapturableDisplay& display, const QList<CapturableWindow>& excludingWindows) const {
    // Leaves out just the windows the caller names; the application's own windows stay in the
    // picture unless they are listed too.
    WindowExclusion exclusion;
    for (const CapturableWindow& w : excludingWindows) {
        exclusion.windowIDs.push_back(w.windowID);
    }
    const double scale = displayPixelScale(display.displayID);
    CaptureResult result;
    result.image = screenCall(
        [&] { return screen_->captureRegion(display, display.frame, scale, exclusion); });
    result.scale = scale;
    result.strategy = CaptureStrategy::liveDisplayRegion;
    return result;
}

// Zero stands for no display; displayPixelScale then finds no match and answers 1.
std::uint32_t CaptureEngine::displayID(const QRectF& rect) const {
    const auto displays = screen_->displays();
    if (const auto best = bestDisplay(rect, displays)) {
        return best->displayID;
    }
    return 0;
}

// The display that shares the largest area with the rectangle. The first wins a tie, and it is
// also the answer when the rectangle touches none of them, so only an empty list gives an empty
// result.
std::optional<CapturableDisplay> CaptureEngine::bestDisplay(
    const QRectF& rect, const QList<CapturableDisplay>& displays) {
    if (displays.isEmpty()) {
        return std::nullopt;
    }
    qsizetype best = 0;
    double bestArea = intersectionArea(displays[0].frame, rect);
    for (qsizetype i = 1; i < displays.size(); ++i) {
        const double area = intersectionArea(displays[i].frame, rect);
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return displays[best];
}

// What panels leave free of the display. When the screen service has no usable answer, or one that
// does not meet the display, the whole frame counts as free.
QRectF CaptureEngine::usableDisplayFrame(const CapturableDisplay& display) const {
    const QRectF usable = screen_->usableFrame(display.displayID);
    if (usable.isNull() || usable.isEmpty()) {
        return display.frame;
    }
    const auto common = geom::intersection(usable, display.frame);
    return common ? *common : display.frame;
}

smartselection::WindowOutlineImage CaptureEngine::captureStandaloneWindowOutline(
    const CapturableWindow& window, double scale) const {
    const double filterScale = displayPixelScale(displayID(window.frame));
    // The largest of the requested scale, the display's and 1: asking for 1.5 on a display of
    // scale 2 gives 2. A NaN or infinite request counts as 1.
    const double s = std::max({std::isfinite(scale) ? scale : 1.0, filterScale, 1.0});
    QImage image = screenCall([&] { return screen_->captureWindow(window.windowID, s, false); });
    if (image.isNull()) {
        throw CaptureError(QStringLiteral("系统未返回窗口轮廓截图。"));
    }
    // The scale goes along with the picture because smartWindowForeground checks the picture's
    // size against frame times scale before using it.
    return {std::move(image), s};
}

// ----- Real-desktop backdrop -----------------------------------------------

RealBackdropAttempt CaptureEngine::tryRealBackdropCapture(const CaptureRequest& request,
                                                          const BackdropCreated& onBackdropCreated,
                                                          Cancellation stop) const {
    auto planned = planRealBackdrop(request, stop);
    // A reason at this point means that no backdrop has been created yet, although the target may
    // already have been raised.
    if (const auto* reason = std::get_if<CaptureFallbackReason>(&planned)) {
        return RealBackdropAttempt::fallbackTo(*reason);
    }
    return captureOverBackdrop(request, std::get<BackdropPlan>(planned), onBackdropCreated, stop);
}

std::optional<CaptureFallbackReason> CaptureEngine::wholeWindowPlacement(
    const QRectF& frame, const CapturableDisplay& display, const QRectF& usableFrame,
    const char* which) {
    // A whole window must lie on one display, with 2 points of slack on each side.
    if (!geom::contains(geom::insetBy(display.frame, -2, -2), frame)) {
        qCInfo(lcCapture, "realBackdrop fallback: %s extends outside display bounds", which);
        return CaptureFallbackReason::targetWindowOutsideDisplay();
    }
    const auto usable = geom::intersection(frame, usableFrame);
    // Up to 12 points of width and of height may lie under panels. A window 600 points high passes
    // with 590 of them free, while 570 give a fallback.
    if (!usable || geom::isEmpty(*usable) || geom::width(frame) - geom::width(*usable) > 12 ||
        geom::height(frame) - geom::height(*usable) > 12) {
        qCInfo(lcCapture, "realBackdrop fallback: %s clipped by a desktop panel", which);
        return CaptureFallbackReason::targetWindowClippedBySystemChrome();
    }
    return std::nullopt;
}

std::variant<CaptureEngine::BackdropPlan, CaptureFallbackReason> CaptureEngine::planRealBackdrop(
    const CaptureRequest& request, Cancellation stop) const {
    using Reason = CaptureFallbackReason;
    const CaptureSelection& selection = request.selection;
    const CapturableWindow& original = *selection.window;

    // The target as listed now, unchanged in size.
    const auto first =
        entryWithID(WindowOcclusionChecker::currentOnScreenEntries(*screen_), original.windowID);
    if (!first) {
        throw CaptureError(kWindowGone);
    }
    const QRectF listed = first->bounds;
    // A resized window no longer matches the rectangle that was picked, so this is a fallback and
    // not an error. A moved one is fine: placeBackdropCapture follows it.
    if (sizeDiffersByMoreThanAPoint(listed, original.frame)) {
        return Reason::targetWindowResized();
    }

    BackdropPlan plan;
    plan.content = request.preloadedContent
                       ? *request.preloadedContent
                       : screenCall([&] { return screen_->shareableContent(); });
    // Tested before the target is raised, so a window that cannot be captured this way is not
    // brought forward for nothing. The test is repeated on the live bounds afterwards.
    if (selection.mode == CaptureMode::window) {
        if (auto reason = listedWindowPlacement(listed, plan.content)) {
            return *reason;
        }
    }

    // Bring the target forward, then see where it is now.
    const bool mayRaise = options_.mayRaiseWindows ? options_.mayRaiseWindows() : true;
    WindowActivator::activateBestEffort(*screen_, original, listed, 50, mayRaise, stop);
    throwIfStopped(stop);
    // Raising can change both place and stacking, so the list is read again. The same list serves
    // the bounds here and the occlusion test in placeBackdropCapture, which keeps the two
    // consistent.
    const QList<WindowListEntry> live = WindowOcclusionChecker::currentOnScreenEntries(*screen_);
    const auto liveEntry = entryWithID(live, original.windowID);
    if (!liveEntry) {
        throw CaptureError(kWindowGone);
    }
    plan.window = liveEntry->bounds;
    if (sizeDiffersByMoreThanAPoint(plan.window, original.frame)) {
        return Reason::targetWindowResized();
    }
    // plan.content and plan.window must be set by now, because this step reads them to work out
    // the capture rectangle.
    if (auto reason = placeBackdropCapture(selection, live, plan)) {
        return *reason;
    }
    return plan;
}

std::optional<CaptureFallbackReason> CaptureEngine::listedWindowPlacement(
    const QRectF& listed, const ScreenContent& content) const {
    // The display showing most of the window is the one it has to fit on.
    const auto display = bestDisplay(listed, content.displays);
    if (!display) {
        qCInfo(lcCapture, "realBackdrop fallback: no matching display");
        return CaptureFallbackReason::displayUnavailable();
    }
    return wholeWindowPlacement(listed, *display, usableDisplayFrame(*display), "window");
}

std::optional<CaptureFallbackReason> CaptureEngine::placeBackdropCapture(
    const CaptureSelection& selection, const QList<WindowListEntry>& live,
    BackdropPlan& plan) const {
    using Reason = CaptureFallbackReason;
    // Fills plan.capture and plan.onDisplay from the window and content already in the plan. A
    // returned reason means the plan is not to be used.
    const CapturableWindow& original = *selection.window;
    const bool windowMode = selection.mode == CaptureMode::window;

    // A region follows a window that moved.
    const QRectF target = windowMode
                              ? plan.window
                              : selection.rect.translated(plan.window.x() - original.frame.x(),
                                                          plan.window.y() - original.frame.y());

    // The display, and the area the capture may cover: what panels leave
    // free, and all of a whole window on its display.
    const auto display = bestDisplay(target, plan.content.displays);
    if (!display) {
        return Reason::displayUnavailable();
    }
    const QRectF usable = usableDisplayFrame(*display);
    QRectF allowed = usable;
    if (windowMode) {
        if (auto reason = wholeWindowPlacement(plan.window, *display, usable, "live window")) {
            return *reason;
        }
        if (const auto onDisplay = geom::intersection(plan.window, display->frame)) {
            // The placement test lets a window reach a little under a panel. Without this widening
            // that edge would be cut off the capture; the union is the rectangle around both
            // areas.
            allowed = usable.united(*onDisplay);
        }
    }

    // The capture rectangle, and nothing in front of it.
    const auto capture = geom::intersection(target, allowed);
    if (!capture || geom::isEmpty(*capture) || geom::width(*capture) < 4 ||
        geom::height(*capture) < 4) {
        return Reason::targetWindowOutsideDisplay();
    }
    plan.capture = *capture;
    // Occlusion is judged on the part that shows on the display, so a window elsewhere does not
    // count.
    plan.onDisplay = geom::intersection(*capture, display->frame).value_or(*capture);
    return firstOccluder(live, original.windowID, plan.onDisplay, framesOf(plan.content.displays),
                         screen_->ownProcessID(), "before");
}

RealBackdropAttempt CaptureEngine::captureOverBackdrop(const CaptureRequest& request,
                                                       const BackdropPlan& plan,
                                                       const BackdropCreated& onBackdropCreated,
                                                       Cancellation stop) const {
    // The order is fixed: show the backdrop, wait, test the stacking again, grab, withdraw,
    // compose. A plan that planRealBackdrop returned is required, and it implies that the
    // selection has a window.
    const CapturableWindow& original = *request.selection.window;
    const bool windowMode = request.selection.mode == CaptureMode::window;
    const std::int32_t ownPid = screen_->ownProcessID();

    // The backdrop, directly below the target, with room for the largest
    // margin so the composed margin lies on painted background.
    const QRectF B = geom::insetBy(integral(plan.capture), -160, -160);
    std::unique_ptr<Backdrop> backdrop =
        backdrops_->create(B, request.background, original.windowID);
    // Takes the backdrop off screen on every way out, exceptions and fallbacks included. It is
    // declared after the owner, so it runs while the backdrop still exists.
    struct Dismiss {
        Backdrop* backdrop;
        ~Dismiss() { backdrop->dismiss(); }
    } dismissOnExit{backdrop.get()};
    if (onBackdropCreated) {
        // Waits until the callback has returned. The window may be null, and the callback must
        // keep it in a QPointer because it is deleted on dismissal.
        runOnGuiThread([&] { onBackdropCreated(backdrop->window()); });
    }

    // Let the window server put it on screen.
    throwIfStopped(stop);
    // The sleep reports false when a stop cuts it short, so a cancelled capture does not sit out
    // the full 150 milliseconds.
    if (!sleepUnlessCancelled(std::chrono::milliseconds(150), stop)) {
        throw CaptureCancelled();
    }
    throwIfStopped(stop);

    // Still nothing in front?
    const QList<WindowListEntry> after = WindowOcclusionChecker::currentOnScreenEntries(*screen_);
    if (auto occluded = firstOccluder(after, original.windowID, plan.onDisplay,
                                      framesOf(plan.content.displays), ownPid, "after")) {
        return RealBackdropAttempt::fallbackTo(*occluded);
    }

    // Another own window over the area needs fresh content to be left out.
    const bool otherOwnWindowInside =
        std::any_of(after.begin(), after.end(), [&](const WindowListEntry& e) {
            // The backdrop is an own window too and lies over the area by design, so it is told
            // apart by its number.
            return e.ownerPID == ownPid && e.windowID != backdrop->windowId() && e.alpha > 0.01 &&
                   intersects(e.bounds, plan.capture);
        });
    // An empty value makes captureDisplay fetch the list itself, which then holds the other own
    // window's id for exclusion.
    const std::optional<ScreenContent> handedOn =
        otherOwnWindowInside ? std::nullopt : std::optional<ScreenContent>(plan.content);

    // The desktop with the backdrop and the target on it.
    const RegionCapture region = captureDisplay(plan.capture, handedOn, backdrop->windowId(),
                                                request.excludingWindowIDs, stop);
    throwIfStopped(stop);
    // The pixels are in hand, so the backdrop leaves the screen now and does not linger through
    // the composing. The guard above releases it later.
    backdrop->withdraw();
    const QImage& P = region.result.image;
    const QRectF& A = region.alignedRect;

    // A whole window keeps only its own shape.
    QImage foreground = P;
    if (windowMode) {
        // This second picture serves only for its alpha: the window's shape is taken from it, the
        // visible pixels from the desktop picture, where the backdrop shows through translucent
        // parts.
        const CaptureResult alone = captureStandaloneWindow(original.windowID, plan.content, false);
        const QRectF& L = plan.window;
        // Points to pixels by the picture's true size. If A starts at x = 100 and is 400 points
        // wide while P has 800 pixels, kx is 2 and a window at x = 103 starts at pixel 6.
        const double kx = P.width() / A.width();
        const double ky = P.height() / A.height();
        const QRectF windowRect(kx * (L.x() - A.x()), ky * (L.y() - A.y()), kx * L.width(),
                                ky * L.height());
        foreground = BackgroundCompositor::applyingWindowOutline(P, alone.image, windowRect);
    }

    // The margin is painted from the backdrop's geometry.
    const QRectF reference(B.x() - A.x(), B.y() - A.y(), B.width(), B.height());
    const CaptureComposition composition(foreground, region.result.scale, request.background,
                                         windowMode, reference, false);
    CaptureResult result = composition.result(CaptureStrategy::liveRealBackdrop, std::nullopt);
    return RealBackdropAttempt::capturedWith(std::move(result));
}

// ----- Smart-selection foreground ------------------------------------------

std::optional<CaptureResult> CaptureEngine::captureSmartTargetAlone(
    const smartselection::Window& target, const std::optional<ScreenContent>& content,
    Cancellation stop) const {
    // An id alone is not enough: the owner and, within half a point, the frame must match as well,
    // or the outline would not fit the frozen pixels. The test runs before and after the capture,
    // so a window that has moved or closed meanwhile is rejected.
    auto listedAsSeen = [&] {
        const auto entry =
            entryWithID(WindowOcclusionChecker::currentOnScreenEntries(*screen_), target.windowID);
        return entry && entry->ownerPID == target.ownerPID &&
               smartselection::Window::sameFrame(entry->bounds, target.frame, 0.5);
    };
    if (!listedAsSeen()) {
        return std::nullopt;
    }
    CaptureResult captured;
    try {
        // The work gets 450 milliseconds. It holds copies of the engine, the id and the content
        // and refers to nothing on this stack.
        captured = smartselection::Deadline::run(
            std::chrono::milliseconds(450),
            [engine = *this, id = target.windowID, content] {
                return engine.captureStandaloneWindow(id, content, false);
            },
            stop);
    } catch (const smartselection::Deadline::Cancelled&) {
        // Turned into the engine's own exception, the one callers of capture expect after a stop.
        throw CaptureCancelled();
    } catch (const std::exception&) {
        // An error that arrives together with a stop counts as a stop. Otherwise a failed outline
        // is no failure of the capture, as the component's corner radii can still shape it.
        throwIfStopped(stop);
        qCInfo(lcCapture, "smart native outline unavailable; retaining frozen-pixel fallback");
        return std::nullopt;
    }
    throwIfStopped(stop);
    if (!listedAsSeen()) {
        return std::nullopt;
    }
    return captured;
}

std::optional<QImage> CaptureEngine::smartWindowForeground(
    const CaptureSelection& selection, const CaptureResult& cropped,
    const std::optional<ScreenContent>& content, const QList<FrozenDisplaySnapshot>& frozen,
    Cancellation stop) const {
    // The picked window itself comes first; the window that merely clips the component is used
    // when there is none.
    const std::optional<smartselection::Window>& target =
        selection.smartWindow ? selection.smartWindow : selection.smartClippingWindow;
    if (!target) {
        return std::nullopt;
    }
    const QRectF rect = selection.rect;
    const QRectF frame = target->frame;

    // The display the crop was cut from, so the crop rectangle below is the
    // one the frozen pixels cover.
    const auto match =
        CaptureGeometry::displayIndexAndClampedRect(rect, framesOf(frozen), kDisplayTolerance);
    if (!match) {
        return std::nullopt;
    }
    const QRectF displayFrame = frozen[match->index].frame;

    // A clipping window does not qualify even if its frame equals the selection, since only a
    // picked window is treated as a whole.
    const bool wholeWindow =
        selection.smartWindow.has_value() && smartselection::Window::sameFrame(rect, frame, 0.5);
    const auto shared = smartselection::WindowOutline::sharedCorners(rect, frame, 2);
    // A component that touches none of the window's corners within 2 points gains nothing from its
    // outline, so its own radii suffice.
    if (!wholeWindow && !shared.any()) {
        return std::nullopt;
    }
    const bool insideGrownFrame = geom::contains(geom::insetBy(frame, -2, -2), rect);
    // The picture must measure the frame times its scale to within 2 pixels: for a window 800
    // points wide at scale 2, widths from 1598 to 1602 pass. An outline of another size would be
    // stretched and its corners distorted. A scale that is zero, negative or not finite is
    // refused.
    auto fitsWindow = [&](const QImage& image, double scale) {
        return std::isfinite(scale) && scale > 0 &&
               std::abs(image.width() - frame.width() * scale) <= 2 &&
               std::abs(image.height() - frame.height() * scale) <= 2;
    };

    std::optional<QImage> outline;
    // An outline stored with the selection is preferred, as it spares a live window capture. A
    // part of a window must also lie within the grown frame; a whole window already matches it.
    if (const auto& stored = selection.smartWindowOutline) {
        const bool fits = wholeWindow ? fitsWindow(stored->image, stored->scale)
                                      : insideGrownFrame && shared.any() &&
                                            fitsWindow(stored->image, stored->scale);
        if (fits) {
            outline = stored->image;
        }
    }
    if (!outline) {
        // The live capture is the second choice and has to pass the same size test. Giving up here
        // sends captureSmartSelection back to the plain corner radii.
        const auto captured = captureSmartTargetAlone(*target, content, stop);
        if (!captured || (!wholeWindow && !insideGrownFrame) ||
            !fitsWindow(captured->image, captured->scale)) {
            return std::nullopt;
        }
        outline = captured->image;
    }

    // The corners the component shares with its window follow the window's
    // own outline; the whole window keeps every corner square.
    const smartselection::Corners radii =
        wholeWindow ? smartselection::Corners{}
                    : withoutSharedCorners(
                          selection.smartCorners.value_or(smartselection::Corners{}), shared);

    // Repeats the rounding and the cut that crop applied. If the two differed, the outline would
    // sit beside the pixels it belongs to.
    const auto alignedOnDisplay = geom::intersection(alignedOutward(rect), displayFrame);
    const QRectF cropRect =
        alignedOnDisplay && !geom::isEmpty(*alignedOnDisplay) ? *alignedOnDisplay : rect;

    throwIfStopped(stop);
    const bool anyRadius = radii.topLeft != 0 || radii.topRight != 0 || radii.bottomLeft != 0 ||
                           radii.bottomRight != 0;
    // The corners not shared with the window are rounded first; with all radii at zero the frozen
    // cut is used as it is.
    const QImage clipped =
        anyRadius ? smartselection::Renderer::applyingOutline(cropped.image, radii, cropped.scale)
                  : cropped.image;
    // Scale measured from the picture: a crop 101 points wide with 202 pixels gives hx = 2. A
    // window starting 8 points left of the crop then gets x = -16, so only the part of its outline
    // over the component takes effect.
    const double hx = clipped.width() / cropRect.width();
    const double vy = clipped.height() / cropRect.height();
    const QRectF windowRect((frame.x() - cropRect.x()) * hx, (frame.y() - cropRect.y()) * vy,
                            frame.width() * hx, frame.height() * vy);
    // The result keeps the size of the cut, so the caller can go on using the cut's scale; what
    // lies outside the window's shape turns transparent.
    return BackgroundCompositor::applyingWindowOutline(clipped, *outline, windowRect);
}

}  // namespace klipta
