#include "shell/StatusMenuWindow.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

namespace klipta {

// One row, drawn by the style as an item of a menu: icon, title and, at the
// right, its keys.
class StatusMenuRow : public QAbstractButton {
public:
    StatusMenuRow(const StatusMenuEntry& entry, QWidget* parent)
        : QAbstractButton(parent), entry_(entry) {
        setAttribute(Qt::WA_Hover);
        showEntry();
    }

    const StatusMenuEntry& entry() const { return entry_; }

    // Shows `entry` from now on; a click then does what it does.
    void setEntry(const StatusMenuEntry& entry) {
        if (entry == entry_) {
            return;
        }
        if (entry.symbol != entry_.symbol) {
            iconPalette_.reset();
        }
        entry_ = entry;
        sizeHint_.reset();
        showEntry();
        updateGeometry();
        update();
    }

    // Measured once per entry, font and style: the window's size is asked of
    // every row whenever rows come or go, and measuring lays out the text.
    QSize sizeHint() const override {
        if (!sizeHint_) {
            QStyleOptionMenuItem option = styleOption();
            const QFontMetrics metrics(font());
            QSize content(metrics.horizontalAdvance(option.text) + option.maxIconWidth + 48,
                          entry_.isSeparator ? 1 : metrics.height());
            sizeHint_ = style()->sizeFromContents(QStyle::CT_MenuItem, &option, content, this);
        }
        return *sizeHint_;
    }

protected:
    // Highlighted under the pointer, and when reached with the keyboard; not
    // merely for holding the focus the window hands its first row. A change
    // of focus that leaves the look as it was repaints nothing: the focus
    // leaves the first row whenever a capture's overlay takes the keyboard,
    // and that repaint would wait for the display server to take the
    // overlay's first frame.
    void focusInEvent(QFocusEvent* event) override {
        const bool was = highlighted();
        keyboardFocus_ =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        if (highlighted() != was) {
            update();
        }
        event->accept();
    }
    void focusOutEvent(QFocusEvent* event) override {
        if (isDown()) {
            keyboardFocus_ = false;
            QAbstractButton::focusOutEvent(event);  // lets go of the press, repainted
            return;
        }
        const bool was = isEnabled() && (underMouse() || keyboardFocus_);
        keyboardFocus_ = false;
        if (highlighted() != was) {
            update();
        }
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Up and down move between the rows, as in a menu.
        if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
            QWidget* window = this->window();
            QWidget* next = this;
            do {
                next = event->key() == Qt::Key_Down ? next->nextInFocusChain()
                                                    : next->previousInFocusChain();
            } while (next != this && next->window() == window &&
                     (next->focusPolicy() == Qt::NoFocus || !next->isEnabled()));
            if (next != this) {
                next->setFocus(event->key() == Qt::Key_Down ? Qt::TabFocusReason
                                                            : Qt::BacktabFocusReason);
            }
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            sizeHint_.reset();
        }
        QAbstractButton::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QStyleOptionMenuItem option = styleOption();
        style()->drawControl(QStyle::CE_MenuItem, &option, &painter, this);
    }

private:
    QStyleOptionMenuItem styleOption() const {
        QStyleOptionMenuItem option;
        option.initFrom(this);
        option.palette = withoutEtching(option.palette);
        // Only the highlight below shows the keyboard's row.
        option.state &= ~QStyle::State_HasFocus;
        option.rect = rect();
        option.menuRect = rect();
        option.font = font();
        option.checkType = QStyleOptionMenuItem::NotCheckable;
        option.maxIconWidth = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) + 4;
        option.reservedShortcutWidth = 0;
        if (entry_.isSeparator) {
            option.menuItemType = QStyleOptionMenuItem::Separator;
            return option;
        }
        option.menuItemType = QStyleOptionMenuItem::Normal;
        // Drawn in the palette's colours of the moment, so a new theme
        // reaches the symbols with the text.
        option.icon = icon();
        option.text = entry_.title;
        const QString keys = entry_.shortcut.toString(QKeySequence::NativeText);
        if (!keys.isEmpty()) {
            option.text += QLatin1Char('\t') + keys;
            option.reservedShortcutWidth = QFontMetrics(font()).horizontalAdvance(keys) + 12;
        }
        if (highlighted()) {
            option.state |= QStyle::State_Selected;
        }
        return option;
    }

    void showEntry() {
        setText(entry_.title);
        setEnabled(entry_.enabled && !entry_.isSeparator);
        setFocusPolicy(entry_.isSeparator ? Qt::NoFocus : Qt::TabFocus);
    }

    bool highlighted() const {
        return isEnabled() && (underMouse() || (hasFocus() && keyboardFocus_));
    }

    // The symbol in the palette's colours, drawn again only when the palette
    // changes: every paint and size hint asks for it, and drawing it
    // rasterises the symbol in every mode and scale.
    QIcon icon() const {
        if (!iconPalette_ || *iconPalette_ != palette().cacheKey()) {
            icon_ = menuSymbolIcon(entry_.symbol, palette());
            iconPalette_ = palette().cacheKey();
        }
        return icon_;
    }

    StatusMenuEntry entry_;
    bool keyboardFocus_ = false;
    mutable QIcon icon_;
    mutable std::optional<qint64> iconPalette_;
    mutable std::optional<QSize> sizeHint_;
};

