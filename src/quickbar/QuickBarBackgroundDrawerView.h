#pragma once

#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include "quickbar/BackgroundChoiceItem.h"

class QLabel;
class QScrollArea;
class QSlider;

namespace klipta {

class CapturePreferences;
class PanelFooterKeyHint;
class PanelSelectionBadge;
class QuickBarViewModel;

// One background card: the choice's picture on a card, the badge when the
// settings use it, the accent border when it has the keyboard focus.
class BackgroundCard : public QAbstractButton {
    Q_OBJECT

public:
    BackgroundCard(BackgroundChoiceItem item, CapturePreferences& preferences,
                   QWidget* parent = nullptr);

    const BackgroundChoiceItem& item() const { return item_; }
    void setState(bool selected, bool focused, bool hovered);
    bool isSelectedLook() const { return selected_; }
    bool isFocusedLook() const { return focused_; }
    bool isHoveredLook() const { return hovered_; }
    // The help text of the card ("渐变 · 海湾").
    QString helpText() const;

Q_SIGNALS:
    void hoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintPicture(QPainter& painter, const QRectF& rect);

    BackgroundChoiceItem item_;
    CapturePreferences& preferences_;
    PanelSelectionBadge* badge_;
    bool selected_ = false;
    bool focused_ = false;
    bool hovered_ = false;
};

// The drawer that picks the capture's background: a grid of cards (no
// background, four colours, four gradients, the user's pictures), the padding
// slider and a footer with the background's kind and the keys. A card click
// writes the settings at once. The grid has at least three columns of cards
// at least 76 points wide, and reports its column count to the model, whose
// keyboard moves it scrolls into view.
class QuickBarBackgroundDrawerView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kGridSpacing = 6;
    static constexpr int kMinimumCardWidth = 76;
    static constexpr int kGridHorizontalPadding = 14;

    QuickBarBackgroundDrawerView(CapturePreferences& preferences, QuickBarViewModel& model,
                                 QWidget* parent = nullptr);

    // max(3, ⌊(max(width − 28, 1) + 6) ÷ 82⌋).
    static int columnCount(double width);
    // "无背景", "纯色 · 雾蓝", …: what the selection badge says.
    static QString selectionText(const CapturePreferences& preferences);

    const QList<BackgroundCard*>& cards() const { return cards_; }
    QLabel* selectionBadge() const { return badge_; }
    QWidget* paddingRow() const { return paddingRow_; }
    QSlider* paddingSlider() const { return slider_; }
    QLabel* statusLabel() const { return statusLabel_; }
    PanelFooterKeyHint* navigationHint() const { return navigationHint_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    const std::optional<QString>& hoveredID() const { return hoveredID_; }

Q_SIGNALS:
    // The sub-toolbar's chevron: close this drawer.
    void collapseRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildCards();
    void layoutGrid();
    void sync();
    void syncFooterVariant();
    void scrollToFocused();
    void setHover(const QString& id, bool inside);

    CapturePreferences& preferences_;
    QuickBarViewModel& model_;
    std::optional<QString> hoveredID_;

    QLabel* badge_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* grid_ = nullptr;
    QList<BackgroundCard*> cards_;
    QWidget* paddingRow_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* paddingValue_ = nullptr;
    QWidget* footerRow_ = nullptr;
    QWidget* statusPill_ = nullptr;
    QWidget* statusTile_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QWidget* hints_ = nullptr;
    PanelFooterKeyHint* navigationHint_ = nullptr;
    int laidOutColumns_ = 0;
};

}  // namespace klipta
