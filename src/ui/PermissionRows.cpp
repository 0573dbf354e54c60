/*
 * Builds the parts of a permission overview: a row with an icon, texts and a status, a path label
 * that shortens itself to fit, and a section that folds out to show the application's path and
 * some action buttons. The row keeps two flags, and a change of either runs through sync(), which
 * works out symbol, word and colours again. The path label keeps the whole path apart from the
 * text on screen, so it can cut the text and still copy the full path. The section holds such a
 * label, passes its buttons' clicks to the permission manager and signals when the user folds it.
 */
#include "ui/PermissionRows.h"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/PermissionManager.h"
#include "ui/GlassButton.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr QChar kBreak(0x200B);  // zero-width space: a line may break here
const QString kEllipsis = QStringLiteral("…");

// Writes only on a difference, so repeated calls from palette handlers send no further palette
// events.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette p = widget->palette();
    if (p.color(QPalette::WindowText) != colour) {
        p.setColor(QPalette::WindowText, colour);
        widget->setPalette(p);
    }
}

// Reads the parent's palette because the widget's own text colour may already have been
// overwritten by setTextColour(); deriving from that would dim a dimmed colour again. A widget
// without a parent has only its own palette to go by.
QColor secondaryOf(const QWidget& widget) {
    const QWidget* outer = widget.parentWidget() != nullptr ? widget.parentWidget() : &widget;
    return AppSurfaceStyle::secondaryForeground(outer->palette());
}

}  // namespace

// Granted wins over required. Both missing cases carry the same word and differ in symbol and
// colour; an optional permission has no colour at all, which the row's status symbol turns into
// the secondary one.
PermissionStatusAppearance permissionStatusAppearance(bool granted, bool required,
                                                      ColorScheme scheme) {
    if (granted) {
        return {"checkmark.circle.fill"_sym, AppStatusColor::success(scheme),
                QStringLiteral("已授权")};
    }
    if (required) {
        return {"exclamationmark.circle.fill"_sym, AppStatusColor::warning(scheme),
                QStringLiteral("未授权")};
    }
    return {"minus.circle"_sym, std::nullopt, QStringLiteral("未授权")};
}

// PermissionStatusRow -----------------------------------------------------

PermissionStatusRow::PermissionStatusRow(const QString& title, const QString& subtitle,
                                         const SymbolName& icon, bool granted, bool required,
                                         QWidget* parent)
    : QWidget(parent), granted_(granted), required_(required) {
    // The colour is passed as a function, not a value, so it follows whatever palette is in force
    // when the view asks.
    icon_ = new SymbolView(icon, 16, [this](const QWidget&) { return secondaryOf(*icon_); });
    icon_->setFixedWidth(22);

    title_ = new QLabel(title);
    // Plain text shows the string as given, even if it looks like markup.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(typography::systemFont(typography::kBody));
    subtitle_ = new QLabel(subtitle);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(typography::systemFont(typography::kCaption));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);

    status_ = new QWidget;
    statusSymbol_ = new SymbolView({}, 12, [this](const QWidget& w) {
        // Worked out from the flags at each call, so after a change of state a repaint is enough
        // to recolour the symbol.
        const PermissionStatusAppearance look = statusAppearance();
        return look.color.value_or(secondaryOf(w));
    });
    statusWord_ = new QLabel;
    statusWord_->setFont(typography::systemFont(typography::kCaption, QFont::Medium));
    auto* statusLayout = new QHBoxLayout(status_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(5);
    statusLayout->addWidget(statusSymbol_);
    statusLayout->addWidget(statusWord_);
    // The status keeps its own size; the explanation gives way.
    status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addLayout(texts, 1);
    layout->addWidget(status_, 0, Qt::AlignVCenter);

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The subtitle wraps, so the row grows taller as it gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Comes last, as it uses the labels and symbols made above; the status has no symbol or word
    // until then.
    sync();
}

void PermissionStatusRow::setTitle(const QString& title) {
    title_->setText(title);
    // The accessible name and description are put together from the labels, so a new text has to
    // go through sync() too.
    sync();
}

void PermissionStatusRow::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    sync();
}

void PermissionStatusRow::setIcon(const SymbolName& icon) {
    icon_->setSymbol(icon);
}

