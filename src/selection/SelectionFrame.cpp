#include "selection/SelectionFrame.h"

#include <QPainter>
#include <QPainterPath>

#include "core/CGGeometry.h"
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
SmartSelectionCorners grown(const SmartSelectionCorners& corners, double by) {
    const auto grow = [by](double radius) { return radius > 0 ? radius + by : 0.0; };
    return {grow(corners.topLeft), grow(corners.topRight), grow(corners.bottomLeft),
            grow(corners.bottomRight)};
}

selectionhud::Inputs hudInputs(const OverlayState& state) {
    using Mode = selectionhud::Inputs::Mode;
    selectionhud::Inputs in;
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

void strokeShape(QPainter& painter, const QRectF& rect, const SmartSelectionCorners& corners,
                 double by, const QColor& color) {
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grown(corners, by).path(rect.adjusted(-by, -by, by, by), true));
}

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

void drawCrosshairGuides(QPainter& painter, const QPointF& at, const QSizeF& size, double scale) {
    const double s = scale > 0 ? scale : 1;
    const QLineF vertical(at.x(), 0, at.x(), size.height());
    const QLineF horizontal(0, at.y(), size.width(), at.y());
    painter.setPen(QPen(black(0.48), s >= 2 ? 3 / s : 2));
    painter.drawLine(vertical);
    painter.drawLine(horizontal);
    painter.setPen(QPen(white(0.92), 1 / s));
    painter.drawLine(vertical);
    painter.drawLine(horizontal);
}

void drawBadge(QPainter& painter, const SelectionFrame::Badge& badge) {
    painter.setPen(QPen(white(0.22), 1));
    painter.setBrush(black(0.82));
    painter.drawRoundedRect(badge.rect, 6, 6);
    painter.setFont(selectionhud::font(selectionhud::TextStyle::badge));
    painter.setPen(selectionhud::textColor(selectionhud::TextStyle::badge));
    painter.drawText(badge.rect.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter,
                     badge.text);
}

}  // namespace

QRegion SelectionFrame::bounds(const QSizeF& viewSize) const {
    QRegion region;
    if (clearRect) {
        region += clearRect->adjusted(-kOutlineReach, -kOutlineReach, kOutlineReach, kOutlineReach)
                      .toAlignedRect();
    }
    if (crosshair) {
        region += QRectF(crosshair->x() - 2, 0, 4, viewSize.height()).toAlignedRect();
        region += QRectF(0, crosshair->y() - 2, viewSize.width(), 4).toAlignedRect();
    }
    if (badge) {
        region += badge->rect.adjusted(-1, -1, 1, 1).toAlignedRect();
    }
    if (hud) {
        region += hud->paintedBounds().toAlignedRect();
    }
    if (scanGlow) {
        region += SmartScanGlow::paintedBounds(scanGlow->rect).toAlignedRect();
    }
    return region;
}

QPainterPath SelectionFrame::clearShape() const {
    return clearRect ? corners.path(*clearRect, true) : QPainterPath();
}

SelectionFrame composeFrame(const OverlayState& state, const QRectF& screenFrame, double scale,
                            bool isActivePanel, const selectionhud::TextMeasure& measure) {
    SelectionFrame frame;
    const QRectF bounds(QPointF(0, 0), screenFrame.size());
    const QPointF origin = screenFrame.topLeft();

    if (state.selectedRect) {
        const QRectF local = state.selectedRect->translated(-origin);
        const std::optional<QRectF> inside = cg::intersection(local, bounds);
        if (!inside || cg::isEmpty(*inside)) {
            frame.level = DimLevel::elsewhere;
        } else {
            frame.level = DimLevel::around;
            frame.clearRect = selectiondrawing::snappedSelection(local, bounds, scale);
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
        if (cg::contains(bounds, pointer)) {
            if (!state.isDragging && !state.isFixedFrameMode && !state.isSmartSelection) {
                frame.crosshair = selectiondrawing::crosshairPosition(pointer, scale);
            }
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

    if (isActivePanel) {
        frame.hud =
            selectionhud::layout(selectionhud::content(hudInputs(state)), bounds.width(), measure);
    }
    return frame;
}

void paintDecorations(QPainter& painter, const SelectionFrame& frame, const QSizeF& viewSize,
                      double scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (frame.clearRect) {
        strokeShape(painter, *frame.clearRect, frame.corners, 1.5, black(0.46));
        strokeShape(painter, *frame.clearRect, frame.corners, 0.5, white(0.95));
        if (frame.viewfinder) {
            drawViewfinderCorners(painter, *frame.clearRect);
        }
    }
    if (frame.crosshair) {
        drawCrosshairGuides(painter, *frame.crosshair, viewSize, scale);
    }
    if (frame.badge) {
        drawBadge(painter, *frame.badge);
    }
    if (frame.hud) {
        selectionhud::paint(painter, *frame.hud);
    }
    painter.restore();
}

}  // namespace klipta
