/*
 * Draws a push button entirely by itself, in a small or regular size and a plain or prominent
 * look, while QPushButton keeps handling presses and focus. The control size decides font, height,
 * padding, symbol size and corner radius, which sizeHint() and paintEvent() both read, so the two
 * have to stay in step. Colours are worked out at each paint from the enabled, pressed and hover
 * state; the hover part comes from an animated value that the enter and leave events steer.
 */
#include "ui/GlassButton.h"

#include <cmath>

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr qreal kSymbolSpacing = 5;

}  // namespace

GlassButton::GlassButton(const QString& text, bool prominent, QWidget* parent)
    : QPushButton(text, parent),
      prominent_(prominent),
      hover_(new AnimatedProgress(
          AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
    setFont(typography::systemFont(typography::kBody));
    // Reached with Tab; a click does not take the focus: a focus change
    // while the pointer holds a focused button makes it forget the press.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassButton::setProminent(bool prominent) {
    if (prominent_ != prominent) {
        prominent_ = prominent;
        // A repaint is enough, as no measurement depends on the prominent look.
        update();
    }
}

void GlassButton::setControlSize(ControlSize size) {
    if (controlSize_ == size) {
        return;
    }
    controlSize_ = size;
    setFont(typography::systemFont(size == ControlSize::small ? typography::kSubheadline
                                                              : typography::kBody));
    updateGeometry();
    update();
}

void GlassButton::setSymbol(const SymbolName& symbol) {
    symbol_ = symbol;
    updateGeometry();
    update();
}

// Hides QWidget::height() inside this class: a plain height() is the nominal height of the control
// size, while the widget's real height has to be asked for as QWidget::height().
qreal GlassButton::height() const {
    return controlSize_ == ControlSize::small ? 22 : 28;
}

qreal GlassButton::horizontalPadding() const {
    return controlSize_ == ControlSize::small ? 9 : 12;
}

qreal GlassButton::symbolSize() const {
    return controlSize_ == ControlSize::small ? 12 : 14;
}

// A regular button with a symbol and a text 40 wide has 14 + 5 + 40 = 59 of content and, with 12
// of padding on each side, is 83 by 28. A symbol alone gets no spacing and gives 38.
QSize GlassButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal content = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty()) {
        content += symbolSize() + (text().isEmpty() ? 0 : kSymbolSpacing);
    }
    // Never narrower than high; with these paddings that matters only for content under 4 wide,
    // such as an empty label.
    const qreal width = std::max(content + 2 * horizontalPadding(), height());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(height()));
}

QColor GlassButton::fillColor() const {
    const QPalette& p = palette();
    // The order sets the precedence: disabled beats everything, and pressed beats hover.
    if (!isEnabled()) {
        return AppSurfaceStyle::controlSubtleFill(p);
    }
    if (prominent_) {
        const QColor accent = AppAccent::primary();
        if (isDown()) {
            return mixColors(accent, Qt::black, 0.12);
        }
        return mixColors(accent, Qt::white, 0.10 * hover_->value());
    }
    if (isDown()) {
        return AppSurfaceStyle::controlActiveFill(p);
    }
    return mixColors(AppSurfaceStyle::controlSubtleFill(p), AppSurfaceStyle::controlHoverFill(p),
                     hover_->value());
}

QColor GlassButton::labelColor() const {
    const QPalette& p = palette();
    if (!isEnabled()) {
        return prominent_ ? withOpacity(AppSurfaceStyle::secondaryForeground(p), 0.6)
                          : AppSurfaceStyle::controlIconDisabled(p);
    }
    return prominent_ ? AppAccent::ink() : AppSurfaceStyle::primaryForeground(p);
}

void GlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 1 so that the focus ring, 2 wide and centred on this outline, just fits inside the
    // widget.
    const QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = controlSize_ == ControlSize::small ? 5.5 : 7;
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    painter.fillPath(shape, fillColor());
    if (!prominent_ || !isEnabled()) {
        // One device pixel in logical units: 0.5 at a ratio of 2. A prominent button gets this
        // border only while disabled.
        const qreal hairline = 1.0 / std::max(devicePixelRatioF(), 1.0);
        painter.setPen(
            QPen(withOpacity(AppSurfaceStyle::primaryForeground(palette()), 0.14), hairline));
        painter.drawPath(shape);
    }
    if (keyboardFocus_ && hasFocus()) {
        painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }

    const QFontMetricsF metrics(font());
    const qreal textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    qreal contentWidth = textWidth;
    if (!symbol_.isEmpty()) {
        contentWidth += symbolSize() + (text().isEmpty() ? 0 : kSymbolSpacing);
    }
    // Centres symbol and text as one group. In the 83 wide example x is 12, the symbol ends at 26
    // and the text starts at 31.
    qreal x = (width() - contentWidth) / 2;
    const QColor color = labelColor();
    if (!symbol_.isEmpty()) {
        symbols::paint(
            painter, QRectF(x, (QWidget::height() - symbolSize()) / 2, symbolSize(), symbolSize()),
            symbol_, color);
        x += symbolSize() + kSymbolSpacing;
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(color);
        // The extra unit keeps rounding from clipping the end of the text.
        painter.drawText(QRectF(x, 0, textWidth + 1, QWidget::height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}

void GlassButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    hover_->setTarget(true);
}

void GlassButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hover_->setTarget(false);
}

void GlassButton::focusInEvent(QFocusEvent* event) {
    // The reason is known only in this event, so it is remembered for paintEvent(). Focus that
    // comes another way, such as a plain setFocus(), leaves the button focused without a ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason ||
                     event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    QPushButton::focusInEvent(event);
}

void GlassButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QPushButton::focusOutEvent(event);
}

void GlassButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // Dropped without animation, so a button enabled again does not start with an old
        // highlight; only the next enterEvent() brings it back.
        hover_->jumpTo(false);
    }
}

}  // namespace klipta
