/*
 * Paints and drives the panels' small controls: close, icon and copy buttons, a key hint for
 * footers and a check badge, coloured from the palette and the accent. The shared button base
 * turns enter, leave, focus, press and enabled-change events into a few flags and one animated
 * hover value. The buttons built on it read that state while painting, add their own shape, size
 * and colours, and draw the focus ring last, over everything else. Events go on to the toolkit's
 * handlers except where its focus handling would repaint for nothing or drop a held press.
 */
#include "ui/PanelButtons.h"

#include <cmath>

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QShortcut>

#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"
#include "ui/PrimaryActionFeedbackStyle.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// Window activation, a closing popup or a plain setFocus() call carries another reason and so
// brings no ring.
bool isKeyboardReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

}  // namespace

// PanelButton -------------------------------------------------------------

PanelButton::PanelButton(const QString& help, QWidget* parent)
    : QAbstractButton(parent),
      hover_(new AnimatedProgress(
          AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
    setToolTip(help);
    setAccessibleName(help);
    // Reached with Tab; a click does not take the focus, which has no use
    // for a button and made it lose presses (see focusOutEvent).
    setFocusPolicy(Qt::TabFocus);
    // Qt then repaints on enter and leave by itself, besides the repaints the hover animation asks
    // for.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Reads 0 while disabled whatever the animation holds, so the paint code needs no check of its
// own.
double PanelButton::hoverProgress() const {
    return isEnabled() ? hover_->value() : 0.0;
}

// Goes by the animation's target, not its current value: true as soon as the pointer enters, while
// the fill is still fading in, and false as soon as it leaves.
bool PanelButton::isHovered() const {
    return isEnabled() && hover_->target();
}

void PanelButton::paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius) const {
    if (!keyboardFocus_ || !hasFocus()) {
        return;
    }
    // The caller's pen, brush and hints come back unchanged, so a subclass may go on painting
    // after the ring.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
    painter.setBrush(Qt::NoBrush);
    // A pen 2 wide straddles its path, so moving the path in by 1 keeps the whole stroke inside
    // `rect`: a box of 32 by 30 gets a path of 30 by 28.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

void PanelButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Kept also while disabled, so that changeEvent() can start the hover when the button is
    // enabled under a resting pointer.
    pointerInside_ = true;
    if (isEnabled()) {
        hover_->setTarget(true);
    }
}

void PanelButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    pointerInside_ = false;
    hover_->setTarget(false);
}

void PanelButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = isKeyboardReason(event->reason());
    if (!keyboardFocus_) {
        // Only keyboard focus is drawn (as a ring). The focus a window hands
        // its first button when it becomes active changes nothing on screen:
        // the toolkit's repaint for it would only flush the button again
        // just after the window's first frame.
        event->accept();
        return;
    }
    // Ends in QWidget's handler, whose update() brings the ring on screen.
    QAbstractButton::focusInEvent(event);
}

void PanelButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    // Asked after the base class has dealt with the press: a left press inside hitButton() puts
    // the button down, while a right press on an idle button leaves the flag false.
    pointerPressing_ = isDown();
}

void PanelButton::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the base class emits clicked(). A slot may take the focus away, and by then
    // the press must no longer count as held; a slot may also delete the button, so no member is
    // touched after the call.
    pointerPressing_ = false;
    QAbstractButton::mouseReleaseEvent(event);
}

// A held press goes straight to QWidget's handler, skipping the QAbstractButton one that would
// lift the button. Without a held press the toolkit's handling stands. The ring is given up in
// both cases.
void PanelButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    if (pointerPressing_ && isDown()) {
        // The toolkit's button forgets a press when it loses the focus. The
        // pointer still holds this one: a window activated meanwhile (by the
        // desktop, another program or ours) must not turn the click into
        // nothing, so the press lasts until the pointer lets go.
        QWidget::focusOutEvent(event);
        update();
        return;
    }
    QAbstractButton::focusOutEvent(event);
}

void PanelButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Disabling clears the hover fill at once, even under the pointer.
        if (!isEnabled()) {
            hover_->jumpTo(false);
        } else if (pointerInside_) {
            // No new enter event comes for a pointer that is already here, so the hover starts
            // from the recorded flag.
            hover_->setTarget(true);
        }
        update();
    }
}

// PanelCloseButton --------------------------------------------------------

PanelCloseButton::PanelCloseButton(const QString& help, QWidget* parent)
    : PanelButton(help, parent) {
}

QColor PanelCloseButton::symbolColor() const {
    // Runs linearly from 0.46 at rest to 0.84 fully hovered; halfway through the animation it is
    // 0.46 + 0.38 * 0.5 = 0.65.
    const double opacity = 0.46 + (0.84 - 0.46) * hoverProgress();
    return withOpacity(AppSurfaceStyle::primaryForeground(palette()), opacity);
}

// Takes presses only inside the circle that fits the widget, comparing squared lengths. At 28 by
// 28 the centre is (14, 14) and r is 14: a press at (14, 2) gives 144 <= 196 and counts, one at
// (2, 2) gives 288 and misses in the corner.
bool PanelCloseButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    const qreal r = std::min(width(), height()) / 2.0;
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void PanelCloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 28 by 28 the symbol's box starts at (5, 5), so the circle that takes presses is wider
    // than the symbol drawn.
    const QRectF box(QRectF(rect()).center() - QPointF(9, 9), QSizeF(18, 18));
    symbols::paint(painter, box, "xmark.circle.fill"_sym, symbolColor());
    paintFocusRing(painter, QRectF(rect()), std::min(width(), height()) / 2.0);
}

// PanelTopBarIconButton ---------------------------------------------------

PanelTopBarIconButton::PanelTopBarIconButton(const SymbolName& symbol, const QString& help,
                                             std::optional<Qt::Key> shortcutKey, qreal iconSize,
                                             QWidget* parent)
    : PanelButton(help, parent), symbol_(symbol), iconSize_(iconSize) {
    if (shortcutKey) {
        shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | *shortcutKey), this);
        shortcut_->setContext(Qt::WindowShortcut);
        // click() takes the same way as a pointer click, so whoever listens to clicked() needs no
        // second connection for the key.
        connect(shortcut_, &QShortcut::activated, this, [this] {
            if (isEnabled()) {
                click();
            }
        });
    }
}

void PanelTopBarIconButton::setSymbol(const SymbolName& symbol) {
    symbol_ = symbol;
    update();
}

void PanelTopBarIconButton::setIconSize(qreal size) {
    iconSize_ = size;
    update();
}

void PanelTopBarIconButton::setActive(bool active) {
    if (active_ != active) {
        active_ = active;
        update();
    }
}

// Disabled is asked before active, so an active button that gets disabled is dimmed like the
// others and takes up its active look again once enabled.
QColor PanelTopBarIconButton::symbolColor() const {
    const QPalette& p = palette();
    if (!isEnabled()) {
        return AppSurfaceStyle::controlIconDisabled(p);
    }
    if (active_) {
        return AppSurfaceStyle::primaryForeground(p);
    }
    return AppSurfaceStyle::controlIconPrimary(p);
}

// Keeps the order of symbolColor(). The active fill replaces the hover fill altogether; otherwise
// the opacity follows the hover, and at progress 0 the colour is fully clear and paintEvent()
// leaves the fill out.
QColor PanelTopBarIconButton::backgroundColor() const {
    const QPalette& p = palette();
    if (!isEnabled()) {
        return Qt::transparent;
    }
    if (active_) {
        return AppSurfaceStyle::controlActiveFill(p);
    }
    return withOpacity(AppSurfaceStyle::controlHoverFill(p), hoverProgress());
}

void PanelTopBarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The visible box stays 32 by 30 in the middle even if the widget is made larger, while
    // presses are taken over the whole widget.
    const QRectF box(QRectF(rect()).center() - QPointF(16, 15), QSizeF(32, 30));
    const QColor fill = backgroundColor();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 7, 7);
    }
    // With the default icon size of 15 in a widget of 32 by 30 the symbol starts at (8.5, 7.5).
    const QRectF symbol(box.center() - QPointF(iconSize_ / 2, iconSize_ / 2),
                        QSizeF(iconSize_, iconSize_));
    symbols::paint(painter, symbol, symbol_, symbolColor());
    paintFocusRing(painter, box, 7);
}

