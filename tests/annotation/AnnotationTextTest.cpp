/*
 * Checks text annotations at two levels. The first tests call the renderer directly: measuring a
 * text, fitting its box into a canvas and drawing it. The rest drive the store, where a new text,
 * an edit or a move opens a transaction holding a draft, updates change the draft, and a commit or
 * cancel closes it. A commit can refuse, in which case the draft stays open, so its return value
 * matters. Selection outlives a commit, and several tests depend on that to edit, restyle or
 * delete the text just written.
 */
#include <cmath>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "annotation/AnnotationTextRenderer.h"

namespace klipta {
namespace {

using test::StoreTest;

AnnotationStroke textStroke(const QString& string, QPointF origin, double fontSize = 24,
                            double width = 320) {
    // A text has a single point, the top left corner of its box; the extent comes from measuring
    // and is not stored as a second point.
    AnnotationStroke stroke = test::makeStroke(AnnotationToolKind::Text, {origin}, 0);
    stroke.text = AnnotationText{string, fontSize, width};
    return stroke;
}

TEST(AnnotationTextRendererTest, Measuring) {
    // An empty text still takes up a box one point wide and one line high.
    const QSizeF empty = AnnotationTextRenderer::size({"", 24, 320});
    EXPECT_EQ(empty.width(), 1);
    EXPECT_GE(empty.height(), 32);  // ceil(24 × 1.3)

    const QSizeF line = AnnotationTextRenderer::size({"截图 abc", 24, 320});
    const QSizeF withBreak = AnnotationTextRenderer::size({"截图 abc\n", 24, 320});
    EXPECT_GT(line.width(), 24);
    // A trailing line break opens a new, empty line: the box grows in height but not in width.
    EXPECT_EQ(withBreak.width(), line.width());
    EXPECT_GT(withBreak.height(), line.height() + 20);

    // A CR LF pair is one line break, not two.
    EXPECT_EQ(AnnotationTextRenderer::size({"a\r\nb", 24, 320}),
              AnnotationTextRenderer::size({"a\nb", 24, 320}));

    // Wrapping keeps the box within its width; a width of 0 counts as 1.
    const QSizeF wrapped = AnnotationTextRenderer::size({"一二三四五六七八九十", 24, 60});
    // Each character is about 24 wide, so two fit into 60 and ten characters need about five
    // lines, well over three.
    EXPECT_LE(wrapped.width(), 60);
    EXPECT_GT(wrapped.height(), 3 * line.height());
    EXPECT_EQ(AnnotationTextRenderer::size({"abc", 24, 0}).width(), 1);
}

TEST(AnnotationTextRendererTest, Fitting) {
    const QSizeF canvas(400, 300);
    // The origin is off on two sides. From x = 390 only 10 points remain to the right edge, so the
    // box moves left until it touches it, and y = -20 is raised to 0.
    const AnnotationStroke stroke = textStroke("hello", {390, -20});
    const QSizeF box = AnnotationTextRenderer::size(*stroke.text);
    const auto fitted = AnnotationTextRenderer::fitted(stroke, canvas);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->points, (QList<QPointF>{{400 - box.width(), 0}}));

    AnnotationStroke many = stroke;
    many.points = {{10, 10}, {20, 20}, {30, 30}};
    EXPECT_EQ(AnnotationTextRenderer::fitted(many, canvas)->points.size(), 1);

    // Moving cannot help when the box is larger than the canvas. One point too little in either
    // direction is enough to get no result, and so is a canvas without width.
    EXPECT_FALSE(AnnotationTextRenderer::fitted(stroke, QSizeF(box.width() - 1, 300)));
    EXPECT_FALSE(AnnotationTextRenderer::fitted(stroke, QSizeF(400, box.height() - 1)));
    EXPECT_FALSE(AnnotationTextRenderer::fitted(stroke, QSizeF(0, 300)));
}

TEST(AnnotationTextRendererTest, DrawsInsideTheMeasuredBox) {
    // What is measured is what is drawn: no ink falls outside the box, at any scale.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        AnnotationStroke stroke = textStroke("标注 Text\n第二行", {10, 10}, 24, 200);
        stroke.color = AnnotationColor::Black;
        const QSizeF box = AnnotationTextRenderer::size(*stroke.text);
        QImage image(QSize(260, 160) * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the pixels are read; an image should not be
            // read while a painter is still active on it.
            QPainter painter(&image);
            painter.scale(scale, scale);
            AnnotationTextRenderer::draw(stroke, painter);
        }
        // toAlignedRect rounds outwards to whole pixels, and the check below allows one more pixel
        // on each side for smoothed glyph edges.
        const QRect inside = QRectF(QPointF(10, 10) * scale, box * scale).toAlignedRect();
        int inkInside = 0;
        int inkOutside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Black text on white: a pixel darker than mid-grey counts as ink, so faint edge
                // smoothing is not counted.
                if (qGray(image.pixel(x, y)) < 128) {
                    (inside.adjusted(-1, -1, 1, 1).contains(x, y) ? inkInside : inkOutside)++;
                }
            }
        }
        // Without this check, a draw that paints nothing would pass the test for ink outside the
        // box.
        EXPECT_GT(inkInside, 50);
        EXPECT_EQ(inkOutside, 0);
    }
}