void PermissionStatusRow::setGranted(bool granted) {
    if (granted_ != granted) {
        granted_ = granted;
        sync();
    }
}

void PermissionStatusRow::setRequired(bool required) {
    if (required_ != required) {
        required_ = required;
        sync();
    }
}

PermissionStatusAppearance PermissionStatusRow::statusAppearance() const {
    return permissionStatusAppearance(granted_, required_, appearance::colorScheme(this));
}

int PermissionStatusRow::heightForWidth(int width) const {
    return layout()->totalHeightForWidth(width);
}

// Brings the status, the text colours and the accessible texts in line with the flags, the labels
// and the palette. Calling it again without a change writes the same values.
void PermissionStatusRow::sync() {
    const PermissionStatusAppearance look = statusAppearance();
    statusSymbol_->setSymbol(look.symbol);
    statusWord_->setText(look.word);
    setTextColour(subtitle_, secondaryOf(*subtitle_));
    setTextColour(statusWord_, secondaryOf(*statusWord_));
    setAccessibleName(title_->text());
    setAccessibleDescription(subtitle_->text() + QStringLiteral("，") + look.word);
    // A new palette may change a colour while the symbol stays the same, so both views are told to
    // repaint.
    statusSymbol_->update();
    icon_->update();
}

void PermissionStatusRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // sync() sets the palettes of child labels, not the row's own, so it does not bring this
        // event back.
        sync();
    }
}

// PathLabel ---------------------------------------------------------------

namespace {

// Puts a zero-width space after each character, so that word wrap can break the path anywhere and
// not just where it finds a space or a sign it may break at. "/a" becomes four characters long.
QString breakable(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out += c;
        out += kBreak;
    }
    return out;
}

// Lays the text out off screen just to count its lines, with the label's font and word wrap. An
// empty text is answered beforehand, as QTextLayout would still make one line of it.
int lineCount(const QString& text, const QFont& font, int width) {
    if (text.isEmpty()) {
        return 0;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Keeps the width positive even when the label has been squeezed to nothing.
        line.setLineWidth(std::max(width, 1));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Comes after the interaction flags, with which QLabel sets a focus policy of its own. Strong
    // focus lets Tab reach the label as well as a click, so its text can be copied from the
    // keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PathLabel::setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    setAccessibleName(path);
    // The stored fits belong to the old path, so they go before refit() looks one up; the layout
    // is told last and then asks for the new height. A change of the line limit or the font takes
    // the same three steps.
    forgetFits();
    refit();
    updateGeometry();
}

void PathLabel::setMaxLines(int lines) {
    maxLines_ = std::max(lines, 1);
    forgetFits();
    refit();
    updateGeometry();
}

// Gives the text to show at a width and its number of lines, from the store or by measuring. The
// store is keyed by width alone, so whatever else affects the result must call forgetFits(). The
// reference points into the store and holds only until a later call changes it; callers take what
// they need at once.
const PathLabel::Fit& PathLabel::fit(int width) const {
    if (const auto found = fits_.constFind(width); found != fits_.constEnd()) {
        return *found;
    }
    // A window being resized asks at every width it passes: only the
    // latest few are worth keeping.
    if (fits_.size() >= 16) {
        fits_.clear();
    }
    const QFont f = font();
    const QString whole = breakable(path_);
    if (const int lines = lineCount(whole, f, width); lines <= maxLines_) {
        return *fits_.insert(width, {whole, lines});
    }
    // The most characters that fit, half from each end around "…".
    int low = 0;
    int high = static_cast<int>(path_.size());
    auto candidate = [this](int kept) {
        // The head takes the odd character: keeping 7 of "/home/user/file" gives "/hom…ile".
        const int head = (kept + 1) / 2;
        const int tail = kept / 2;
        return breakable(path_.left(head) + kEllipsis + path_.right(tail));
    };
    int lowLines = 0;  // measured with the candidate it belongs to
    // Halves the range between what is known to fit and what may still fit. With 10 characters of
    // which 6 fit, it tries 5 (fits), 8 (too many), 6 (fits) and 7 (too many), and stops at 6.
    // Rounding `mid` up matters: with `low` 6 and `high` 7, rounding down would try 6 forever.
    while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (const int lines = lineCount(candidate(mid), f, width); lines <= maxLines_) {
            low = mid;
            lowLines = lines;
        } else {
            high = mid - 1;
        }
    }
    const QString shown = candidate(low);
    // No kept character fitted, so the bare "…" was never measured in the loop and is counted
    // here.
    if (low == 0) {
        lowLines = lineCount(shown, f, width);
    }
    return *fits_.insert(width, {shown, lowLines});
}

