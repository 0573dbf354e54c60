/*
 * Turns the overlay's state into a description of one screen's view and paints that description.
 * composeFrame moves global geometry into view coordinates and decides which pieces exist; the
 * result is a plain value that paintFrame only reads. changedSince compares two such values and
 * returns the area to repaint, while paintFrame lays down picture, shade and decorations, in that
 * order. Helpers such as edgeOf and badgeOf tell both of them how far a piece reaches, so a
 * drawing routine that starts to reach further needs its helper widened too, or stale pixels stay
 * behind.
 */
#include "selection/SelectionFrame.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "core/Geometry.h"
#include "selection/BandedFill.h"
#include "selection/SelectionDrawing.h"

namespace klipta {

namespace {

// How far outlines and corner marks reach outside the clear shape.
constexpr double kOutlineReach = 5;

QColor black(double alpha) {
    QColor color(Qt::black);
    color.setAlphaF(float(alpha));
    return color;
}

QColor white(double alpha) {
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

// The corners of a shape grown by `by`: rounded corners grow with it, square
// ones stay square.
smartselection::Corners grown(const smartselection::Corners& corners, double by) {
    // A radius of 8 grown by 1.5 becomes 9.5, which keeps the line at an even distance around the
    // corner.
    const auto grow = [by](double radius) { return radius > 0 ? radius + by : 0.0; };
    return {grow(corners.topLeft), grow(corners.topRight), grow(corners.bottomLeft),
            grow(corners.bottomRight)};
}

// Rectangles stay in global points here, which is enough because selectionhud::content reads only
// their sizes.
selectionhud::Inputs hudInputs(const OverlayState& state) {
    using Mode = selectionhud::Inputs::Mode;
    selectionhud::Inputs in;
    // The order settles overlapping flags: smart selection wins over window mode, and window mode
    // over a fixed frame.
    if (state.isSmartSelection) {
        in.mode = Mode::smart;
    } else if (state.mode == CaptureMode::window) {
        in.mode = Mode::window;
    } else if (state.isFixedFrameMode) {
        in.mode = Mode::fixedFrame;
    } else {
        in.mode = Mode::region;
    }
    in.allowModeSwitch = state.allowModeSwitch;
    // A drag that has no rectangle yet does not count, so the HUD keeps its prompt instead of
    // showing an empty size.
    in.draggingSelection = state.isDragging && state.selectedRect.has_value();
    in.selection = state.selectedRect;
    if (state.hoveredWindow) {
        in.overWindow = true;
        in.windowOwnerName = state.hoveredWindow->ownerName;
        in.windowFrame = state.hoveredWindow->frame;
    }
    in.detecting = state.smartDetecting;
    in.analyzing = state.smartAnalyzing;
    in.lastRegionSizeLabel = state.lastRegionSizeLabel;
    in.background = state.background;
    return in;
}

// A one-point line along the shape grown by `by`.
void strokeShape(QPainter& painter, const QRectF& rect, const smartselection::Corners& corners,
                 double by, const QColor& color) {
    if (corners == smartselection::Corners{}) {
        // Square and on device pixels: the line is the band between the
        // rectangle grown by `by` ∓ 0.5, filled as four rectangles, which
        // costs only its own pixels however large the selection.
        const QRectF inner = rect.adjusted(-by + 0.5, -by + 0.5, by - 0.5, by - 0.5);
        // For `by` = 1.5 the band runs from 1 to 2 points outside the rectangle, for 0.5 from 0 to
        // 1. The dark and light lines of paintFrame thus lie side by side, and neither covers a
        // clear pixel.
        const QRectF outer = rect.adjusted(-by - 0.5, -by - 0.5, by + 0.5, by + 0.5);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(QRectF(outer.left(), outer.top(), outer.width(), 1), color);
        painter.fillRect(QRectF(outer.left(), inner.bottom(), outer.width(), 1), color);
        // The sides span only the inner height: the strips above and below already hold the
        // corners, where a translucent colour laid twice would stand out.
        bandedfill::fill(painter, QRectF(outer.left(), inner.top(), 1, inner.height()), color);
        bandedfill::fill(painter, QRectF(inner.right(), inner.top(), 1, inner.height()), color);
        painter.restore();
        return;
    }
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grown(corners, by).path(rect.adjusted(-by, -by, by, by), true));
}

// Strokes one path of four L shapes twice, 4 points dark and then 2 points light, which leaves a
// dark rim of 1 point on both sides. The path runs 1.5 points outside the shape, so the dark
// stroke reaches 3.5 points out. That has to stay within kOutlineReach, as edgeOf repaints no
// further.
void drawViewfinderCorners(QPainter& painter, const QRectF& around) {
    const double arm = selectiondrawing::viewfinderArmLength(around);
    const QRectF r = around.adjusted(-1.5, -1.5, 1.5, 1.5);
    QPainterPath path;
    const auto corner = [&](QPointF at, double dx, double dy) {
        path.moveTo(at.x() + dx * arm, at.y());
        path.lineTo(at);
        path.lineTo(at.x(), at.y() + dy * arm);
    };
    corner(r.topLeft(), 1, 1);
    corner(r.topRight(), -1, 1);
    corner(r.bottomLeft(), 1, -1);
    corner(r.bottomRight(), -1, -1);
    painter.setBrush(Qt::NoBrush);
    for (const auto& [color, width] : {std::pair{black(0.55), 4.0}, std::pair{white(0.98), 2.0}}) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawPath(path);
    }
}

// The two guides through `at` (a device pixel's centre), each a dark line
// with a thin light one on it. Filled as thin rectangles: stroking lines the
// length of the screen costs far more for the same pixels.
void drawCrosshairGuides(QPainter& painter, const QPointF& at, const QSizeF& size, double scale) {
    const double s = scale > 0 ? scale : 1;
    // At scale 2 the dark line is 1.5 points (three device pixels) and the light one 0.5 (one
    // pixel). From scale 1 up neither is wider than 2 points, which fits the 4-point strips of
    // crosshairOf.
    for (const auto& [color, width] :
         {std::pair{black(0.48), s >= 2 ? 3 / s : 2.0}, std::pair{white(0.92), 1 / s}}) {
        bandedfill::fill(painter, QRectF(at.x() - width / 2, 0, width, size.height()), color);
        painter.fillRect(QRectF(0, at.y() - width / 2, size.width(), width), color);
    }
}

void drawBadge(QPainter& painter, const SelectionFrame::Badge& badge) {
    // The border is centred on the rectangle's edge and reaches half a point beyond it; badgeOf
    // adds a point for that.
    painter.setPen(QPen(white(0.22), 1));
    painter.setBrush(black(0.82));
    painter.drawRoundedRect(badge.rect, 6, 6);
    painter.setFont(selectionhud::font(selectionhud::TextStyle::badge));
    painter.setPen(selectionhud::textColor(selectionhud::TextStyle::badge));
    painter.drawText(badge.rect.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter,
                     badge.text);
}

// The edge of the clear shape: its outline, the corner marks and the pixels
// next to it, which device-pixel snapping may move.
QRegion edgeOf(const SelectionFrame& frame) {
    const std::optional<QRectF>& clear = frame.clearRect;
    if (!clear) {
        return {};
    }
    constexpr double kInside = 2;
    const QRect outer =
        clear->adjusted(-kOutlineReach, -kOutlineReach, kOutlineReach, kOutlineReach)
            .toAlignedRect();
    // The largest whole-pixel rectangle well inside the edge.
    const QRectF inside = clear->adjusted(kInside, kInside, -kInside, -kInside);
    // QRect takes its second point as the last pixel inside, hence the - 1. A clear rectangle from
    // (10, 10) to (110, 60) gives an inner one from (12, 12) to (107, 57) inclusive.
    const QRect inner(
        QPoint(int(std::ceil(inside.left())), int(std::ceil(inside.top()))),
        QPoint(int(std::floor(inside.right())) - 1, int(std::floor(inside.bottom())) - 1));
    // A selection 4 points wide or high, or less, has no such inside, and the whole outer
    // rectangle counts as edge.
    QRegion region = inner.isValid() ? QRegion(outer).subtracted(QRegion(inner)) : QRegion(outer);
    // Rounded corners change the shape inside the rectangle too.
    const smartselection::Corners& c = frame.corners;
    // The largest radius serves for all four corners: with 8, each gets a square of 20 by 20
    // points centred on it. Square corners give exactly kInside and add nothing.
    const double radius =
        std::max({c.topLeft, c.topRight, c.bottomLeft, c.bottomRight, 0.0}) + kInside;
    if (radius > kInside) {
        for (const QPointF& corner :
             {clear->topLeft(), clear->topRight(), clear->bottomLeft(), clear->bottomRight()}) {
            region += QRectF(corner.x() - radius, corner.y() - radius, 2 * radius, 2 * radius)
                          .toAlignedRect();
        }
    }
    return region;
}

QRegion crosshairOf(const SelectionFrame& frame, const QSizeF& viewSize) {
    if (!frame.crosshair) {
        return {};
    }
    return QRegion(QRectF(frame.crosshair->x() - 2, 0, 4, viewSize.height()).toAlignedRect()) +
           QRegion(QRectF(0, frame.crosshair->y() - 2, viewSize.width(), 4).toAlignedRect());
}

QRegion badgeOf(const SelectionFrame& frame) {
    return frame.badge ? QRegion(frame.badge->rect.adjusted(-1, -1, 1, 1).toAlignedRect())
                       : QRegion();
}

QRegion hudOf(const SelectionFrame& frame) {
    return frame.hud ? QRegion(frame.hud->paintedBounds().toAlignedRect()) : QRegion();
}

QRegion glowOf(const SelectionFrame& frame) {
    return frame.scanGlow
               ? QRegion(SmartScanGlow::paintedBounds(frame.scanGlow->rect).toAlignedRect())
               : QRegion();
}

}  // namespace

