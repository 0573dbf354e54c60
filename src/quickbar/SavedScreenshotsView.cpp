/*
 * Draws the gallery of saved screenshots and turns clicks, hovers, drags and menu choices in it
 * into calls on the store. The list model mirrors the store's items and selection for the grid;
 * the card delegate paints from the model's roles and asks the store for a thumbnail that is
 * missing, whose arrival redraws the grid. Selection and list changes go to the store first, and
 * its signals bring them back to the widgets, mostly through sync(). Hover, selection and card
 * movement are fractions and offsets held in one shared transitions object, looked up by string
 * keys that the painters and the view must spell alike.
 */
#include "quickbar/SavedScreenshotsView.h"

#include <chrono>
#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/Animations.h"
#include "core/BootClock.h"
#include "core/CapturePreferences.h"
#include "ui/ColorTokens.h"
#include "ui/FloatingStatusToast.h"
#include "ui/GlassButton.h"
#include "ui/PanelButtons.h"
#include "ui/PanelFooter.h"
#include "ui/SymbolImage.h"
#include "ui/Typography.h"
#include "ui/WindowDragArea.h"

namespace klipta {

namespace {

constexpr double kCardRadius = 10;
// Card width divided by card height: a card 160 wide is 100 high.
constexpr double kCardAspect = 1.6;

// Callers that pass half the height as the radius get a capsule.
QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The colour is worked out once, from the palette the widget has at the time of the call, and put
// where labels and Glyph look for their text colour.
void setSecondaryText(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, AppSurfaceStyle::secondaryForeground(palette));
    widget->setPalette(palette);
}

// Counts in powers of 1000 with one decimal, written the way of the default locale: 1500000 bytes
// become 1.5 MB in English.
QString formattedFileSize(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// A symbol drawn in the colour of the surrounding text.
class Glyph : public QWidget {
public:
    Glyph(const SymbolName& symbol, double size, QWidget* parent)
        : QWidget(parent), symbol_(symbol), size_(size) {
        // Rounded up so that a fractional size is not cut off at the edge: 10.5 would give a
        // widget of 11 by 11.
        setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
    }
    void setSymbol(const SymbolName& symbol) {
        symbol_ = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is read from the palette at each paint, so a call of setSecondaryText() on
        // the glyph is enough to recolour it.
        symbols::paint(painter, QRectF(rect()), symbol_, palette().color(QPalette::WindowText));
    }

private:
    SymbolName symbol_;
    double size_;
};

// A symbol and a text side by side, 4 points apart.
QWidget* symbolLabel(const SymbolName& symbol, QLabel** label, QWidget* parent) {
    // The label is handed back through `label` for the caller to fill in later. It and the symbol
    // are children of the returned widget, so hiding or deleting that one takes both along.
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new Glyph(symbol, 11, widget), 0, Qt::AlignVCenter);
    *label = new QLabel(widget);
    row->addWidget(*label, 0, Qt::AlignVCenter);
    return widget;
}

// One option of the source switcher: its title on a capsule that marks the
// source shown.
class SourceButton : public QAbstractButton {
public:
    SourceButton(SavedScreenshotSource source, SavedScreenshotsView* view, QWidget* parent)
        : QAbstractButton(parent), source_(source), view_(view) {
        setText(savedScreenshotSourceTitle(source));
        // A click on the switcher leaves the keyboard focus where it was.
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(text());
    }

    SavedScreenshotSource source() const { return source_; }
    // Must equal the string the view hands to the transitions as the selected "source": "source-"
    // and the title. With another spelling the capsule of the current source would not be filled.
    QString hoverKey() const { return QStringLiteral("source-") + text(); }
    // Called for both buttons at each sync(), whether or not the source changed, so it has to give
    // the same result when repeated.
    void setCurrent(bool current) {
        current_ = current;
        setFont(typography::systemFont(11.5, current ? QFont::DemiBold : QFont::Medium));
        // Read as selected by assistive technology.
        setCheckable(true);
        setChecked(current);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override {
        // Measured in the bolder of the two weights whichever is set, so the buttons keep their
        // widths when the current source changes. The 18 leaves 9 points on each side: a text 40
        // wide makes a button of 58.
        const QFontMetricsF metrics(typography::systemFont(11.5, QFont::DemiBold));
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 18)),
                     static_cast<int>(std::ceil(metrics.height() + 7)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
        const double current = view_->transitions().selection(hoverKey());
        const double hovered = view_->transitions().hover(hoverKey());
        // The hover fill under the current one, each as far as it has come.
        const QColor hoverFill =
            dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.045);
        const QColor currentFill =
            dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.08);
        // Both fractions run from 0 to 1. With nothing current the hover fill shows as far as it
        // has faded in; as the selection arrives the fill moves from there to the current one,
        // without a jump when a hovered button is clicked.
        const QColor fill = mixColors(withOpacity(hoverFill, hovered), currentFill, current);
        if (fill.alpha() > 0) {
            painter.fillPath(rounded(QRectF(rect()), height() / 2.0), fill);
        }
        // The text colour follows the flag and changes at once, while the fill behind it follows
        // the transition.
        painter.setPen(current_ ? AppSurfaceStyle::primaryForeground(palette())
                                : AppSurfaceStyle::secondaryForeground(palette()));
        painter.setFont(font());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        // The view keeps the hover rather than the button, since one key is shared by the whole
        // gallery; the repaint comes back through the transitions' changed signal.
        view_->setHover(hoverKey(), true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        view_->setHover(hoverKey(), false);
    }
    // A checkable button toggles itself when clicked. Left empty, this keeps the checked state as
    // setCurrent() set it, so a click on the source already shown does not uncheck it, and a click
    // on the other one marks it once the store reports the change.
    void nextCheckState() override {}  // the store decides what is current

private:
    SavedScreenshotSource source_;
    SavedScreenshotsView* view_;
    bool current_ = false;
};

// The capsule that holds the source buttons.
class SourceSwitcher : public QWidget {
public:
    explicit SourceSwitcher(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(2);
        // Fixed both ways, so a wide toolbar does not stretch the capsule beyond its buttons.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), height() / 2.0),
                         AppSurfaceStyle::controlSubtleFill(palette()));
    }
};

