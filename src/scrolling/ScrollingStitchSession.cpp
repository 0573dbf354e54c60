/*
 * Wraps each stitcher operation in a queued task and hands back a future for its outcome. Every
 * task captures its own reference to the shared stitcher, which carries the frames from one append
 * to the next until a render or reset empties it. Callers therefore see the stitcher's state only
 * through the values the tasks return.
 */
#include "scrolling/ScrollingStitchSession.h"

#include <QPromise>

namespace klipta {

ScrollingStitchSession::ScrollingStitchSession(double scaleFactor, int maxOutputPixelHeight,
                                               int maxOutputPixels)
    : stitcher_(
          std::make_shared<ScrollingStitcher>(scaleFactor, maxOutputPixelHeight, maxOutputPixels)) {
}

QFuture<ScrollingStitchSession::AppendResult> ScrollingStitchSession::appendFrame(
    QImage image, std::optional<int> expectedShift) {
    return tasks_.run([stitcher = stitcher_, image = std::move(image), expectedShift] {
        const ScrollingStitchAppendOutcome outcome = stitcher->appendFrame(image, expectedShift);
        // Read in the same task as the append, so the metrics belong to this frame and not to a
        // later one.
        return AppendResult{outcome, stitcher->metrics()};
    });
}

QFuture<std::optional<CaptureResult>> ScrollingStitchSession::renderFinalAndReset(
    std::optional<CaptureFallbackReason> fallbackReason) {
    // The error is handed on as thrown: a plain run would wrap it in
    // QUnhandledException and its message would be lost.
    return tasks_.runWithPromise<std::optional<CaptureResult>>(
        [stitcher = stitcher_, fallbackReason](QPromise<std::optional<CaptureResult>>& promise) {
            if (stitcher->frameCount() <= 0) {
                stitcher->reset();
                promise.addResult(std::nullopt);
                return;
            }
            try {
                CaptureResult result;
                result.image = stitcher->renderFinalImage();
                result.scale = stitcher->scaleFactor();
                result.strategy = CaptureStrategy::scrollingStitch;
                result.fallbackReason = fallbackReason;
                // The result keeps its pixels through QImage's shared data, even when the render
                // returned a segment's own image.
                stitcher->reset();
                promise.addResult(std::optional<CaptureResult>(std::move(result)));
            } catch (...) {
                stitcher->reset();
                // Must stay inside the handler: current_exception is null once it has ended.
                promise.setException(std::current_exception());
            }
        });
}

QFuture<void> ScrollingStitchSession::reset() {
    return tasks_.run([stitcher = stitcher_] { stitcher->reset(); });
}

}  // namespace klipta
