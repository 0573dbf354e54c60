/*
 * Drives an annotation canvas by pointer, keyboard and direct calls on its store, and checks that
 * its text editor and the rendered frame stay in step with that store. A click with the text tool
 * opens a draft in the store's gesture state, and the canvas builds or adjusts its editor from
 * that draft. Store changes reach the canvas on a later turn of the event loop, so the tests call
 * settle() before they look. Resizing, hiding and deleting the canvas act at once and are checked
 * without it.
 */
#include "CanvasTestSupport.h"
#include "annotation/AnnotationTextRenderer.h"
#include "canvas/AnnotationTextView.h"

namespace klipta {
namespace {

using test::CanvasTest;
using test::filledImage;

// The view is half the image's size, so the scale is 400 / 800 = 0.5. Font size and wrap width
// stay in image points; only the geometry and the drawn font shrink.
TEST_F(CanvasTest, EditorAtHalfSizeIsPlacedAndScaledWithTheImage) {
    show(QSize(400, 300), QSizeF(800, 600));
    store.setTool(AnnotationToolKind::Text);
    store.setTextFontSize(24);
    click({50, 40});  // logical (100, 80)
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    const AnnotationText text = *store.gesture().textTransaction()->draft.text;
    EXPECT_EQ(text.width, 320);

    // The draft's (100, 80) and width 320 halve to (50, 40) and 160. The height is 24 × 1.3 =
    // 31.2, rounded up to 32 before it is halved.
    EXPECT_EQ(editor->geometry(), QRect(50, 40, 160, 16));  // 32-point line at half size
    EXPECT_DOUBLE_EQ(editor->scale(), 0.5);
    EXPECT_EQ(editor->fontSize(), 24);
    EXPECT_EQ(editor->wrapWidth(), 320);
    EXPECT_NEAR(QFontInfo(editor->font()).pixelSize(), 12, 1);

    // Resizing the view re-places the editor at once.
    canvas->resize(800, 600);
    // At 800 × 600 the scale is 1, so the geometry equals the logical values. No settle() stands
    // between, so a deferred placement would fail here.
    EXPECT_EQ(editor->geometry(), QRect(100, 80, 320, 32));
    EXPECT_EQ(canvas->textEditor(), editor);
}

TEST_F(CanvasTest, EditorWrapsAtTheImageWidthAndNeverBelowOnePoint) {
    show(QSize(200, 150), QSizeF(200, 150));
    store.setTool(AnnotationToolKind::Text);
    click({1, 1});
    settle();
    ASSERT_NE(canvas->textEditor(), nullptr);
    // A draft begun at x = 1 gets the 199 points left to the right edge. The editor's own limit,
    // checked below, is the full image width: a stored 5000 gives 200, not 199.
    EXPECT_EQ(canvas->textEditor()->wrapWidth(), 199);

    // A draft whose stored width is wider than the image or below 1.
    AnnotationTextTransaction transaction = *store.gesture().textTransaction();
    transaction.draft.text->width = 5000;
    store.gesture().setTextTransaction(transaction);
    settle();
    EXPECT_EQ(canvas->textEditor()->wrapWidth(), 200);
    transaction.draft.text->width = 0.25;
    store.gesture().setTextTransaction(transaction);
    settle();
    EXPECT_EQ(canvas->textEditor()->wrapWidth(), 1);
}

TEST_F(CanvasTest, EditorGrowsWithItsLinesAndItsFrameFollowsTheTyping) {
    show();
    store.setTool(AnnotationToolKind::Text);
    store.setTextFontSize(20);
    click({100, 100});
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    const int oneLine = editor->height();
    QTest::keyClicks(editor, QStringLiteral("first"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("second"));
    settle();
    EXPECT_EQ(store.gesture().textTransaction()->draft.text->string,
              QStringLiteral("first\nsecond"));
    EXPECT_GT(editor->height(), oneLine);
    // The editor is at least as tall as the stored text will be.
    const QSizeF measured =
        AnnotationTextRenderer::size(*store.gesture().textTransaction()->draft.text);
    EXPECT_GE(editor->height(), measured.height());
}

TEST_F(CanvasTest, AnExistingTextStaysHiddenInTheEditorWhileTheFrameStillShowsIt) {
    show();
    // A mosaic makes every change of the document a background render.
    store.setTool(AnnotationToolKind::Mosaic);
    press({600, 400});
    release({700, 500});
    const QUuid id = typeText({100, 100}, QStringLiteral("old"));
    waitForRenders();
    ASSERT_TRUE(rendering.frame().annotationIDs.contains(id));

    // With the renderer held, the frame on screen stays the old one, which still draws the text.
    // Showing the editor's copy as well would draw it twice, so its content waits for a frame
    // without that ID.
    renderer.hold();
    store.beginTextEditing(id, QSizeF(800, 600));
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isContentVisible());

    renderer.release();
    waitForRenders();
    ASSERT_FALSE(rendering.frame().annotationIDs.contains(id));
    EXPECT_TRUE(editor->isContentVisible());

    // A new text shows at once.
    store.commitTextTransaction();
    renderer.hold();
    // No frame has drawn this text yet, so there is nothing to wait for even with the renderer
    // held.
    store.beginText(QPointF(300, 300), QSizeF(800, 600));
    settle();
    ASSERT_NE(canvas->textEditor(), nullptr);
    EXPECT_TRUE(canvas->textEditor()->isContentVisible());
}

TEST_F(CanvasTest, ATransactionForAnotherTextReplacesTheEditor) {
    show();
    const QUuid first = typeText({100, 100}, QStringLiteral("one"));
    const QUuid second = typeText({100, 300}, QStringLiteral("two"));
    store.beginTextEditing(first, QSizeF(800, 600));
    settle();
    QPointer<AnnotationTextView> editor = canvas->textEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->annotationID(), first);
    EXPECT_EQ(store.textInputClient(), editor.data());