// The folder shown, its item count, and a click that opens it.
class FolderButton : public QAbstractButton {
public:
    FolderButton(SavedScreenshotsView* view, QWidget* parent)
        : QAbstractButton(parent), view_(view) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_Hover);
        setFont(typography::systemFont(11.5, QFont::Medium));
        setToolTip(QStringLiteral("在文件管理器中打开当前目录"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setContent(const QString& path, int count) {
        path_ = path;
        count_ = count;
        setAccessibleName(path);
        // Path and count both enter the size hint, so the layout has to ask for it again.
        updateGeometry();
        update();
    }

    QSize sizeHint() const override {
        // 9 points on each side, a symbol of 10.5 and a gap of 5, then the path and the count. A
        // path 100 wide with a count 30 wide needs 163.5, rounded up to 164. paintEvent() uses the
        // same numbers; change them together, or a path that should fit is shortened.
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(18 + 10.5 + 5 + metrics.horizontalAdvance(path_) +
                                                countWidth())),
                     static_cast<int>(std::ceil(metrics.height() + 8)));
    }
    // The path may shrink to 24 points, where it is drawn elided, while the count keeps its full
    // width. This lets a narrow toolbar squeeze the button instead of the actions beside it.
    QSize minimumSizeHint() const override {
        return QSize(static_cast<int>(std::ceil(18 + 10.5 + 5 + 24 + countWidth())),
                     sizeHint().height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), height() / 2.0),
                         mixColors(AppSurfaceStyle::controlSubtleFill(palette()),
                                   AppSurfaceStyle::controlHoverFill(palette()),
                                   view_->transitions().hover(QStringLiteral("dir"))));
        const QColor secondary = AppSurfaceStyle::secondaryForeground(palette());
        double x = 9;
        symbols::paint(painter, QRectF(x, (height() - 10.5) / 2, 10.5, 10.5), "folder"_sym,
                       secondary);
        x += 10.5 + 5;
        painter.setFont(font());
        painter.setPen(secondary);
        const QFontMetricsF metrics(font());
        // What is left for the path. In the example of sizeHint(), 164 less 24.5 before the path,
        // 9 after it and 30 for the count leaves 100.5, enough for the 100 it needs.
        const double room = width() - x - 9 - countWidth();
        // Shortened in the middle, so both the start of the path and its last folder stay
        // readable. The room is kept from going below zero for a button narrower than its fixed
        // parts.
        const QString elided = metrics.elidedText(path_, Qt::ElideMiddle, std::max(0.0, room));
        painter.drawText(QRectF(x, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft, elided);
        // Without items there is no count, and countWidth() is 0, so the path gets that room too.
        if (count_ > 0) {
            painter.setPen(withOpacity(secondary, 0.8));
            painter.drawText(QRectF(width() - 9 - countWidth(), 0, countWidth(), height()),
                             Qt::AlignVCenter | Qt::AlignRight, countText());
        }
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        view_->setHover(QStringLiteral("dir"), true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        view_->setHover(QStringLiteral("dir"), false);
    }

private:
    QString countText() const { return QStringLiteral(" · %1").arg(count_); }
    // Used by both size hints and by the painting, so all three reserve the same width.
    double countWidth() const {
        return count_ > 0 ? QFontMetricsF(font()).horizontalAdvance(countText()) : 0;
    }

    SavedScreenshotsView* view_;
    QString path_;
    int count_ = 0;
};

class ThinDivider : public QWidget {
public:
    explicit ThinDivider(QWidget* parent) : QWidget(parent) { setFixedSize(5, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRectF(2, 0, 1, height()),
                                AppSurfaceStyle::dividerColor(palette()));
    }
};

// A smaller label on a rounded rectangle: the footer's format badge.
class BadgeLabel : public QLabel {
public:
    explicit BadgeLabel(QWidget* parent) : QLabel(parent) {
        QFont font = typography::systemFont(9.5, QFont::DemiBold);
        font.setStyleHint(QFont::SansSerif);
        setFont(font);
        // The margins enlarge the label's size hint; paintEvent() then centres the text in the
        // whole rectangle, so they show as padding around it.
        setContentsMargins(6, 3, 6, 3);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), 4), AppSurfaceStyle::controlSubtleFill(palette()));
        painter.setPen(withOpacity(AppSurfaceStyle::primaryForeground(palette()), 0.72));
        painter.setFont(font());
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
    }
};

// Scrolls to `target` over the duration of a selection change, or at once when animations are off
// or the desktop asks for less motion.
void animateScroll(QScrollBar* bar, int target) {
    // Clamped before the animation is made. With a range of 0 to 500, a target of 700 becomes 500;
    // otherwise the bar would reach its end early and stand still for the rest of the time.
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (!animations::enabled() || appearance::reduceMotion()) {
        bar->setValue(target);
        return;
    }
    // Belongs to the bar and deletes itself when it ends, so it cannot outlive the object it
    // moves.
    auto* animation = new QVariantAnimation(bar);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setDuration(static_cast<int>(AppSurfaceStyle::selectionAnimation.duration.count()));
    animation->setEasingCurve(AnimationTiming::easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                     [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// SavedScreenshotListModel -------------------------------------------------

SavedScreenshotListModel::SavedScreenshotListModel(SavedScreenshotStore& store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {
    // A store that already has items fills the model here without row signals, since no view is
    // attached yet.
    items_ = store_.items();
    // selectedItem() and not selectedID(): with no selection the store answers with its first
    // item, and that card is then the one marked.
    selectedID_ =
        store_.selectedItem() ? std::optional<QString>(store_.selectedItem()->id) : std::nullopt;
    connect(&store_, &SavedScreenshotStore::itemsChanged, this,
            &SavedScreenshotListModel::applyItems);
    connect(&store_, &SavedScreenshotStore::selectedIDChanged, this,
            &SavedScreenshotListModel::selectionChanged);
    connect(&store_, &SavedScreenshotStore::thumbnailsChanged, this, [this] {
        // The signal does not say which thumbnail changed, so the whole list is reported, for the
        // image roles alone. An empty list has no first index to report.
        if (!items_.isEmpty()) {
            Q_EMIT dataChanged(index(0), index(static_cast<int>(items_.size()) - 1),
                               {ThumbnailRole, Qt::DecorationRole});
        }
    });
}

int SavedScreenshotListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: an item has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

// The pointer leads into the model's own list and is good only until the next applyItems(). Code
// that lets events run in between must copy the item first. An invalid index has row -1 and gives
// null.
const SavedScreenshotItem* SavedScreenshotListModel::itemAt(int row) const {
    return row >= 0 && row < items_.size() ? &items_[row] : nullptr;
}

// Walks the list from the start, and gives none for an id that has left it.
std::optional<int> SavedScreenshotListModel::rowOf(const QString& id) const {
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

QVariant SavedScreenshotListModel::data(const QModelIndex& index, int role) const {
    const SavedScreenshotItem* item = itemAt(index.row());
    if (item == nullptr || index.parent().isValid()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return item->fileName;
        case Qt::ToolTipRole:
            // The age is worked out when the tooltip is asked for, so it is right at that moment
            // however long ago the list was read.
            return item->relativeTimeLabel(QDateTime::currentDateTime()) + QStringLiteral(" · ") +
                   item->dimensionsLabel() + QStringLiteral(" · 双击复制");
        case ItemRole:
            return QVariant::fromValue(*item);
        case ThumbnailRole:
            // Read from the store at each call and not kept in the model. An item without a
            // thumbnail gives a null image, which the delegate takes as the sign to draw the
            // placeholder and ask for one.
            return store_.thumbnails().value(item->id);
        case SelectedRole:
            // False for every row while there is no selected item.
            return selectedID_ == item->id;
        default:
            return {};
    }
}

Qt::ItemFlags SavedScreenshotListModel::flags(const QModelIndex& index) const {
    // Neither selectable nor draggable for the view: the store holds the selection, and the grid
    // starts drags by itself in mouseMoveEvent().
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

// Turns the step from the old list to the new one into the fewest signals for one changed stretch.
// From A, B, C to N, A, B, C the prefix is 0 and the suffix 3, so a single row is inserted at 0.
// From A, B, C to A, C both are 1, and only row 1 is removed.
void SavedScreenshotListModel::applyItems() {
    const QList<SavedScreenshotItem>& next = store_.items();
    // The rows both lists share at the start and at the end stay; the rows in
    // between are removed and inserted anew. The model then holds the store's
    // list itself (shared, not copied row by row).
    const QList<SavedScreenshotItem> before = items_;
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < next.size() && before[prefix].id == next[prefix].id) {
        ++prefix;
    }
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix. For two equal lists of two rows the prefix is 2;
    // counting the same rows again from the end would make removedCount 2 - 2 - 2 = -2.
    while (suffix < before.size() - prefix && suffix < next.size() - prefix &&
           before[before.size() - 1 - suffix].id == next[next.size() - 1 - suffix].id) {
        ++suffix;
    }
    const int removedCount = static_cast<int>(before.size() - prefix - suffix);
    const int insertedCount = static_cast<int>(next.size() - prefix - suffix);
    // A count of 0 must skip the pair of calls, since its last row would lie before its first.
    // Once the rows are removed, the list holds just the prefix and the suffix, so the insertion
    // below starts at the same row.
    if (removedCount > 0) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix) + removedCount - 1);
        items_.remove(prefix, removedCount);
        endRemoveRows();
    }
    if (insertedCount > 0) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix) + insertedCount - 1);
        // Has to happen between begin and end, where the row count may change. The assignment also
        // replaces the kept rows, and their differences are reported further down.
        items_ = next;
        endInsertRows();
    } else {
        items_ = next;
    }
    // Kept rows may describe a file that changed (its size, its time, its
    // pixel size read after the list was first shown): one change for the
    // span of them.
    std::optional<qsizetype> firstChanged;
    qsizetype lastChanged = 0;
    // Compares with `before`, the copy taken at the start, because items_ already holds the new
    // list. The two loops visit new rows in ascending order, so the first hit is the lowest and
    // the last the highest: changes in rows 0 and 5 are reported as 0 to 5, unchanged rows between
    // them included.
    auto compareKept = [&](qsizetype oldRow, qsizetype newRow) {
        if (!(before[oldRow] == next[newRow])) {
            firstChanged = firstChanged.value_or(newRow);
            lastChanged = newRow;
        }
    };
    for (qsizetype i = 0; i < prefix; ++i) {
        compareKept(i, i);
    }
    for (qsizetype i = 0; i < suffix; ++i) {
        compareKept(before.size() - suffix + i, next.size() - suffix + i);
    }
    if (firstChanged) {
        Q_EMIT dataChanged(index(static_cast<int>(*firstChanged)),
                           index(static_cast<int>(lastChanged)));
    }
    // Comes last, since it looks rows up in the new list. It is needed even when the selection was
    // not touched: with nothing selected the first item counts as selected, and a new first item
    // moves the mark.
    selectionChanged();
}

