#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include "quickbar/GalleryTransitions.h"
#include "quickbar/SavedScreenshotItem.h"
#include "quickbar/SavedScreenshotStore.h"

class QLabel;
class QMimeData;
class QStackedWidget;

namespace klipta {

class CapturePreferences;
class FloatingStatusToast;
class GlassButton;
class PanelPrimaryCopyButton;
class PanelTopBarIconButton;

// The store's listing as a list model for the grid: one row per item, in the
// store's order. A new listing changes only the rows that differ (screenshots
// arriving on top, files removed), so the view keeps its place.
class SavedScreenshotListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        ItemRole = Qt::UserRole + 1,  // the SavedScreenshotItem
        ThumbnailRole,                // QImage, null while not loaded
        SelectedRole,                 // bool
    };

    explicit SavedScreenshotListModel(SavedScreenshotStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const SavedScreenshotItem* itemAt(int row) const;
    std::optional<int> rowOf(const QString& id) const;

private:
    void applyItems();
    void selectionChanged();

    SavedScreenshotStore& store_;
    QList<SavedScreenshotItem> items_;
    std::optional<QString> selectedID_;
};

// Draws one card: the thumbnail fitted inside, the selection and hover
// borders, each as far as its transition has come, and the card's slide and
// fade after the list changed. A card drawn without its thumbnail asks the
// store for it.
class SavedScreenshotCardDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    SavedScreenshotCardDelegate(SavedScreenshotStore& store, const GalleryTransitions& transitions,
                                QObject* parent = nullptr);

    // The card inside the grid cell: the cell less half the grid's spacing.
    static QRectF cardRect(const QRectF& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    SavedScreenshotStore& store_;
    const GalleryTransitions& transitions_;
};

// The thumbnail grid: a list view in icon mode whose column count follows its
// width (at least two columns of cards at least 146 points wide). It reports
// taps with their click count, the card under the pointer, context menus, and
// lets a card be dragged out as its file.
class SavedScreenshotGridView : public QListView {
    Q_OBJECT

public:
    static constexpr int kGridSpacing = 10;
    static constexpr int kGridHorizontalPadding = 14;
    static constexpr int kMinimumCardWidth = 146;
    // Room above the first row and below the last.
    static constexpr int kTopPadding = 4;
    static constexpr int kBottomPadding = 10;

    explicit SavedScreenshotGridView(QWidget* parent = nullptr);

    // Where the cards that just left fade out.
    void setTransitions(const GalleryTransitions* transitions) { transitions_ = transitions; }
    // One cell of the grid: a card and the spacing around it.
    QSizeF cellSize() const { return QSizeF(gridSize()); }

    // The columns a grid of that width shows: ⌊(max(width − 28, 1) + 10) ÷
    // 156⌋, and 2 where that is less than 3.
    static int columnCount(double width);
    // What dragging a card out offers: the file itself.
    static QMimeData* dragData(const SavedScreenshotItem& item);
    int columns() const { return columns_; }
    // One cell of a grid of that width.
    static QSize cellSizeFor(int width);
    // The cards a grid of that size shows, wholly or in part, scrolled to its
    // top (as it opens).
    static int cardsInView(const QSize& size);
    // How long the grid's width must stay put before its cards ask for
    // thumbnails while that width may still change: while the drawer grows, a
    // narrower grid shows cards that the grid at its final width does not, and
    // their files would be read for nothing (and read again each time the
    // gallery opens).
    static constexpr int kSettleMs = 80;
    // True once the cards in view may ask for thumbnails: the width has stayed
    // put for the settle time, or it is known to be final.
    bool isSettled() const { return settled_; }
    // The settle time from the next change of width on.
    void setSettleInterval(std::chrono::milliseconds interval);
    // Whether the width may still change (true until told otherwise). Once
    // false, the width the grid has is the one it keeps: the cards ask at once,
    // without waiting for the settle time.
    void setWidthChanging(bool changing);
    bool isWidthChanging() const { return widthChanging_; }

Q_SIGNALS:
    void cellTapped(const QModelIndex& index, int clickCount);
    void hoveredRowChanged(std::optional<int> row);
    void columnCountChanged(int columns);
    void widthChangingChanged();
    void contextMenuRequestedAt(const QModelIndex& index, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateGrid();
    void setHovered(std::optional<int> row);

    const GalleryTransitions* transitions_ = nullptr;
    int columns_ = 0;
    bool settled_ = false;
    bool widthChanging_ = true;
    QTimer* settle_ = nullptr;
    std::optional<int> hovered_;
    std::optional<QPoint> pressPosition_;
    QPersistentModelIndex pressIndex_;
};

// The gallery drawer: the source switcher, the folder and the actions on the
// selected screenshot above the thumbnail grid (or its loading and empty
// states), the selected screenshot's details and keys below, and the store's
// banner floating above the footer. Every list, selection and action is the
// store's; the view only shows them and asks.
class SavedScreenshotsView : public QWidget {
    Q_OBJECT

public:
    SavedScreenshotsView(SavedScreenshotStore& store, CapturePreferences& preferences,
                         QWidget* parent = nullptr);

