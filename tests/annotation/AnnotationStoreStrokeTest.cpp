/*
 * Drives an annotation store through stroke gestures and checks the strokes, undo history,
 * revision number and change kind that result. A gesture runs through begin and update and then
 * ends in a commit or a cancel; until the commit its stroke is visible only as the active stroke,
 * not in the document. Later tests cover edits made without a gesture: spotlights committed
 * straight from a rectangle, slider edits grouped into one transaction, and a shift of the whole
 * canvas. The fixture builds a fresh store for each test, so expected counts start from an empty
 * document.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"

namespace klipta {
namespace {

using test::StoreTest;

class AnnotationStoreStrokeTest : public StoreTest {};

TEST_F(AnnotationStoreStrokeTest, ClickWithoutMovement) {
    struct Case {
        AnnotationToolKind tool;
        bool committed;
    };
    // Pen and highlighter keep a click as a dot of one point. The tools that span a box between
    // two corners have nothing to show without movement, so their commit must leave no stroke, no
    // history entry and revision 0.
    for (const Case c :
         {Case{AnnotationToolKind::Pen, true}, Case{AnnotationToolKind::Highlighter, true},
          Case{AnnotationToolKind::Rectangle, false}, Case{AnnotationToolKind::Mosaic, false},
          Case{AnnotationToolKind::Spotlight, false}}) {
        SCOPED_TRACE(annotation::rawValue(c.tool).toStdString());
        // These locals hide the fixture's members of the same name. Every tool gets its own store,
        // so one case's strokes and revision cannot leak into the next.
        MemorySettingsStore defaults;
        AnnotationStore store(defaults, 200);
        store.setTool(c.tool);
        store.beginStroke({20, 20}, false, false);
        // The closing update repeats the start point. It must not be stored again, which is why
        // the committed dot has one point and not two.
        store.updateStroke({20, 20}, false, true);
        store.commitStroke();
        EXPECT_FALSE(store.activeStroke());
        EXPECT_EQ(store.strokes().size(), c.committed ? 1 : 0);
        EXPECT_EQ(store.undoHistory().size(), c.committed ? 1 : 0);
        EXPECT_EQ(store.revision(), c.committed ? 1u : 0u);
        if (c.committed) {
            EXPECT_EQ(store.strokes().first().points.size(), 1);
            EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::Append);
        }
    }
}

TEST_F(AnnotationStoreStrokeTest, FreehandKeepsPointsOneAndAHalfApartAndTheEndPoint) {
    store.beginStroke({0, 0}, false, false);
    for (int x = 1; x <= 5; ++x) {
        store.updateStroke(QPointF(x, 0), false, false);
    }
    // Distance is measured from the last kept point, not from the last one received: 1 is too near
    // 0, 2 is kept, 3 is too near 2, 4 is kept, and 5 is only 1 away from 4.
    EXPECT_EQ(store.activeStroke()->points, (QList<QPointF>{{0, 0}, {2, 0}, {4, 0}}));
    // The last argument marks the end of the gesture, so the point is kept although it lies just 1
    // from (4, 0). Sending it again adds nothing, because it equals the last point.
    store.updateStroke({5, 0}, false, true);
    store.updateStroke({5, 0}, false, true);
    EXPECT_EQ(store.activeStroke()->points, (QList<QPointF>{{0, 0}, {2, 0}, {4, 0}, {5, 0}}));
}

TEST_F(AnnotationStoreStrokeTest, ShiftConstrainsByTool) {
    store.setTool(AnnotationToolKind::Rectangle);
    // The second argument is the shift state. The tool decides which flag it sets: a square for
    // the rectangle, a straight line for the pen.
    store.beginStroke({0, 0}, true, false);
    EXPECT_TRUE(store.activeStroke()->isSquare);
    EXPECT_FALSE(store.activeStroke()->isStraightLine);
    store.cancelCurrentInput();

    store.setTool(AnnotationToolKind::Pen);
    store.beginStroke({0, 0}, true, false);
    EXPECT_TRUE(store.activeStroke()->isStraightLine);
    store.cancelCurrentInput();

    store.setTool(AnnotationToolKind::Mosaic);
    store.beginStroke({0, 0}, false, false);
    // Comparing with a full copy shows that straight mode leaves every compared field of a mosaic
    // alone, not just the straight flag.
    const AnnotationStroke before = *store.activeStroke();
    store.updateActiveStraightMode(true);
    EXPECT_EQ(*store.activeStroke(), before);
}

TEST_F(AnnotationStoreStrokeTest, NewStrokesTakeTheCurrentStyle) {
    store.setTool(AnnotationToolKind::Highlighter);
    // The third argument tells that the background is dark. Only the highlighter is expected to
    // record it; the mosaic below passes true as well and keeps false.
    store.beginStroke({5, 5}, false, true);
    EXPECT_TRUE(store.activeStroke()->highlighterOnDarkBackground);
    EXPECT_EQ(store.activeStroke()->color, AnnotationColor::Yellow);
    store.cancelCurrentInput();

    store.setTool(AnnotationToolKind::Mosaic);
    store.setMosaicStyle(MosaicStyle::Blur);
    store.setMosaicIntensity(20);
    store.beginStroke({5, 5}, false, true);
    EXPECT_FALSE(store.activeStroke()->highlighterOnDarkBackground);
    EXPECT_EQ(store.activeStroke()->mosaicStyle, MosaicStyle::Blur);
    // A mosaic has no line to draw, so its intensity travels in the lineWidth field.
    EXPECT_EQ(store.activeStroke()->lineWidth, 20);
    store.cancelCurrentInput();

    store.setTool(AnnotationToolKind::Spotlight);
    store.beginStroke({5, 5}, false, false);
    ASSERT_TRUE(store.activeStroke()->spotlight);
    // Nothing was set for the spotlight before, so these are the defaults: a radius of 8 at each
    // corner and a zoom of 1.08.
    EXPECT_EQ(store.activeStroke()->spotlight->corners, (smartselection::Corners{8, 8, 8, 8}));
    EXPECT_EQ(store.activeStroke()->spotlight->zoomScale, 1.08);

    // Text is begun by the text operations, never as a stroke.
    store.cancelCurrentInput();
    store.setTool(AnnotationToolKind::Text);
    store.beginStroke({5, 5}, false, false);
    EXPECT_FALSE(store.activeStroke());
}

TEST_F(AnnotationStoreStrokeTest, StoreObserversHearOnlyWhenInputStartsOrEnds) {
    // There are two signals so that observers of the whole store are not woken for each pointer
    // move. One begin and two updates give three gesture signals but a single store signal.
    QSignalSpy storeChanges(&store, &AnnotationStore::changed);
    QSignalSpy gestureChanges(&store.gesture(), &AnnotationGestureState::strokeChanged);
    store.beginStroke({0, 0}, false, false);
    EXPECT_EQ(storeChanges.count(), 1);
    store.updateStroke({10, 10}, false, false);
    store.updateStroke({20, 20}, false, false);
    EXPECT_EQ(storeChanges.count(), 1);
    EXPECT_EQ(gestureChanges.count(), 3);
}

TEST_F(AnnotationStoreStrokeTest, LockedStoreRefusesGestures) {
    store.setInteractionLocked(true);
    store.beginStroke({0, 0}, false, false);
    // This call needs no gesture, so the lock has to be checked here separately from beginStroke.
    store.commitSpotlight(QRectF(0, 0, 20, 20), {});
    EXPECT_FALSE(store.activeStroke());
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_EQ(store.revision(), 0u);
}

TEST_F(AnnotationStoreStrokeTest, CommitSpotlightChecksSizeAndClampsStyle) {
    // A width of 0.5 is under the minimum of one point, so the rectangle is dropped however high
    // it is.
    store.commitSpotlight(QRectF(0, 0, 0.5, 40), {});
    EXPECT_TRUE(store.strokes().isEmpty());

    // The zoom of 3.0 is cut to 1.25 and the dimming of -1.0 is raised to 0. The rectangle is
    // stored as two opposite corners: (10, 20) and (10 + 30, 20 + 40) = (40, 60).
    store.commitSpotlight(QRectF(10, 20, 30, 40), {1, 2, 3, 4}, 3.0, -1.0);
    ASSERT_EQ(store.strokes().size(), 1);
    const AnnotationStroke& spot = store.strokes().first();
    EXPECT_EQ(spot.tool, AnnotationToolKind::Spotlight);
    EXPECT_EQ(spot.points, (QList<QPointF>{{10, 20}, {40, 60}}));
    EXPECT_EQ(spot.spotlight->zoomScale, 1.25);
    EXPECT_EQ(spot.spotlight->dimAlpha, 0);
    EXPECT_EQ(spot.spotlight->corners, (smartselection::Corners{1, 2, 3, 4}));
}

TEST_F(AnnotationStoreStrokeTest, SliderEditIsOneUndoableStep) {
    store.setTool(AnnotationToolKind::Spotlight);
    store.commitSpotlight(QRectF(0, 0, 50, 50), {});
    // This spotlight gets its own zoom and dimming, so the undo below must restore each stroke's
    // own values and not one shared value.
    store.commitSpotlight(QRectF(60, 0, 50, 50), {}, 1.1, 0.3);
    const QList<AnnotationStroke> before = store.strokes();
    const auto historyBefore = store.undoHistory().size();

    store.beginSpotlightStyleTransaction();
    for (double zoom : {1.1, 1.15, 1.2}) {
        store.setSpotlightZoomScale(zoom);
    }
    // Every spotlight takes the slider's value, without history yet.
    for (const AnnotationStroke& s : store.strokes()) {
        EXPECT_EQ(s.spotlight->zoomScale, 1.2);
    }
    EXPECT_EQ(store.undoHistory().size(), historyBefore);
    // The change kind is already History although the undo list has not grown: existing strokes
    // were altered, so it cannot be reported as an append.
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::History);

    store.undo();  // closes the edit first, then undoes it as a whole
    EXPECT_EQ(store.strokes(), before);
    // Undo restores the strokes but not the slider, which stays at 1.2. Closing the edit adds one
    // history entry and the undo takes it off again, so the size is back where it was.
    EXPECT_EQ(store.spotlightZoomScale(), 1.2);
    EXPECT_EQ(store.undoHistory().size(), historyBefore);
}

TEST_F(AnnotationStoreStrokeTest, SliderEditThatEndsWhereItBeganRecordsNothing) {
    store.setTool(AnnotationToolKind::Spotlight);
    store.commitSpotlight(QRectF(0, 0, 50, 50), {});
    const auto historyBefore = store.undoHistory().size();
    store.beginSpotlightStyleTransaction();
    store.setSpotlightZoomScale(1.2);
    // 1.08 is the default zoom the spotlight was committed with, so the strokes equal their state
    // at the start of the edit and the commit finds nothing to record.
    store.setSpotlightZoomScale(1.08);
    store.commitSpotlightStyleTransaction();
    EXPECT_EQ(store.undoHistory().size(), historyBefore);
    // The settings hold the values even though no history was written, including the dimming,
    // which this test never sets.
    EXPECT_EQ(defaults.value("annotation.spotlight.zoomScale"), QVariant(1.08));
    EXPECT_EQ(defaults.value("annotation.spotlight.dimAlpha"), QVariant(0.48));
}

TEST_F(AnnotationStoreStrokeTest, DimmingWithAnotherToolChangesNoSpotlight) {
    store.commitSpotlight(QRectF(0, 0, 50, 50), {});
    const QList<AnnotationStroke> before = store.strokes();
    // With another tool current, the value is stored for later use and the existing spotlight
    // keeps its own dimming.
    store.setSpotlightDimAlpha(0.2);
    EXPECT_EQ(store.strokes(), before);
    EXPECT_EQ(defaults.value("annotation.spotlight.dimAlpha"), QVariant(0.2));
}

TEST_F(AnnotationStoreStrokeTest, TranslateCanvasMovesDocumentAndHistory) {
    drawStroke({0, 0}, {10, 0});
    const quint64 revision = store.revision();
    // A shift by zero must not move the revision, or observers would see a change where there is
    // none.
    store.translateCanvas(0);
    EXPECT_EQ(store.revision(), revision);

    // The amount is added to both x and y, so (0, 0) becomes (12, 12). History entries shift too:
    // otherwise the redo below would bring the end point back as (10, 0) and not as (22, 12).
    store.translateCanvas(12);
    EXPECT_EQ(store.strokes().first().points.first(), QPointF(12, 12));
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::Reset);
    EXPECT_EQ(store.revision(), revision + 1);
    store.undo();
    EXPECT_TRUE(store.strokes().isEmpty());
    store.redo();
    EXPECT_EQ(store.strokes().first().points.last(), QPointF(22, 12));

    // Input in progress blocks the move.
    store.beginStroke({1, 1}, false, false);
    store.translateCanvas(5);
    EXPECT_EQ(store.strokes().first().points.first(), QPointF(12, 12));
}

}  // namespace
}  // namespace klipta
