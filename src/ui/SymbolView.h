#pragma once

#include <functional>

#include <QWidget>

#include "ui/SymbolImage.h"

namespace klipta {

// A symbol shown as a widget: drawn at `size` points, centred in the widget,
// in a colour worked out from the widget each time it paints (so it follows
// the palette and the appearance).
class SymbolView : public QWidget {
    Q_OBJECT

public:
    using Tint = std::function<QColor(const QWidget&)>;

    SymbolView(const SymbolName& symbol, qreal size, Tint tint, QWidget* parent = nullptr);

    const SymbolName& symbol() const { return symbol_; }
    void setSymbol(const SymbolName& symbol);
    void setTint(Tint tint);
    // The colour it is drawn in now.
    QColor color() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
    qreal size_;
    Tint tint_;
};

}  // namespace klipta
