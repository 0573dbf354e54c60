#pragma once

#include <functional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "capture/CaptureComposition.h"
#include "ui/GlassPanel.h"
#include "ui/SymbolImage.h"

class QLabel;

namespace klipta {

class PreviewEditorSession;

// A square step button of the appearance rows: a symbol on the subtle fill;
// holding it down repeats it.
class CompositionStepButton final : public QAbstractButton {
    Q_OBJECT

public:
    CompositionStepButton(const SymbolName& symbol, const QString& title,
                          QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(26, 26); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolName symbol_;
};

// The appearance popover of a composed capture: padding, corner radius and
// shadow strength as stepper rows. Every press goes straight to the session,
// which clamps it, shows it and recomposes in the background. It hangs below
// the button that opens it, its arrow on that button's bottom edge.
class PreviewAppearancePopover final : public GlassPanel {
    Q_OBJECT

public:
    static constexpr qreal kCornerRadius = 12;
    static constexpr qreal kArrowHeight = 8;
    static constexpr qreal kArrowHalfWidth = 9;

    explicit PreviewAppearancePopover(PreviewEditorSession* session, QWidget* parent = nullptr);

    // Places the popover centred below `tip` (global coordinates), kept on
    // its screen, with the arrow's point at `tip`.
    void pointAt(const QPoint& tip);
    // Where the arrow points, in global coordinates.
    QPoint arrowTip() const;

    QPainterPath panelShape() const override;
    QRegion windowMask() const override;

    // One stepper row.
    struct Row {
        QWidget* widget = nullptr;
        CompositionStepButton* minus = nullptr;
        CompositionStepButton* plus = nullptr;
        QLabel* value = nullptr;
    };
    const Row& paddingRow() const { return rows_[0]; }
    const Row& cornerRadiusRow() const { return rows_[1]; }
    const Row& shadowRow() const { return rows_[2]; }

    void sync();
    // A press outside the popover closes it; a press on `toggle` (the button
    // that opened it) must not reach the button too, or it would open again.
    void setToggleButton(QWidget* toggle) { toggle_ = toggle; }
    // The value a press moves to: onto the grid of multiples of `step`, within the range.
    static double steppedDown(double value, double lowest, double step);
    static double steppedUp(double value, double highest, double step);

Q_SIGNALS:
    void dismissed();

protected:
    QRectF panelRect() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Field {
        QString title;
        double CaptureCompositionStyle::*member;
        double lowest;
        double highest;
        double step;
        std::function<QString(double)> label;
    };
    Row makeRow(const Field& field);
    void write(double CaptureCompositionStyle::*member, double value);
    double read(double CaptureCompositionStyle::*member) const;

    QPointer<PreviewEditorSession> session_;
    QList<Field> fields_;
    QList<Row> rows_;
    QPointer<QWidget> toggle_;
    qreal arrowX_ = 0;  // the arrow's point, from the left edge
};

}  // namespace klipta