class AnnotationStoreTextTest : public StoreTest {
protected:
    // The text tool has to be current for a colour or size change to reach the selected text.
    void SetUp() override { store.setTool(AnnotationToolKind::Text); }

    // Returns a copy taken right after the commit, so tests can compare later states of the store
    // with it. The text stays selected.
    AnnotationStroke commitText(const QString& string, QPointF at, QSizeF canvas = {800, 600}) {
        store.beginText(at, canvas);
        store.updateText(string);
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns one.
        EXPECT_TRUE(store.commitTextTransaction());
        return store.strokes().last();
    }
};

TEST_F(AnnotationStoreTextTest, NewTextPlacement) {
    struct Case {
        QPointF click;
        QSizeF canvas;
        QPointF origin;
        double width;
    };
    // At x = 790 only 10 points are left, so the box gets the minimum width of 80 and moves left
    // to 800 - 80 = 720. A click outside is pulled to the corner, with the usual width of 320 or
    // the canvas width if that is smaller. At y = 590 one line does not fit, so the origin rises
    // to 600 - 31.2 = 568.8 or higher.
    const Case cases[] = {
        {{790, 500}, {800, 600}, {720, 500}, 80},
        {{-10, -10}, {800, 600}, {0, 0}, 320},
        {{-10, -10}, {200, 600}, {0, 0}, 200},
        {{100, 590}, {800, 600}, {100, 600 - 1.3 * 24}, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.click));
        store.beginText(c.click, c.canvas);
        const auto& tx = store.gesture().textTransaction();
        ASSERT_TRUE(tx);
        EXPECT_EQ(tx->draft.text->width, c.width);
        EXPECT_NEAR(tx->draft.points.first().x(), c.origin.x(), 1e-9);
        // Only an upper bound, because the real line height depends on the font and may be more
        // than 1.3 times its size.
        EXPECT_LE(tx->draft.points.first().y(), c.origin.y());
        EXPECT_EQ(store.selectedTextID(), tx->draft.id);
        // A new draft is selected but is not an edit: editingTextID names a text that is already
        // in the document.
        EXPECT_FALSE(store.editingTextID());
        store.cancelCurrentInput();
    }
}

TEST_F(AnnotationStoreTextTest, CommitKeepsWhitespaceButDropsBlankText) {
    store.beginText({10, 10}, {800, 600});
    store.updateText("   \n ");
    // True means that the transaction is closed, not that a stroke was stored; blank text is
    // dropped on the way.
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_TRUE(store.undoHistory().isEmpty());
    EXPECT_FALSE(store.selectedTextID());

    const AnnotationStroke text = commitText("  hi\n", {10, 10});
    EXPECT_EQ(text.text->string, "  hi\n");
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::Append);
    EXPECT_EQ(store.selectedTextID(), text.id);

    // Editing it down to spaces removes it, undoably.
    store.beginTextEditing(text.id, {800, 600});
    EXPECT_EQ(store.editingTextID(), text.id);
    store.updateText("  ");
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_TRUE(store.strokes().isEmpty());
    store.undo();
    // The undo must bring back the same stroke, id included, and not a new one with equal text.
    EXPECT_EQ(store.strokes(), QList<AnnotationStroke>{text});
}

TEST_F(AnnotationStoreTextTest, UnchangedEditRecordsNothingAndStaysSelected) {
    const AnnotationStroke text = commitText("same", {10, 10});
    const auto history = store.undoHistory().size();
    const quint64 revision = store.revision();
    store.beginTextEditing(text.id, {800, 600});
    // There was no update since the edit began, so the draft equals the stored text. The commit
    // closes the edit but moves neither history nor revision.
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.undoHistory().size(), history);
    EXPECT_EQ(store.revision(), revision);
    EXPECT_EQ(store.selectedTextID(), text.id);
    EXPECT_FALSE(store.editingTextID());
}

