#pragma once

#include <optional>

#include <QRectF>

#include "core/CaptureTypes.h"

namespace klipta::smartselection::Snapshot {

// The part of `snapshot` that covers `rect` grown by `context` points on
// every side (cut off at the display's edge), aligned to whole pixels.
// Nothing when `rect` overlaps the display by less than 4 × 4 points or no
// pixel remains. The result keeps the snapshot's display id and `scale`; its
// frame is the exact screen area of the cut pixels, which may be slightly
// larger than asked for. The image shares the snapshot's pixels.
std::optional<FrozenDisplaySnapshot> crop(const FrozenDisplaySnapshot& snapshot, const QRectF& rect,
                                          double context);

}  // namespace klipta::smartselection::Snapshot