// Reports the row that lost the mark and the one that got it, and stays silent when the selected
// item is the same as before.
void SavedScreenshotListModel::selectionChanged() {
    const auto selected = store_.selectedItem();
    const std::optional<QString> now =
        selected ? std::optional<QString>(selected->id) : std::nullopt;
    if (now == selectedID_) {
        return;
    }
    const std::optional<QString> before = selectedID_;
    selectedID_ = now;
    for (const auto& id : {before, now}) {
        if (id) {
            // The item selected before may have been removed from the list; then only the new one
            // has a row to report.
            if (const auto row = rowOf(*id)) {
                Q_EMIT dataChanged(index(*row), index(*row), {SelectedRole});
            }
        }
    }
}

// SavedScreenshotCardDelegate ----------------------------------------------

SavedScreenshotCardDelegate::SavedScreenshotCardDelegate(SavedScreenshotStore& store,
                                                         const GalleryTransitions& transitions,
                                                         QObject* parent)
    : QStyledItemDelegate(parent), store_(store), transitions_(transitions) {
}

// Cells touch each other, and each gives up half the spacing on every side, so two neighbouring
// cards stand one full spacing apart. The grid's paintEvent() uses it too, to draw leaving cards
// exactly where they stood.
QRectF SavedScreenshotCardDelegate::cardRect(const QRectF& cell) {
    const double half = SavedScreenshotGridView::kGridSpacing / 2.0;
    return cell.adjusted(half, half, -half, -half);
}

QSize SavedScreenshotCardDelegate::sizeHint(const QStyleOptionViewItem& option,
                                            const QModelIndex&) const {
    // The view lays its cells out by the grid size set in updateGrid(); the delegate has no size
    // of its own to ask for.
    return option.rect.size();
}

void SavedScreenshotCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const auto item = index.data(SavedScreenshotListModel::ItemRole).value<SavedScreenshotItem>();
    // Hover and selection are kept under "cell-" and the id, next to the keys of the toolbar.
    // Appearance and offset below are kept under the bare id, as followList() hands it over.
    const QString key = QStringLiteral("cell-") + item.id;
    const double selected = transitions_.selection(key);
    const double hovered = transitions_.hover(key);
    const QWidget* widget = option.widget;
    const QPalette& palette = widget ? widget->palette() : option.palette;
    const bool dark = appearance::colorScheme(widget) == ColorScheme::dark;

    // Paired with the restore at the end: opacity, pen and brush set for this card would otherwise
    // carry over to the next one drawn with the same painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(transitions_.appearance(item.id));
    // Only the drawing is moved. The index under the pointer still comes from the cell, so a card
    // that is sliding is already clickable at its final place.
    const QRectF card = cardRect(QRectF(option.rect)).translated(transitions_.offset(item.id));
    const QPainterPath shape = rounded(card, kCardRadius);
    // A faint edge half a point below the card, for the light scheme only.
    if (!dark) {
        painter->fillPath(shape.translated(0, 0.5), QColor::fromRgbF(0, 0, 0, 0.03));
    }
    const double rest = dark ? 0.05 : 0.70;
    const double lifted = dark ? 0.08 : 0.86;
    // White whose opacity rises with the hover: in the light scheme 0.70 at rest, 0.78 halfway and
    // 0.86 when fully hovered.
    painter->fillPath(shape, QColor::fromRgbF(1, 1, 1, rest + (lifted - rest) * hovered));
    const QImage thumbnail = index.data(SavedScreenshotListModel::ThumbnailRole).value<QImage>();
    if (!thumbnail.isNull()) {
        // The picture is fitted into the card less 6 points on each side and centred. In a room of
        // 160 by 100, a thumbnail of 520 by 260 becomes 160 by 80, with 10 points free above and
        // below it.
        const QRectF room = card.adjusted(6, 6, -6, -6);
        const QSizeF fitted = QSizeF(thumbnail.size()).scaled(room.size(), Qt::KeepAspectRatio);
        painter->drawImage(
            QRectF(room.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted),
            thumbnail);
    } else {
        const double size = 18;
        symbols::paint(
            *painter, QRectF(card.center() - QPointF(size / 2, size / 2), QSizeF(size, size)),
            "photo"_sym, withOpacity(AppSurfaceStyle::secondaryForeground(palette), 0.6));
        // The card is in view: its thumbnail is wanted now. Not before the
        // grid has its cells' size: laid out without it, every card of the
        // list would count as in view. While the width may still change, only
        // a thumbnail that needs no read of its file.
        const auto* grid = qobject_cast<const SavedScreenshotGridView*>(widget);
        // Repeated paints may ask again for the same card; the store ignores an item whose
        // thumbnail it holds or is loading. A card held back here is not forgotten, because the
        // viewport is redrawn once the width has settled.
        if (grid == nullptr || (grid->gridSize().isValid() && grid->isSettled())) {
            store_.ensureThumbnail(item);
        } else if (grid->gridSize().isValid()) {
            store_.ensureKeptThumbnail(item);
        }
    }
    // The hover border fades under the selection's, which grows in over it.
    painter->setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the path is drawn half a width inside the card and the
    // stroke stays within it. The radius shrinks by the same amount to keep the corners parallel:
    // a border 2 wide runs 1 point in with a radius of 9.
    auto border = [&](const QColor& colour, double width) {
        painter->setPen(QPen(colour, width));
        const double inset = width / 2;
        painter->drawPath(
            rounded(card.adjusted(inset, inset, -inset, -inset), kCardRadius - inset));
    };
    // The hover border gives way as the selection grows: fully hovered and half selected, its
    // opacity is 0.2 * 1 * 0.5 = 0.1. At full selection it is not drawn.
    if (hovered > 0 && selected < 1) {
        border(withOpacity(AppSurfaceStyle::primaryForeground(palette),
                           0.2 * hovered * (1 - selected)),
               1);
    }
    if (selected > 0) {
        // Fades in and thickens together, from 1 point to 2.
        border(withOpacity(AppSurfaceStyle::focusRingColor(), selected), 1 + selected);
    }
    painter->restore();
}

