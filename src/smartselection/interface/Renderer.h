#pragma once

#include <QImage>

#include "smartselection/interface/Corners.h"

namespace klipta::smartselection::Renderer {

// `image` clipped to the rounded rectangle of `corners` (points) at `scale`
// pixels per point; the very image when every radius is 0. Throws
// CaptureError "无法创建智能选区画布。" when the canvas cannot be made.
QImage applyingOutline(const QImage& image, const Corners& corners, double scale);

}  // namespace klipta::smartselection::Renderer