void PathLabel::forgetFits() {
    fits_.clear();
}

void PathLabel::refit() {
    // Without a width to go by, 400 serves until resizeEvent() fits the text again.
    const int width = contentsRect().width() > 0 ? contentsRect().width() : 400;
    const QString shown = fit(width).text;
    // A new text makes the label ask for another layout; a resize that leaves the text as it is
    // starts no such round.
    if (text() != shown) {
        setText(shown);
    }
}

QString PathLabel::shownText() const {
    QString shown = text();
    shown.remove(kBreak);
    return shown;
}

// The zero-width spaces serve wrapping only; left in, they would travel unseen into the clipboard
// and spoil a pasted path. With "/hom…ile" on screen, selecting all of it copies the full path,
// selecting "/hom" copies just those four characters.
QString PathLabel::copiedText() const {
    QString selected = selectedText();
    selected.remove(kBreak);
    if (selected.isEmpty()) {
        return QString();
    }
    // All of what is shown stands for the whole path, also when it is cut.
    return selected == shownText() ? path_ : selected;
}

int PathLabel::heightForWidth(int width) const {
    // An empty path has 0 lines but still takes the height of one. Two lines with a line spacing
    // of 15 and a descent of 3 need 33, plus the margins.
    const int lines = std::max(1, fit(width).lines);
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // Room below the last line for what reaches under the baseline ("_").
    return lines * metrics.lineSpacing() + metrics.descent() + m.top() + m.bottom();
}

// Lets a layout narrow the label down to 60, since fit() cuts the text to whatever width it gets.
QSize PathLabel::minimumSizeHint() const {
    return QSize(60, QFontMetrics(font()).lineSpacing());
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void PathLabel::keyPressEvent(QKeyEvent* event) {
    // QLabel would copy the selection as it stands, with the zero-width spaces and the "…". The
    // event is accepted even when nothing is selected, so the key does not pass on to the parent.
    if (event->matches(QKeySequence::Copy)) {
        const QString copied = copiedText();
        if (!copied.isEmpty()) {
            QApplication::clipboard()->setText(copied);
        }
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void PathLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("复制"));
    copy->setEnabled(!copiedText().isEmpty());
    QAction* all = menu.addAction(QStringLiteral("全选"));
    // Waits until the menu closes; when it is dismissed the result is null and matches neither
    // action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        QApplication::clipboard()->setText(copiedText());
    } else if (chosen == all) {
        // The length includes the zero-width spaces, as the selection counts positions in the
        // label's own text.
        setSelection(0, static_cast<int>(text().size()));
    }
}

void PathLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        forgetFits();
        refit();
        updateGeometry();
    }
}

// PermissionDiagnosticsDisclosure -----------------------------------------

