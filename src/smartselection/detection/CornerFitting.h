#pragma once

#include <QRectF>

#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "smartselection/interface/Corners.h"

namespace klipta::smartselection::detection {

// The corner radii, in points, of an element found without them (an
// accessibility element, a recognised rectangle), measured on the frozen
// picture of its display: whole for an element up to 256 × 256 points, in
// four corner patches of at most 112 points cleaned by the shape audit for a
// larger one. Only the element's part on the display counts; a part narrower
// or lower than 8 points, or a picture that cannot be read, gives square
// corners. Throws Cancelled once `stop` is cancelled.
Corners fittedCorners(const QRectF& rect, const FrozenDisplaySnapshot& snapshot,
                      Cancellation stop = {});

}  // namespace klipta::smartselection::detection
