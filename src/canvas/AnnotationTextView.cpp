/*
 * Edits an annotation's text on top of QTextEdit, laying it out in scaled view pixels and
 * reporting its size in logical points. The setters for scale, width and font lead to applyFont()
 * and applyWrapWidth(), which lay the document out again and then shape the widget's mask from
 * editingSize(). event() claims the editor's keys from window shortcuts, after which
 * keyPressEvent() runs them or emits the commit and cancel signals. The caret is painted here too,
 * with a timer that typing, cursor moves, composition and focus restart.
 */
#include "canvas/AnnotationTextView.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "annotation/AnnotationTextRenderer.h"

namespace klipta {

namespace {

// The widths and the bottom room are logical points added after the scale is divided out, so on
// screen they grow with the zoom. The factor multiplies the font size.
constexpr double kMinEditingWidth = 24;
constexpr double kTrailingRoom = 8;
constexpr double kLineHeightFactor = 1.3;
constexpr double kBottomRoom = 2;

// Layout arithmetic leaves crumbs such as 40.0000001; they must not add a point.
double ceilTolerant(double value) {
    // 40.0000001 drops just below 40 and rounds up to 40, while a real excess such as 40.01 still
    // gives 41.
    return std::ceil(value - 1e-6);
}

bool isReturn(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

AnnotationTextView::AnnotationTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab types a tab character instead of moving the focus away.
    setTabChangesFocus(false);
    // The caret is drawn in the accent colour by paintEvent().
    setCursorWidth(0);
    QTextDocument* doc = document();
    // Qt's default margin would shift the lines from the origin and inflate what editingSize()
    // measures.
    doc->setDocumentMargin(0);
    doc->setUseDesignMetrics(true);
    doc->setUndoRedoEnabled(true);

    caretTimer_.setSingleShot(false);
    connect(&caretTimer_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        viewport()->update(caretRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    });
    connect(this, &QTextEdit::cursorPositionChanged, this, &AnnotationTextView::restartCaretBlink);
    connect(this, &QTextEdit::textChanged, this, [this] {
        restartCaretBlink();
        updateMask();
    });

    // The setters skip values equal to the current ones, so the defaults have to be applied once
    // here.
    applyFont();
    applyWrapWidth();
}

AnnotationTextView::~AnnotationTextView() = default;

// Ends a composition before reading, because toPlainText() leaves preedit text out. If the editor
// lacks the focus, or the input method still holds the text after being asked, the composed
// characters are inserted directly.
QString AnnotationTextView::committedText() {
    if (hasMarkedText()) {
        // A platform input method commits its composition itself.
        if (hasFocus()) {
            QGuiApplication::inputMethod()->commit();
        }
        if (hasMarkedText()) {
            QTextBlock block = textCursor().block();
            const QString composed = block.layout() ? block.layout()->preeditAreaText() : QString();
            QInputMethodEvent commit;
            // An event with an empty preedit and a commit string replaces the composition with
            // ordinary text. It goes straight to the base class; the resulting textChanged
            // refreshes the caret and the mask.
            commit.setCommitString(composed);
            QTextEdit::inputMethodEvent(&commit);
            if (hasFocus()) {
                // The characters are in the document now, so the platform must drop its own copy
                // or it could insert them again.
                QGuiApplication::inputMethod()->reset();
            }
        }
    }
    return toPlainText();
}

void AnnotationTextView::setScale(double scale) {
    // Written as a negated comparison so that NaN is refused along with zero and negatives;
    // editingSize() divides by this value.
    if (!(scale > 0) || scale == scale_) {
        return;
    }
    scale_ = scale;
    applyFont();
    applyWrapWidth();
}

void AnnotationTextView::setWrapWidth(double width) {
    // Clamping before the comparison makes repeated calls with 0 count as unchanged.
    width = std::max(width, 1.0);
    if (width == wrapWidth_) {
        return;
    }
    wrapWidth_ = width;
    applyWrapWidth();
}

void AnnotationTextView::setFontSize(double size) {
    if (!(size > 0) || size == fontSize_) {
        return;
    }
    fontSize_ = size;
    applyFont();
}

void AnnotationTextView::setTextColor(const QColor& color) {
    if (color == textColor_) {
        return;
    }
    textColor_ = color;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

void AnnotationTextView::setCaretColor(const QColor& color) {
    if (color == caretColor_) {
        return;
    }
    caretColor_ = color;
    viewport()->update();
}

void AnnotationTextView::setContentVisible(bool visible) {
    if (visible == contentVisible_) {
        return;
    }
    contentVisible_ = visible;
    viewport()->update();
}

void AnnotationTextView::applyFont() {
    // The font is sized in view pixels: the annotation's size in points at
    // the canvas's scale, whatever the screen's resolution.
    QFont font = AnnotationTextRenderer::font(fontSize_);
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    // Qt turns points into pixels by dpi / 72, so the inverse is applied first: size 24 at scale 2
    // and 96 dpi becomes 36 pt, which draws 48 pixels high. The lower bound keeps the size
    // positive, as setPointSizeF() requires.
    font.setPointSizeF(std::max(fontSize_ * scale_ * 72.0 / dpi, 0.01));
    font.setHintingPreference(QFont::PreferNoHinting);
    setFont(font);
    document()->setDefaultFont(font);
    // A font change makes the editor lay out again with its own width.
    applyWrapWidth();
}

void AnnotationTextView::applyWrapWidth() {
    const double pixels = std::max(wrapWidth_ * scale_, 1.0);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    // This lays out at whole pixels, so the exact width must be set afterwards: 100.5 points at
    // scale 1.5 gives the editor 151 and the document 150.75.
    setLineWrapColumnOrWidth(static_cast<int>(std::ceil(pixels)));
    // The editor only knows whole pixels; the annotation wraps at the exact width.
    document()->setTextWidth(pixels);
    updateMask();
}

void AnnotationTextView::updateMask() {
    // Clicks beside the typed text go to the canvas beneath.
    const QSizeF size = editingSize();
    const QRect area(0, 0, static_cast<int>(std::ceil(size.width() * scale_)),
                     static_cast<int>(std::ceil(size.height() * scale_)));
    if (mask() != QRegion(area)) {
        setMask(area);
    }
}

// Takes the furthest right end of a line and the lowest block bottom in view pixels, then converts
// to points. At scale 2 a widest line of 81 pixels gives 40.5, rounded up to 41, plus 8 of
// trailing room: 49.
QSizeF AnnotationTextView::editingSize() const {
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    if (!layout) {
        return {};
    }
    double maxX = 0;
    double maxY = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF blockRect = layout->blockBoundingRect(block);
        if (const QTextLayout* lines = block.layout()) {
            for (int i = 0; i < lines->lineCount(); ++i) {
                // Layout lines include preedit text, so the area grows during a composition too.
                const QTextLine line = lines->lineAt(i);
                maxX = std::max(maxX, blockRect.x() + line.x() + line.naturalTextWidth());
            }
        }
        maxY = std::max(maxY, blockRect.bottom());
    }
    const double width = std::max(ceilTolerant(maxX / scale_) + kTrailingRoom, kMinEditingWidth);
    const double lineHeight = std::ceil(fontSize_ * kLineHeightFactor);
    const double height = std::max(lineHeight, ceilTolerant(maxY / scale_) + kBottomRoom);
    // The wrapping width is applied last and therefore wins over the minimum: a wrap width of 10
    // yields 10, not 24.
    return QSizeF(std::min(width, wrapWidth_), height);
}

bool AnnotationTextView::hasMarkedText() const {
    const QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

// Shift and the keypad flag are ignored, so Ctrl+Shift+Z passes, and so does Ctrl+Shift+C.
// Ctrl+Alt, which Windows can report for AltGr, is not taken here.
bool AnnotationTextView::handlesShortcut(const QKeyEvent& event) const {
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::ControlModifier) {
        return false;
    }
    switch (event.key()) {
        case Qt::Key_C:
        case Qt::Key_X:
        case Qt::Key_V:
        case Qt::Key_A:
        case Qt::Key_Z:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        default:
            return false;
    }
}

bool AnnotationTextView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // The editor's keys win over the window's shortcuts (Ctrl+Z must undo
        // the typing, not the annotation document).
        auto* key = static_cast<QKeyEvent*>(event);
        const bool commitKey = isReturn(key->key()) && (key->modifiers() & Qt::ControlModifier);
        const bool escape = key->key() == Qt::Key_Escape &&
                            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then handles.
        if (handlesShortcut(*key) || commitKey || escape) {
            event->accept();
            return true;
        }
    }
    return QTextEdit::event(event);
}

