/*
 * Draws the toolbar's round history buttons, colour swatches and mosaic style capsules, and
 * decides where on the round ones a click counts. The base class keeps a selection animation
 * beside the checked state, and the swatch and the capsule blend its progress with the hover
 * progress so that one look fades into the other. A click does not change the choice by itself,
 * because nextCheckState() is empty: the owner has to call setSelected(), which moves both the
 * checked state and the animation. Widgets are fixed to their sizeHint(), which the capsule
 * applies again when its checked state is set.
 */
#include "canvas/AnnotationToolBarButtons.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

// --- Common ----------------------------------------------------------------------

AnnotationToolBarButton::AnnotationToolBarButton(QString id, const QString& help, QWidget* parent)
    : PanelButton(help, parent),
      selection_(new AnimatedProgress(
          AppSurfaceStyle::selectionAnimation, [this] { update(); }, this)),
      id_(std::move(id)) {
    // Reachable with Tab, but a click leaves the focus where it is (on the
    // text being typed, say).
    setFocusPolicy(Qt::TabFocus);
}

// Sets the checked state first, since isSelected() and the capsule's title weight follow it at
// once, and then sends the animation after it. Calling setChecked() directly would leave
// selectionProgress() at its old value, and with it the ring or the fill.
void AnnotationToolBarButton::setSelected(bool selected) {
    if (selected != isChecked()) {
        setChecked(selected);
    }
    // Only a change the user can see is animated.
    if (isVisible()) {
        selection_->setTarget(selected);
    } else {
        // A hidden button goes straight to the end state, so no leftover fade plays when it is
        // next shown.
        selection_->jumpTo(selected);
    }
}

double AnnotationToolBarButton::selectionProgress() const {
    return selection_->value();
}

void AnnotationToolBarButton::setHoverFill(const QColor& fill) {
    // An unchanged colour schedules no repaint, so the fill may be set again on each sync of the
    // toolbar.
    if (fill != hoverFill_) {
        hoverFill_ = fill;
        update();
    }
}

// Enter and leave go by the widget's rectangle, not by hitButton(), so the hover can be reported
// in a corner where a click is refused.
void AnnotationToolBarButton::enterEvent(QEnterEvent* event) {
    PanelButton::enterEvent(event);
    Q_EMIT hoverChanged(true);
}

void AnnotationToolBarButton::leaveEvent(QEvent* event) {
    PanelButton::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

// --- History ---------------------------------------------------------------------

ToolbarHistoryButton::ToolbarHistoryButton(QString id, SymbolName symbol, const QString& help,
                                           QWidget* parent)
    : AnnotationToolBarButton(std::move(id), help, parent), symbol_(std::move(symbol)) {
    setFixedSize(sizeHint());
}

QColor ToolbarHistoryButton::symbolColor() const {
    return isEnabled() ? AppSurfaceStyle::controlIconPrimary(palette())
                       : AppSurfaceStyle::controlIconDisabled(palette());
}

// Accepts clicks only inside the inscribed circle. At 26 × 26 the centre is (13, 13) and r is 13,
// so the corner (0, 0) gives 169 + 169 = 338, more than 169, and is refused.
bool ToolbarHistoryButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    const double r = std::min(width(), height()) / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void ToolbarHistoryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(rect());
    if (hoverProgress() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(hoverFill(), hoverProgress()));
        painter.drawEllipse(circle);
    }
    // A symbol of a 12.5-point glyph.
    const double glyph = 13;
    // Centres the glyph box: in a 26-point circle it runs from 6.5 to 19.5 both ways.
    symbols::paint(
        painter,
        QRectF(circle.center().x() - glyph / 2, circle.center().y() - glyph / 2, glyph, glyph),
        symbol_, symbolColor());
    paintFocusRing(painter, circle, circle.width() / 2);
}

// --- Swatches --------------------------------------------------------------------

ToolbarSwatchButton::ToolbarSwatchButton(QString id, const QString& name, QColor color,
                                         QWidget* parent)
    : AnnotationToolBarButton(std::move(id), name, parent), color_(std::move(color)) {
    setCheckable(true);
    setAccessibleName(name);
    setFixedSize(sizeHint());
}

// The hit circle has radius 11, the full half-width of the widget and well beyond the 7-point
// disc, so a click on the ring or in the gap before it still picks the colour.
bool ToolbarSwatchButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 11 * 11;
}

void ToolbarSwatchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center = QRectF(rect()).center();
    const QColor primary = AppSurfaceStyle::primaryForeground(palette());
    const double selected = selectionProgress();
    // The hover look gives way as the selection comes in: fully hovered and a quarter selected
    // leaves 0.75, for a radius of 7 × 1.09 = 7.63. A chosen swatch therefore neither grows nor
    // shows the thin ring.
    const double hover = hoverProgress() * (1 - selected);
    // The disc, grown by up to 12 % while hovered and not chosen.
    const double radius = 7 * (1 + 0.12 * hover);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(center, radius, radius);
    QPen edge(withOpacity(primary, 0.16));
    edge.setWidthF(0.75);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the radius is reduced by half the pen width to keep the edge
    // within the disc. The two rings below do the same against radius 10.
    painter.drawEllipse(center, radius - 0.375, radius - 0.375);
    // The rings lie inside a 20-point circle.
    if (selected > 0) {
        // The stroke covers radii 8.5 to 10, which leaves a gap of 1.5 around the resting disc of
        // radius 7.
        QPen ring(withOpacity(primary, 0.62 * selected));
        ring.setWidthF(1.5);
        painter.setPen(ring);
        painter.drawEllipse(center, 10 - 0.75, 10 - 0.75);
    }
    if (hover > 0) {
        QPen ring(withOpacity(primary, 0.28 * hover));
        ring.setWidthF(1);
        painter.setPen(ring);
        painter.drawEllipse(center, 10 - 0.5, 10 - 0.5);
    }
    paintFocusRing(painter, QRectF(rect()), width() / 2.0);
}

// --- Mosaic style ----------------------------------------------------------------

ToolbarStyleButton::ToolbarStyleButton(QString id, SymbolName symbol, const QString& title,
                                       const QString& help, QWidget* parent)
    : AnnotationToolBarButton(std::move(id), help, parent),
      symbol_(std::move(symbol)),
      title_(title) {
    setCheckable(true);
    setAccessibleName(title);
    setFixedSize(sizeHint());
}

// Runs from within setChecked(), once isChecked() already gives the new state, so sizeHint()
// measures the title in its new weight.
void ToolbarStyleButton::checkStateSet() {
    // The title's weight changes with the choice, and with it the width.
    setFixedSize(sizeHint());
}

QFont ToolbarStyleButton::titleFont() const {
    return typography::systemFont(11.5, isSelected() ? QFont::DemiBold : QFont::Normal);
}

// Rounds up so that the title is not cut short: a title 22.3 wide gives 53.3 and a width of 54.
// Measuring with titleFont() keeps this in step with what paintEvent() draws.
QSize ToolbarStyleButton::sizeHint() const {
    // Padding 8, an 11-point symbol, spacing 4, the title, padding 8; 24 high.
    const double text = QFontMetricsF(titleFont()).horizontalAdvance(title_);
    return QSize(static_cast<int>(std::ceil(8 + 11 + 4 + text + 8)), 24);
}

void ToolbarStyleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    const double selected = selectionProgress();
    if (selected < 1 && hoverProgress() > 0) {
        // The two fills cross-fade: at a selection of 0.3 under full hover, the hover fill is
        // drawn at 0.7 and the active fill at 0.3 over it.
        painter.fillPath(capsule, withOpacity(hoverFill(), hoverProgress() * (1 - selected)));
    }
    if (selected > 0) {
        const QColor active = AppSurfaceStyle::controlActiveFill(palette());
        painter.fillPath(capsule, withOpacity(active, selected));
    }
    // The text colour and weight switch at once with the checked state; only the fill is animated.
    const QColor foreground = isSelected() ? AppSurfaceStyle::primaryForeground(palette())
                                           : AppSurfaceStyle::secondaryForeground(palette());
    symbols::paint(painter, QRectF(8, (box.height() - 11) / 2, 11, 11), symbol_, foreground);
    painter.setFont(titleFont());
    painter.setPen(foreground);
    // The title starts at 23, after padding, symbol and spacing, and its box runs to the right
    // edge, so the 8 points of right padding serve as slack.
    painter.drawText(QRectF(8 + 11 + 4, 0, box.width() - 23, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title_);
    paintFocusRing(painter, box, box.height() / 2);
}

}  // namespace klipta
