/*
 * Shows the background image library as a grid of draggable tiles and turns clicks, drags and menu
 * choices into calls on the preferences. The data flows one way: a tile or the add button changes
 * the preferences or the shared view state, their change signals run the editor's sync, and sync
 * brings header, tiles, notes and message in line with what is stored. Tiles keep no selection,
 * hover or drag flags of their own but compare their item's id with that state. A tile without a
 * thumbnail asks the asset store for one while painting, and the store's change signal leads back
 * to a repaint. Animation is an extra: without a motion the same steps apply their result at once.
 */
#include "settings/BackgroundImageLibraryEditor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/CapturePreferences.h"
#include "core/FutureContinuation.h"
#include "settings/FormTransition.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsViewState.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/GlassPanel.h"
#include "ui/PanelButtons.h"
#include "ui/StatusMessageLabel.h"
#include "ui/SymbolImage.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace backgroundlibrary {

// The payload is the process id and the image id with one space between them, such as "4242 "
// followed by the id without braces. Neither half contains a space, so draggedItem() can split it
// again.
QMimeData* dragData(const QUuid& id) {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kMimeType),
                  QByteArray::number(QCoreApplication::applicationPid()) + ' ' +
                      id.toByteArray(QUuid::WithoutBraces));
    return data;
}

// Answers the id only for a drag begun in this very process. The process id has to match because
// another running instance may offer the same format, with ids that mean nothing to this library.
std::optional<QUuid> draggedItem(const QMimeData* data) {
    if (data == nullptr || !data->hasFormat(QString::fromLatin1(kMimeType))) {
        return std::nullopt;
    }
    const QList<QByteArray> parts = data->data(QString::fromLatin1(kMimeType)).split(' ');
    if (parts.size() != 2 || parts[0] != QByteArray::number(QCoreApplication::applicationPid())) {
        return std::nullopt;
    }
    // fromString() gives a null id for malformed text, which the check below turns into "not one
    // of ours".
    const QUuid id = QUuid::fromString(QLatin1String(parts[1]));
    if (id.isNull()) {
        return std::nullopt;
    }
    return id;
}

QString headerTitle(int count) {
    return QStringLiteral("图片库（%1/%2）").arg(count).arg(kLimit);
}

// The case with both counts is tested first, otherwise the failures would go unmentioned. With 3
// skipped and 1 failed the first text names both; with 3 skipped and 0 failed the second is used.
// The empty result for a clean import matters too: it is stored as the error and so removes an
// earlier message.
QString importMessage(const BackgroundImageImportSummary& s) {
    if (s.skippedDueToLimit > 0 && s.failedCount > 0) {
        return QStringLiteral("最多保存 %1 张图片，已跳过 %2 张，另有 %3 张无法读取。")
            .arg(kLimit)
            .arg(s.skippedDueToLimit)
            .arg(s.failedCount);
    }
    if (s.skippedDueToLimit > 0) {
        return QStringLiteral("最多保存 %1 张图片，已跳过超出上限的 %2 张。")
            .arg(kLimit)
            .arg(s.skippedDueToLimit);
    }
    if (s.failedCount > 0) {
        return QStringLiteral("有 %1 张图片无法读取，请更换其他图片。").arg(s.failedCount);
    }
    return QString();
}

void importImages(SettingsPageContext& context, const QStringList& paths) {
    CapturePreferences* preferences = context.inputs.preferences;
    SettingsViewState* state = context.state;
    if (preferences == nullptr || state == nullptr || paths.isEmpty()) {
        return;
    }
    // The state outlives the page, so a page switch does not lose the result.
    futures::onFinished(state, preferences->addBackgroundImages(paths, true),
                        [state, preferences](const BackgroundImageImportSummary& summary) {
                            // The style switches to images only if at least one was added, so an
                            // import that only failed or hit the limit leaves the current
                            // background style alone.
                            if (summary.addedCount > 0) {
                                preferences->setStyle(BackgroundStyle::image);
                            }
                            state->setImageError(importMessage(summary));
                        });
}

}  // namespace backgroundlibrary

