#pragma once

#include <optional>

#include <QColor>
#include <QSizeF>
#include <QTextEdit>
#include <QTimer>
#include <QUuid>

#include "annotation/AnnotationTypes.h"

namespace klipta {

// The in-place editor of a text annotation. The canvas places it over the
// text's box and keeps it at the image's scale: the editor measures in the
// image's logical points (editingSize) while it lays out and draws its text at
// `scale` view pixels per point, with design metrics and without hinting so
// that lines break where the annotation renderer breaks them.
//
// Typing has its own undo stack (the document's), separate from the
// annotation history; its shortcuts (Ctrl+C, X, V, A, Z, Shift+Z, Ctrl+Return)
// are taken before the window's.
class AnnotationTextView final : public QTextEdit, public AnnotationTextInputClient {
    Q_OBJECT

public:
    explicit AnnotationTextView(QWidget* parent = nullptr);
    ~AnnotationTextView() override;

    // --- AnnotationTextInputClient ---------------------------------------
    std::optional<QUuid> annotationID() const override { return annotationID_; }
    // Ends an input-method composition, keeping the composed characters.
    QString committedText() override;

    void setAnnotationID(std::optional<QUuid> id) { annotationID_ = id; }

    // --- Presentation, driven by the canvas ------------------------------
    double scale() const { return scale_; }
    void setScale(double scale);
    // The wrapping width in logical points.
    double wrapWidth() const { return wrapWidth_; }
    void setWrapWidth(double width);
    // The font size in logical points; the family is the annotations' own.
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color);
    QColor caretColor() const { return caretColor_; }
    void setCaretColor(const QColor& color);
    // A hidden editor keeps the focus and takes keys but paints nothing
    // (while the preview still shows the stored text under it).
    bool isContentVisible() const { return contentVisible_; }
    void setContentVisible(bool visible);

    // The area the typed text occupies, in logical points: at least 24 wide
    // and one line (1.3 × the font size) high, at most the wrapping width wide.
    QSizeF editingSize() const;
    // True while an input method holds uncommitted (marked) text.
    bool hasMarkedText() const;

Q_SIGNALS:
    // The user confirms the text (Ctrl+Return) or cancels it (Escape).
    void commitRequested();
    void cancelRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Ctrl (and maybe Shift) with one of the editor's own keys.
    bool handlesShortcut(const QKeyEvent& event) const;
    bool performShortcut(const QKeyEvent& event);
    void cancelOperation(QKeyEvent* event);
    void applyFont();
    void applyWrapWidth();
    void updateMask();
    QRectF caretRect() const;
    void restartCaretBlink();

    std::optional<QUuid> annotationID_;
    double scale_ = 1;
    double wrapWidth_ = 1;
    double fontSize_ = 24;
    QColor textColor_;
    QColor caretColor_;
    bool contentVisible_ = true;
    int preeditCursor_ = 0;
    bool preeditCursorVisible_ = true;
    bool caretOn_ = false;
    QTimer caretTimer_;
};

}  // namespace klipta
