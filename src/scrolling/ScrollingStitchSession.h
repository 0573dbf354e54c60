#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QImage>

#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "scrolling/ScrollingStitcher.h"

namespace klipta {

// The one worker every stitching step of a scrolling capture runs on:
// appends, the final render and resets run one at a time and in the order
// they were asked for, never on the GUI thread. Tasks own the stitcher, so a
// session that goes away while one runs leaves it to finish on its own.
class ScrollingStitchSession {
public:
    struct AppendResult {
        ScrollingStitchAppendOutcome outcome;
        ScrollingStitchMetrics metrics;
    };

    ScrollingStitchSession(double scaleFactor, int maxOutputPixelHeight, int maxOutputPixels);

    // Appends and reads the metrics afterwards. `expectedShift` as for
    // ScrollingStitcher::appendFrame.
    QFuture<AppendResult> appendFrame(QImage image,
                                      std::optional<int> expectedShift = std::nullopt);
    // Nothing when no frame was accepted; else the stitched image as a
    // scrolling result carrying `fallbackReason`. The stitcher is reset in
    // every case, also when rendering throws (the future then carries the
    // CaptureError).
    QFuture<std::optional<CaptureResult>> renderFinalAndReset(
        std::optional<CaptureFallbackReason> fallbackReason = std::nullopt);
    QFuture<void> reset();

private:
    std::shared_ptr<ScrollingStitcher> stitcher_;
    // The session's tasks run in order. Destroying the session does not wait
    // for them: a render of a tall image takes a while, and the tasks hold
    // the stitcher themselves.
    WorkQueue tasks_{pools::cpu()};
};

}  // namespace klipta