namespace {

// Widths in this block are in widget coordinates. The minimum decides how many columns fit, the
// maximum stops a few columns from stretching too far.
constexpr int kMinColumn = 76;
constexpr int kMaxColumn = 112;
constexpr int kSpacing = 8;
constexpr int kVerticalPadding = 2;

// The grid: adaptive columns 76 to 112 points wide, centred, tiles 4:3.
// A new order can glide the tiles from where they are to their new places.
class TileGrid final : public QWidget {
public:
    // The animation carries only a progress from 0 to 1; the rectangles it blends are held in
    // from_ and to_, so one animation moves the whole grid.
    explicit TileGrid(QWidget* parent) : QWidget(parent), glide_(new QVariantAnimation(this)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        glide_->setStartValue(0.0);
        glide_->setEndValue(1.0);
        connect(glide_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { glideTo(value.toDouble()); });
    }

    // The caller passes the complete list of tiles, not a difference. updateGeometry() is needed
    // because a different number of tiles may need another number of rows, and the layout must
    // then ask heightForWidth() again.
    void setOrder(const QList<QWidget*>& tiles, const std::optional<FormMotion>& motion) {
        order_ = tiles;
        place(motion);
        updateGeometry();
    }
    // The running glide, if any.
    const QVariantAnimation* glide() const {
        return glide_->state() == QAbstractAnimation::Running ? glide_ : nullptr;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const Columns c = columns(width);
        // Division rounded up. At a width of 400 there are 4 columns 94 wide, so 5 tiles give (5 +
        // 4 - 1) / 4 = 2 rows of height 71, and the grid is 4 + 142 + 8 = 154 high.
        const int rows = (static_cast<int>(order_.size()) + c.count - 1) / c.count;
        // Without this an empty grid would come out at 4 + 0 - 8 = -4, since there is one gap
        // fewer than there are rows.
        if (rows == 0) {
            return 0;
        }
        const int tileHeight = static_cast<int>(std::round(c.width * 3.0 / 4.0));
        return kVerticalPadding * 2 + rows * tileHeight + (rows - 1) * kSpacing;
    }
    QSize sizeHint() const override { return QSize(400, heightForWidth(400)); }

protected:
    // A resize changes the targets, so a glide under way is ended and the tiles go straight to
    // their new places.
    void resizeEvent(QResizeEvent*) override { place(std::nullopt); }

private:
    struct Columns {
        int count;
        double width;
    };
    static Columns columns(int width) {
        // A row of n columns has n - 1 gaps; adding one gap to the width lets each column count as
        // 84. A width of 400 gives 408 / 84 = 4 columns. At least one is kept, which also avoids a
        // division by zero below.
        const int count = std::max(1, (width + kSpacing) / (kMinColumn + kSpacing));
        const double columnWidth =
            std::min<double>(kMaxColumn, double(width - kSpacing * (count - 1)) / count);
        // At a width of 240 two columns would be 116 wide and are held at 112. A grid narrower
        // than 76 keeps one column of 76, which then reaches past its edge.
        return {count, std::max<double>(kMinColumn, columnWidth)};
    }
    QList<QRect> targets() const {
        const Columns c = columns(width());
        const double used = c.count * c.width + (c.count - 1) * kSpacing;
        // Space left over by the maximum column width is split between both sides: at 240, two
        // columns use 232 and start at 4. The lower bound of 0 keeps a grid that is too narrow
        // aligned to its left edge.
        const double left = std::max(0.0, (width() - used) / 2);
        const double tileHeight = std::round(c.width * 3.0 / 4.0);
        QList<QRect> rects;
        for (int i = 0; i < order_.size(); ++i) {
            const int row = i / c.count;
            const int column = i % c.count;
            // Columns may have fractional widths; toAlignedRect() rounds each rectangle outwards
            // to whole coordinates. At a width of 400 the second tile of the second row starts at
            // x 102, y 81.
            rects << QRectF(left + column * (c.width + kSpacing),
                            kVerticalPadding + row * (tileHeight + kSpacing), c.width, tileHeight)
                         .toAlignedRect();
        }
        return rects;
    }
    // Computes the targets for the current order and either jumps or glides to them. Because the
    // start is taken from the tiles' present geometry, a reorder in the middle of a glide
    // continues from where the tiles are seen, without a jump back.
    void place(const std::optional<FormMotion>& motion) {
        glide_->stop();
        const QList<QRect> to = targets();
        from_.clear();
        to_ = to;
        QSet<const QWidget*> placed;
        for (int i = 0; i < order_.size(); ++i) {
            // A tile that was already in the grid glides from where it is;
            // a new one stands in its place at once.
            const bool glides = motion && placed_.contains(order_[i]);
            from_ << (glides ? order_[i]->geometry() : to[i]);
            placed.insert(order_[i]);
        }
        // Replaced only after the loop, which still needs the previous set to tell old tiles from
        // new ones. Tiles no longer in the order drop out here.
        placed_ = placed;
        if (!motion) {
            glideTo(1.0);
            return;
        }
        glide_->setDuration(static_cast<int>(motion->duration.count()));
        glide_->setEasingCurve(motion->curve);
        // Applies the starting rectangles before the animation runs. A new tile has the same start
        // and target, so this already puts it in its final place.
        glideTo(0.0);
        glide_->start();
    }
    void glideTo(double progress) {
        for (int i = 0; i < order_.size() && i < to_.size() && i < from_.size(); ++i) {
            const QRect& a = from_[i];
            const QRect& b = to_[i];
            // Rounds to the nearest whole coordinate: from 10 to 110 at a progress of 0.25 gives
            // 35. A curve that overshoots may pass a progress outside 0 to 1, which simply extends
            // the line.
            auto lerp = [progress](int p, int q) {
                return static_cast<int>(std::lround(p + (q - p) * progress));
            };
            order_[i]->setGeometry(
                QRect(QPoint(lerp(a.x(), b.x()), lerp(a.y(), b.y())),
                      QSize(lerp(a.width(), b.width()), lerp(a.height(), b.height()))));
        }
    }

