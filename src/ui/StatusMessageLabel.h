#pragma once

#include <QWidget>

#include "ui/SymbolImage.h"

class QLabel;

namespace klipta {

class SymbolView;

// A one-line status note under a control, saying why something is not
// available or what went wrong: a symbol in the error colour (or, for a
// warning or notice, the warning colour) and the text in the secondary
// colour, in the caption font. A long text wraps and the label grows in
// height; it is never cut off.
class StatusMessageLabel : public QWidget {
    Q_OBJECT

public:
    StatusMessageLabel(const QString& text, const SymbolName& systemImage, bool isError,
                       QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setSystemImage(const SymbolName& systemImage);
    bool isError() const { return isError_; }
    void setError(bool isError);

    // The symbol's colour now.
    QColor iconColor() const;
    QLabel* textLabel() const { return label_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateTextColour();

    SymbolView* icon_;
    QLabel* label_;
    bool isError_;
};

}  // namespace klipta