// Adds the old place of a changed piece, to erase it, and the new one, to draw it. `level` is not
// compared: another level changes the shade over the view, so the caller has to check for that and
// repaint in full.
QRegion SelectionFrame::changedSince(const SelectionFrame& before, const QSizeF& viewSize) const {
    QRegion region;
    if (clearRect != before.clearRect || !(corners == before.corners) ||
        viewfinder != before.viewfinder) {
        const auto area = [](const std::optional<QRectF>& rect) {
            return rect ? QRegion(rect->toAlignedRect()) : QRegion();
        };
        // The exclusive or keeps a drag cheap: growing from 100 × 100 to 110 × 100 at the same
        // origin adds the 10-point strip and the two edges, not the area both share.
        region += edgeOf(before) + edgeOf(*this) + area(before.clearRect).xored(area(clearRect));
    }
    if (crosshair != before.crosshair) {
        region += crosshairOf(before, viewSize) + crosshairOf(*this, viewSize);
    }
    if (badge != before.badge) {
        region += badgeOf(before) + badgeOf(*this);
    }
    if (hud != before.hud) {
        region += hudOf(before) + hudOf(*this);
    }
    if (scanGlow != before.scanGlow) {
        region += glowOf(before) + glowOf(*this);
    }
    return region;
}

QRegion SelectionFrame::decorations(const QSizeF& viewSize) const {
    return edgeOf(*this) + crosshairOf(*this, viewSize) + badgeOf(*this) + hudOf(*this) +
           glowOf(*this);
}