    // A tap on a card: the second within the double-click interval (or one
    // the toolkit reports as a double click) copies; every other selects.
    void handleCellTap(const SavedScreenshotItem& item, int clickCount, qint64 nowMs);

    SavedScreenshotGridView* grid() const { return grid_; }
    SavedScreenshotListModel* listModel() const { return model_; }
    QStackedWidget* content() const { return content_; }
    QWidget* emptyState() const { return emptyState_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* emptyMessage() const { return emptyMessage_; }
    QList<QAbstractButton*> selectionButtons() const;
    PanelTopBarIconButton* collapseButton() const { return collapse_; }
    QWidget* footerRow() const { return footerRow_; }
    QLabel* footerPlaceholder() const { return placeholderText_; }
    QLabel* footerSize() const { return sizeLabel_; }
    QWidget* footerTime() const { return timeGroup_; }
    QWidget* footerDimensions() const { return dimensionsGroup_; }
    FloatingStatusToast* toast() const { return toast_; }
    const std::optional<QString>& hoveredID() const { return hoveredID_; }
    void setHover(const QString& id, bool inside);
    // Hover, selection and list changes, animated.
    const GalleryTransitions& transitions() const { return *transitions_; }

Q_SIGNALS:
    // What the drawer asks of the window it is shown in.
    void previewRequested(const klipta::SavedScreenshotItem& item);
    void settingsRequested();
    void collapseRequested();
    // The window is to close: before the settings open, or after a copy
    // when the preferences close it then.
    void closeRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Copies the selected screenshot; closes the window afterwards when the
    // preferences ask for it.
    void copySelected();
    QWidget* buildSubToolbar();
    QWidget* buildEmptyState();
    QWidget* buildFooter();
    void sync();
    void syncFooter();
    void syncFooterVariant();
    void placeToast();
    void presentToast();
    void followList();
    void scrollToSelection();
    void showContextMenu(const QModelIndex& index, const QPoint& globalPosition);
    // Tells the store how many cards an opening grid shows.
    void reportFirstScreen();

    SavedScreenshotStore& store_;
    CapturePreferences& preferences_;
    GalleryTransitions* transitions_ = nullptr;
    std::optional<QString> hoveredID_;
    // The ids the grid showed last, for the slide to the next list.
    QList<QString> shownIDs_;
    // How far below its place the toast still is while it moves in.
    double toastDrop_ = 0;
    std::optional<QString> lastTappedID_;
    qint64 lastTapTime_ = std::numeric_limits<qint64>::min() / 2;

    QList<QAbstractButton*> sourceButtons_;
    QAbstractButton* folderButton_ = nullptr;
    PanelTopBarIconButton* previewButton_ = nullptr;
    PanelTopBarIconButton* revealButton_ = nullptr;
    PanelTopBarIconButton* trashButton_ = nullptr;
    PanelPrimaryCopyButton* copyButton_ = nullptr;
    PanelTopBarIconButton* collapse_ = nullptr;
    QStackedWidget* content_ = nullptr;
    SavedScreenshotGridView* grid_ = nullptr;
    SavedScreenshotListModel* model_ = nullptr;
    SavedScreenshotCardDelegate* delegate_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QWidget* footerRow_ = nullptr;
    QWidget* detailsGroup_ = nullptr;
    QLabel* formatBadge_ = nullptr;
    QWidget* dimensionsGroup_ = nullptr;
    QLabel* dimensionsLabel_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QWidget* timeGroup_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QWidget* hints_ = nullptr;
    FloatingStatusToast* toast_ = nullptr;
};

}  // namespace klipta
