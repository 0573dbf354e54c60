#pragma once

#include <QPainter>
#include <QRectF>

#include "core/CaptureTypes.h"

namespace klipta::BackgroundRenderer {

// Paints the background `options` describe into `rect` of `painter`: nothing
// for no background, a solid colour, a gradient from the top-left to the
// bottom-right corner, or the picture filling the rectangle (centred, cut on
// the side that overflows). A missing picture paints nothing. The painter's
// state is restored afterwards.
void draw(QPainter& painter, const QRectF& rect, const BackgroundOptions& options);

}  // namespace klipta::BackgroundRenderer