    QList<QWidget*> order_;
    // The tiles of the last placement. The pointers are only compared, never followed, so an entry
    // for a deleted tile does no harm.
    QSet<const QWidget*> placed_;
    // from_ and to_ run parallel to order_: the same index means the same tile.
    QList<QRect> from_;
    QList<QRect> to_;
    QVariantAnimation* glide_;
};

// Fades a tile whose picture was taken out of the library, then removes it.
void fadeAway(QWidget* tile, const FormMotion& motion) {
    // The tile stays visible while it fades but its picture is already gone from the library, so
    // it must take no more clicks or drags. It is also absent from the grid's order, so it fades
    // where it stood while the others close up.
    tile->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(tile);
    tile->setGraphicsEffect(effect);
    auto* fade = new QVariantAnimation(tile);
    fade->setDuration(static_cast<int>(motion.duration.count()));
    fade->setEasingCurve(motion.curve);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    // Effect and animation are both owned by the tile and go with it. deleteLater() is used
    // because this runs inside a signal of the animation, which must not be destroyed while it is
    // still emitting.
    QObject::connect(fade, &QVariantAnimation::finished, tile, [tile] {
        tile->hide();
        tile->deleteLater();
    });
    fade->start();
}

// The round delete button on a hovered tile.
class TileDeleteButton final : public QAbstractButton {
public:
    explicit TileDeleteButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("删除图片"));
        // Keeps keyboard focus on the tile when the button is clicked.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
        painter.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
        painter.setBrush(dark ? QColor(60, 60, 64, 235) : QColor(250, 250, 252, 235));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // The cross is 9 wide and starts at 7.5, so its centre is at 12, the middle of the 24 wide
        // button.
        symbols::paint(painter, QRectF(7.5, 7.5, 9, 9), "xmark"_sym,
                       AppSurfaceStyle::primaryForeground(palette()));
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Editor

BackgroundImageLibraryEditor::BackgroundImageLibraryEditor(SettingsPageContext& context,
                                                           QWidget* parent)
    : QWidget(parent), context_(context) {
    // The preferences and the view state must be set in the context before an editor is built:
    // both are used from here on without a check.
    CapturePreferences& preferences = *context.inputs.preferences;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* headerRow = new QHBoxLayout;
    header_ = new QLabel(this);
    header_->setFont(typography::systemFont(typography::kSubheadline + 1, QFont::Medium));
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    add_ = new GlassButton(QStringLiteral("添加图片…"), false, this);
    add_->setControlSize(GlassButton::ControlSize::small);
    headerRow->addWidget(add_);
    layout->addLayout(headerRow);
    connect(add_, &QAbstractButton::clicked, this, &BackgroundImageLibraryEditor::chooseImages);

    grid_ = new TileGrid(this);
    layout->addWidget(grid_);
    caption_ = settingsform::caption(
        QStringLiteral("图片已拷贝到应用内，原始图片可随意删除；拖动可排序，全部图片同步显示在快"
                       "速启动条的背景抽屉中。"),
        this);
    layout->addWidget(caption_);

    empty_ = new QWidget(this);
    {
        auto* row = new QHBoxLayout(empty_);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(6);
        auto* icon = new SymbolView("photo.on.rectangle.angled"_sym, 14, [](const QWidget& w) {
            return AppSurfaceStyle::secondaryForeground(w.palette());
        });
        row->addWidget(icon);
        row->addWidget(settingsform::caption(
                           QStringLiteral("尚未添加背景图片，点击「添加图片…」最多可导入 %1 张")
                               .arg(backgroundlibrary::kLimit),
                           empty_),
                       1);
    }
    layout->addWidget(empty_);

    message_ = new StatusMessageLabel(QString(), "exclamationmark.triangle"_sym, false, this);
    layout->addWidget(message_);

    for (auto signal :
         {&CapturePreferences::backgroundImagesChanged, &CapturePreferences::selectedImageIDChanged,
          &CapturePreferences::backgroundAssetsChanged}) {
        connect(&preferences, signal, this, &BackgroundImageLibraryEditor::sync);
    }
    // A loaded thumbnail does not change the list of images, but the repaint that sync() asks of
    // each tile is what brings it on screen.
    connect(&preferences.assetStore(), &BackgroundAssetStore::thumbnailsChanged, this,
            &BackgroundImageLibraryEditor::sync);
    connect(context.state, &SettingsViewState::changed, this, &BackgroundImageLibraryEditor::sync);
    // Comes last because it fills in the widgets created above and decides which of them are
    // visible.
    sync();
}

// Follows the library's order, which the map of tiles does not keep, and leaves out items that
// have no live tile.
QList<BackgroundImageTile*> BackgroundImageLibraryEditor::tiles() const {
    QList<BackgroundImageTile*> out;
    for (const BackgroundImageItem& item : context_.inputs.preferences->backgroundImages()) {
        if (const auto it = tiles_.constFind(item.id); it != tiles_.constEnd() && it.value()) {
            out << it.value();
        }
    }
    return out;
}

void BackgroundImageLibraryEditor::sync() {
    // Hiding a removed tile clears the hover state, which asks for a sync
    // while this one still walks the tiles: run it once this one is done.
    if (syncing_) {
        syncAgain_ = true;
        return;
    }
    syncing_ = true;
    do {
        // Cleared before the pass, so a request made during it is still seen by the loop's test.
        // Several requests in one pass lead to just one more.
        syncAgain_ = false;
        syncOnce();
    } while (syncAgain_);
    syncing_ = false;
}

void BackgroundImageLibraryEditor::syncOnce() {
    const CapturePreferences& preferences = *context_.inputs.preferences;
    const QList<BackgroundImageItem>& items = preferences.backgroundImages();
    header_->setText(backgroundlibrary::headerTitle(static_cast<int>(items.size())));
    add_->setEnabled(items.size() < backgroundlibrary::kLimit);

    // Tiles are kept by item, not rebuilt: a tile being dragged must survive
    // the reorder its drag causes.
    QSet<QUuid> present;
    QList<QWidget*> order;
    for (const BackgroundImageItem& item : items) {
        present.insert(item.id);
        // operator[] creates an empty entry for an item not seen before, and the pointer also
        // becomes null if its tile was deleted. Either way the next test builds a new tile.
        QPointer<BackgroundImageTile>& tile = tiles_[item.id];
        if (!tile) {
            tile = new BackgroundImageTile(context_, item, grid_);
            connect(tile, &BackgroundImageTile::removalRequested, this,
                    &BackgroundImageLibraryEditor::removeWithMotion);
            connect(tile, &BackgroundImageTile::moveRequested, this,
                    &BackgroundImageLibraryEditor::moveWithMotion);
            // A child created after its parent was shown stays hidden until it is shown
            // explicitly.
            tile->show();
        } else {
            tile->setItem(item);
        }
        tile->sync();
        order << tile.data();
    }
    // erase() already answers the next entry, so the iterator is advanced only when nothing was
    // erased.
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (!present.contains(it.key())) {
            if (BackgroundImageTile* gone = it.value()) {
                if (tileMotion_) {
                    fadeAway(gone, *tileMotion_);
                } else {
                    gone->hide();
                    // The removal may have been started by this tile's own button or menu, whose
                    // handler is still on the stack; deletion has to wait for the event loop.
                    gone->deleteLater();
                }
            }
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    static_cast<TileGrid*>(grid_)->setOrder(order, tileMotion_);

    // The grid and the empty note swap, and the message comes and goes,
    // with the page's transition; not when the page is first built.
    const QString& error = context_.state->imageError();
    // shownCount_ is empty until the first pass, which therefore runs without motion. A reorder
    // keeps the count, so it animates the tiles but not these rows.
    const bool changed = shownCount_ && (*shownCount_ != items.size() || shownError_ != error);
    shownCount_ = items.size();
    shownError_ = error;
    const std::optional<FormMotion> motion =
        changed ? FormMotion::unlessReduced(FormMotion::transition()) : std::nullopt;
    const bool empty = items.isEmpty();
    formtransition::setVisible(grid_, !empty, motion);
    formtransition::setVisible(caption_, !empty, motion);
    formtransition::setVisible(empty_, empty, motion);
    // The old text is left in place when the error is cleared, so the message does not go blank
    // while it is still on its way out.
    if (!error.isEmpty()) {
        message_->setText(error);
    }
    formtransition::setVisible(message_, !error.isEmpty(), motion);
}

// tileMotion_ is set just for the length of the call, where a sync triggered by the preferences'
// signals picks it up. Any other sync finds it empty and moves tiles without animation. With
// reduced motion it stays empty here as well.
void BackgroundImageLibraryEditor::removeWithMotion(const QUuid& id) {
    tileMotion_ = FormMotion::unlessReduced(FormMotion::removal());
    context_.inputs.preferences->removeBackgroundImage(id);
    tileMotion_.reset();
}

void BackgroundImageLibraryEditor::moveWithMotion(const QUuid& dragged, const QUuid& target) {
    tileMotion_ = FormMotion::unlessReduced(FormMotion::reorder());
    context_.inputs.preferences->moveBackgroundImage(dragged, target);
    tileMotion_.reset();
}

const QVariantAnimation* BackgroundImageLibraryEditor::tileGlide() const {
    return static_cast<const TileGrid*>(grid_)->glide();
}

// The dialog comes from the desktop hooks, which may be absent; the button then does nothing. An
// empty selection is dropped by importImages().
void BackgroundImageLibraryEditor::chooseImages() {
    if (context_.desktop == nullptr || !context_.desktop->chooseImages) {
        return;
    }
    const QStringList paths = context_.desktop->chooseImages(context_.parentWindow());
    backgroundlibrary::importImages(context_, paths);
}

// ---------------------------------------------------------------------------
// Tile

BackgroundImageTile::BackgroundImageTile(SettingsPageContext& context,
                                         const BackgroundImageItem& item, QWidget* parent)
    : QAbstractButton(parent), context_(context), item_(item) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    delete_ = new TileDeleteButton(this);
    delete_->hide();
    connect(this, &QAbstractButton::clicked, this,
            [this] { context_.inputs.preferences->selectBackgroundImage(item_.id); });
    // The tile only asks for its removal. The editor carries it out, so that it can set the motion
    // for the fade first.
    connect(delete_, &QAbstractButton::clicked, this,
            [this] { Q_EMIT removalRequested(item_.id); });
    // Must follow the creation of the delete button, whose accessible name it sets.
    setItem(item);
}

void BackgroundImageTile::setItem(const BackgroundImageItem& item) {
    item_ = item;
    setToolTip(item.displayName);
    setAccessibleName(item.displayName);
    delete_->setAccessibleName(QStringLiteral("删除") + item.displayName);
}

bool BackgroundImageTile::isSelectedTile() const {
    return context_.inputs.preferences->selectedImageID() == item_.id;
}
// Hover is kept in the shared state as a single id, so at most one tile shows its delete button.
bool BackgroundImageTile::isHoveredTile() const {
    return context_.state->hoveredImageID() == item_.id;
}
bool BackgroundImageTile::isDraggedTile() const {
    return context_.state->draggingImageID() == item_.id;
}

void BackgroundImageTile::sync() {
    delete_->setVisible(isHoveredTile());
    setAccessibleDescription(isSelectedTile() ? QStringLiteral("已选中") : QString());
    update();
}

void BackgroundImageTile::resizeEvent(QResizeEvent*) {
    // Keeps the button 3 from the top and right edges; in a tile 94 wide it sits at x 67.
    delete_->move(width() - delete_->width() - 3, 3);
}

// Paints from the inside out: selection fill, clipped picture with badge, then outline or rings in
// the margin of 2.5 around the picture.
void BackgroundImageTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(drawnOpacity());
    const QPalette& pal = palette();
    const QColor primary = AppSurfaceStyle::primaryForeground(pal);
    const bool selected = isSelectedTile();
    const bool hovered = isHoveredTile();
    const bool focused = hasFocus();

