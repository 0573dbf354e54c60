#pragma once

#include <cstdint>
#include <vector>

#include <QList>
#include <QRectF>

#include "platform/Concurrency.h"
#include "smartselection/core/Providing.h"
#include "smartselection/detection/Raster.h"

namespace klipta::smartselection {

// The layout detector: finds the straight separator lines a window's panels
// are built from (a one-pixel divider, the boundary of a sidebar in another
// shade, a toolbar's border) and cuts the picture along them like a
// guillotine, into columns or rows and each piece again, four levels deep.
// Every piece large enough becomes a `layout` candidate with its edges moved
// onto the panel's inner surface and its corners measured. Stateless.
class LayoutDetector : public Detecting {
public:
    // Candidates in the snapshot's screen points, each piece before the
    // pieces found inside it. Throws CaptureError "无法分析智能选区画面。" when
    // the raster cannot be made, Cancelled once `stop` is
    // requested.
    QList<Candidate> candidates(const FrozenDisplaySnapshot& snapshot,
                                Cancellation stop) const override;

    // One separator in raster pixels across the cut axis: the piece before it
    // ends at `lower` (exclusive), the piece after it begins at `upper`. A
    // single edge has lower == upper; a thin divider has an edge each side.
    struct Cut {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        // +1 when the side of the higher coordinate is brighter across the
        // first edge, −1 otherwise.
        std::int64_t direction = 1;
        // The share of samples that saw the edge, 0.85 to 1.
        double confidence = 0;
        double sharpCoverage = 0;
    };

    // The separators of one direction (vertical lines when `vertical`) in a
    // raster rectangle, in increasing order. `minimumSide` is the smallest
    // piece worth a candidate and `scale` raster pixels per point.
    static std::vector<Cut> separators(const QRectF& rect, bool vertical, const Raster& raster,
                                       int minimumSide, double scale,
                                       const Cancellation& stop = {});
};

}  // namespace klipta::smartselection
