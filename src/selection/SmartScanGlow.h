#pragma once

#include <optional>

#include <QImage>
#include <QRectF>

#include "core/SmartSelectionCorners.h"

class QPainter;

namespace klipta {

// The iridescent glow that marks the area smart selection is analysing: a
// soft bloom fading inwards from the area's outline and a thin rim, coloured
// by a slowly turning ring of colours and breathing in brightness. The
// outline's pixels are made once per shape; each frame only colours them.
class SmartScanGlow {
public:
    struct Shape {
        // In view coordinates.
        QRectF rect;
        SmartSelectionCorners corners;

        friend bool operator==(const Shape&, const Shape&) = default;
    };

    // The glow of a scanned area (global points) on a screen at `screenFrame`:
    // the part on that screen, with the candidate's corners when the shown
    // candidate is that area (within 2 points), else corners of 12. Nothing
    // when the part is narrower or lower than 24 points.
    static std::optional<Shape> shapeOn(const QRectF& scanned, const QRectF& screenFrame,
                                        const std::optional<QRectF>& candidateRect,
                                        const std::optional<SmartSelectionCorners>& corners);

    // What the glow may paint around `rect`.
    static QRectF paintedBounds(const QRectF& rect);

    // The six colours of the ring, the first repeated at the end.
    static QList<QColor> ringColors();

    // Draws `shape` at `seconds` into its animation on a device of `scale`.
    void paint(QPainter& painter, const Shape& shape, double scale, double seconds);

private:
    std::optional<Shape> maskShape_;
    double maskScale_ = 0;
    QImage mask_;
};

}  // namespace klipta
