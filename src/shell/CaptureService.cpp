#include "shell/CaptureService.h"

#include <type_traits>

#include "capture/CaptureComposition.h"
#include "platform/Concurrency.h"
#include "platform/ScreenService.h"

namespace klipta {

namespace {

// Runs `work` on the pool and hands its error on as thrown: a plain run wraps
// it in QUnhandledException, and the caller, which looks for CaptureError,
// CaptureCancelled or the screen's failures, would show "std::exception".
template <typename Work>
auto runPassingErrors(Work work) -> QFuture<std::invoke_result_t<Work>> {
    using Result = std::invoke_result_t<Work>;
    return pools::io().runWithPromise<Result>([work = std::move(work)](QPromise<Result>& promise) {
        try {
            promise.addResult(work());
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

}  // namespace

EngineCaptureService::EngineCaptureService(std::shared_ptr<CaptureEngine> engine,
                                           std::function<bool()> screenGrantHeld)
    : engine_(std::move(engine)), screenGrantHeld_(std::move(screenGrantHeld)) {
}

QFuture<CaptureService::Content> EngineCaptureService::availableWindowsWithContent() {
    return runPassingErrors([engine = engine_] { return engine->availableWindowsWithContent(); });
}

QFuture<QList<FrozenDisplaySnapshot>> EngineCaptureService::captureFrozenDisplays(
    const ScreenContent& content) {
    return runPassingErrors(
        [engine = engine_, content] { return engine->captureFrozenDisplays(content); });
}

QFuture<CaptureResult> EngineCaptureService::capture(const CaptureRequest& request,
                                                     BackdropCreated onBackdropCreated,
                                                     Cancellation stop) {
    CaptureEngine::BackdropCreated hook;
    if (onBackdropCreated) {
        hook = [onBackdropCreated](BackdropWindow* window) { onBackdropCreated(window); };
    }
    return engine_->captureAsync(request, std::move(hook), std::move(stop));
}

std::optional<CaptureResult> EngineCaptureService::captureAtOnce(const CaptureRequest& request) {
    return CaptureEngine::frozenCut(request);
}

QFuture<CaptureResult> EngineCaptureService::composeScrolling(const CaptureResult& stitched,
                                                              const BackgroundOptions& options) {
    return runPassingErrors([stitched, options] {
        BackgroundOptions background = options;
        background.useRealBackdropFusion = false;
        const CaptureComposition composition(stitched.image, stitched.scale, background, false,
                                             std::nullopt, false);
        return composition.result(CaptureStrategy::scrollingStitch, stitched.fallbackReason);
    });
}

bool EngineCaptureService::isScreenRecordingRefusal(const std::exception_ptr& error) const {
    // X11 has no error that says "not permitted": the session refuses a
    // screen read by ending (no X server any more, a Wayland session) or by
    // failing the read itself (SHM or GetImage). A failure of the screen is
    // a refusal when the grant, read again now, is gone; with the grant
    // still there it was something else (a window that closed, a missing
    // extension) and goes to the banner.
    if (!error || !screenGrantHeld_) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError&) {
        return !screenGrantHeld_();
    } catch (const ScreenError&) {
        return !screenGrantHeld_();
    } catch (...) {
        return false;
    }
}

bool EngineCaptureService::isCancellation(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace klipta