// SavedScreenshotGridView ----------------------------------------------------

SavedScreenshotGridView::SavedScreenshotGridView(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // Lets the view measure one item for all; it holds because each cell has the grid size.
    setUniformItemSizes(true);
    // The toolkit's own selection is off, as the store's is the one shown and changed by keys,
    // clicks and menu alike.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The bars are hidden, not gone: the wheel and scrollToSelection() still move the view through
    // them.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held, and cards would not react to a
    // hovering pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The gaps are part of the grid size, so a spacing of the view's own would widen them.
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Half the spacing lies inside each cell, around its card.
    const int half = kGridSpacing / 2;
    // Margin and inner half add up again: the outermost cards stand exactly the full padding away
    // from the grid's edges.
    setViewportMargins(kGridHorizontalPadding - half, kTopPadding - half,
                       kGridHorizontalPadding - half, kBottomPadding - half);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] {
        settled_ = true;
        viewport()->update();  // the cards in view ask for their thumbnails now
    });
}

// n columns need n card widths and n - 1 gaps, so one gap is added to the width before dividing by
// card and gap. With a minimum of 150 and a spacing of 10, for example, 470 usable points give 480
// / 160 = 3 columns, and 469 give 2.
int SavedScreenshotGridView::columnCount(double width) {
    const double usable = std::max(width - 2.0 * kGridHorizontalPadding, 1.0);
    const int count =
        static_cast<int>((usable + kGridSpacing) / (kMinimumCardWidth + kGridSpacing));
    // Never fewer than two columns, even where their cards must then be narrower than the minimum.
    return count < 3 ? 2 : count;
}

QMimeData* SavedScreenshotGridView::dragData(const SavedScreenshotItem& item) {
    auto* mime = new QMimeData;
    // Percent-encoded from the bytes: a name that is no UTF-8 keeps them.
    mime->setUrls({QUrl::fromEncoded("file://" + item.path.toPercentEncoding("/"))});
    return mime;
}

void SavedScreenshotGridView::paintEvent(QPaintEvent* event) {
    // The cards of the list come first; the leaving ones are drawn over them.
    QListView::paintEvent(event);
    // Without a transitions object, or once the fade is over, there is nothing more to draw.
    const double opacity = transitions_ ? transitions_->leavingOpacity() : 0;
    if (opacity <= 0) {
        return;
    }
    // The cards that just left fade out where they were.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
    // The leaving cells are kept in the coordinates of the whole list, so they scroll with it: a
    // cell at 400 is drawn at 250 when the view is scrolled by 150.
    const QPointF scrolled(horizontalOffset(), verticalOffset());
    for (const QRectF& cell : transitions_->leaving()) {
        const QRectF card = SavedScreenshotCardDelegate::cardRect(cell.translated(-scrolled));
        if (card.intersects(QRectF(viewport()->rect()))) {
            // Only the card's surface is drawn, at its resting opacity. Its item has left the
            // model, and the picture is not fetched for the fade.
            painter.fillPath(rounded(card, kCardRadius),
                             QColor::fromRgbF(1, 1, 1, dark ? 0.05 : 0.70));
        }
    }
}

void SavedScreenshotGridView::setSettleInterval(std::chrono::milliseconds interval) {
    settle_->setInterval(static_cast<int>(interval.count()));
}

void SavedScreenshotGridView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Only the width changes which cards are in view beyond the final ones:
    // a growing height reveals cards the final grid shows too.
    if (event->size().width() != event->oldSize().width()) {
        // While the width is being changed, each step starts the timer again, so the grid counts
        // as settled only when no step came for the whole interval. A single resize outside such a
        // change settles at once.
        if (widthChanging_) {
            settled_ = false;
            settle_->start();
        } else {
            settle_->stop();
            settled_ = true;
        }
    }
    // Runs for a change of height as well; updateGrid() does nothing when the cell size and the
    // columns come out the same.
    updateGrid();
}

// The owner of the grid calls this around a change of width that takes several steps. Its end
// settles the grid at once rather than after the timer.
void SavedScreenshotGridView::setWidthChanging(bool changing) {
    const bool changed = changing != widthChanging_;
    widthChanging_ = changing;
    if (!changing && !settled_) {
        settle_->stop();
        settled_ = true;
        viewport()->update();  // the cards in view ask for their thumbnails now
    }
    if (changed) {
        // Sent after the flag is set, because the view's handler reads isWidthChanging() and
        // reports the first screen only when it is false.
        Q_EMIT widthChangingChanged();
    }
}

// Needs only a width and no laid-out grid, so cardsInView() can use it ahead of the layout. With
// 500 usable points, 3 columns and a spacing of 10, a card is (500 - 20) / 3 = 160 wide and 100
// high, and its cell 170 by 110.
QSize SavedScreenshotGridView::cellSizeFor(int width) {
    const int columns = columnCount(width);
    const double usable = std::max(width - 2.0 * kGridHorizontalPadding, 1.0);
    // Rounded down, since cells a fraction too wide would no longer fit side by side and the last
    // column would wrap into the next row. The lower limit of 10 keeps the cell usable for a width
    // of next to nothing.
    const int cardWidth = std::max(
        10, static_cast<int>(std::floor((usable - (columns - 1) * kGridSpacing) / columns)));
    const int cardHeight = static_cast<int>(std::round(cardWidth / kCardAspect));
    return QSize(cardWidth + kGridSpacing, cardHeight + kGridSpacing);
}

int SavedScreenshotGridView::cardsInView(const QSize& size) {
    // The viewport: the grid less its margins above and below.
    const int half = kGridSpacing / 2;
    const int height = size.height() - (kTopPadding - half) - (kBottomPadding - half);
    // A widget that has not been laid out yet shows no cards.
    if (size.width() <= 0 || height <= 0) {
        return 0;
    }
    const int cell = cellSizeFor(size.width()).height();
    // Rounded up, so a row that is only partly visible counts. A height of 250 with cells of 110
    // gives 359 / 110 = 3 rows, and with 3 columns 9 cards. The cell is at least a few points
    // high, so the division is never by zero.
    const int rows = (height + cell - 1) / cell;
    return rows * columnCount(size.width());
}

