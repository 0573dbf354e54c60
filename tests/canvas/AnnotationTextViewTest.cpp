/*
 * Tests the text editor on its own in an active window. Keys, input method events and clipboard
 * contents go in; the text, the reported size and the commit and cancel signals come out. The
 * window carries shortcuts on keys the editor also uses, and a counter that stays at zero shows
 * that the editor got the key first.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "canvas/AnnotationTextView.h"

namespace klipta {
namespace {

// An editor in an active window that also has window shortcuts on the keys the
// editor takes for itself.
class TextViewTest : public ::testing::Test {
protected:
    QWidget window;
    AnnotationTextView* editor = nullptr;
    int commits = 0;
    int cancels = 0;
    int windowShortcuts = 0;

    void SetUp() override {
        window.resize(400, 300);
        editor = new AnnotationTextView(&window);
        editor->setFontSize(24);
        editor->setWrapWidth(300);
        editor->setGeometry(10, 10, 300, 40);
        QObject::connect(editor, &AnnotationTextView::commitRequested, [this] { ++commits; });
        QObject::connect(editor, &AnnotationTextView::cancelRequested, [this] { ++cancels; });
        for (const QKeySequence& keys :
             {QKeySequence(QStringLiteral("Ctrl+Z")), QKeySequence(QStringLiteral("Ctrl+Shift+Z")),
              QKeySequence(QStringLiteral("Ctrl+C")), QKeySequence(QStringLiteral("Ctrl+V")),
              QKeySequence(QStringLiteral("Ctrl+Return")), QKeySequence(Qt::Key_Escape)}) {
            auto* action = new QAction(&window);
            action->setShortcut(keys);
            // Qt offers a key to matching shortcuts before the focused widget gets the press,
            // unless that widget accepts the ShortcutOverride event. These actions would therefore
            // take the keys from an editor that did not claim them.
            action->setShortcutContext(Qt::WindowShortcut);
            QObject::connect(action, &QAction::triggered, [this] { ++windowShortcuts; });
            window.addAction(action);
        }
        window.show();
        window.activateWindow();
        // Focus and window shortcuts both need an active window; without one, a shortcut count of
        // zero would prove nothing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        editor->setFocus();
        ASSERT_TRUE(editor->hasFocus());
    }
};

TEST_F(TextViewTest, AnEmptyEditorIsTwentyFourWideAndOneLineHigh) {
    const QSizeF size = editor->editingSize();
    EXPECT_EQ(size.width(), 24);
    EXPECT_EQ(size.height(), 32);  // ceil(24 × 1.3)
    // Never wider than its wrapping width.
    editor->setWrapWidth(10);
    EXPECT_EQ(editor->editingSize().width(), 10);
}

// The reported size leaves the scale out, so the same words get the same box at any zoom, give or
// take a point of width.
TEST_F(TextViewTest, EditingSizeIsInLogicalPointsAtAnyScale) {
    editor->setPlainText(QStringLiteral("Some words"));
    const QSizeF atOne = editor->editingSize();
    editor->setScale(0.5);
    const QSizeF atHalf = editor->editingSize();
    editor->setScale(2);
    const QSizeF atTwo = editor->editingSize();
    // Above the minimum of 24, so the widths compared below come from the words and not from that
    // minimum.
    EXPECT_GT(atOne.width(), 24);
    // Design metrics without hinting: the laid-out width scales with the font.
    EXPECT_NEAR(atHalf.width(), atOne.width(), 1);
    EXPECT_NEAR(atTwo.width(), atOne.width(), 1);
    EXPECT_EQ(atTwo.height(), atOne.height());
}

TEST_F(TextViewTest, ClicksBesideTheTypedTextReachTheWidgetBeneath) {
    editor->setPlainText(QStringLiteral("ab"));
    const QSizeF size = editor->editingSize();
    const QPoint inside = editor->geometry().topLeft() + QPoint(2, 10);
    const QPoint beside =
        editor->geometry().topLeft() + QPoint(static_cast<int>(size.width()) + 20, 10);
    // Both points lie within the editor's 300-wide geometry. The viewport is hit over the text,
    // but nothing is 20 points past it, so the area that takes clicks follows the text and not the
    // geometry.
    EXPECT_EQ(window.childAt(inside), editor->viewport());
    EXPECT_EQ(window.childAt(beside), nullptr);
}

TEST_F(TextViewTest, UndoAndRedoWorkOnTheTypingAloneAndBeatTheWindowShortcuts) {
    QTest::keyClicks(editor, QStringLiteral("abc"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    // Characters typed in a row form one undo step, so a single Ctrl+Z removes all three.
    EXPECT_EQ(editor->toPlainText(), QString());
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("abc"));
    EXPECT_EQ(windowShortcuts, 0);
}

TEST_F(TextViewTest, ControlReturnAndKeypadEnterCommitWhileReturnBreaksTheLine) {
    QTest::keyClicks(editor, QStringLiteral("a"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a\n"));
    EXPECT_EQ(commits, 0);

    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    // The keypad's key is Key_Enter with a keypad modifier, a different key code from Return.
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    // Other modifiers do not matter.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a\n"));
    EXPECT_EQ(windowShortcuts, 0);
}

TEST_F(TextViewTest, AReadOnlyEditorConsumesCutAndPasteButStillCopiesAndSelects) {
    editor->setPlainText(QStringLiteral("fixed"));
    editor->setReadOnly(true);
    editor->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("pasted"));

    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("fixed"));
    // All three keys are swallowed: the text stays, and the window's own Ctrl+V and Ctrl+Z actions
    // do not fire either.
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("fixed"));
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("fixed"));
    // Committing is refused too, but the key is still kept from the window.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(windowShortcuts, 0);
}

TEST_F(TextViewTest, PasteInsertsPlainText) {
    QApplication::clipboard()->setText(QStringLiteral("from clipboard"));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("from clipboard"));
}

TEST_F(TextViewTest, OnlyExactlyControlMakesAnEditorShortcut) {
    editor->setPlainText(QStringLiteral("x"));
    // With the text selected, a copy would put "x" on the clipboard, so "before" shows that none
    // took place. Committing is looser: Ctrl+Alt+Return counts above.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+Super+C (the other platform's Control+Command) is not copy.
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(TextViewTest, EscapeCancelsUnlessAnInputMethodIsComposing) {
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(editor, &composing);
    ASSERT_TRUE(editor->hasMarkedText());
    // Escape belongs to the input method while it composes, so it must neither cancel the edit nor
    // reach the window's Escape action.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(cancels, 0);

    // An event with neither preedit nor commit text ends the composition and inserts nothing.
    QInputMethodEvent done;
    done.setCommitString(QString());
    QApplication::sendEvent(editor, &done);
    ASSERT_FALSE(editor->hasMarkedText());
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(windowShortcuts, 0);
}

TEST_F(TextViewTest, CommittedTextEndsTheCompositionKeepingItsCharacters) {
    QTest::keyClicks(editor, QStringLiteral("a"));
    QInputMethodEvent composing(QStringLiteral("好"), {});
    QApplication::sendEvent(editor, &composing);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a"));
    // Not a plain getter: it moves the preedit text, which toPlainText() leaves out, into the
    // document and ends the composition. A caller thus gets characters the user sees but has not
    // confirmed.
    EXPECT_EQ(editor->committedText(), QStringLiteral("a好"));
    EXPECT_FALSE(editor->hasMarkedText());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("a好"));
}

}  // namespace
}  // namespace klipta
