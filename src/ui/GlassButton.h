#pragma once

#include <QPushButton>

#include "ui/SymbolImage.h"

namespace klipta {

class AnimatedProgress;

// The look of a button on a glass surface. A prominent one is the window's
// primary action: filled with the accent, its text in the ink colour. A
// plain one is a bordered button in the ordinary text colour, which an
// accent tint of the surrounding panel does not colour. The label is a text,
// a symbol, or both.
class GlassButton : public QPushButton {
    Q_OBJECT

public:
    enum class ControlSize { small, regular };

    explicit GlassButton(const QString& text, bool prominent = false, QWidget* parent = nullptr);

    bool isProminent() const { return prominent_; }
    void setProminent(bool prominent);
    ControlSize controlSize() const { return controlSize_; }
    void setControlSize(ControlSize size);
    // A symbol before the text (or alone when there is no text).
    void setSymbol(const SymbolName& symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The colours the button is drawn in now.
    QColor fillColor() const;
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal height() const;
    qreal horizontalPadding() const;
    qreal symbolSize() const;

    bool prominent_;
    ControlSize controlSize_ = ControlSize::regular;
    SymbolName symbol_;
    AnimatedProgress* hover_;
    bool keyboardFocus_ = false;
};

}  // namespace klipta
