#include "selection/SmartScanGlow.h"

#include <cmath>

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/CGGeometry.h"
#include "core/SmartSelectionWindow.h"

namespace klipta {

namespace {

constexpr double kMinimumSide = 24;
constexpr double kDefaultRadius = 12;
constexpr double kRimWidth = 3;
constexpr double kSpinSeconds = 1.15;
constexpr double kBreathSeconds = 0.75;

QColor white(double alpha) {
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

// Ease in and out over 0…1.
double ease(double t) {
    return t * t * (3 - 2 * t);
}

}  // namespace

std::optional<SmartScanGlow::Shape> SmartScanGlow::shapeOn(
    const QRectF& scanned, const QRectF& screenFrame, const std::optional<QRectF>& candidateRect,
    const std::optional<SmartSelectionCorners>& corners) {
    const std::optional<QRectF> part = cg::intersection(scanned, screenFrame);
    if (!part || part->width() < kMinimumSide || part->height() < kMinimumSide) {
        return std::nullopt;
    }
    Shape shape;
    shape.rect = part->translated(-screenFrame.topLeft());
    if (candidateRect && corners && SmartSelectionWindow::sameFrame(*candidateRect, scanned, 2)) {
        shape.corners = *corners;
    } else {
        shape.corners = {kDefaultRadius, kDefaultRadius, kDefaultRadius, kDefaultRadius};
    }
    return shape;
}

QRectF SmartScanGlow::paintedBounds(const QRectF& rect) {
    const double reach = kRimWidth / 2 + 1;
    return rect.adjusted(-reach, -reach, reach, reach);
}

QList<QColor> SmartScanGlow::ringColors() {
    const auto rgb = [](double r, double g, double b) {
        return QColor::fromRgbF(float(r), float(g), float(b));
    };
    return {rgb(0.34, 0.76, 1.0), rgb(0.48, 0.55, 1.0), rgb(0.78, 0.49, 1.0),
            rgb(1.0, 0.45, 0.62), rgb(1.0, 0.64, 0.45), rgb(0.34, 0.76, 1.0)};
}

void SmartScanGlow::paint(QPainter& painter, const Shape& shape, double scale, double seconds) {
    const QRectF area = paintedBounds(shape.rect);
    if (!maskShape_ || !(*maskShape_ == shape) || maskScale_ != scale) {
        // The bloom: four strokes of the outline, widest and faintest first,
        // kept inside the outline so that it fades inwards; then the rim.
        const QSize pixels(int(std::ceil(area.width() * scale)),
                           int(std::ceil(area.height() * scale)));
        mask_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        mask_.fill(Qt::transparent);
        QPainter p(&mask_);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-area.topLeft());
        const QPainterPath outline = shape.corners.path(shape.rect, true);
        p.save();
        p.setClipPath(outline);
        for (const auto& [alpha, width] :
             {std::pair{0.1, 56.0}, {0.18, 36.0}, {0.3, 20.0}, {0.48, 9.0}}) {
            p.strokePath(outline, QPen(white(alpha), width));
        }
        p.restore();
        p.strokePath(outline, QPen(white(0.92), kRimWidth));
        p.end();
        mask_.setDevicePixelRatio(scale);
        maskShape_ = shape;
        maskScale_ = scale;
    }

    QImage frame = mask_.copy();
    frame.setDevicePixelRatio(scale);
    {
        QPainter p(&frame);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        const QPointF centre = shape.rect.center() - area.topLeft();
        QConicalGradient ring(centre, -360.0 * std::fmod(seconds / kSpinSeconds, 1.0) - 90);
        const QList<QColor> colors = ringColors();
        for (qsizetype i = 0; i < colors.size(); ++i) {
            ring.setColorAt(double(i) / double(colors.size() - 1), colors[i]);
        }
        p.fillRect(QRectF(QPointF(0, 0), area.size()), ring);
    }
    // Breathing: 0.78 up to 1 and back, each way in 0.75 s.
    const double phase = std::fmod(seconds / kBreathSeconds, 2.0);
    const double opacity = 0.78 + 0.22 * ease(phase <= 1 ? phase : 2 - phase);
    painter.save();
    painter.setOpacity(opacity);
    painter.drawImage(area.topLeft(), frame);
    painter.restore();
}

}  // namespace klipta
