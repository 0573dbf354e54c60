#pragma once

#include "smartselection/core/Providing.h"

namespace klipta::smartselection {

// The baseline provider "native.windows": every window of a request that
// lies within the scope and on one display becomes a candidate with its true
// corner radii, read from its window-alone image when the request has one
// that fits, measured on the frozen screen otherwise, then cleaned by the
// shape audit as a window.
class WindowProvider final : public Providing {
public:
    QList<Candidate> candidates(const Request& request, Cancellation stop) override;

    // The four corner radii of `frame` measured on `snapshot` (which holds
    // it), in points: each corner on at most 144 × 144 points of the frozen
    // picture; a corner that cannot be measured is square, and is then
    // filled in from the others when two or three are rounded.
    static Corners measuredCorners(const QRectF& frame, const FrozenDisplaySnapshot& snapshot,
                                   Cancellation stop);
};

}  // namespace klipta::smartselection