    store.beginTextEditing(second, QSizeF(800, 600));
    settle();
    ASSERT_NE(canvas->textEditor(), nullptr);
    EXPECT_NE(canvas->textEditor(), editor.data());
    EXPECT_EQ(canvas->textEditor()->annotationID(), second);
    EXPECT_EQ(canvas->textEditor()->toPlainText(), QStringLiteral("two"));
    EXPECT_TRUE(canvas->textEditor()->hasFocus());
    // Sends pending deferred deletes, so an editor given to deleteLater is gone before the check;
    // the QPointer then reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
}

TEST_F(CanvasTest, ATextThatCannotBeCommittedKeepsItsEditorAndFocus) {
    show(QSize(300, 200), QSizeF(300, 200));
    store.setTool(AnnotationToolKind::Text);
    store.setTextFontSize(40);
    click({10, 10});
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    // Lines until the box is taller than the image.
    for (int i = 0; i < 6; ++i) {
        // Six breaks make seven lines of about 52 points each (40 × 1.3), far more than the
        // image's 200.
        QTest::keyClicks(editor, QStringLiteral("line"));
        QTest::keyClick(editor, Qt::Key_Return);
    }
    settle();
    ASSERT_TRUE(store.textLayoutError());

    // A click elsewhere neither stores nor drops the oversized text: the draft stays open in the
    // same editor, where it can still be shortened.
    click({250, 150});
    settle();
    EXPECT_TRUE(store.gesture().textTransaction());
    EXPECT_EQ(canvas->textEditor(), editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_TRUE(store.strokes().isEmpty());
}

TEST_F(CanvasTest, LockingMakesTheEditorReadOnly) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    store.setInteractionLocked(true);
    settle();
    ASSERT_NE(canvas->textEditor(), nullptr);
    EXPECT_TRUE(canvas->textEditor()->isReadOnly());
    store.setInteractionLocked(false);
    settle();
    EXPECT_FALSE(canvas->textEditor()->isReadOnly());
}

TEST_F(CanvasTest, ResizingDuringAStrokeDropsIt) {
    show();
    press({100, 100});
    drag({150, 150});
    ASSERT_TRUE(store.activeStroke());
    // A resize can change how view points map to the image, so the stroke is dropped at once and
    // the later release finds nothing to finish.
    canvas->resize(700, 500);
    EXPECT_FALSE(store.activeStroke());
    release({200, 200});
    EXPECT_TRUE(store.strokes().isEmpty());
}

TEST_F(CanvasTest, LeavingTheScreenCommitsTheTextAndDropsTheStroke) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("kept"));
    settle();
    // The commit happens inside hide(); no settle() follows.
    canvas->hide();
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("kept"));
    EXPECT_FALSE(store.hasActiveInput());

    canvas->show();
    store.setTool(AnnotationToolKind::Pen);
    settle();
    press({300, 300});
    drag({350, 350});
    canvas->hide();
    EXPECT_FALSE(store.activeStroke());
    EXPECT_EQ(store.strokes().size(), 1);
}