StatusMenuWindow::StatusMenuWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Named apart from the preview window, which is titled "Klipta" alone.
    setWindowTitle(QStringLiteral("Klipta 菜单"));
    setObjectName(QStringLiteral("KliptaStatusMenuWindow"));
    // A menu's own background, so the rows look as they do in the menu.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(4, 4, 4, 4);
    rows_->setSpacing(0);
}

void StatusMenuWindow::setEntries(const QList<StatusMenuEntry>& entries) {
    if (pointerIsInside() && !replaceRowsInPlace(entries)) {
        waiting_ = entries;
        return;
    }
    waiting_.reset();
    applyEntries(entries);
}

QList<StatusMenuRow*> StatusMenuWindow::rows() const {
    QList<StatusMenuRow*> rows;
    for (int i = 0; i < rows_->count(); ++i) {
        if (auto* row = dynamic_cast<StatusMenuRow*>(rows_->itemAt(i)->widget())) {
            rows << row;
        }
    }
    return rows;
}

bool StatusMenuWindow::replaceRowsInPlace(const QList<StatusMenuEntry>& entries) {
    const QList<StatusMenuRow*> shown = rows();
    const auto sameRow = [](const StatusMenuEntry& a, const StatusMenuEntry& b) {
        return a.isSeparator == b.isSeparator && a.action == b.action;
    };
    const bool sameRows = std::equal(shown.cbegin(), shown.cend(), entries.cbegin(), entries.cend(),
                                     [&](const StatusMenuRow* row, const StatusMenuEntry& entry) {
                                         return sameRow(row->entry(), entry);
                                     });
    if (sameRows) {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            shown[i]->setEntry(entries[i]);
        }
        adjustSize();
        keepOnScreen();
        return true;
    }
    // Rows come or go: the rows stay where they are until the pointer has
    // left. Meanwhile a row that stays shows what it does now, and one that
    // goes does nothing any more: a click never runs what a row no longer
    // offers.
    for (StatusMenuRow* row : shown) {
        if (row->entry().isSeparator) {
            continue;
        }
        const auto now = std::find_if(entries.cbegin(), entries.cend(), [&](const auto& entry) {
            return row->entry().action != StatusMenuAction::none && sameRow(row->entry(), entry);
        });
        if (now != entries.cend()) {
            row->setEntry(*now);
        } else {
            StatusMenuEntry gone = row->entry();
            gone.action = StatusMenuAction::none;
            gone.enabled = false;
            row->setEntry(gone);
        }
    }
    adjustSize();
    keepOnScreen();
    return false;
}

bool StatusMenuWindow::pointerIsInside() const {
    return isVisible() && geometry().contains(QCursor::pos());
}

