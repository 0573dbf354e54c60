#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <QRectF>

#include "platform/Concurrency.h"
#include "smartselection/interface/Corners.h"

// Decides whether a labelled component fills a rounded rectangle of a given
// size and with which corner radii, by how much of a guessed outline the
// component's own pixels cover. Reads only the labels, never colours.
namespace klipta::smartselection::Outline {

struct Fit {
    // In label-raster pixels.
    Corners corners;
    // The mean coverage of the outline, 0 … 1.
    double confidence = 0;
};

// `labels` holds rasterWidth × rasterHeight component ids, row by row from
// the top; `rect` is in the same pixels (normally the component's bounding
// box, its max edges on the last pixel row and column). Tries one radius for
// all corners first and, failing that, one per corner (cleaned by the shape
// audit). Nothing when the component does not fill such a rectangle.
// Throws Cancelled once `stop` is cancelled.
std::optional<Fit> fit(const QRectF& rect, std::span<const std::int32_t> labels,
                       std::int32_t componentID, int rasterWidth, int rasterHeight,
                       Cancellation stop = {});

}  // namespace klipta::smartselection::Outline