QRegion toDevicePixels(const QRegion& region, double scale) {
    if (scale == 1) {
        return region;
    }
    QRegion device;
    for (const QRect& rect : region) {
        // Rounded outwards, so that partly covered pixels are included: at scale 1.5 a span from 1
        // to 2 becomes 1.5 to 3 and yields pixels 1 and 2.
        device +=
            QRectF(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale)
                .toAlignedRect();
    }
    return device;
}

QPainterPath SelectionFrame::clearShape() const {
    return clearRect ? corners.path(*clearRect, true) : QPainterPath();
}

SelectionFrame composeFrame(const OverlayState& state, const QRectF& screenFrame, double scale,
                            bool isActivePanel, const selectionhud::TextMeasure& measure) {
    SelectionFrame frame;
    const QRectF bounds(QPointF(0, 0), screenFrame.size());
    const QPointF origin = screenFrame.topLeft();

    // No selection leaves the level idle, one that misses this screen makes it `elsewhere`, and
    // one that reaches into it `around`. On a screen at (1440, 0) a selection at (1500, 100)
    // becomes (60, 100) here.
    if (state.selectedRect) {
        const QRectF local = state.selectedRect->translated(-origin);
        const std::optional<QRectF> inside = geom::intersection(local, bounds);
        if (!inside || geom::isEmpty(*inside)) {
            frame.level = DimLevel::elsewhere;
        } else {
            frame.level = DimLevel::around;
            frame.clearRect = selectiondrawing::snappedSelection(local, bounds, scale);
            // The corners belong to a candidate of smart selection; while dragging, the shape is
            // square even if the state still holds them.
            if (state.smartCandidateCorners && !state.isDragging) {
                frame.corners = *state.smartCandidateCorners;
            }
            frame.viewfinder = state.isFixedFrameMode;
        }
    }

    const bool candidateShown = state.smartCandidateCorners.has_value();
    if (state.mode == CaptureMode::region && (!state.isSmartSelection || candidateShown) &&
        state.cursorPoint) {
        const QPointF pointer = *state.cursorPoint - origin;
        if (geom::contains(bounds, pointer)) {
            if (!state.isDragging && !state.isFixedFrameMode && !state.isSmartSelection) {
                frame.crosshair = selectiondrawing::crosshairPosition(pointer, scale);
            }
            // This is false only when a selection exists, which makes the dereference below valid.
            // The size shown is that of the entire selection, even where this screen shows just a
            // part of it.
            const bool showCoordinates =
                !state.selectedRect ||
                (!state.isFixedFrameMode && !state.isDragging && !state.isSmartSelection);
            const QString text = showCoordinates
                                     ? selectiondrawing::coordinateText(*state.cursorPoint)
                                     : selectiondrawing::sizeText(state.selectedRect->size());
            frame.badge = SelectionFrame::Badge{
                selectiondrawing::badgeRect(pointer, measure(text, selectionhud::TextStyle::badge),
                                            bounds),
                text};
        }
    }

    if (state.smartScanRect) {
        frame.scanGlow = SmartScanGlow::shapeOn(*state.smartScanRect, screenFrame,
                                                candidateShown ? state.selectedRect : std::nullopt,
                                                state.smartCandidateCorners);
    }

    // On other panels `hud` stays empty, so when the active panel changes, changedSince reports
    // the old HUD's area and it is erased.
    if (isActivePanel) {
        frame.hud =
            selectionhud::layout(selectionhud::content(hudInputs(state)), bounds.width(), measure);
    }
    return frame;
}