TEST_F(AnnotationStoreTextTest, TextThatCannotFitStaysInTheEditor) {
    // At size 40 a line is at least 1.3 × 40 = 52 high. Nine lines need about 468 and cannot fit
    // into 300; the two lines used later need about 104.
    store.setTextFontSize(40);
    const QSizeF canvas(400, 300);
    store.beginText({10, 10}, canvas);
    QString lines = "line";
    for (int i = 0; i < 8; ++i) {
        lines += "\nline";
    }
    store.updateText(lines);
    EXPECT_EQ(store.textLayoutError(), AnnotationStore::textDoesNotFitMessage());
    // A refused commit must keep the transaction, or the user's typing would be lost.
    EXPECT_FALSE(store.commitTextTransaction());
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_TRUE(store.gesture().textTransaction());

    // Starting a stroke is refused while the text cannot be committed.
    store.setTool(AnnotationToolKind::Pen);
    // Switching tools and back must not discard the draft that could not be committed.
    store.setTool(AnnotationToolKind::Text);
    EXPECT_TRUE(store.gesture().textTransaction());

    store.updateText("line\nline");
    // The error belongs to the current draft, so an update that fits clears it.
    EXPECT_FALSE(store.textLayoutError());
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.strokes().size(), 1);
}

TEST_F(AnnotationStoreTextTest, PushedUpTextMovesBackWhenLinesAreDeleted) {
    const QSizeF canvas(400, 300);
    store.beginText({20, 250}, canvas);
    // One line fits below y = 250, so this is the place that was clicked. Four lines need roughly
    // 125 points and push the origin up to about 175.
    const QPointF placed = store.gesture().textTransaction()->draft.points.first();
    store.updateText("a\nb\nc\nd");
    const double pushed = store.gesture().textTransaction()->draft.points.first().y();
    EXPECT_LT(pushed, placed.y());
    store.updateText("a");
    // The draft has to be fitted from its original place each time. If it were fitted from the
    // pushed position, it would stay up after the lines are gone.
    EXPECT_EQ(store.gesture().textTransaction()->draft.points.first(), placed);
}

TEST_F(AnnotationStoreTextTest, ImageLowerThanOneLineRefusesText) {
    const QSizeF canvas(400, 20);
    store.beginText({10, 10}, canvas);
    // The canvas is lower than one line, so y stops at the top edge and does not turn negative.
    EXPECT_EQ(store.gesture().textTransaction()->draft.points.first(), QPointF(10, 0));
    store.updateText("x");
    EXPECT_TRUE(store.textLayoutError());
    EXPECT_FALSE(store.commitTextTransaction());
    // Empty text is dropped without having to fit, which leaves a way out of a canvas that can
    // hold no text.
    store.updateText("");
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_TRUE(store.strokes().isEmpty());
}

// Stands in for an editor with an input method in use: typed is finished text, marked is the part
// still being composed. Asking for the committed text ends the composition by appending marked to
// typed, so a second call does not add it twice.
class FakeEditor : public QObject, public AnnotationTextInputClient {
public:
    std::optional<QUuid> id;
    QString typed;
    QString marked;
    std::optional<QUuid> annotationID() const override { return id; }
    QString committedText() override {
        typed += marked;
        marked.clear();
        return typed;
    }
};

TEST_F(AnnotationStoreTextTest, CommitDuringCompositionKeepsComposedCharacters) {
    FakeEditor editor;
    store.setTextInputClient(&editor, &editor);
    store.beginText({10, 10}, {800, 600});
    // The id must match the draft, because the commit reads the editor only when it shows the same
    // annotation.
    editor.id = store.gesture().textTransaction()->draft.id;
    editor.typed = "输入";
    editor.marked = "法";
    // The store has heard only of the finished part. The commit has to ask the editor for the
    // rest, which turns the text into the three characters expected below.
    store.updateText("输入");
    ASSERT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.strokes().last().text->string, "输入法");

    // An editor showing another annotation is not read.
    store.beginText({10, 200}, {800, 600});
    editor.id = QUuid::createUuid();
    editor.typed = "other";
    store.updateText("mine");
    ASSERT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.strokes().last().text->string, "mine");
}

