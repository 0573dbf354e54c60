#include "shell/CaptureService.h"

#include <QtConcurrent>

#include "capture/CaptureComposition.h"

namespace klipta {

EngineCaptureService::EngineCaptureService(std::shared_ptr<CaptureEngine> engine)
    : engine_(std::move(engine)) {
}

QFuture<CaptureService::Content> EngineCaptureService::availableWindowsWithContent() {
    return QtConcurrent::run([engine = engine_] { return engine->availableWindowsWithContent(); });
}

QFuture<QList<FrozenDisplaySnapshot>> EngineCaptureService::captureFrozenDisplays(
    const ShareableContent& content) {
    return QtConcurrent::run(
        [engine = engine_, content] { return engine->captureFrozenDisplays(content); });
}

QFuture<CaptureResult> EngineCaptureService::capture(
    const CaptureSelection& selection, const BackgroundOptions& options, bool includeWindowShadow,
    const Content& content, const QList<FrozenDisplaySnapshot>& frozenDisplays,
    const std::set<std::uint32_t>& excludingWindowIDs, BackdropCreated onBackdropCreated,
    std::stop_token stop) {
    CaptureEngine::BackdropCreated hook;
    if (onBackdropCreated) {
        hook = [onBackdropCreated](BackdropWindow* window) { onBackdropCreated(window); };
    }
    return engine_->captureAsync(selection, options, includeWindowShadow, content.content,
                                 frozenDisplays, content.onScreenEntries, excludingWindowIDs,
                                 std::move(hook), std::move(stop));
}

QFuture<CaptureResult> EngineCaptureService::composeScrolling(const CaptureResult& stitched,
                                                              const BackgroundOptions& options) {
    return QtConcurrent::run([stitched, options] {
        BackgroundOptions background = options;
        background.useRealBackdropFusion = false;
        const CaptureComposition composition(stitched.image, stitched.scale, background, false,
                                             std::nullopt, false);
        return composition.result(CaptureStrategy::scrollingStitch, stitched.fallbackReason);
    });
}

bool EngineCaptureService::isScreenRecordingRefusal(const std::exception_ptr&) const {
    // The X11 screen layer has no distinct refusal: a missing grant is caught
    // by the permission check before the capture starts.
    return false;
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