void paintFrame(QPainter& painter, const SelectionFrame& frame, const FrozenPicture* picture,
                const QRegion& region, const QSizeF& viewSize, double scale) {
    // The picture first, copied as it is; then the dimming laid over all of
    // it but the clear shape (even-odd: the shape is a hole in the shade).
    painter.save();
    const bool opaque = picture != nullptr && !picture->isNull();
    const bool squareClear = frame.corners == smartselection::Corners{};
    const QPainterPath clear = squareClear ? QPainterPath() : frame.clearShape();
    QColor shade(Qt::black);
    shade.setAlphaF(float(dimAlpha(frame.level)));
    for (const QRect& rect : region) {
        // Source mode replaces what the target held. With blending, a see-through view would keep
        // the shade of the last paint and grow darker with every repaint.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (opaque) {
            blitPicture(painter, *picture, rect);
        } else {
            painter.fillRect(rect, Qt::transparent);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF area(rect);
        if (!frame.clearRect || !frame.clearRect->intersects(area)) {
            bandedfill::fill(painter, area, shade);
        } else if (squareClear) {
            // The clear rectangle lies on device pixels: the shade is the
            // (up to four) bands around it, filled without blending edges.
            const QRectF& hole = *frame.clearRect;
            // For an area from (0, 0) to (100, 100) and a hole from (20, 30) to (60, 70) the bands
            // are 100 × 30 above and below, 20 × 40 at the left and 40 × 40 at the right. The side
            // bands span only the rows shared with the hole, so no pixel is shaded twice.
            const double top = std::max(area.top(), hole.top());
            const double bottom = std::min(area.bottom(), hole.bottom());
            for (const QRectF& band :
                 {QRectF(area.left(), area.top(), area.width(), hole.top() - area.top()),
                  QRectF(area.left(), hole.bottom(), area.width(), area.bottom() - hole.bottom()),
                  QRectF(area.left(), top, hole.left() - area.left(), bottom - top),
                  QRectF(hole.right(), top, area.right() - hole.right(), bottom - top)}) {
                // Where the hole reaches past the area, a band comes out empty or negative and is
                // skipped.
                if (band.width() > 0 && band.height() > 0) {
                    bandedfill::fill(painter, band, shade);
                }
            }
        } else {
            QPainterPath shaded;
            shaded.setFillRule(Qt::OddEvenFill);
            shaded.addRect(area);
            shaded.addPath(clear);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            // The clear shape may stick out of the area; out there it counts once, and the
            // odd-even rule would fill it.
            painter.setClipRect(area);
            painter.fillPath(shaded, shade);
            painter.restore();
        }
    }
    painter.restore();

    // Then what lies over the pixels, each piece only where it is repainted
    // (clipping alone would still lay out every path).
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A piece that touches the region is drawn whole. Since the pieces are partly translucent, the
    // painter's own clip has to confine them to `region`, or pixels outside would be blended
    // twice.
    if (frame.clearRect && region.intersects(edgeOf(frame))) {
        strokeShape(painter, *frame.clearRect, frame.corners, 1.5, black(0.46));
        strokeShape(painter, *frame.clearRect, frame.corners, 0.5, white(0.95));
        if (frame.viewfinder) {
            drawViewfinderCorners(painter, *frame.clearRect);
        }
    }
    if (frame.crosshair && region.intersects(crosshairOf(frame, viewSize))) {
        drawCrosshairGuides(painter, *frame.crosshair, viewSize, scale);
    }
    if (frame.badge && region.intersects(badgeOf(frame))) {
        drawBadge(painter, *frame.badge);
    }
    if (frame.hud && region.intersects(hudOf(frame))) {
        selectionhud::paint(painter, *frame.hud);
    }
    painter.restore();
}

}  // namespace klipta