    const QRectF box = QRectF(rect());
    if (selected) {
        painter.fillPath(glass::roundedShape(box, 8.5), AppSurfaceStyle::controlSubtleFill(pal));
    }
    const QRectF frame = box.adjusted(2.5, 2.5, -2.5, -2.5);
    const QPainterPath frameShape = glass::roundedShape(frame, 6);
    painter.save();
    painter.setClipPath(frameShape);
    const QImage thumbnail = context_.inputs.preferences->assetStore().thumbnails().value(item_.id);
    if (!thumbnail.isNull()) {
        const QSizeF size = thumbnail.deviceIndependentSize();
        // The larger ratio fills the frame and lets the clip cut the excess. In a frame of 89 by
        // 66, a thumbnail of 200 by 100 is scaled by 0.66 to 132 by 66 and loses 21.5 on either
        // side.
        const double scale = std::max(frame.width() / size.width(), frame.height() / size.height());
        const QSizeF drawn = size * scale;
        painter.drawImage(
            QRectF(frame.center().x() - drawn.width() / 2, frame.center().y() - drawn.height() / 2,
                   drawn.width(), drawn.height()),
            thumbnail);
    } else {
        // Asked for during painting, so a load is requested only for tiles that are really drawn.
        // The request is repeated on each paint until a thumbnail exists.
        context_.inputs.preferences->assetStore().scheduleThumbnailLoad(item_);
        painter.fillRect(frame, withOpacity(primary, 0.06));
        symbols::paint(painter, QRectF(frame.center() - QPointF(9, 9), QSizeF(18, 18)), "photo"_sym,
                       AppSurfaceStyle::secondaryForeground(pal));
    }
    if (selected) {
        // The selection badge in the bottom-trailing corner.
        const QRectF badge(frame.right() - 4 - 14, frame.bottom() - 4 - 14, 14, 14);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(badge.adjusted(2, 2, -2, -2));
        symbols::paint(painter, badge, "checkmark.circle.fill"_sym, AppAccent::primary());
    }
    // Lifts the clip, which would otherwise cut off the rings outside the frame, and drops the
    // badge's white brush, with which the focus ring's path would be filled.
    painter.restore();
    if (!focused) {
        painter.setPen(QPen(withOpacity(primary, 0.14), 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(glass::roundedShape(frame.adjusted(0.25, 0.25, -0.25, -0.25), 6));
    }
    // Focus wins over hover, so a tile with both shows only the focus ring. Each path is inset by
    // half its pen width to keep the whole stroke inside the widget.
    if (focused) {
        painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
        painter.drawPath(glass::roundedShape(box.adjusted(1, 1, -1, -1), 7.5));
    } else if (hovered) {
        painter.setPen(QPen(withOpacity(primary, 0.26), 1));
        painter.drawPath(glass::roundedShape(box.adjusted(0.5, 0.5, -0.5, -0.5), 8));
    }
}

void BackgroundImageTile::hoverChanged(bool inside) {
    SettingsViewState& state = *context_.state;
    // A drag that ended outside every tile leaves its tile faded until the
    // pointer next moves over a tile with no button held.
    if (state.draggingImageID() && QGuiApplication::mouseButtons() == Qt::NoButton) {
        state.setDraggingImageID(std::nullopt);
    }
    if (inside) {
        // Leaving clears the hover only while it still belongs to this tile, so a late leave
        // cannot wipe out the hover another tile has taken over.
        state.setHoveredImageID(item_.id);
    } else if (state.hoveredImageID() == item_.id) {
        state.setHoveredImageID(std::nullopt);
    }
}

void BackgroundImageTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hoverChanged(true);
}

void BackgroundImageTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hoverChanged(false);
}

