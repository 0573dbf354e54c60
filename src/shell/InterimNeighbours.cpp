/*
 * Answers a scrolling capture request at once, inside begin itself, with a CaptureError as its
 * outcome; an empty completion is skipped.
 */
#include "shell/InterimNeighbours.h"

namespace klipta {

void InterimScrollingCaptureController::begin(
    const QRectF&, const std::optional<ShareableWindow>&, const ShareableContent&,
    ScrollingCaptureSpeed, std::function<void(ScrollingCaptureOutcome)> completion) {
    if (completion) {
        completion(std::make_exception_ptr(CaptureError(QStringLiteral("滚动长图尚未完成。"))));
    }
}

}  // namespace klipta