TEST_F(AnnotationStoreTextTest, MovingAText) {
    const AnnotationStroke text = commitText("move me", {100, 100}, {400, 300});
    const QSizeF box = AnnotationTextRenderer::size(*text.text);
    const auto history = store.undoHistory().size();

    // A drag that ends where it began records nothing.
    store.beginTextMove(text.id, {110, 110});
    store.moveText({110, 110}, {400, 300});
    // Without movement the press remains a plain selection and does not become an edit.
    EXPECT_FALSE(store.editingTextID());
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.undoHistory().size(), history);

    // A drag past the right edge stops with the box touching it.
    store.beginTextMove(text.id, {110, 110});
    // The drag is relative to where the text was grabbed. Vertically it moves 120 - 110 = 10, from
    // 100 to 110; horizontally it would reach 990 and is stopped at the canvas width less the box
    // width.
    store.moveText({1000, 120}, {400, 300});
    EXPECT_EQ(store.editingTextID(), text.id);
    EXPECT_TRUE(store.commitTextTransaction());
    EXPECT_EQ(store.strokes().first().points.first(), QPointF(400 - box.width(), 110));
    EXPECT_EQ(store.undoHistory().size(), history + 1);
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::History);
}

TEST_F(AnnotationStoreTextTest, DeleteKeyWhileTypingKeepsTheText) {
    const AnnotationStroke text = commitText("keep", {10, 10});
    store.beginTextEditing(text.id, {800, 600});
    // During an edit the key belongs to the typing, so the annotation has to stay. The commit
    // below returns to plain selection, where the same call removes it.
    store.deleteSelectedText();
    EXPECT_EQ(store.strokes().size(), 1);
    store.commitTextTransaction();
    store.deleteSelectedText();  // selected, not edited: removed
    EXPECT_TRUE(store.strokes().isEmpty());
}

TEST_F(AnnotationStoreTextTest, RestylingASelectedText) {
    const AnnotationStroke text = commitText("style", {10, 10});
    ASSERT_EQ(store.selectedTextID(), text.id);
    const auto history = store.undoHistory().size();
    // The commit left the text selected, so the colour applies to it at once and as one undoable
    // step.
    store.setColor(AnnotationColor::Blue);
    EXPECT_EQ(store.strokes().first().color, AnnotationColor::Blue);
    EXPECT_EQ(store.undoHistory().size(), history + 1);

    // Another tool's colour leaves the selected text alone.
    store.setTool(AnnotationToolKind::Pen);
    store.setColor(AnnotationColor::Green);
    EXPECT_EQ(store.strokes().first().color, AnnotationColor::Blue);
}

TEST_F(AnnotationStoreTextTest, RestyleThatDoesNotFitSpringsBack) {
    const AnnotationStroke text = commitText("一二三四五六七八", {0, 0}, {200, 40});
    ASSERT_EQ(store.selectedTextID(), text.id);
    // Eight characters of size 24 take about 192 and fit the 200 × 40 canvas on one line. At size
    // 40 even one line is higher than the canvas, so the stroke and the size control both go back
    // to their old values.
    store.setTextFontSize(40);
    EXPECT_EQ(store.textFontSize(), 24);
    EXPECT_EQ(store.strokes().first(), text);
    EXPECT_EQ(store.textLayoutError(), AnnotationStore::textDoesNotFitMessage());
}

TEST_F(AnnotationStoreTextTest, CancelRestoresTheTextsStyleInTheControls) {
    const AnnotationStroke text = commitText("red", {10, 10});
    store.beginTextEditing(text.id, {800, 600});
    // While a text is being edited, the colour goes to the draft and the control together, so a
    // cancel has to restore the control and the saved setting as well as the text.
    store.setColor(AnnotationColor::Blue);
    EXPECT_EQ(store.gesture().textTransaction()->draft.color, AnnotationColor::Blue);
    store.cancelCurrentInput();
    EXPECT_EQ(store.color(), AnnotationColor::Red);
    EXPECT_EQ(defaults.value("annotation.text.color"), QVariant("red"));
    EXPECT_EQ(store.strokes().first(), text);
    EXPECT_EQ(store.selectedTextID(), text.id);
}

TEST_F(AnnotationStoreTextTest, HitTestFindsTheTopmostTextWithAMargin) {
    const AnnotationStroke below = commitText("below", {10, 10});
    const AnnotationStroke above = commitText("above", {12, 12});
    // The point lies in both boxes; the later text is drawn on top and wins.
    EXPECT_EQ(store.textID({14, 14}), above.id);
    // (7, 7) is 3 points outside the lower text's corner and still hits it, but 5 outside the
    // upper one's corner at (12, 12), which is too far. (5, 5) misses the lower text for the same
    // reason.
    EXPECT_EQ(store.textID({7, 7}), below.id);
    EXPECT_FALSE(store.textID({5, 5}));
}

}  // namespace
}  // namespace klipta