void BackgroundImageTile::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    // A widget that is hidden under the pointer should not remain the hovered one; the state would
    // go on naming an image whose tile is gone.
    if (context_.state->hoveredImageID() == item_.id) {
        context_.state->setHoveredImageID(std::nullopt);
    }
}

void BackgroundImageTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Used twice later: to measure how far the pointer has moved, and as the point where the
        // drag picture hangs from the pointer.
        pressPosition_ = event->position().toPoint();
        pressed_ = true;
    }
    QAbstractButton::mousePressEvent(event);
}

void BackgroundImageTile::mouseMoveEvent(QMouseEvent* event) {
    // Until the pointer has travelled the platform's drag distance the movement still counts as
    // part of a click and goes to the button.
    if (!pressed_ || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressPosition_).manhattanLength() <
            QApplication::startDragDistance()) {
        QAbstractButton::mouseMoveEvent(event);
        return;
    }
    pressed_ = false;
    // Releases the button's pressed look and keeps the gesture from also ending as a click, which
    // would select the image.
    setDown(false);
    const QUuid id = item_.id;
    QPointer<BackgroundImageTile> self(this);
    // Set before exec(), which does not return until the drag is over; the tiles need the id while
    // it runs.
    context_.state->setDraggingImageID(id);
    auto* drag = new QDrag(this);
    drag->setMimeData(backgroundlibrary::dragData(id));
    QPixmap image = grab();
    drag->setPixmap(image);
    drag->setHotSpot(pressPosition_);
    drag->exec(Qt::MoveAction);
}

