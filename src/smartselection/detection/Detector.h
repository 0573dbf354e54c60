#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QList>
#include <QRectF>

#include "platform/Concurrency.h"
#include "smartselection/core/Providing.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/interface/Corners.h"

namespace klipta::smartselection {

// The contour detector: finds the visible outlines of panels, fields and
// buttons in a picture and offers each as an `outline` candidate. It shrinks
// the picture to a working raster of at most 1024 pixels, marks sharp and
// soft edge pixels, groups them into connected components in two passes
// (strict 8-connectivity over sharp edges, then a wider reach over all edges
// for what the first pass left), keeps components with the size and density
// of a control, fits a rounded rectangle to each, and finally snaps every kept
// rectangle onto the exact edges of a full-resolution crop and measures its
// corners there. Stateless: calls may run at the same time.
class Detector : public Detecting {
public:
    // Candidates in the snapshot's screen points, smallest first. Throws
    // CaptureError "无法分析智能选区画面。" when the working raster cannot be
    // made, Cancelled once `stop` is cancelled.
    QList<Candidate> candidates(const FrozenDisplaySnapshot& snapshot,
                                Cancellation stop) const override;

    // The steps below work in working-raster pixels on a component given as
    // its pixel indices (y * rasterWidth + x) and inclusive bounds.

    // The component's dense core: the first to last rows and columns holding
    // a fifth of its extent (at least 6 pixels). Nothing when it has none.
    static std::optional<QRectF> trimmedDenseBounds(std::span<const int> pixels, int minX, int maxX,
                                                    int minY, int maxY, int rasterWidth);

    // A component made of blocks joined by 3 to 6 lines running across most
    // of it, split into one rectangle per band between consecutive lines:
    // rows' bands top to bottom, then columns' bands left to right.
    static std::vector<QRectF> splitSteppedComponent(std::span<const int> pixels, int minX,
                                                     int maxX, int minY, int maxY, int rasterWidth);

    // Indices of local maxima of at least `minDensity`, at least 12 apart.
    static std::vector<int> peaks(std::span<const int> counts, int minDensity);

    // The corners a candidate keeps after the fine measurement (points): the
    // measured ones, except that a square fit takes only a small, even
    // rounding (all radii 2 to 12, within 2 of each other), and nothing
    // replaces the coarse corners when every measured radius is 0.
    static Corners refinedCorners(const Corners& coarse, const Corners& measured);

    // Each side of `rect` (fine-raster pixels) moved onto the strongest
    // colour boundary within `searchX` / `searchY` pixels, sampled along its
    // straight part between the corner arcs.
    static QRectF snapRectToFineEdges(const QRectF& rect, const Corners& corners, int searchX,
                                      int searchY, const Raster& fine);
};

}  // namespace klipta::smartselection
