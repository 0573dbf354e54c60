#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QRectF>

#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Providing.h"

namespace klipta::smartselection {

// Something seen in a display's picture, in screen points.
struct VisionObservation {
    enum class Kind { rectangle, textLine };

    QRectF rect;
    // 0 to 1: how sure the analysis is.
    double confidence = 0;
    Kind kind = Kind::rectangle;

    friend bool operator==(const VisionObservation&, const VisionObservation&) = default;
};

// Finds nearly axis-aligned rectangles and lines of text in a picture.
// Shared between threads.
class VisionAnalyzing {
public:
    virtual ~VisionAnalyzing() = default;

    // The rectangles first, then the text lines, in the screen space of
    // `snapshot.frame`. Throws Cancelled once `stop` is
    // requested, CaptureError when the picture cannot be analysed.
    virtual QList<VisionObservation> analyze(const FrozenDisplaySnapshot& snapshot,
                                             Cancellation stop) const = 0;
};

// "native.vision": panels, cards and framed fields that the analysis sees as
// rectangles, with their corners measured while a short budget lasts, and
// paragraphs built from the text lines it reads. Each display's part of the
// scope is analysed on its own, one after another, each analysis under
// `analysisTimeout`; running out of it fails the whole run
// (Deadline::Exceeded) and drops what earlier displays gave.
class VisionProvider : public Providing {
public:
    VisionProvider(std::shared_ptr<const VisionAnalyzing> analyzer,
                   std::chrono::milliseconds analysisTimeout,
                   std::chrono::milliseconds cornerFittingBudget);

    QList<Candidate> candidates(const Request& request, Cancellation stop) override;

private:
    std::shared_ptr<const VisionAnalyzing> analyzer_;
    std::chrono::milliseconds analysisTimeout_;
    // Corners are measured only until this long after a run began; later
    // rectangles are offered square rather than hold up the run.
    std::chrono::milliseconds cornerFittingBudget_;
};

}  // namespace klipta::smartselection
