#pragma once

#include "smartselection/detection/VisionProvider.h"

namespace klipta::smartselection {

// The analysis behind "native.vision", on the picture's own pixels, run by
// the vision module (VisionRuntime.h), loaded on first use:
//
// - Rectangles: edges, their outlines simplified to polygons, and of those
//   the convex quadrilaterals whose corners are right angles within 6
//   degrees, whose shorter side is at least 0.15 of the longer one and 0.08
//   of the picture's shorter side, whose sides lie on edges for at least 70 %
//   of their length (the confidence), and that lean by at most 0.02 of the
//   picture. At most 16, the most certain first.
// - Text lines: strong local contrast with long straight rules taken out,
//   closed along the row so that the letters and words of a line join,
//   boxes at least 0.012 of the picture high.
class OpenCvVisionAnalyzer : public VisionAnalyzing {
public:
    QList<VisionObservation> analyze(const FrozenDisplaySnapshot& snapshot,
                                     Cancellation stop) const override;
};

}  // namespace klipta::smartselection
