/*
 * Draws text and divider lines in colours that follow the theme. A TintedLabel runs its tint
 * function on construction and again on a palette or parent change, then writes the result into
 * its own palette; the divider instead asks for its colour at each paint.
 */
#include "settings/TintedLabel.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

#include "ui/ColorTokens.h"

namespace klipta {

TintedLabel::TintedLabel(const QString& text, Tint tint, QWidget* parent)
    : QLabel(text, parent), tint_(std::move(tint)) {
    applyTint();
}

TintedLabel::Tint TintedLabel::secondary() {
    return [](const QWidget& parent) {
        return AppSurfaceStyle::secondaryForeground(parent.palette());
    };
}

void TintedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) {
        applyTint();
    }
}

void TintedLabel::applyTint() {
    // The parent's palette carries the appearance; this label's own has the
    // tint set on it.
    const QWidget& source = parentWidget() != nullptr ? *parentWidget() : *this;
    const QColor colour = tint_(source);
    QPalette p = palette();
    // setPalette() raises another PaletteChange, which leads back here through changeEvent();
    // setting only a differing colour ends the loop after one round.
    if (p.color(QPalette::WindowText) != colour) {
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }
}

HairlineDivider::HairlineDivider(int leading, QWidget* parent)
    : QWidget(parent), leading_(leading) {
    setFixedHeight(1);
}

void HairlineDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(leading_, 0, width() - leading_, 1),
                     AppSurfaceStyle::dividerColor(palette()));
}

}  // namespace klipta
