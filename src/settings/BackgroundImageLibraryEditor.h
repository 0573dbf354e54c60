#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "core/BackgroundImageItem.h"
#include "settings/FormTransition.h"
#include "settings/SettingsPage.h"

class QLabel;
class QMimeData;
class QVariantAnimation;

namespace klipta {

class CapturePreferences;
class GlassButton;
class StatusMessageLabel;

namespace backgroundlibrary {

inline constexpr int kLimit = 10;
// The private type a tile's drag carries: only a drag from a tile of this
// very process may reorder the library.
inline constexpr const char* kMimeType = "application/x-klipta-background-image";

// The drag payload of the item `id`, tagged with this process.
QMimeData* dragData(const QUuid& id);
// The item a drop carries, when it is a tile's drag from this process.
std::optional<QUuid> draggedItem(const QMimeData* data);

// "图片库（3/10）".
QString headerTitle(int count);
// The message after an import; empty when nothing was skipped or failed.
QString importMessage(const BackgroundImageImportSummary& summary);

// Chooses pictures, imports them and reports the outcome on the page's
// state: the first added becomes the background and the style switches to
// pictures. The message is set when the import finishes, even when the page
// is gone by then.
void importImages(SettingsPageContext& context, const QStringList& paths);

}  // namespace backgroundlibrary

class BackgroundImageTile;

// The picture library of the appearance page: its header with the count and
// "添加图片…", the grid of tiles (select, hover delete, drag to reorder) or
// the empty note, and the message of the last import.
class BackgroundImageLibraryEditor : public QWidget {
    Q_OBJECT

public:
    explicit BackgroundImageLibraryEditor(SettingsPageContext& context, QWidget* parent = nullptr);

    QLabel* headerLabel() const { return header_; }
    GlassButton* addButton() const { return add_; }
    QWidget* grid() const { return grid_; }
    QLabel* gridCaption() const { return caption_; }
    QWidget* emptyState() const { return empty_; }
    StatusMessageLabel* messageLabel() const { return message_; }
    // The tiles in grid order.
    QList<BackgroundImageTile*> tiles() const;

    void sync();
    // The tiles' glide to a new order, while it runs.
    const QVariantAnimation* tileGlide() const;

private:
    void chooseImages();
    void syncOnce();
    // A tile's delete button: the picture goes, fading, and the tiles after
    // it glide into place (0.15 s, ease-out).
    void removeWithMotion(const QUuid& id);
    // A tile's drag entering another tile: the dragged picture takes its
    // place, the tiles gliding there (0.18 s, ease-in-out).
    void moveWithMotion(const QUuid& dragged, const QUuid& target);

    SettingsPageContext& context_;
    bool syncing_ = false;
    bool syncAgain_ = false;
    QLabel* header_;
    GlassButton* add_;
    QWidget* grid_;
    QLabel* caption_;
    QWidget* empty_;
    StatusMessageLabel* message_;
    QHash<QUuid, QPointer<BackgroundImageTile>> tiles_;
    // How the change under way moves the tiles; nothing: at once.
    std::optional<FormMotion> tileMotion_;
    // What the last sync showed; nothing before the first.
    std::optional<qsizetype> shownCount_;
    QString shownError_;
};

// One picture of the library.
class BackgroundImageTile : public QAbstractButton {
    Q_OBJECT

public:
    BackgroundImageTile(SettingsPageContext& context, const BackgroundImageItem& item,
                        QWidget* parent = nullptr);

    const BackgroundImageItem& item() const { return item_; }
    void setItem(const BackgroundImageItem& item);
    QAbstractButton* deleteButton() const { return delete_; }
    bool isSelectedTile() const;
    bool isHoveredTile() const;
    bool isDraggedTile() const;
    // The opacity the tile is drawn at.
    double drawnOpacity() const { return isDraggedTile() ? 0.45 : 1.0; }

    void sync();

Q_SIGNALS:
    // The delete button was clicked.
    void removalRequested(const QUuid& id);
    // A tile's drag entered this tile: the dragged picture takes its place.
    void moveRequested(const QUuid& dragged, const QUuid& target);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void hoverChanged(bool inside);

    SettingsPageContext& context_;
    BackgroundImageItem item_;
    QAbstractButton* delete_;
    QPoint pressPosition_;
    bool pressed_ = false;
};

}  // namespace klipta