void StatusMenuWindow::applyWaitingEntries() {
    if (waiting_) {
        const QList<StatusMenuEntry> entries = *std::exchange(waiting_, std::nullopt);
        applyEntries(entries);
    }
}

void StatusMenuWindow::applyEntries(const QList<StatusMenuEntry>& entries) {
    // The rows that stay are kept and only moved: a new row lays out its
    // text and draws its symbol in every mode and scale, and rows come and
    // go whenever a window of the application opens or closes, at the moment
    // that window is to paint its first frame.
    QList<StatusMenuRow*> spare;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (auto* row = dynamic_cast<StatusMenuRow*>(item->widget())) {
            spare << row;
        } else if (QWidget* other = item->widget()) {
            other->hide();
            other->deleteLater();
        }
        delete item;
    }
    const auto sameRow = [](const StatusMenuEntry& a, const StatusMenuEntry& b) {
        return a.isSeparator == b.isSeparator && a.action == b.action;
    };
    StatusMenuRow* previous = nullptr;
    for (const StatusMenuEntry& entry : entries) {
        const auto kept = std::find_if(spare.begin(), spare.end(), [&](const StatusMenuRow* row) {
            // Rows that do nothing (one that is off, one whose entry went
            // while the pointer was inside) are told apart by their titles.
            return sameRow(row->entry(), entry) &&
                   (entry.isSeparator || entry.action != StatusMenuAction::none ||
                    row->entry().title == entry.title);
        });
        StatusMenuRow* row = nullptr;
        if (kept != spare.end()) {
            row = *kept;
            spare.erase(kept);
            row->setEntry(entry);
        } else {
            row = new StatusMenuRow(entry, this);
            // What the row offers at the moment of the click.
            connect(row, &QAbstractButton::clicked, this,
                    [this, row] { Q_EMIT triggered(row->entry().action); });
        }
        rows_->addWidget(row);
        // Up and down follow the focus chain: in the rows' order, whichever
        // row was made first.
        if (previous != nullptr) {
            QWidget::setTabOrder(previous, row);
        }
        previous = row;
        // Counted in the size below at once, not once the layout gets to it.
        row->show();
    }
    for (StatusMenuRow* gone : spare) {
        // A row may be replaced from its own click (a window opens); it
        // goes once the click is over.
        gone->hide();
        gone->deleteLater();
    }
    adjustSize();
    keepOnScreen();
}

// A longer row makes the window wider to the right: it is moved back, so that
// none of it lies beyond the usable part of its screen.
void StatusMenuWindow::keepOnScreen() {
    const QScreen* screen = this->screen();
    if (!isVisible() || screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint shift;
    if (frame.right() > area.right()) {
        shift.setX(area.right() - frame.right());
    }
    if (frame.left() + shift.x() < area.left()) {
        shift.setX(area.left() - frame.left());
    }
    if (frame.bottom() > area.bottom()) {
        shift.setY(area.bottom() - frame.bottom());
    }
    if (frame.top() + shift.y() < area.top()) {
        shift.setY(area.top() - frame.top());
    }
    if (!shift.isNull()) {
        move(pos() + shift);
    }
}

bool StatusMenuWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::Leave:
        case QEvent::Hide:
            // The rows that waited for the pointer to go.
            applyWaitingEntries();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

QStringList StatusMenuWindow::rowTitles() const {
    QStringList titles;
    for (const StatusMenuRow* row : rows()) {
        if (!row->entry().isSeparator) {
            titles << row->entry().title;
        }
    }
    return titles;
}

QWidget* StatusMenuWindow::row(const QString& title) const {
    for (StatusMenuRow* row : rows()) {
        if (!row->entry().isSeparator && row->entry().title == title) {
            return row;
        }
    }
    return nullptr;
}

bool StatusMenuWindow::click(const QString& title) {
    auto* found = static_cast<StatusMenuRow*>(row(title));
    if (found == nullptr || !found->isEnabled()) {
        return false;
    }
    found->click();
    return true;
}

}  // namespace klipta
