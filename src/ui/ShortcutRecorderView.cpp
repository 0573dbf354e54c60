/*
 * Lets the user record a keyboard shortcut in a small field, with a clear button beside it. The
 * stored value is reached only through the read and write callbacks: sync() reads it into shown_,
 * and updateView() brings the field and button in line. A click on the field starts a recording,
 * which pauses the global hot keys and filters the whole application's events; eventFilter()
 * passes keys of the recording window to handleKey(), which writes the result. Every way out, from
 * a finished shortcut to the view's destruction, goes through stopRecording(), which undoes what
 * startRecording() set up.
 */
#include "ui/ShortcutRecorderView.h"

#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/GlobalHotKeys.h"
#include "platform/Concurrency.h"
#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"
#include "ui/PanelButtons.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// A click that ended a recording also reaches the field as a click of its
// own; within this time it must not start a new recording.
constexpr double kClickStopGuard = 0.35;

// Applies to the content without its padding, so the narrowest field is 112 + 2 * 8 = 128 wide.
constexpr qreal kFieldMinWidth = 112;
constexpr qreal kFieldHeight = 28;
constexpr qreal kFieldPadding = 8;
constexpr qreal kCapSpacing = 4;
constexpr qreal kCapPaddingX = 5;
constexpr qreal kCapPaddingY = 2;

const QString kPrompt = QStringLiteral("点击录制");
const QString kRecording = QStringLiteral("请按下快捷键…");
// The modifiers that make a global shortcut, by their names on Linux.
const QString kNeedsModifier = QStringLiteral("需包含 Ctrl / Alt / Super");

// The initial clock_. Only differences between two readings are used, so its starting point
// doesn't matter.
double uptimeSeconds() {
    return std::chrono::duration<double>(BootClock::now().time_since_epoch()).count();
}

// Keys that handleKey() swallows without recording them or showing the hint. The lock and layout
// keys are listed too, although they are not among the modifiers it masks.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_Mode_switch:
            return true;
        default:
            return false;
    }
}

// Shared by sizeHint() and paintEvent(), so that the caps are drawn at the widths they were
// measured with.
QFont shortcutCapFont() {
    return typography::systemFont(12, QFont::DemiBold);
}

}  // namespace

// The order is fixed whatever order the keys were pressed in: Ctrl, Alt, Shift, Super, then the
// key. The key's cap is added unconditionally, so the list is never empty.
QStringList shortcutKeyCaps(const HotKeyShortcut& shortcut) {
    QStringList caps;
    if (shortcut.modifiers & shortcutmask::ctrlKey) {
        caps << QStringLiteral("Ctrl");
    }
    if (shortcut.modifiers & shortcutmask::altKey) {
        caps << QStringLiteral("Alt");
    }
    if (shortcut.modifiers & shortcutmask::shiftKey) {
        caps << QStringLiteral("Shift");
    }
    if (shortcut.modifiers & shortcutmask::superKey) {
        caps << QStringLiteral("Super");
    }
    caps << shortcut.keySymbol();
    return caps;
}