TEST_F(CanvasTest, LeavingTheScreenCancelsATextThatCannotBeCommitted) {
    show(QSize(300, 200), QSizeF(300, 200));
    store.setTool(AnnotationToolKind::Text);
    store.setTextFontSize(40);
    click({10, 10});
    settle();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClicks(canvas->textEditor(), QStringLiteral("line"));
        QTest::keyClick(canvas->textEditor(), Qt::Key_Return);
    }
    settle();
    // Nobody could shorten the text in a hidden editor, so one that cannot be committed is
    // cancelled and leaves no input active.
    canvas->hide();
    EXPECT_FALSE(store.hasActiveInput());
    EXPECT_TRUE(store.strokes().isEmpty());
}

TEST_F(CanvasTest, DestroyingTheCanvasCommitsThePendingText) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    // No settle() before the delete: the last typing must be stored even if the canvas never gets
    // another turn.
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("saved"));
    delete canvas;
    canvas = nullptr;
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("saved"));
    EXPECT_EQ(store.textInputClient(), nullptr);
}

TEST_F(CanvasTest, ChangesMadeElsewhereReachTheCanvasAfterTheStoreSettles) {
    show();
    EXPECT_TRUE(canvas->isCanvasEnabled());
    store.setEnabled(false);
    // Deferred: the store finishes its change first.
    EXPECT_TRUE(canvas->isCanvasEnabled());
    settle();
    EXPECT_FALSE(canvas->isCanvasEnabled());
    // WA_SetCursor is off when a widget has no cursor of its own, so a disabled canvas shows its
    // parent's.
    EXPECT_FALSE(canvas->testAttribute(Qt::WA_SetCursor));

    store.setEnabled(true);
    store.setTool(AnnotationToolKind::Text);
    settle();
    EXPECT_EQ(canvas->cursor().shape(), Qt::IBeamCursor);
    store.setTool(AnnotationToolKind::Mosaic);
    settle();
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
}

TEST_F(CanvasTest, ANewImageReachesTheRendererOnlyWhenItChanges) {
    show();
    const qint64 shown = rendering.frame().bitmap.cacheKey();
    // cacheKey identifies an image's pixel data. Passing the same image again must leave the
    // frame's bitmap as it is.
    canvas->setContent(&store, QSizeF(800, 600), image, false);
    EXPECT_EQ(rendering.frame().bitmap.cacheKey(), shown);

    const QImage other = filledImage(QSize(800, 600), Qt::black);
    canvas->setContent(&store, QSizeF(800, 600), other, true);
    // With nothing drawn on it, the frame holds the image's own data rather than a redrawn copy,
    // and does so without settle().
    EXPECT_EQ(rendering.frame().bitmap.cacheKey(), other.cacheKey());
    EXPECT_TRUE(canvas->usesNearestNeighbor());
}

}  // namespace
}  // namespace klipta
