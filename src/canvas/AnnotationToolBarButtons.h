#pragma once

#include <QColor>
#include <QString>

#include "ui/PanelButtons.h"
#include "ui/SymbolImage.h"

namespace klipta {

// The buttons of the annotation toolbar. Each has an identifier ("undo",
// "color-red", "mosaic-blur") that it reports to the toolbar when the pointer
// enters or leaves it, and takes its hover fill from the toolbar's scheme.
class AnimatedProgress;

class AnnotationToolBarButton : public PanelButton {
    Q_OBJECT

public:
    AnnotationToolBarButton(QString id, const QString& help, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    void setHoverFill(const QColor& fill);

    // Chosen buttons (a swatch, a mosaic style) show it with the selection
    // animation.
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    double selectionProgress() const;

Q_SIGNALS:
    // True when the pointer enters, false when it leaves.
    void hoverChanged(bool inside);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void nextCheckState() override {}
    QColor hoverFill() const { return hoverFill_; }

private:
    AnimatedProgress* selection_;
    QString id_;
    QColor hoverFill_;
};

// Undo, redo, clear: a symbol in a 26 × 26 circle with a hover fill.
class ToolbarHistoryButton final : public AnnotationToolBarButton {
    Q_OBJECT

public:
    ToolbarHistoryButton(QString id, SymbolName symbol, const QString& help,
                         QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(26, 26); }
    QColor symbolColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    SymbolName symbol_;
};

// A colour of the palette: a 14-point disc that grows to 1.12 while hovered,
// with a thick ring when chosen and a thin one while hovered.
class ToolbarSwatchButton final : public AnnotationToolBarButton {
    Q_OBJECT

public:
    ToolbarSwatchButton(QString id, const QString& name, QColor color, QWidget* parent = nullptr);

    QColor color() const { return color_; }

    QSize sizeHint() const override { return QSize(22, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor color_;
};

// A capsule with a symbol and a title (the mosaic's 像素 and 模糊), filled
// while chosen.
class ToolbarStyleButton final : public AnnotationToolBarButton {
    Q_OBJECT

public:
    ToolbarStyleButton(QString id, SymbolName symbol, const QString& title, const QString& help,
                       QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void checkStateSet() override;

private:
    QFont titleFont() const;

    SymbolName symbol_;
    QString title_;
};

}  // namespace klipta