void BackgroundImageTile::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("删除图片"));
    const QUuid id = item_.id;
    CapturePreferences* preferences = context_.inputs.preferences;
    if (menu.exec(event->globalPos()) == remove) {
        // Goes directly to the preferences and not through removalRequested, so tileMotion_ is
        // empty and the tile disappears without a fade.
        preferences->removeBackgroundImage(id);
    }
}

void BackgroundImageTile::dragEnterEvent(QDragEnterEvent* event) {
    // Only a tile's own drag reorders; anything else (text from another
    // application) is refused, so its source keeps what it dragged.
    const std::optional<QUuid> dragged = backgroundlibrary::draggedItem(event->mimeData());
    if (!dragged) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The order changes as soon as another tile is entered: dragging A over B and then C asks for
    // a move to B, then to C. Entering the dragged tile itself asks for nothing.
    if (*dragged != item_.id) {
        Q_EMIT moveRequested(*dragged, item_.id);
    }
}

// Repeats the test from dragEnterEvent() but requests no move, so resting on a tile does not
// reorder again and again.
void BackgroundImageTile::dragMoveEvent(QDragMoveEvent* event) {
    if (!backgroundlibrary::draggedItem(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void BackgroundImageTile::dropEvent(QDropEvent* event) {
    if (!backgroundlibrary::draggedItem(event->mimeData())) {
        event->ignore();
        return;
    }
    // The order already changed while the pointer entered tiles.
    context_.state->setDraggingImageID(std::nullopt);
    // Reports the one action the drag was started with, as on entering and moving.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

}  // namespace klipta