void PanelTopBarIconButton::changeEvent(QEvent* event) {
    PanelButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && shortcut_ != nullptr) {
        // A disabled shortcut takes no part in key matching, so the key is not held by a button
        // that would do nothing with it.
        shortcut_->setEnabled(isEnabled());
    }
}

// PanelPrimaryCopyButton --------------------------------------------------

namespace {

constexpr qreal kCopySymbol = 16;
constexpr qreal kCopySpacing = 5;
constexpr qreal kCopyPadding = 11;
constexpr qreal kCopyMinWidth = 68;
constexpr qreal kCopyHeight = 30;

}  // namespace

PanelPrimaryCopyButton::PanelPrimaryCopyButton(const QString& help, QWidget* parent)
    : PanelButton(help, parent) {
    setText(QStringLiteral("复制"));
    // Replaces the name the base class took from the help text; the help becomes the description
    // instead.
    setAccessibleName(QStringLiteral("复制"));
    setAccessibleDescription(help);
    // sizeHint() and paintEvent() both measure with font(), so setting it on the widget keeps the
    // size and the drawing in agreement.
    setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
    feedback_ = PrimaryActionFeedbackStyle::apply(this);
}

QSize PanelPrimaryCopyButton::sizeHint() const {
    const qreal text = QFontMetricsF(font()).horizontalAdvance(this->text());
    // A text 28 wide gives 16 + 5 + 28 + 2 * 11 = 71; one 20 wide would give 63 and is raised to
    // 68. The result is rounded up, so a fraction never costs the text its last pixel.
    const qreal width =
        std::max(kCopyMinWidth, kCopySymbol + kCopySpacing + text + 2 * kCopyPadding);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(kCopyHeight));
}

QColor PanelPrimaryCopyButton::fillColor() const {
    return isEnabled() ? AppAccent::primary() : AppSurfaceStyle::controlSubtleFill(palette());
}

QColor PanelPrimaryCopyButton::labelColor() const {
    return isEnabled() ? AppAccent::ink()
                       : withOpacity(AppSurfaceStyle::secondaryForeground(palette()), 0.6);
}

void PanelPrimaryCopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(box, 7, 7);

    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text());
    const qreal content = kCopySymbol + kCopySpacing + textWidth;
    // Symbol, gap and text are centred as one block. At 68 wide with a text of 20 the content is
    // 41, so the symbol starts at 34 - 20.5 = 13.5 and the text at 34.5.
    const qreal x = box.center().x() - content / 2;
    const QColor color = labelColor();
    symbols::paint(painter, QRectF(x, box.center().y() - kCopySymbol / 2, kCopySymbol, kCopySymbol),
                   "doc.on.doc"_sym, color);
    painter.setPen(color);
    painter.setFont(font());
    // One wider than measured, to leave room for rounding in the text layout.
    painter.drawText(QRectF(x + kCopySymbol + kCopySpacing, 0, textWidth + 1, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    // Grown by 1 here and shrunk by 1 in paintFocusRing(), the ring's path lies on the button's
    // own edge, and only the inner half of the stroke falls inside the widget.
    paintFocusRing(painter, box.adjusted(-1, -1, 1, 1), 8);
}

// PanelFooterKeyHint ------------------------------------------------------

namespace {

constexpr qreal kCapPadding = 5;
constexpr qreal kCapHeight = 19;
constexpr qreal kHintSpacing = 5;

// Shared by capWidth(), which measures the key, and paintEvent(), which draws it; with two
// different fonts the cap would not fit its text.
QFont keyHintCapFont() {
    return typography::monospacedFont(10, QFont::Medium);
}

}  // namespace

PanelFooterKeyHint::PanelFooterKeyHint(const QString& key, const QString& title, QWidget* parent)
    : QWidget(parent), key_(key), title_(title) {
    setAccessibleName(key + QStringLiteral("：") + title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

qreal PanelFooterKeyHint::capWidth() const {
    return QFontMetricsF(keyHintCapFont()).horizontalAdvance(key_) + 2 * kCapPadding;
}

// The cap, the gap and the title in a row, the title measured in the widget's own font. A cap of
// 28 and a title of 22.4 give 28 + 5 + 22.4 = 55.4, rounded up to 56. The height is that of the
// taller of the two.
QSize PanelFooterKeyHint::sizeHint() const {
    const QFontMetricsF metrics(font());
    const qreal width = capWidth() + kHintSpacing + metrics.horizontalAdvance(title_);
    const qreal height = std::max(kCapHeight, metrics.height());
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void PanelFooterKeyHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const QRectF cap(0, (height() - kCapHeight) / 2.0, capWidth(), kCapHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppSurfaceStyle::controlSubtleFill(p));
    painter.drawRoundedRect(cap, 4, 4);
    const qreal line = 0.5;
    painter.setPen(QPen(AppSurfaceStyle::dividerColor(p), line));
    painter.setBrush(Qt::NoBrush);
    // Moved in by half the line, with the radius cut by as much, so that the stroke lies wholly on
    // the cap: the path is inset by 0.25 and its corners have radius 3.75.
    painter.drawRoundedRect(cap.adjusted(line / 2, line / 2, -line / 2, -line / 2), 4 - line / 2,
                            4 - line / 2);

    painter.setFont(keyHintCapFont());
    painter.setPen(withOpacity(AppSurfaceStyle::primaryForeground(p), 0.72));
    painter.drawText(cap, Qt::AlignCenter | Qt::TextSingleLine, key_);

    painter.setFont(font());
    // Inside a PanelFooter this is the secondary colour, which the footer writes into its own
    // palette for its content to inherit.
    painter.setPen(p.color(QPalette::WindowText));
    const qreal x = cap.right() + kHintSpacing;
    painter.drawText(QRectF(x, 0, width() - x, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
}

void PanelFooterKeyHint::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The title is measured in this font, so layouts have to ask sizeHint() again.
        updateGeometry();
    }
}

// PanelSelectionBadge -----------------------------------------------------

PanelSelectionBadge::PanelSelectionBadge(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("已选中"));
    // Presses and hover go through to whatever lies under the badge.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelSelectionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr qreal kSize = 12;
    // At 16 by 16 the centre is (8, 7.75). The shadow sits 0.5 lower with radius 7 and ends at
    // 15.25, still inside the widget.
    const QPointF centre(width() / 2.0, height() / 2.0 - 0.25);
    const QRectF symbol(centre - QPointF(kSize / 2, kSize / 2), QSizeF(kSize, kSize));

    // A soft shadow half a point below: black at 0.14, one point of blur.
    QRadialGradient shade(centre + QPointF(0, 0.5), kSize / 2 + 1);
    // 0.14 of 255 is 35.7, hence 36.
    shade.setColorAt(0.0, QColor(0, 0, 0, 36));
    // (6 - 1) / (6 + 1) is about 0.71: the shadow keeps its full strength up to radius 5 and fades
    // to nothing at radius 7.
    shade.setColorAt(static_cast<qreal>(kSize / 2 - 1) / (kSize / 2 + 1), QColor(0, 0, 0, 36));
    shade.setColorAt(1.0, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(centre + QPointF(0, 0.5), kSize / 2 + 1, kSize / 2 + 1);

    // The check mark is a cut-out of the disc; the ink shows through it.
    painter.setBrush(AppAccent::ink());
    // Drawn before the symbol and, at radius 4.8, smaller than its box of half-width 6, so the ink
    // does not show around the disc's rim.
    painter.drawEllipse(centre, kSize / 2 - 1.2, kSize / 2 - 1.2);
    symbols::paint(painter, symbol, "checkmark.circle.fill"_sym, AppAccent::primary());
}

}  // namespace klipta
