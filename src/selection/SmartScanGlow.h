#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QRegion>

#include "smartselection/interface/Corners.h"

class QPainter;

namespace klipta {

// The iridescent glow that marks the area smart selection is analysing: a
// soft bloom fading inwards from the area's outline and a thin rim, coloured
// by a slowly turning ring of colours and breathing in brightness.
//
// The glow lies only in a band along the outline, so a frame touches that
// band and nothing inside it. The band's coverage and each of its pixels'
// place on the ring are worked out once per shape; a frame then only looks
// up colours, which keeps an animation frame of a screen-sized area to a few
// milliseconds.
class SmartScanGlow {
public:
    struct Shape {
        // In view coordinates.
        QRectF rect;
        smartselection::Corners corners;
        // The view: nothing is painted outside it (empty: no limit).
        QRectF bounds;

        friend bool operator==(const Shape&, const Shape&) = default;
    };

    // The glow of a scanned area (global points) on a screen at `screenFrame`:
    // the part on that screen, with the candidate's corners when the shown
    // candidate is that area (within 2 points), else corners of 12. Nothing
    // when the part is narrower or lower than 24 points.
    static std::optional<Shape> shapeOn(const QRectF& scanned, const QRectF& screenFrame,
                                        const std::optional<QRectF>& candidateRect,
                                        const std::optional<smartselection::Corners>& corners);

    // What the glow may paint around `rect`.
    static QRectF paintedBounds(const QRectF& rect);
    // Where a frame of `shape` paints on a device of `scale`, in whole view
    // points: the band along the outline.
    static QRegion paintedRegion(const Shape& shape, double scale);

    // The six colours of the ring, the first repeated at the end.
    static QList<QColor> ringColors();

    // Draws `shape` at `seconds` into its animation on a device of `scale`
    // over what was just painted in `repainted` (view points). When that
    // holds the whole glow, what lies under it is kept for the next frames.
    void paint(QPainter& painter, const Shape& shape, double scale, double seconds,
               const QRegion& repainted);
    // The next frame of the animation over what was kept under the glow,
    // written straight into the painter's image. False when nothing is kept
    // for this shape (then paint what lies under the glow and call paint).
    bool paintOverKept(QPainter& painter, const Shape& shape, double scale, double seconds);
    // What lies under the glow changed: the next frame paints it anew.
    void forgetKept() { kept_ = false; }
    // Drops what was prepared for the last shape.
    void release();

private:
    // One rectangle of the band, in device pixels of the view.
    struct Band {
        QRect pixels;
        // Per pixel, row by row: how much of the glow covers it, and where on
        // the ring (at rest) its direction from the centre lies.
        std::vector<std::uint8_t> coverage;
        std::vector<std::uint16_t> ringIndex;
        // The pixels under the glow, as last painted.
        std::vector<std::uint32_t> under;
    };

    void prepare(const Shape& shape, double scale);
    // The ring's colours at `seconds`, with the breathing folded in.
    void colorsAt(double seconds, std::uint32_t* ring) const;

    std::optional<Shape> preparedShape_;
    double preparedScale_ = 0;
    std::vector<Band> bands_;
    bool kept_ = false;
};

}  // namespace klipta
