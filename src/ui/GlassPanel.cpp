/*
 * Paints rounded glass surfaces and decides whether a window is see-through or opaque and cut to
 * shape. The free functions do the colours, outlines and pixel regions; GlassPanel applies them to
 * a widget, and GlassCapsule overrides only the outline and the mask. One flag for the whole
 * program holds the last answer about the compositing manager; it is refreshed when a panel window
 * is made or shown, and both painting and masking read it. The outline and the mask must describe
 * the same shape, so a subclass that changes one has to change the other.
 */
#include "ui/GlassPanel.h"

#include <algorithm>
#include <cmath>

#include <QPaintEvent>
#include <QPainter>

#include "platform/CompositingManager.h"

namespace klipta {

namespace glass {

namespace {

// Asked again whenever a glass window is shown; paints in between use the
// last answer instead of a round trip to the server each.
bool g_compositorRunning = false;

bool refreshCompositor() {
    g_compositorRunning = compositingManagerRunning();
    return g_compositorRunning;
}

}  // namespace

QColor fillColor(GlassMaterial material, ColorScheme scheme, bool translucent) {
    QColor color;
    if (scheme == ColorScheme::dark) {
        color = material == GlassMaterial::hud ? QColor(30, 30, 32) : QColor(50, 50, 53);
        color.setAlphaF(material == GlassMaterial::hud ? 0.84f : 0.80f);
    } else {
        color = material == GlassMaterial::hud ? QColor(244, 244, 246) : QColor(250, 250, 251);
        color.setAlphaF(material == GlassMaterial::hud ? 0.86f : 0.82f);
    }
    // Only the alpha changes, so the opaque surface keeps the same base colour.
    if (!translucent) {
        color.setAlphaF(1.0f);
    }
    return color;
}

QColor edgeColor(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 30);
}

QPainterPath roundedShape(const QRectF& rect, qreal radius) {
    QPainterPath path;
    // A radius that is too large ends as a capsule: 100 on a 200 by 40 rectangle becomes 20. The
    // rectangle must not have a negative side, as std::clamp needs an upper bound of at least 0.
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    path.addRoundedRect(rect, r, r);
    return path;
}

void paintSurface(QPainter& painter, const QPainterPath& shape, GlassMaterial material,
                  ColorScheme scheme, bool translucent) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fillColor(material, scheme, translucent));
    // One device pixel, drawn just inside the outline.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal width = 1.0 / std::max(ratio, 1.0);
    QPen pen(edgeColor(scheme), width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF bounds = shape.boundingRect();
    // Leaves out the edge on a surface no larger than the pen, where the scale below would be zero
    // or negative or divide by zero.
    if (bounds.width() > width && bounds.height() > width) {
        // Shrink the outline by half a pen so the stroke stays inside.
        QTransform inset;
        // For a shape 100 wide and a pen of 1 the scale is 0.99, taken about the centre: each side
        // moves in by 0.5 and the stroke covers the outermost unit.
        const qreal sx = (bounds.width() - width) / bounds.width();
        const qreal sy = (bounds.height() - width) / bounds.height();
        inset.translate(bounds.center().x(), bounds.center().y());
        inset.scale(sx, sy);
        inset.translate(-bounds.center().x(), -bounds.center().y());
        painter.drawPath(inset.map(shape));
    }
    painter.restore();
}

