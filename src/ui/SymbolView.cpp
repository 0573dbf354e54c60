/*
 * Draws one symbol centred in its widget, looking the colour up afresh at each paint through the
 * tint function, or taking the palette's text colour when there is none. Mouse events pass through
 * it, so it can lie on a control without taking its clicks.
 */
#include "ui/SymbolView.h"

#include <cmath>

#include <QPainter>

namespace klipta {

SymbolView::SymbolView(const SymbolName& symbol, qreal size, Tint tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tint_(std::move(tint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const SymbolName& symbol) {
    if (!(symbol_ == symbol)) {
        symbol_ = symbol;
        update();
    }
}

void SymbolView::setTint(Tint tint) {
    tint_ = std::move(tint);
    update();
}

QColor SymbolView::color() const {
    return tint_ ? tint_(*this) : palette().color(QPalette::WindowText);
}

QSize SymbolView::sizeHint() const {
    // Rounded up so that a fractional size is not cut off.
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(QRectF(rect()).center() - QPointF(size_ / 2, size_ / 2), QSizeF(size_, size_));
    symbols::paint(painter, box, symbol_, color());
}

}  // namespace klipta
