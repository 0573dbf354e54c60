#pragma once

#include <QImage>

#include "smartselection/interface/SmartSelectionCorners.h"

namespace klipta::SmartSelectionRenderer {

// `image` clipped to the rounded rectangle of `corners` (points) at `scale`
// pixels per point; the very image when every radius is 0. Throws
// CaptureError "无法创建智能选区画布。" when the canvas cannot be made.
QImage applyingOutline(const QImage& image, const SmartSelectionCorners& corners, double scale);

}  // namespace klipta::SmartSelectionRenderer
