/*
 * Exercises undo and redo on the annotation store through its public calls: strokes and texts are
 * added, then history is walked and the strokes, both stacks and the revision are compared. The
 * revision tells observers that the document changed, so it must move with real changes and stay
 * put when a call has no effect. Input still in progress is kept apart from history until it is
 * committed.
 */
#include <QObject>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"

namespace klipta {
namespace {

using test::StoreTest;

// Takes the store and drawStroke from StoreTest. GoogleTest builds a new fixture for each test, so
// no history carries over.
class AnnotationStoreHistoryTest : public StoreTest {};

TEST_F(AnnotationStoreHistoryTest, UndoStackIsBoundedByTheLimit) {
    // One stroke more than the limit of 200, so the oldest undo step is dropped. After 200 undos
    // the first stroke is still there, as nothing remains to take it back.
    for (int i = 0; i < 201; ++i) {
        drawStroke(QPointF(i, 0), QPointF(i, 10));
    }
    EXPECT_EQ(store.undoHistory().size(), 200);
    for (int i = 0; i < 200; ++i) {
        store.undo();
    }
    EXPECT_EQ(store.strokes().size(), 1);
    const quint64 revision = store.revision();
    store.undo();  // nothing left to undo
    EXPECT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.revision(), revision);
}

TEST_F(AnnotationStoreHistoryTest, NewChangeEmptiesRedo) {
    drawStroke({0, 0}, {10, 10});
    drawStroke({0, 5}, {10, 15});
    store.undo();
    EXPECT_EQ(store.redoHistory().size(), 1);
    // The undone stroke belonged to a document that this one replaces, so redoing it would no
    // longer make sense.
    drawStroke({5, 5}, {20, 20});
    EXPECT_TRUE(store.redoHistory().isEmpty());
}

TEST_F(AnnotationStoreHistoryTest, UndoDuringInputOnlyDropsTheInput) {
    drawStroke({0, 0}, {10, 10});
    const auto undoCount = store.undoHistory().size();
    const quint64 revision = store.revision();
    store.beginStroke({3, 3}, false, false);
    store.updateStroke({30, 30}, false, false);
    // With a stroke in progress, undo cancels that stroke and stops. The committed one stays,
    // nothing goes to redo, and the revision does not move.
    store.undo();
    EXPECT_FALSE(store.activeStroke());
    EXPECT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.undoHistory().size(), undoCount);
    EXPECT_TRUE(store.redoHistory().isEmpty());
    EXPECT_EQ(store.revision(), revision);
}

TEST_F(AnnotationStoreHistoryTest, RedoDuringTextEditingDoesNothing) {
    drawStroke({0, 0}, {10, 10});
    store.undo();
    store.setTool(AnnotationToolKind::Text);
    store.beginText({50, 50}, QSizeF(400, 300));
    // The open text edit blocks redo without using up its entry, so the step is still available
    // once the edit ends.
    store.redo();
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_EQ(store.redoHistory().size(), 1);
    EXPECT_TRUE(store.gesture().textTransaction());
}

TEST_F(AnnotationStoreHistoryTest, ClearAllIsOneStep) {
    const quint64 start = store.revision();
    // Clearing an empty document must leave no undo step, or the user would press undo and see no
    // change.
    store.clearAll();
    EXPECT_TRUE(store.undoHistory().isEmpty());
    EXPECT_EQ(store.revision(), start);

    drawStroke({0, 0}, {10, 10});
    drawStroke({1, 0}, {10, 11});
    drawStroke({2, 0}, {10, 12});
    const QList<AnnotationStroke> three = store.strokes();
    store.clearAll();
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::History);
    store.undo();
    EXPECT_EQ(store.strokes(), three);
    store.redo();
    EXPECT_TRUE(store.strokes().isEmpty());
}

TEST_F(AnnotationStoreHistoryTest, RemovedTextComesBackAtItsPlaceOrTheEnd) {
    store.setTool(AnnotationToolKind::Text);
    store.beginText({10, 10}, QSizeF(400, 300));
    store.updateText("hello");
    ASSERT_TRUE(store.commitTextTransaction());
    const AnnotationStroke text = store.strokes().first();
    store.setTool(AnnotationToolKind::Pen);
    drawStroke({0, 0}, {10, 10});

    // Delete the text (index 0), then undo puts it back at index 0.
    store.setTool(AnnotationToolKind::Text);
    // Starting a move selects the text, which deleteSelectedText needs to know what to remove.
    store.beginTextMove(text.id, {12, 12});
    store.deleteSelectedText();
    ASSERT_EQ(store.strokes().size(), 1);
    store.undo();
    ASSERT_EQ(store.strokes().size(), 2);
    EXPECT_EQ(store.strokes().first(), text);
    store.redo();
    EXPECT_EQ(store.strokes().size(), 1);
    EXPECT_NE(store.strokes().first().id, text.id);
}

TEST_F(AnnotationStoreHistoryTest, ResetSessionForgetsEverything) {
    drawStroke({0, 0}, {10, 10});
    store.beginStroke({1, 1}, false, false);
    const quint64 revision = store.revision();
    // Reset has to work even while interaction is locked and a stroke is half drawn.
    store.setInteractionLocked(true);
    store.resetSession();
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_FALSE(store.hasActiveInput());
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::Reset);
    // The revision counts on instead of returning to 0, so an observer cannot mistake the emptied
    // document for an earlier one.
    EXPECT_EQ(store.revision(), revision + 1);
    // Unlocked first, so that the lock cannot be the reason why undo brings nothing back.
    store.setInteractionLocked(false);
    store.undo();
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_TRUE(store.undoHistory().isEmpty());
}

TEST_F(AnnotationStoreHistoryTest, ObserversSeeTheNewRevisionWithTheStrokes) {
    std::vector<std::pair<quint64, AnnotationDocumentChange>> seen;
    // The slot reads the store while the signal is being sent, so it records wrong values if the
    // signal goes out before the revision and the kind of change are set.
    QObject::connect(&store, &AnnotationStore::strokesChanged,
                     [&] { seen.emplace_back(store.revision(), store.lastChange()); });
    drawStroke({0, 0}, {10, 10});
    store.undo();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(quint64{1}, AnnotationDocumentChange::Append));
    EXPECT_EQ(seen[1], std::make_pair(quint64{2}, AnnotationDocumentChange::History));
}

}  // namespace
}  // namespace klipta