void SavedScreenshotGridView::updateGrid() {
    const int columns = columnCount(width());
    const QSize grid = cellSizeFor(width());
    // Setting the grid size makes the view lay out all items again, so it is done only when the
    // size differs.
    if (gridSize() != grid) {
        setGridSize(grid);
        setIconSize(grid - QSize(kGridSpacing, kGridSpacing));
    }
    // The store takes the number from here: with a stale one, the up and down keys would move to a
    // card that is not above or below.
    if (columns != columns_) {
        columns_ = columns;
        Q_EMIT columnCountChanged(columns);
    }
}

void SavedScreenshotGridView::setHovered(std::optional<int> row) {
    // Moves within one card end here, so a signal and a repaint come only when the pointer reaches
    // another card or none.
    if (hovered_ != row) {
        hovered_ = row;
        Q_EMIT hoveredRowChanged(row);
        viewport()->update();
    }
}

void SavedScreenshotGridView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        pressPosition_ = event->position().toPoint();
        pressIndex_ = index;
        // Sent on the press, so the card is marked before the button is released. The event is not
        // passed on, which keeps the base class from starting a selection or drag of its own.
        Q_EMIT cellTapped(index, 1);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

// The second press of a double click arrives here and not in mousePressEvent(), so a double click
// sends a tap with count 1 and then one with count 2. The press is remembered here too, and may
// also become a drag.
void SavedScreenshotGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        pressPosition_ = event->position().toPoint();
        pressIndex_ = index;
        Q_EMIT cellTapped(index, 2);
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void SavedScreenshotGridView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? std::optional<int>(index.row()) : std::nullopt);
    // A press becomes a drag only after some distance, so a slightly shaky click remains a click.
    // With a start distance of 10, moving 6 across and 5 down is enough, as the two are added.
    if (pressPosition_ && pressIndex_.isValid() && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressPosition_).manhattanLength() >=
            QApplication::startDragDistance()) {
        // Dragged out, the card is its file.
        const auto item =
            pressIndex_.data(SavedScreenshotListModel::ItemRole).value<SavedScreenshotItem>();
        // Forgotten before the drag starts, so that further moves do not begin a second one from
        // the same press.
        pressPosition_.reset();
        auto* drag = new QDrag(this);
        drag->setMimeData(dragData(item));
        const QImage thumbnail =
            pressIndex_.data(SavedScreenshotListModel::ThumbnailRole).value<QImage>();
        if (!thumbnail.isNull()) {
            drag->setPixmap(QPixmap::fromImage(
                thumbnail.scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        // Only copying is offered, so dropping a card elsewhere does not ask for the file to be
        // moved out of the folder.
        drag->exec(Qt::CopyAction);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void SavedScreenshotGridView::mouseReleaseEvent(QMouseEvent* event) {
    pressPosition_.reset();
    QListView::mouseReleaseEvent(event);
}

void SavedScreenshotGridView::leaveEvent(QEvent* event) {
    QListView::leaveEvent(event);
    // No more moves arrive once the pointer is outside, so the last card would keep its hover
    // without this.
    setHovered(std::nullopt);
}

void SavedScreenshotGridView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
    if (index.isValid()) {
        Q_EMIT contextMenuRequestedAt(index, event->globalPos());
        event->accept();
    }
}

// SavedScreenshotsView --------------------------------------------------------

SavedScreenshotsView::SavedScreenshotsView(SavedScreenshotStore& store,
                                           CapturePreferences& preferences, QWidget* parent)
    : QWidget(parent), store_(store), preferences_(preferences) {
    AppAccent::applyControlTint(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildSubToolbar());

    content_ = new QStackedWidget(this);
    auto* loading = new QWidget(content_);
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* progress = new QProgressBar(loading);
    // An empty range makes the bar a busy indicator, since the length of a listing is not known
    // beforehand.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(120);
    loadingLayout->addWidget(progress, 0, Qt::AlignCenter);
    // The order in which pages are added gives the numbers sync() switches by: 0 for loading, 1
    // for the grid and 2 for the empty state.
    content_->addWidget(loading);

    // Made ahead of the grid and the delegate, which both read from it when they paint.
    transitions_ = new GalleryTransitions(this);
    grid_ = new SavedScreenshotGridView(content_);
    grid_->setTransitions(transitions_);
    // The model connects itself to the store in its constructor, ahead of the view's connections
    // below. Slots run in the order they were connected, so when sync() and followList() handle a
    // new list, the model already holds it.
    model_ = new SavedScreenshotListModel(store_, this);
    delegate_ = new SavedScreenshotCardDelegate(store_, *transitions_, this);
    grid_->setModel(model_);
    grid_->setItemDelegate(delegate_);
    content_->addWidget(grid_);
    content_->addWidget(buildEmptyState());
    column->addWidget(content_, 1);
    content_->installEventFilter(this);
    column->addWidget(buildFooter());

    // Not part of the column layout: it floats above the content, and placeToast() gives it its
    // place.
    toast_ = new FloatingStatusToast(this);
    toast_->setBanner(store_.statusBanner());
    toast_->raise();

    connect(grid_, &SavedScreenshotGridView::cellTapped, this,
            [this](const QModelIndex& index, int clickCount) {
                if (const SavedScreenshotItem* item = model_->itemAt(index.row())) {
                    // The time goes in as a number of milliseconds, the unit of the double-click
                    // interval it is compared with.
                    handleCellTap(*item, clickCount,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      BootClock::now().time_since_epoch())
                                      .count());
                }
            });
    connect(grid_, &SavedScreenshotGridView::hoveredRowChanged, this,
            [this](std::optional<int> row) {
                // Going from card to card replaces the key directly. Leaving the cards clears it
                // only while it still names a card, so a toolbar button entered in the meantime
                // keeps its hover.
                if (row) {
                    if (const SavedScreenshotItem* item = model_->itemAt(*row)) {
                        setHover(QStringLiteral("cell-") + item->id, true);
                    }
                } else if (hoveredID_ && hoveredID_->startsWith(QStringLiteral("cell-"))) {
                    setHover(*hoveredID_, false);
                }
            });
    connect(grid_, &SavedScreenshotGridView::columnCountChanged, this,
            [this](int columns) { store_.setGridColumnCount(columns); });
    connect(grid_, &SavedScreenshotGridView::widthChangingChanged, this, [this] {
        if (content_->isVisible()) {  // else it has not been laid out yet
            reportFirstScreen();
        }
    });
    connect(grid_, &SavedScreenshotGridView::contextMenuRequestedAt, this,
            &SavedScreenshotsView::showContextMenu);

    for (const auto signal :
         {&SavedScreenshotStore::itemsChanged, &SavedScreenshotStore::selectedIDChanged,
          &SavedScreenshotStore::isLoadingChanged, &SavedScreenshotStore::sourceChanged}) {
        // All four lead to the same full update, so sync() may run more than once for a single
        // change and must not depend on which signal came.
        connect(&store_, signal, this, &SavedScreenshotsView::sync);
    }
    connect(&store_, &SavedScreenshotStore::statusBannerChanged, this,
            &SavedScreenshotsView::presentToast);
    connect(&store_, &SavedScreenshotStore::itemsChanged, this, &SavedScreenshotsView::followList);
    connect(transitions_, &GalleryTransitions::changed, this, [this] {
        // The transitions only hold numbers; each step of an animation becomes visible because
        // everything that reads them is redrawn here.
        grid_->viewport()->update();
        for (QAbstractButton* button : std::as_const(sourceButtons_)) {
            button->update();
        }
        folderButton_->update();
    });
    shownIDs_.reserve(store_.items().size());
    // Starts from the list on screen, so that the first change is compared with what the user
    // really saw.
    for (const SavedScreenshotItem& item : store_.items()) {
        shownIDs_.append(item.id);
    }
    // A range of changed rows repaints only part of an icon-mode view in this
    // toolkit version; a thumbnail may land anywhere, so all of it is redrawn.
    connect(&store_, &SavedScreenshotStore::thumbnailsChanged, grid_->viewport(),
            qOverload<>(&QWidget::update));
    connect(&store_, &SavedScreenshotStore::keyboardNavigationNonceChanged, this,
            &SavedScreenshotsView::scrollToSelection);
    connect(&preferences_, &CapturePreferences::saveDirectoryPathChanged, this,
            &SavedScreenshotsView::sync);
    sync();
    // The view opens in its state; only what changes later is animated.
    const auto selected = store_.selectedItem();
    transitions_->setSelected(
        QStringLiteral("cell"),
        selected ? std::optional<QString>(QStringLiteral("cell-") + selected->id) : std::nullopt,
        false);
    transitions_->setSelected(
        QStringLiteral("source"),
        QStringLiteral("source-") + savedScreenshotSourceTitle(store_.source()), false);
}

// From left to right: the switcher, the folder, an area to drag the window by, and the actions.
// The drag area alone stretches, so it takes the free width and the actions stay at the right
// edge.
QWidget* SavedScreenshotsView::buildSubToolbar() {
    auto* toolbar = new QWidget(this);
    toolbar->setFixedHeight(38);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(SavedScreenshotGridView::kGridHorizontalPadding, 0,
                            SavedScreenshotGridView::kGridHorizontalPadding, 0);
    row->setSpacing(8);

    auto* switcher = new SourceSwitcher(toolbar);
    for (const SavedScreenshotSource source :
         {SavedScreenshotSource::user, SavedScreenshotSource::agents}) {
        auto* button = new SourceButton(source, this, switcher);
        // The click only tells the store. The buttons change when its sourceChanged signal reaches
        // sync().
        connect(button, &QAbstractButton::clicked, this,
                [this, source] { store_.setSource(source); });
        switcher->layout()->addWidget(button);
        sourceButtons_.append(button);
    }
    row->addWidget(switcher);

    auto* folder = new FolderButton(this, toolbar);
    connect(folder, &QAbstractButton::clicked, this,
            [this] { store_.openDirectoryInFileManager(); });
    // Kept as a plain button, because FolderButton is known in this file alone; sync() casts it
    // back, so nothing but a FolderButton may be stored here.
    folderButton_ = folder;
    row->addWidget(folder, 0);

    auto* drag = new WindowDragArea(toolbar);
    // Some space to grab the window remains even when the folder's path is long.
    drag->setMinimumWidth(16);
    row->addWidget(drag, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(4);
    // Adds the button to the row at once, so the order of the calls is the order on screen.
    auto iconButton = [&](const SymbolName& symbol, const QString& help, qreal size) {
        auto* button = new PanelTopBarIconButton(symbol, help, std::nullopt, size, toolbar);
        button->setFocusPolicy(Qt::NoFocus);
        actions->addWidget(button);
        return button;
    };
    previewButton_ = iconButton("eye"_sym, QStringLiteral("查看大图 (空格)"), 13.5);
    connect(previewButton_, &QAbstractButton::clicked, this, [this] {
        // Asked for at the moment of the click, so the preview opens what is selected then.
        if (const auto item = store_.selectedItem()) {
            Q_EMIT previewRequested(*item);
        }
    });
    revealButton_ = iconButton("arrow.up.forward.square"_sym,
                               QStringLiteral("在文件管理器中显示 (Ctrl+R)"), 13.5);
    connect(revealButton_, &QAbstractButton::clicked, this,
            [this] { store_.revealSelectedInFileManager(); });
    trashButton_ = iconButton("trash"_sym, QStringLiteral("移到回收站 (Ctrl+Backspace)"), 13.5);
    connect(trashButton_, &QAbstractButton::clicked, this, [this] { store_.trashSelected(); });
    actions->addSpacing(2);
    copyButton_ = new PanelPrimaryCopyButton(QStringLiteral("复制到剪贴板 (↵ 或 Ctrl+C)"), toolbar);
    copyButton_->setFocusPolicy(Qt::NoFocus);
    connect(copyButton_, &QAbstractButton::clicked, this, &SavedScreenshotsView::copySelected);
    actions->addWidget(copyButton_);
    actions->addWidget(new ThinDivider(toolbar));
    collapse_ = iconButton("chevron.up"_sym, QStringLiteral("收起已保存截图 (Esc)"), 12.5);
    connect(collapse_, &QAbstractButton::clicked, this, &SavedScreenshotsView::collapseRequested);
    row->addLayout(actions);
    return toolbar;
}

QWidget* SavedScreenshotsView::buildEmptyState() {
    emptyState_ = new QWidget(content_);
    auto* outer = new QVBoxLayout(emptyState_);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(12);
    outer->addStretch(1);
    auto* symbol = new Glyph("photo.on.rectangle.angled"_sym, 32, emptyState_);
    setSecondaryText(symbol);
    // sync() casts this back to a Glyph to change its symbol with the source.
    emptySymbol_ = symbol;
    outer->addWidget(symbol, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setFont(typography::systemFont(14, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    texts->addWidget(emptyTitle_);
    emptyMessage_ = new QLabel(emptyState_);
    emptyMessage_->setFont(typography::systemFont(12));
    emptyMessage_->setAlignment(Qt::AlignCenter);
    emptyMessage_->setWordWrap(true);
    setSecondaryText(emptyMessage_);
    texts->addWidget(emptyMessage_);
    outer->addLayout(texts);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* open = new GlassButton(QStringLiteral("打开保存目录"), false, emptyState_);
    connect(open, &QAbstractButton::clicked, this, [this] { store_.openDirectoryInFileManager(); });
    buttons->addWidget(open);
    auto* settings = new GlassButton(QStringLiteral("前往设置"), true, emptyState_);
    connect(settings, &QAbstractButton::clicked, this, [this] {
        Q_EMIT closeRequested();
        Q_EMIT settingsRequested();
    });
    buttons->addWidget(settings);
    buttons->addStretch(1);
    outer->addSpacing(2);
    outer->addLayout(buttons);
    outer->addStretch(1);
    return emptyState_;
}

QWidget* SavedScreenshotsView::buildFooter() {
    auto* footer = new PanelFooter(SavedScreenshotGridView::kGridHorizontalPadding, this);
    // Built without a parent and handed to the footer by setContent() below.
    footerRow_ = new QWidget;
    // The row takes the footer's width, whatever its content would like: the
    // variant that fits is chosen from that width.
    footerRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(footerRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    detailsGroup_ = new QWidget(footerRow_);
    auto* details = new QHBoxLayout(detailsGroup_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(10);
    formatBadge_ = new BadgeLabel(detailsGroup_);
    details->addWidget(formatBadge_);
    dimensionsGroup_ = symbolLabel("aspectratio"_sym, &dimensionsLabel_, detailsGroup_);
    details->addWidget(dimensionsGroup_);
    sizeLabel_ = new QLabel(detailsGroup_);
    details->addWidget(sizeLabel_);
    timeGroup_ = symbolLabel("clock"_sym, &timeLabel_, detailsGroup_);
    details->addWidget(timeGroup_);
    row->addWidget(detailsGroup_);

    // Details and placeholder share the row; syncFooter() shows one and hides the other.
    placeholder_ = symbolLabel("photo.on.rectangle"_sym, &placeholderText_, footerRow_);
    row->addWidget(placeholder_);

    row->addStretch(1);
    // The least gap between details and hints. syncFooterVariant() adds the same 16 to the width
    // of the hints; change both together.
    row->addSpacing(16);
    hints_ = new QWidget(footerRow_);
    auto* hints = new QHBoxLayout(hints_);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->setSpacing(12);
    hints->addWidget(
        new PanelFooterKeyHint(QStringLiteral("空格"), QStringLiteral("预览"), hints_));
    hints->addWidget(new PanelFooterKeyHint(QStringLiteral("↵"), QStringLiteral("复制"), hints_));
    hints_->setToolTip(QStringLiteral("↑↓←→ 切换截图 · 空格预览 · ↵ 或 Ctrl+C 复制"));
    row->addWidget(hints_);
    footer->setContent(footerRow_);
    // The row's own width decides which details fit, so they are chosen again at each of its
    // resizes.
    footerRow_->installEventFilter(this);
    return footer;
}

// The buttons that act on the selected screenshot and are disabled without one. Collapsing is not
// among them, as it works with an empty gallery too.
QList<QAbstractButton*> SavedScreenshotsView::selectionButtons() const {
    return {previewButton_, revealButton_, trashButton_, copyButton_};
}

// One key serves the whole gallery: a source button, the folder or a card. Entering one therefore
// ends the hover of another, even if its leave event comes later or not at all.
void SavedScreenshotsView::setHover(const QString& id, bool inside) {
    if (inside) {
        hoveredID_ = id;
    } else if (hoveredID_ == id) {
        // A late leave does not clear the hover of what was entered since.
        hoveredID_.reset();
    }
    transitions_->setHovered(hoveredID_);
}

void SavedScreenshotsView::copySelected() {
    // The copy ends later: a drawer closed meanwhile asks nothing.
    store_.copySelected([self = QPointer<SavedScreenshotsView>(this)] {
        if (self) {
            Q_EMIT self->closeRequested();
        }
    });
}

// The first tap on a card selects it and a second one soon after copies it. The second is known by
// the toolkit's click count or by the time between two single taps: with an interval of 400 ms,
// taps at 1000 and 1300 copy, taps at 1000 and 1500 only select. A count of 2 on a card other than
// the last one tapped is a first tap.
void SavedScreenshotsView::handleCellTap(const SavedScreenshotItem& item, int clickCount,
                                         qint64 nowMs) {
    if (lastTappedID_ == item.id &&
        (clickCount > 1 || nowMs - lastTapTime_ <= QApplication::doubleClickInterval())) {
        // Forgotten after the copy, so a third quick click counts as a first tap and does not copy
        // again.
        lastTappedID_.reset();
        store_.setSelectedID(item.id);
        copySelected();
        return;
    }
    lastTappedID_ = item.id;
    lastTapTime_ = nowMs;
    store_.setSelectedID(item.id);
}

// Brings the widgets in line with the store from scratch, without regard to what they showed
// before. It may therefore be called at any time after the constructor has built them.
void SavedScreenshotsView::sync() {
    const SavedScreenshotSource source = store_.source();
    for (QAbstractButton* button : std::as_const(sourceButtons_)) {
        // Holds because buildSubToolbar() puts nothing but SourceButtons into this list.
        auto* sourceButton = static_cast<SourceButton*>(button);
        sourceButton->setCurrent(sourceButton->source() == source);
    }
    const QString path = store_.displayCurrentDirectoryPath();
    static_cast<FolderButton*>(folderButton_)
        ->setContent(path, static_cast<int>(store_.items().size()));

    // The same spelling as SourceButton::hoverKey(), by which the button looks up its fraction.
    transitions_->setSelected(QStringLiteral("source"),
                              QStringLiteral("source-") + savedScreenshotSourceTitle(source));
    const auto selected = store_.selectedItem();
    transitions_->setSelected(
        QStringLiteral("cell"),
        selected ? std::optional<QString>(QStringLiteral("cell-") + selected->id) : std::nullopt);
    const bool hasItem = selected.has_value();
    for (QAbstractButton* button : selectionButtons()) {
        button->setEnabled(hasItem);
    }

    // The loading page appears only while there is nothing to show: listing the folder again with
    // cards on screen leaves them in place. An empty list that is no longer loading shows the
    // empty state.
    if (store_.items().isEmpty()) {
        content_->setCurrentIndex(store_.isLoading() ? 0 : 2);
    } else {
        content_->setCurrentIndex(1);
    }
    const bool agents = source == SavedScreenshotSource::agents;
    static_cast<Glyph*>(emptySymbol_)
        ->setSymbol(agents ? "terminal"_sym : "photo.on.rectangle.angled"_sym);
    emptyTitle_->setText(agents ? QStringLiteral("还没有 Agent 截图")
                                : QStringLiteral("还没有已保存的截图"));
    emptyMessage_->setText(
        agents ? QStringLiteral("Agent 目录 ") + path + QStringLiteral(" 中暂无截图。\n") +
                     QStringLiteral("编码 Agent 通过 klipta CLI 截取的画面会自动归档在这里。")
               : QStringLiteral("保存目录 ") + path + QStringLiteral(" 中暂无 Klipta 截图。\n") +
                     QStringLiteral("截图预览时按 Ctrl+S 保存，或在设置中开启「自动保存」。"));
    syncFooter();
}

void SavedScreenshotsView::syncFooter() {
    const auto item = store_.selectedItem();
    detailsGroup_->setVisible(item.has_value());
    hints_->setVisible(item.has_value());
    placeholder_->setVisible(!item);
    if (!item) {
        placeholderText_->setText(store_.isLoading() ? QStringLiteral("正在读取截图…")
                                                     : QStringLiteral("暂无截图"));
        // Without an item the details are hidden, so there is no variant to choose.
        return;
    }
    const QString time = item->relativeTimeLabel(QDateTime::currentDateTime());
    const QString size = formattedFileSize(item->fileSize);
    formatBadge_->setText(item->formatLabel);
    dimensionsLabel_->setText(item->dimensionsLabel());
    sizeLabel_->setText(size);
    timeLabel_->setText(time);
    // Holds the full set, so what a narrow footer leaves out can still be read here.
    detailsGroup_->setToolTip(item->fileName + QStringLiteral(" · ") + item->dimensionsLabel() +
                              QStringLiteral(" px · ") + size + QStringLiteral(" · ") +
                              item->formatLabel + QStringLiteral(" · ") + time);
    syncFooterVariant();
}

// Chooses how much of the details the footer shows at its present width. The time is dropped first
// and then the file size; format and dimensions stay.
void SavedScreenshotsView::syncFooterVariant() {
    const auto item = store_.selectedItem();
    if (!item) {
        return;
    }
    const bool hasDimensions = !item->dimensionsLabel().isEmpty();
    // The first of: everything; without the time; without the time and size.
    const int hintsWidth = hints_->sizeHint().width() + 16;
    // Applies a variant and then measures it, so the last one tried is the one on screen.
    auto fits = [&](bool size, bool time) {
        dimensionsGroup_->setVisible(hasDimensions);
        sizeLabel_->setVisible(size);
        timeGroup_->setVisible(time);
        detailsGroup_->adjustSize();
        return detailsGroup_->sizeHint().width() + hintsWidth <= footerRow_->width();
    };
    // Stops at the first variant that fits. With a footer of 400 and 136 for the hints and gap,
    // details of 300 are too wide, while 250 without the time make 386 and stay. The last call's
    // answer is ignored, since nothing shorter is left to try.
    if (!fits(true, true) && !fits(true, false)) {
        fits(false, false);
    }
}

bool SavedScreenshotsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == footerRow_ && event->type() == QEvent::Resize) {
        syncFooterVariant();
    }
    if (watched == content_ && event->type() == QEvent::Resize) {
        reportFirstScreen();
    }
    // The resizes are only observed, not held back: the watched widgets still handle them.
    return QWidget::eventFilter(watched, event);
}

// Called when the content is resized and when a change of width begins or ends. The call at the
// end matters, because the resizes in between report nothing.
void SavedScreenshotsView::reportFirstScreen() {
    // The grid fills the content, whichever page shows: while the gallery
    // loads, the grid itself has no size yet. A drawer that still grows shows
    // cards its final grid does not.
    if (!grid_->isWidthChanging()) {
        store_.setFirstScreenCards(SavedScreenshotGridView::cardsInView(content_->size()));
    }
}

void SavedScreenshotsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToast();
}

// At least 14 points stay free on either side, as the toast may be 28 narrower than the view at
// most. Without a drop its lower edge touches the top of the footer; a positive drop moves it
// down.
void SavedScreenshotsView::placeToast() {
    // Just above the footer, centred.
    const QSize size = toast_->sizeHint().boundedTo(QSize(width() - 28, 1000));
    toast_->setGeometry(
        (width() - size.width()) / 2,
        height() - PanelFooter::kHeight - size.height() + static_cast<int>(std::lround(toastDrop_)),
        size.width(), size.height());
    toast_->raise();
}

void SavedScreenshotsView::presentToast() {
    // Must be read before present(), which changes whether the toast is visible. A banner that
    // replaces another one on screen does not rise again.
    const bool arriving = store_.statusBanner() && !toast_->isVisible();
    toast_->present(store_.statusBanner());
    // A toast that appears also moves in from below, unless the desktop asks
    // for less motion; it fades either way.
    if (arriving && animations::enabled() && !appearance::reduceMotion()) {
        auto* rise = new QVariantAnimation(this);
        // Starts half its height lower and ends in place: a toast 36 high begins 18 points down.
        rise->setStartValue(static_cast<double>(toast_->sizeHint().height()) / 2);
        rise->setEndValue(0.0);
        rise->setDuration(static_cast<int>(AppSurfaceStyle::transitionAnimation.duration.count()));
        rise->setEasingCurve(AnimationTiming::easeOut());
        connect(rise, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            toastDrop_ = value.toDouble();
            placeToast();
        });
        rise->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        // A replaced or vanishing banner stands at its resting place.
        toastDrop_ = 0;
    }
    // Needed in both cases, since another text may give the toast another size.
    placeToast();
}

// Hands the transitions the order before and after a change, so that cards can move, appear or
// fade.
void SavedScreenshotsView::followList() {
    QList<QString> ids;
    ids.reserve(store_.items().size());
    for (const SavedScreenshotItem& item : store_.items()) {
        ids.append(item.id);
    }
    // A grid that showed nothing appears with its list: only changes of a
    // list on screen move or fade cards.
    if (shownIDs_.isEmpty()) {
        shownIDs_ = std::move(ids);
    } else if (ids != shownIDs_) {
        // Columns and cell size turn a position in either list into a place on the grid. When only
        // the data of files changed, the ids are equal and nothing moves.
        transitions_->listChanged(shownIDs_, ids, grid_->columns(), grid_->cellSize());
        shownIDs_ = std::move(ids);
    }
}

// Runs after a step by keyboard, not after a click, so a clicked card stays under the pointer.
void SavedScreenshotsView::scrollToSelection() {
    const auto& id = store_.selectedID();
    if (!id) {
        return;
    }
    const auto row = model_->rowOf(*id);
    if (!row) {
        return;
    }
    const QRect cell = grid_->visualRect(model_->index(*row));
    QScrollBar* bar = grid_->verticalScrollBar();
    // Aims to bring the card to the middle of the view. The cell's position is relative to the
    // viewport: scrolled to 100, with a centre at 500 and a viewport 400 high, the target is 100 +
    // 500 - 200 = 400. Near the ends of the list animateScroll() limits it.
    animateScroll(bar, bar->value() + cell.center().y() - grid_->viewport()->height() / 2);
}

void SavedScreenshotsView::showContextMenu(const QModelIndex& index, const QPoint& globalPosition) {
    const SavedScreenshotItem* found = model_->itemAt(index.row());
    if (found == nullptr) {
        return;
    }
    // A copy, because the menu lets events run while it is open: a new listing could replace the
    // model's list and leave the pointer dangling.
    const SavedScreenshotItem item = *found;
    QMenu menu(this);
    const QColor tint = AppSurfaceStyle::primaryForeground(menu.palette());
    auto icon = [&](const SymbolName& symbol) {
        return QIcon(symbols::pixmap(symbol, 16, tint, devicePixelRatioF()));
    };
    QAction* preview = menu.addAction(icon("eye"_sym), QStringLiteral("查看大图"));
    QAction* copy = menu.addAction(icon("doc.on.doc"_sym), QStringLiteral("复制到剪贴板"));
    QAction* reveal =
        menu.addAction(icon("arrow.up.forward.square"_sym), QStringLiteral("在文件管理器中显示"));
    menu.addSeparator();
    QAction* trash = menu.addAction(icon("trash"_sym), QStringLiteral("移到回收站"));
    QAction* chosen = menu.exec(globalPosition);
    // Closed without a choice, the menu leaves the selection as it was.
    if (chosen == nullptr) {
        return;
    }
    // Comes before the actions, since copying, revealing and trashing work on the store's selected
    // item and not on the card clicked.
    store_.setSelectedID(item.id);
    if (chosen == preview) {
        Q_EMIT previewRequested(item);
    } else if (chosen == copy) {
        copySelected();
    } else if (chosen == reveal) {
        store_.revealSelectedInFileManager();
    } else if (chosen == trash) {
        store_.trashSelected();
    }
}

}  // namespace klipta
