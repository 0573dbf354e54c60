#pragma once

#include <QPainterPath>
#include <QWidget>

#include "ui/ColorTokens.h"

class QPainter;

namespace klipta {

// The two fills of glass surfaces: the heads-up panel of windows and drawers,
// and the lighter regular material of capsules.
enum class GlassMaterial { hud, regular };

// Painting glass. With a compositing manager a surface is a translucent fill
// (what lies behind the window shows through) with a hairline edge; without
// one the window cannot be see-through, so the fill is opaque and the window
// is cut to the shape with a mask. Nothing is blurred.
namespace glass {

QColor fillColor(GlassMaterial material, ColorScheme scheme, bool translucent);
QColor edgeColor(ColorScheme scheme);
// Fills `shape` and draws its hairline edge, one device pixel wide.
void paintSurface(QPainter& painter, const QPainterPath& shape, GlassMaterial material,
                  ColorScheme scheme, bool translucent);
// A rounded rectangle; a radius of at least half the shorter side makes a
// capsule.
QPainterPath roundedShape(const QRectF& rect, qreal radius);
// Whether a widget's window shows what lies behind it: it was made
// translucent and a compositing manager runs.
bool isWindowTranslucent(const QWidget* widget);
// The pixels inside a rounded rectangle, row by row, for a window mask (a
// path's polygon would cut the corners off at an angle).
QRegion roundedRegion(const QRectF& rect, qreal radius);

}  // namespace glass

// A glass panel: the rounded surface that windows, drawers and banners draw
// their whole content on. Made without a parent it is a frameless window of
// its own: translucent when a compositing manager runs when it is made, else
// opaque and masked to its rounded shape; the choice is checked again each
// time it is shown. Made with a parent it paints the surface inside its
// window. The content is never clipped; a caller that must keep content
// inside the corners clips it.
class GlassPanel : public QWidget {
    Q_OBJECT

public:
    explicit GlassPanel(qreal cornerRadius, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);
    GlassMaterial material() const { return material_; }
    void setMaterial(GlassMaterial material);

    // Whether the surface is drawn see-through (else opaque, and a window
    // of its own is masked).
    bool isTranslucent() const;

    // The surface's outline in this widget's coordinates, and the pixels a
    // window of its own keeps when it cannot be translucent.
    virtual QPainterPath panelShape() const;
    virtual QRegion windowMask() const;

protected:
    // The rectangle the surface fills: the whole widget unless a subclass
    // places the panel inside a larger window.
    virtual QRectF panelRect() const;
    // Recomputes the window mask after the shape changed.
    void updateWindowShape();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    qreal cornerRadius_;
    GlassMaterial material_ = GlassMaterial::hud;
};

// A capsule of the regular material: a glass panel whose radius is always
// half its height (toasts, the permission guide's capsules).
class GlassCapsule : public GlassPanel {
    Q_OBJECT

public:
    explicit GlassCapsule(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    QPainterPath panelShape() const override;
    QRegion windowMask() const override;
};

}  // namespace klipta
