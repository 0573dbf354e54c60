#pragma once

#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "ui/SymbolImage.h"

class QShortcut;

namespace klipta {

class AnimatedProgress;
class PrimaryActionFeedbackStyle;

// A self-drawn button of the glass panels: keyboard reachable (Tab, never by
// a click), with an accent focus ring when focused from the keyboard, and a hover state that
// animates with the hover animation and is cleared while disabled. Its help
// text is the tooltip and, unless set otherwise, the accessible name.
class PanelButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PanelButton(const QString& help, QWidget* parent = nullptr);

    // The hover state as drawn now, 0 … 1.
    double hoverProgress() const;
    bool isHovered() const;

    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws the keyboard focus ring around `shape`'s bounds when due.
    void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius) const;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    AnimatedProgress* hover_;
    bool pointerInside_ = false;
    bool keyboardFocus_ = false;
    // The pointer pressed this button and has not let go yet.
    bool pointerPressing_ = false;
};

// The circular close button of panel top bars: "xmark.circle.fill", darker
// while hovered. It has no keyboard shortcut of its own.
class PanelCloseButton : public PanelButton {
    Q_OBJECT

public:
    explicit PanelCloseButton(const QString& help, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(28, 28); }
    QColor symbolColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A square top-bar button showing a symbol, with a hover fill, an active fill
// while the mode or drawer it stands for is on, dimmed and inert while
// disabled, and optionally answering Ctrl plus its key anywhere in its window
// (never while disabled).
class PanelTopBarIconButton : public PanelButton {
    Q_OBJECT

public:
    PanelTopBarIconButton(const SymbolName& symbol, const QString& help,
                          std::optional<Qt::Key> shortcutKey = std::nullopt, qreal iconSize = 15,
                          QWidget* parent = nullptr);

    void setSymbol(const SymbolName& symbol);
    void setIconSize(qreal size);
    bool isActive() const { return active_; }
    void setActive(bool active);
    // The Ctrl shortcut, when there is one.
    const QShortcut* keyboardShortcut() const { return shortcut_; }

    QSize sizeHint() const override { return QSize(32, 30); }
    QColor symbolColor() const;
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SymbolName symbol_;
    qreal iconSize_;
    bool active_ = false;
    QShortcut* shortcut_ = nullptr;
};

// The accent copy button, each panel's primary action: "doc.on.doc" and
// "复制" in ink on the accent, with the primary action feedback; the subtle
// fill and dimmed text while disabled. No shortcut of its own (the panel adds
// Ctrl+C).
class PanelPrimaryCopyButton : public PanelButton {
    Q_OBJECT

public:
    explicit PanelPrimaryCopyButton(const QString& help, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QColor fillColor() const;
    QColor labelColor() const;
    PrimaryActionFeedbackStyle* feedback() const { return feedback_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PrimaryActionFeedbackStyle* feedback_;
};

// A key cap followed by its title, for panel footers ("Esc" "收起"). The
// title takes the font and colour of its surroundings. Accessibility reads
// it as one label: key, "：", title.
class PanelFooterKeyHint : public QWidget {
    Q_OBJECT

public:
    PanelFooterKeyHint(const QString& key, const QString& title, QWidget* parent = nullptr);

    const QString& key() const { return key_; }
    const QString& title() const { return title_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal capWidth() const;

    QString key_;
    QString title_;
};

// The check-mark badge of the selected card: a dark check on an accent disc
// in both appearances, with a faint shadow. Read as "已选中".
class PanelSelectionBadge : public QWidget {
    Q_OBJECT

public:
    explicit PanelSelectionBadge(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace klipta