QRegion roundedRegion(const QRectF& rect, qreal radius) {
    const int left = static_cast<int>(std::round(rect.left()));
    const int top = static_cast<int>(std::round(rect.top()));
    // The edges are rounded, not the size, so the far edge lands on the pixel nearest to its true
    // place.
    const int width = static_cast<int>(std::round(rect.right())) - left;
    const int height = static_cast<int>(std::round(rect.bottom())) - top;
    if (width <= 0 || height <= 0) {
        return QRegion();
    }
    const qreal r = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
    // The middle band, then one row at a time through each pair of corners.
    QRegion region(left, top + static_cast<int>(std::ceil(r)), width,
                   std::max(0, height - 2 * static_cast<int>(std::ceil(r))));
    // Each row is measured at its pixel centre. With r = 4, row 0 has dy 3.5 and an inset of 2.06,
    // so 2 pixels are cut from each end; row 1 has 0.88 and cuts 1; rows 2 and 3 cut none.
    for (int row = 0; row < static_cast<int>(std::ceil(r)); ++row) {
        const qreal dy = r - (row + 0.5);
        // The inner maximum guards the square root for a radius under 0.25, where dy is larger
        // than r.
        const qreal inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
        const int cut = static_cast<int>(std::round(inset));
        if (width - 2 * cut <= 0) {
            continue;
        }
        region += QRect(left + cut, top + row, width - 2 * cut, 1);
        // The same row mirrored at the bottom. In a capsule of odd height the last pair is one and
        // the same row, which a region simply merges.
        region += QRect(left + cut, top + height - 1 - row, width - 2 * cut, 1);
    }
    return region;
}

bool isWindowTranslucent(const QWidget* widget) {
    // Both are needed: the attribute is settled when the window is made, while the manager can
    // stop later. A window made without a manager stays opaque even if one starts.
    return widget != nullptr && widget->window()->testAttribute(Qt::WA_TranslucentBackground) &&
           g_compositorRunning;
}

}  // namespace glass

GlassPanel::GlassPanel(qreal cornerRadius, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), cornerRadius_(cornerRadius) {
    // Asks isWindow() and not for a missing parent, because window flags can make a panel with a
    // parent a window too.
    if (isWindow()) {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        // Decided before the native window exists: its visual carries an
        // alpha channel only when asked for at creation.
        setAttribute(Qt::WA_TranslucentBackground, glass::refreshCompositor());
    }
}

void GlassPanel::setCornerRadius(qreal radius) {
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    // The mask does not follow the outline by itself; without this an opaque window would keep its
    // old corners.
    updateWindowShape();
    update();
}

void GlassPanel::setMaterial(GlassMaterial material) {
    if (material == material_) {
        return;
    }
    material_ = material;
    update();
}

bool GlassPanel::isTranslucent() const {
    return glass::isWindowTranslucent(this);
}

QRectF GlassPanel::panelRect() const {
    return QRectF(rect());
}

QPainterPath GlassPanel::panelShape() const {
    return glass::roundedShape(panelRect(), cornerRadius_);
}

QRegion GlassPanel::windowMask() const {
    return glass::roundedRegion(panelRect(), cornerRadius_);
}

void GlassPanel::updateWindowShape() {
    if (!isWindow()) {
        return;
    }
    if (isTranslucent()) {
        // Removes a mask left from a time without a compositing manager, which would cut hard
        // steps into the smooth edge.
        clearMask();
        return;
    }
    setMask(windowMask());
}

void GlassPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    glass::paintSurface(painter, panelShape(), material_, appearance::colorScheme(this),
                        isTranslucent());
}

void GlassPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A mask is a fixed set of pixels, so it has to be rebuilt for each new size.
    updateWindowShape();
}

void GlassPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isWindow()) {
        // A compositing manager may have started or stopped since.
        glass::refreshCompositor();
        updateWindowShape();
    }
}

// The radius passed on is unused, since both overrides work it out from the current size;
// setCornerRadius() therefore does not change a capsule's shape.
GlassCapsule::GlassCapsule(QWidget* parent, Qt::WindowFlags flags) : GlassPanel(0, parent, flags) {
    setMaterial(GlassMaterial::regular);
}

QPainterPath GlassCapsule::panelShape() const {
    const QRectF r = panelRect();
    // Half the shorter side, so a capsule taller than it is wide stands upright with round ends.
    return glass::roundedShape(r, std::min(r.width(), r.height()) / 2);
}

QRegion GlassCapsule::windowMask() const {
    const QRectF r = panelRect();
    return glass::roundedRegion(r, std::min(r.width(), r.height()) / 2);
}

}  // namespace klipta