// Returns true even when a read-only editor ignores the action, so the key goes no further. Each
// key accepted by handlesShortcut() needs a case here, otherwise it falls into the default and
// commits the text.
bool AnnotationTextView::performShortcut(const QKeyEvent& event) {
    if (!hasFocus() || !handlesShortcut(event)) {
        return false;
    }
    const bool editable = !isReadOnly();
    switch (event.key()) {
        case Qt::Key_C:
            copy();
            break;
        case Qt::Key_X:
            if (editable) {
                cut();
            }
            break;
        case Qt::Key_V:
            if (editable) {
                paste();
            }
            break;
        case Qt::Key_A:
            selectAll();
            break;
        case Qt::Key_Z:
            if (editable) {
                if (event.modifiers() & Qt::ShiftModifier) {
                    redo();
                } else {
                    undo();
                }
            }
            break;
        default:  // Return or Enter
            if (editable) {
                Q_EMIT commitRequested();
            }
            break;
    }
    return true;
}

void AnnotationTextView::keyPressEvent(QKeyEvent* event) {
    if (performShortcut(*event)) {
        event->accept();
        return;
    }
    if (isReturn(event->key()) && (event->modifiers() & Qt::ControlModifier)) {
        // Ctrl+Return confirms whatever else is held; a plain Return breaks the line.
        if (!isReadOnly()) {
            Q_EMIT commitRequested();
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        cancelOperation(event);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// During a composition Escape is passed to the base editor, and the edit as a whole goes on.
void AnnotationTextView::cancelOperation(QKeyEvent* event) {
    if (hasMarkedText()) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT cancelRequested();
}

void AnnotationTextView::inputMethodEvent(QInputMethodEvent* event) {
    // Without a Cursor attribute the caret sits at the end of the preedit. With one, its start is
    // an offset into the preedit and a length of 0 hides the caret.
    preeditCursor_ = static_cast<int>(event->preeditString().size());
    preeditCursorVisible_ = true;
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = attribute.start;
            preeditCursorVisible_ = attribute.length != 0;
        }
    }
    // The base class must put the preedit into the layout before the mask and the caret are worked
    // out from it.
    QTextEdit::inputMethodEvent(event);
    updateMask();
    restartCaretBlink();
}

// The result is in document coordinates but is painted in the viewport, and the two agree only
// while the view is not scrolled. An empty rectangle means there is no caret to draw.
QRectF AnnotationTextView::caretRect() const {
    const QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QTextLayout* lines = block.layout();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    if (!lines || !layout) {
        return {};
    }
    int position = cursor.positionInBlock();
    if (!lines->preeditAreaText().isEmpty() && position == lines->preeditAreaPosition()) {
        if (!preeditCursorVisible_) {
            return {};
        }
        // Layout positions count the preedit characters: a cursor at 5 with the composition's
        // caret after its second character becomes 7.
        position += preeditCursor_;
    }
    const QTextLine line = lines->lineForTextPosition(position);
    if (!line.isValid()) {
        return {};
    }
    const QPointF origin = layout->blockBoundingRect(block).topLeft();
    const double x = origin.x() + line.cursorToX(position);
    const double width = std::max(1.0, std::round(scale_));
    return QRectF(std::floor(x), origin.y() + line.y(), width, line.height());
}

void AnnotationTextView::restartCaretBlink() {
    caretOn_ = true;
    // The flash time covers one on and one off phase, hence the halving below. At zero or less the
    // timer stays stopped and the caret is steadily on.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        caretTimer_.start(flash / 2);
    } else {
        caretTimer_.stop();
    }
    viewport()->update();
}

void AnnotationTextView::paintEvent(QPaintEvent* event) {
    if (!contentVisible_) {
        return;
    }
    // The base class paints first so that the caret lies over the text.
    QTextEdit::paintEvent(event);
    if (caretOn_ && hasFocus() && !isReadOnly() && !textCursor().hasSelection()) {
        const QRectF caret = caretRect();
        if (!caret.isEmpty()) {
            QPainter painter(viewport());
            painter.fillRect(caret, caretColor_.isValid() ? caretColor_ : textColor_);
        }
    }
}

void AnnotationTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // The editor re-wraps at whole pixels on every resize; keep the exact width.
    document()->setTextWidth(std::max(wrapWidth_ * scale_, 1.0));
    updateMask();
}

void AnnotationTextView::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Font changes can also arrive without applyFont(), for example inherited from a parent,
        // and the exact width must survive those as well.
        document()->setTextWidth(std::max(wrapWidth_ * scale_, 1.0));
    }
}

void AnnotationTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    restartCaretBlink();
}

void AnnotationTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    caretTimer_.stop();
    viewport()->update();
}

}  // namespace klipta