// The field: the key caps or a text, bordered in the accent while recording.
class ShortcutRecorderView::Field : public QAbstractButton {
public:
    // Must not read the owner here: the owner creates the field from its own initializer list and
    // is not fully constructed yet.
    explicit Field(ShortcutRecorderView& owner)
        : owner_(owner),
          hover_(new AnimatedProgress(
              AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(QStringLiteral("录制快捷键"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Measures what paintEvent() draws, so both must change together. Caps with texts 24, 30 and 8
    // wide take 34 + 40 + 18 plus two gaps of 4, which is 100; the minimum of 112 wins and the
    // field is 128 wide.
    QSize sizeHint() const override {
        qreal content = 0;
        const QStringList parts = owner_.fieldContent();
        // The same test as in paintEvent(): while recording, or with nothing set, fieldContent()
        // gives a single text instead of caps.
        if (owner_.recording_ || !owner_.shown_) {
            content = QFontMetricsF(textFont()).horizontalAdvance(parts.value(0));
        } else {
            const QFontMetricsF m(shortcutCapFont());
            for (const QString& cap : parts) {
                content += m.horizontalAdvance(cap) + 2 * kCapPaddingX;
            }
            content += kCapSpacing * std::max<qsizetype>(parts.size() - 1, 0);
        }
        const qreal width = std::max(content, kFieldMinWidth) + 2 * kFieldPadding;
        return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(kFieldHeight));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        const QColor primary = AppSurfaceStyle::primaryForeground(p);
        const double hover = hover_->value();
        const QRectF box(rect());

        painter.setPen(Qt::NoPen);
        painter.setBrush(
            mixColors(withOpacity(primary, 0.035), AppSurfaceStyle::controlSubtleFill(p), hover));
        painter.drawRoundedRect(box, 7, 7);
        // The border lies inside the shape.
        if (owner_.recording_) {
            // A pen straddles its path, so the path is inset by half the pen's width and the
            // corner radius shrinks by as much: width 2 gives inset 1 and radius 7 - 1 = 6. The
            // idle border does the same with 0.5.
            painter.setPen(QPen(AppSurfaceStyle::focusRingColor(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
        } else {
            // Hovering strengthens the border from 0.14 to 0.26; halfway it is 0.20.
            painter.setPen(QPen(withOpacity(primary, 0.14 + (0.26 - 0.14) * hover), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
        }
        // Left out while recording, when the accent border already occupies this path. The brush
        // is still NoBrush from the branch above; otherwise the ring would fill the box.
        if (hasFocus() && !owner_.recording_) {
            painter.setPen(QPen(withOpacity(AppSurfaceStyle::focusRingColor(), 0.7), 1.5));
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
        }

        const QStringList parts = owner_.fieldContent();
        if (owner_.recording_ || !owner_.shown_) {
            QColor colour = primary;
            if (owner_.recording_ && owner_.invalidHint_) {
                colour = AppStatusColor::warning(appearance::colorScheme(this));
            } else if (!owner_.recording_) {
                colour = AppSurfaceStyle::secondaryForeground(p);
            }
            painter.setPen(colour);
            painter.setFont(textFont());
            painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, parts.value(0));
            return;
        }

        // One cap per key, centred as a row.
        const QFontMetricsF m(shortcutCapFont());
        const qreal capHeight = m.height() + 2 * kCapPaddingY;
        qreal total = 0;
        for (const QString& cap : parts) {
            total += m.horizontalAdvance(cap) + 2 * kCapPaddingX;
        }
        total += kCapSpacing * (parts.size() - 1);
        // A row 100 wide in a field 128 wide starts at 64 - 50 = 14.
        qreal x = box.center().x() - total / 2;
        painter.setFont(shortcutCapFont());
        for (const QString& cap : parts) {
            const QRectF capBox(x, box.center().y() - capHeight / 2,
                                m.horizontalAdvance(cap) + 2 * kCapPaddingX, capHeight);
            painter.setPen(QPen(withOpacity(primary, 0.12), 0.5));
            painter.setBrush(AppSurfaceStyle::controlSubtleFill(p));
            painter.drawRoundedRect(capBox, 4, 4);
            painter.setPen(primary);
            painter.drawText(capBox, Qt::AlignCenter | Qt::TextSingleLine, cap);
            x = capBox.right() + kCapSpacing;
        }
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        hover_->setTarget(true);
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        hover_->setTarget(false);
    }

private:
    // The weight changes with recording_, and with it the text's width, so a change of state needs
    // a new size hint as well as a repaint.
    QFont textFont() const {
        return typography::systemFont(12, owner_.recording_ ? QFont::Medium : QFont::Normal);
    }

    ShortcutRecorderView& owner_;
    AnimatedProgress* hover_;
};

// The clear button beside the field.
class ShortcutRecorderView::ClearButton : public PanelButton {
public:
    ClearButton() : PanelButton(QStringLiteral("清除快捷键")) {}

    QSize sizeHint() const override { return QSize(24, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        const QColor colour =
            mixColors(AppSurfaceStyle::secondaryForeground(p),
                      withOpacity(AppSurfaceStyle::primaryForeground(p), 0.82), hoverProgress());
        // Centres the 13 x 13 symbol by moving back half its size: in 24 x 28 it starts at (5.5,
        // 7.5).
        const QRectF box(QRectF(rect()).center() - QPointF(6.5, 6.5), QSizeF(13, 13));
        symbols::paint(painter, box, "xmark.circle.fill"_sym, colour);
        paintFocusRing(painter, QRectF(rect()), 6);
    }
};

ShortcutRecorderView::ShortcutRecorderView(Reader read, Writer write, GlobalHotKeys* hotKeys,
                                           QWidget* parent)
    : QWidget(parent),
      read_(std::move(read)),
      write_(std::move(write)),
      hotKeys_(hotKeys),
      clock_(uptimeSeconds),
      field_(new Field(*this)),
      clear_(new ClearButton) {
    // Both children are created without a parent; adding them to this layout makes the view their
    // parent and owner.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(field_, 0, Qt::AlignVCenter);
    layout->addWidget(clear_, 0, Qt::AlignVCenter);
    // The field does not move when the clear button comes and goes.
    QSizePolicy keep = clear_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    clear_->setSizePolicy(keep);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(field_, &QAbstractButton::clicked, this, &ShortcutRecorderView::toggle);
    // Clearing is a write of nullopt. The view then reads the value back instead of assuming that
    // the write took effect.
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        if (write_) {
            write_(std::nullopt);
        }
        sync();
    });
    // Comes last because updateView() needs both children and their layout in place.
    sync();
}

// Destroying the view during a recording must still end the pause and remove the filter. The
// children are alive at this point, as the base destructor deletes them later, so updateView() can
// still use them. recordingChanged(false) is emitted from here in that case.
ShortcutRecorderView::~ShortcutRecorderView() {
    stopRecording();
}

QAbstractButton* ShortcutRecorderView::fieldButton() const {
    return field_;
}

QAbstractButton* ShortcutRecorderView::clearButton() const {
    return clear_;
}

// Without a reader the view shows the prompt, as if no shortcut were set. Since the value is read
// back after each write, a writer that rejects or alters a shortcut has its own result shown.
void ShortcutRecorderView::sync() {
    shown_ = read_ ? read_() : std::nullopt;
    updateView();
}

QStringList ShortcutRecorderView::fieldContent() const {
    if (recording_) {
        return {invalidHint_ ? kNeedsModifier : kRecording};
    }
    if (!shown_) {
        return {kPrompt};
    }
    return shortcutKeyCaps(*shown_);
}

// Call after any change to recording_, invalidHint_ or shown_. The new content may have another
// width, and without updateGeometry() the layout would keep the old one.
void ShortcutRecorderView::updateView() {
    field_->setAccessibleDescription(recording_ ? QStringLiteral("正在录制")
                                     : shown_   ? shown_->displayText()
                                                : QStringLiteral("未设置"));
    clear_->setVisible(shown_.has_value() && !recording_);
    field_->updateGeometry();
    field_->update();
}

void ShortcutRecorderView::toggle() {
    // A mouse click finds the recording already ended by its press in eventFilter(). This branch
    // serves a click without a press, such as click() called from code.
    if (recording_) {
        stopRecording();
        return;
    }
    // With a press that stopped the recording at 10.00, a click at 10.20 is ignored, as 0.20 is
    // not above 0.35; one at 10.50 starts a new recording.
    if (clock_() - lastClickStopTime_ > kClickStopGuard) {
        startRecording();
    }
}

void ShortcutRecorderView::startRecording() {
    // Returns any pause token and connection still held, so that a repeated start can't overwrite
    // and lose them.
    stopRecording();
    QWidget* window = QApplication::activeWindow();
    // Keys are matched against the active window, so without one no recording starts and nothing
    // has been paused or installed yet.
    if (window == nullptr) {
        return;
    }
    recordingWindow_ = window;
    recording_ = true;
    invalidHint_ = false;
    if (hotKeys_) {
        pauseToken_ = hotKeys_->beginPause();
    }
    // Installed on the application, the filter sees events before the focused widget or any other
    // target in this thread does.
    qApp->installEventFilter(this);
    stateConnection_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                               [this](Qt::ApplicationState state) {
                                   if (state != Qt::ApplicationActive) {
                                       stopRecording();
                                   }
                               });
    updateView();
    Q_EMIT recordingChanged(true);
}

// Can be called when nothing is being recorded: the clean-up then finds nothing to undo, and the
// repaint and signal happen only if a recording really ends.
void ShortcutRecorderView::stopRecording() {
    recordingWindow_.clear();
    // The view may be destroyed after the application object, when qApp is null.
    if (qApp != nullptr) {
        qApp->removeEventFilter(this);
    }
    disconnect(stateConnection_);
    if (pauseToken_) {
        if (hotKeys_) {
            hotKeys_->endPause(*pauseToken_);
        }
        pauseToken_.reset();
    }
    if (recording_) {
        // Cleared before the signal, after the pause has ended, so a slot sees a finished
        // recording and may start another.
        recording_ = false;
        invalidHint_ = false;
        updateView();
        Q_EMIT recordingChanged(false);
    }
}

// Returns true on every path, so no key pressed while recording reaches the focused widget. Only
// an unusable combination or a lone modifier leaves the recording running.
bool ShortcutRecorderView::handleKey(QKeyEvent* event) {
    const int key = event->key();
    // Tested before the modifiers, so Escape cancels in any combination and can't be recorded
    // itself.
    if (key == Qt::Key_Escape) {
        stopRecording();
        return true;
    }
    // Drops the other bits, such as the keypad's, so a plain Delete on the keypad also counts as
    // unmodified.
    const Qt::KeyboardModifiers held =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Clears the shortcut only when unmodified; Ctrl+Delete goes on to be tried as a shortcut.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && held == Qt::NoModifier) {
        if (write_) {
            write_(std::nullopt);
        }
        sync();
        stopRecording();
        return true;
    }
    if (isModifierKey(key)) {
        // A modifier on its own is the start of a combination, not one.
        return true;
    }
    const std::optional<HotKeyShortcut> shortcut = HotKeyShortcut::fromKeyEvent(*event);
    // The hint replaces the prompt and stays until the recording ends, while further keys can
    // still be tried.
    if (!shortcut) {
        invalidHint_ = true;
        updateView();
        return true;
    }
    // Write, read back, then stop: when stopRecording() redraws the field and emits its signal,
    // the new value is already stored and shown. Stopping first would briefly show the old one.
    if (write_) {
        write_(shortcut);
    }
    sync();
    stopRecording();
    return true;
}

bool ShortcutRecorderView::eventFilter(QObject* watched, QEvent* event) {
    if (!recording_) {
        return QWidget::eventFilter(watched, event);
    }
    // The application's filter also sees events sent to objects that are not widgets, such as
    // native window objects. The cast gives null for those, and the key is taken when it reaches a
    // widget.
    auto* widget = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Keys pressed in the recording window are the recording's,
            // not any shortcut's.
            if (widget != nullptr && widget->window() == recordingWindow_) {
                // An accepted override makes Qt skip its shortcuts and deliver the key as an
                // ordinary KeyPress, which the next case handles.
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (widget == nullptr) {
                break;
            }
            if (widget->window() != recordingWindow_) {
                // A key for another window ends the recording and goes on.
                stopRecording();
                return false;
            }
            return handleKey(static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A left or right press on any widget of the application ends the recording, in
            // whichever window it lands; other buttons leave it running. The time is noted for
            // toggle(), which gets the click if the press was on the field.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (widget != nullptr &&
                (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)) {
                // The click still does what it does where it lands.
                lastClickStopTime_ = clock_();
                stopRecording();
            }
            break;
        }
        case QEvent::WindowDeactivate:
        case QEvent::Close:
        case QEvent::Hide:
            // Compared with the window itself, because child widgets and other windows being
            // hidden or closed send these events too.
            if (watched == recordingWindow_) {
                stopRecording();
            }
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// Covers the view being hidden while its window stays open, which eventFilter() ignores because it
// looks only for the recording window.
void ShortcutRecorderView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopRecording();
}

}  // namespace klipta