namespace {

// The disclosure control: a chevron that turns down while open, and the
// section's title.
class DisclosureButton : public QAbstractButton {
public:
    explicit DisclosureButton(const QString& title, QWidget* parent = nullptr)
        : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        // Tab reaches it; a click does not take the focus, which a focus
        // change during the press would turn into a lost click.
        setFocusPolicy(Qt::TabFocus);
        setFont(typography::systemFont(typography::kBody));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics m(font());
        // The chevron's box, a gap of 4, the title and 4 more at the end: a title 60 wide gives 16
        // + 4 + 60 + 4 = 84. The height never falls below 22.
        return QSize(kChevronBox + 4 + m.horizontalAdvance(text()) + 4,
                     std::max(22, m.height() + 4));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = AppSurfaceStyle::primaryForeground(palette());
        const QRectF chevron(0, (height() - kChevronBox) / 2.0, kChevronBox, kChevronBox);
        painter.save();
        // With the origin at the chevron's centre it turns in place; restore() then undoes the
        // turn before the title is drawn.
        painter.translate(chevron.center());
        painter.rotate(isChecked() ? 90 : 0);
        symbols::paint(painter, QRectF(-5, -5, 10, 10), "chevron.right"_sym,
                       AppSurfaceStyle::secondaryForeground(palette()));
        painter.restore();
        painter.setPen(text);
        painter.setFont(font());
        painter.drawText(QRectF(kChevronBox + 4, 0, width() - kChevronBox - 4, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, this->text());
        // The flag keeps its value after the focus has left, so hasFocus() is asked as well.
        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        keyboardFocus_ =
            event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    static constexpr int kChevronBox = 16;
    bool keyboardFocus_ = false;
};

}  // namespace

PermissionDiagnosticsDisclosure::PermissionDiagnosticsDisclosure(PermissionManager& permissions,
                                                                 bool expanded,
                                                                 const QString& title,
                                                                 QWidget* parent)
    : QWidget(parent), permissions_(permissions), expanded_(expanded) {
    auto* disclosure = new DisclosureButton(title);
    // Set before toggled() is connected below, so building an open section does not signal a
    // change.
    disclosure->setChecked(expanded);
    disclosure->setAccessibleName(title);
    disclosure_ = disclosure;

    content_ = new QWidget;
    auto* contentLayout = new QVBoxLayout(content_);
    // Indented under the title, 4 points below it.
    contentLayout->setContentsMargins(20, 4, 0, 0);
    contentLayout->setSpacing(8);

    path_ = new PathLabel;
    path_->setFont(typography::monospacedFont(typography::kCaption));
    path_->setPath(permissions.applicationPath());
    setTextColour(path_, AppSurfaceStyle::secondaryForeground(palette()));
    contentLayout->addWidget(path_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto makeButton = [&](const QString& text) {
        auto* button = new GlassButton(text, false);
        button->setControlSize(GlassButton::ControlSize::small);
        buttons->addWidget(button);
        return button;
    };
    // The desktop's file manager stands where the bundle's own would be.
    reveal_ = makeButton(QStringLiteral("在文件管理器中显示"));
    connect(reveal_, &QAbstractButton::clicked, this,
            [this] { permissions_.revealAppInFileManager(); });
    refresh_ = makeButton(QStringLiteral("重新检测"));
    connect(refresh_, &QAbstractButton::clicked, this, [this] { permissions_.refresh(); });
    if (permissions.runsFromBundle()) {
        relaunch_ = makeButton(QStringLiteral("重启应用"));
        connect(relaunch_, &QAbstractButton::clicked, this, [this] { permissions_.relaunchApp(); });
    }
    buttons->addStretch();
    contentLayout->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(disclosure_);
    layout->addWidget(content_);
    // Comes after the layout has made the content a child; shown without a parent it would open as
    // a window of its own.
    content_->setVisible(expanded);

    connect(disclosure_, &QAbstractButton::toggled, this, [this](bool open) {
        if (open == expanded_) {
            return;
        }
        // Stored before the signal goes out, so a listener that answers with setExpanded() and the
        // same value returns at once.
        expanded_ = open;
        content_->setVisible(open);
        Q_EMIT expandedChanged(open);
    });
}

// Opens or closes the section from code. With the button's signals blocked the toggled() handler
// does not run, so the content is shown or hidden here and expandedChanged() stays silent; a
// listener that sets the state back cannot start a loop.
void PermissionDiagnosticsDisclosure::setExpanded(bool expanded) {
    if (expanded_ == expanded) {
        return;
    }
    expanded_ = expanded;
    const QSignalBlocker blocker(disclosure_);
    disclosure_->setChecked(expanded);
    content_->setVisible(expanded);
    disclosure_->update();
}

void PermissionDiagnosticsDisclosure::setTitle(const QString& title) {
    disclosure_->setText(title);
    // Set apart from the text in the constructor, so a new title has to replace both.
    disclosure_->setAccessibleName(title);
    disclosure_->updateGeometry();
}

void PermissionDiagnosticsDisclosure::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The label carries a colour of its own and would not inherit the new one, so it is
        // derived again from the section's palette.
        setTextColour(path_, AppSurfaceStyle::secondaryForeground(palette()));
    }
}

QAbstractButton* PermissionDiagnosticsDisclosure::disclosureButton() const {
    return disclosure_;
}

}  // namespace klipta
