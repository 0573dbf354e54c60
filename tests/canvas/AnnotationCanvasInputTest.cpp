/*
 * Drives the annotation canvas with synthetic mouse, key, wheel, leave and input-method events,
 * then reads what the store, the spotlight state and the canvas made of them. The tests build on
 * the CanvasTest fixture and share its canvas, store, spotlight, renderer and window. A typical
 * test shows the canvas, chooses a tool in the store, sends a gesture and checks the stored
 * strokes. Where the canvas has to follow a store change or a click first, settle() comes between
 * the action and the checks. Table-driven cases cover a single drag per tool; the later tests
 * cover spotlight picking, the disabled canvas and the life of a text from editor to stroke.
 */
#include <QAction>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include "CanvasTestSupport.h"
#include "canvas/AnnotationTextView.h"

namespace klipta {
namespace {

using test::CanvasTest;
using test::filledImage;

// --- One gesture per tool --------------------------------------------------

struct GestureCase {
    // Also becomes the test's name in the suite, so it must be unique and made of letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    AnnotationToolKind tool;
    QList<QPoint> path;  // press at the first, drag through the rest, release at the last
    Qt::KeyboardModifiers modifiers;
    // Input only: it picks the fill of the image. What the stroke should record about it is
    // onDark, and the two agree only for the highlighter's dark case and the cases on white.
    bool darkImage;
    // The stored stroke.
    QList<QPointF> expectedPoints;  // empty: only the first and last are checked
    // The flags from here on are compared with the finished stroke, not with its state during the
    // drag.
    bool straight;
    bool square;
    bool onDark;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GestureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const GestureCase& c, std::ostream* os) {
    *os << c.name;
}

// CanvasTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CanvasGestureTest : public CanvasTest, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(CanvasGestureTest, DragStoresTheToolsStroke) {
    const GestureCase& c = GetParam();
    // View size and logical size are equal, so one view pixel is one logical point and the path
    // can be compared with the stored points unscaled.
    show(QSize(800, 600), QSizeF(800, 600),
         filledImage(QSize(800, 600), c.darkImage ? QColor(20, 20, 30) : Qt::white));
    store.setTool(c.tool);
    // Read after the tool is set and before the press, so it is the width in force when the stroke
    // begins.
    const double width = store.currentLineWidth();

    press(c.path.first(), c.modifiers);
    // Starts at 1 because the press has already delivered the first point. The last point is sent
    // twice, as a drag and as the release; PenFree expects exactly four points, so the release
    // must not append a duplicate.
    for (qsizetype i = 1; i < c.path.size(); ++i) {
        drag(c.path[i], c.modifiers);
    }
    release(c.path.last(), c.modifiers);

    // An assertion rather than an expectation: first() below must not run on an empty list.
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_FALSE(store.activeStroke());
    const AnnotationStroke& stroke = store.strokes().first();
    EXPECT_EQ(stroke.tool, c.tool);
    EXPECT_EQ(stroke.lineWidth, width);
    if (!c.expectedPoints.isEmpty()) {
        EXPECT_EQ(stroke.points, c.expectedPoints);
    } else {
        // For these cases the points in between are left open and only the ends are pinned, here
        // (100, 100) and (200, 160).
        EXPECT_EQ(stroke.points.first(), QPointF(c.path.first()));
        EXPECT_EQ(stroke.points.last(), QPointF(c.path.last()));
    }
    EXPECT_EQ(stroke.isStraightLine, c.straight);
    EXPECT_EQ(stroke.isSquare, c.square);
    EXPECT_EQ(stroke.highlighterOnDarkBackground, c.onDark);
    // The whole gesture is one undo step, although it arrived as a press, three drags and a
    // release.
    EXPECT_EQ(store.undoHistory().size(), 1);
}

// The path bends (y goes 130, 120, 160), so a tool that keeps the whole path can be told from one
// that keeps just the two corners.
const QList<QPoint> kWiggle{{100, 100}, {120, 130}, {160, 120}, {200, 160}};

// Shift means something different per tool: the pen becomes straight, the rectangle becomes
// square, the mosaic ignores it. The square is stored as a flag only: its points stay (100, 100)
// and (200, 160), which span 100 by 60, so code that reads such a stroke has to apply isSquare
// itself.
INSTANTIATE_TEST_SUITE_P(
    Tools, CanvasGestureTest,
    ::testing::Values(GestureCase{"PenFree",
                                  AnnotationToolKind::Pen,
                                  kWiggle,
                                  Qt::NoModifier,
                                  false,
                                  {{100, 100}, {120, 130}, {160, 120}, {200, 160}},
                                  false,
                                  false,
                                  false},
                      GestureCase{"PenShiftStraight",
                                  AnnotationToolKind::Pen,
                                  kWiggle,
                                  Qt::ShiftModifier,
                                  false,
                                  {},
                                  true,
                                  false,
                                  false},
                      GestureCase{"HighlighterOnLight",
                                  AnnotationToolKind::Highlighter,
                                  kWiggle,
                                  Qt::NoModifier,
                                  false,
                                  {},
                                  false,
                                  false,
                                  false},
                      GestureCase{"HighlighterOnDark",
                                  AnnotationToolKind::Highlighter,
                                  kWiggle,
                                  Qt::NoModifier,
                                  true,
                                  {},
                                  false,
                                  false,
                                  true},
                      GestureCase{"Rectangle",
                                  AnnotationToolKind::Rectangle,
                                  kWiggle,
                                  Qt::NoModifier,
                                  false,
                                  {{100, 100}, {200, 160}},
                                  false,
                                  false,
                                  false},
                      GestureCase{"RectangleShiftSquare",
                                  AnnotationToolKind::Rectangle,
                                  kWiggle,
                                  Qt::ShiftModifier,
                                  false,
                                  {{100, 100}, {200, 160}},
                                  false,
                                  true,
                                  false},
                      GestureCase{"MosaicIgnoresShift",
                                  AnnotationToolKind::Mosaic,
                                  kWiggle,
                                  Qt::ShiftModifier,
                                  false,
                                  {{100, 100}, {200, 160}},
                                  false,
                                  false,
                                  false},
                      GestureCase{"SpotlightDrawnWithoutCandidate",
                                  AnnotationToolKind::Spotlight,
                                  kWiggle,
                                  Qt::NoModifier,
                                  false,
                                  {{100, 100}, {200, 160}},
                                  false,
                                  false,
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanvasTest, ShiftPressedAndReleasedMidStrokeTogglesStraight) {
    show();
    press({100, 100});
    drag({150, 140});
    // No mouse event lies between this key and the check, so the flag has to change from the key
    // event alone.
    QTest::keyPress(canvas, Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(store.activeStroke());
    EXPECT_TRUE(store.activeStroke()->isStraightLine);
    QTest::keyRelease(canvas, Qt::Key_Shift);
    EXPECT_FALSE(store.activeStroke()->isStraightLine);
    // Released without Shift at a new position; the finished stroke keeps the state that held at
    // the end, not the one from the middle.
    release({200, 100});
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_FALSE(store.strokes().first().isStraightLine);
}

TEST_F(CanvasTest, PointsAreMappedIntoLogicalSpaceAndClampedToTheImage) {
    // The view shows a 1600 × 1200 image at half size.
    show(QSize(800, 600), QSizeF(1600, 1200));
    // The rectangle stores just its two corners, which makes the mapping easy to read: at two
    // logical points per view pixel, (100, 50) becomes (200, 100) and (300, 200) becomes (600,
    // 400).
    store.setTool(AnnotationToolKind::Rectangle);
    press({100, 50});
    drag({300, 200});
    // The window is larger than the canvas's pixels only in this test's geometry.
    release({300, 200});
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().points, (QList<QPointF>{{200, 100}, {600, 400}}));

    EXPECT_EQ(canvas->logicalPoint(QPointF(-40, 700)), QPointF(0, 1200));
    EXPECT_EQ(canvas->logicalPoint(QPointF(900, -1)), QPointF(1600, 0));
}

TEST_F(CanvasTest, PenHoverShowsTheBrushPreviewAndLeavingRemovesIt) {
    show();
    hover({50, 60});
    ASSERT_TRUE(canvas->hoverLogicalPoint());
    EXPECT_EQ(*canvas->hoverLogicalPoint(), QPointF(50, 60));
    // A press of a stroke tool drops the preview.
    press({50, 60});
    EXPECT_FALSE(canvas->hoverLogicalPoint());
    release({80, 90});

    hover({70, 70});
    ASSERT_TRUE(canvas->hoverLogicalPoint());
    // Sent by hand, so the test doesn't depend on where the real pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    EXPECT_FALSE(canvas->hoverLogicalPoint());

    // The same hover gives no preview point for the rectangle, so the preview depends on the tool
    // and not only on the pointer.
    store.setTool(AnnotationToolKind::Rectangle);
    hover({70, 70});
    EXPECT_FALSE(canvas->hoverLogicalPoint());
}

// --- Spotlight -------------------------------------------------------------

class SpotlightInputTest : public CanvasTest {
protected:
    // Lies wholly inside the panel, so (150, 150) hits both. The card is listed first and is the
    // one hovered; the wheel test steps from it to the panel. The corner radii differ, so a mix-up
    // would show there too.
    const smartselection::Candidate card =
        test::candidate(QRectF(100, 100, 200, 150), {6, 6, 10, 10});
    const smartselection::Candidate panel = test::candidate(QRectF(50, 50, 500, 400), {0, 0, 0, 0});

    void SetUp() override {
        // The base set-up runs first, so nothing it does can overwrite the values set below.
        CanvasTest::SetUp();
        spotlight.candidates = {card, panel};
        store.setSpotlightZoomScale(1.2);
        store.setSpotlightDimAlpha(0.3);
    }
};

TEST_F(SpotlightInputTest, ClickTakesTheHoveredCandidateWithTheStoresStyle) {
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    hover({150, 150});
    ASSERT_EQ(spotlight.hoveredCandidate(), card);
    EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);

    click({150, 150});

    ASSERT_EQ(store.strokes().size(), 1);
    const AnnotationStroke& stroke = store.strokes().first();
    EXPECT_EQ(stroke.tool, AnnotationToolKind::Spotlight);
    // The stroke takes the candidate's rectangle; the click position only selects it.
    EXPECT_EQ(stroke.spotlightRect(), card.rect);
    ASSERT_TRUE(stroke.spotlight);
    EXPECT_EQ(stroke.spotlight->corners, card.corners);
    EXPECT_EQ(stroke.spotlight->zoomScale, 1.2);
    EXPECT_EQ(stroke.spotlight->dimAlpha, 0.3);
    // The release ends the press, so no stale press point is left to turn a later move into a
    // drag.
    EXPECT_FALSE(canvas->spotlightPressPoint());
}

TEST_F(SpotlightInputTest, ClickWhereNoCandidateIsHoveredAddsNothing) {
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    // Outside both candidates: the panel ends at x 550 and y 450.
    click({700, 500});
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
}

TEST_F(SpotlightInputTest, DragFromFourLogicalPointsDrawsARectangle) {
    // Ten view pixels per logical point make 3.9 and 4 points expressible.
    show(QSize(800, 600), QSizeF(80, 60));
    // With no candidates, a stroke in this test can only come from dragging.
    spotlight.candidates = {};
    store.setTool(AnnotationToolKind::Spotlight);

    press({100, 100});
    // 39 view pixels are 3.9 logical points, just under the threshold of 4, so the gesture still
    // counts as a click.
    drag({139, 100});  // 3.9 points
    EXPECT_FALSE(store.activeStroke());
    release({139, 100});
    EXPECT_TRUE(store.strokes().isEmpty());

    press({100, 100});
    // Three points along each axis, and the square root of 18 is about 4.24. Neither axis reaches
    // 4 alone, so the distance is measured along the diagonal.
    drag({130, 130});  // 4.24 points
    ASSERT_TRUE(store.activeStroke());
    EXPECT_EQ(spotlight.hoveredCandidate(), std::nullopt);
    drag({300, 250});
    release({300, 250});
    ASSERT_EQ(store.strokes().size(), 1);
    // The rectangle starts at the press, (10, 10), not where the threshold was crossed, and ends
    // at (30, 25), giving 20 by 15.
    EXPECT_EQ(store.strokes().first().spotlightRect(), QRectF(10, 10, 20, 15));
}

TEST_F(SpotlightInputTest, DragOffACandidateClearsItsOutlineAndCommitsTheRectangle) {
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    hover({150, 150});
    press({150, 150});
    // The press remembers the candidate under it, because a release without a real drag has to
    // pick that one.
    ASSERT_EQ(canvas->spotlightPressCandidate(), card);
    // 20 points along each axis is about 28, well past the threshold, so the press turns from
    // picking the card into drawing.
    drag({170, 170});
    EXPECT_FALSE(canvas->spotlightPressCandidate());
    EXPECT_EQ(spotlight.hoveredCandidate(), std::nullopt);
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
    // No drag event was sent for this position, so the release itself must move the corner: from
    // (150, 150) to (250, 230) is 100 by 80.
    release({250, 230});
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().spotlightRect(), QRectF(150, 150, 100, 80));
}

TEST_F(SpotlightInputTest, WheelCyclesOnlyAboveNoiseAndOtherwiseScrolls) {
    auto area = std::make_unique<QScrollArea>();
    show(QSize(800, 600), QSizeF(800, 600));
    // Host the canvas in a scroll area whose viewport is smaller than it.
    canvas->setParent(nullptr);
    // The scroll area takes ownership of the canvas here.
    area->setWidget(canvas);
    area->resize(300, 200);
    area->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get()));
    // Safe to order only this way round: the canvas has left the window by now, otherwise it would
    // be destroyed together with it.
    window.reset();
    store.setTool(AnnotationToolKind::Spotlight);
    // The pointer is given to the spotlight state directly instead of through a mouse move; the
    // sync after it lets the canvas catch up.
    spotlight.movePointer(QPointF(150, 150));
    canvas->syncFromStore();

    auto wheel = [&](int angle) {
        // The angle is in eighths of a degree, and 120 makes one notch of a usual wheel.
        QWheelEvent event(QPointF(150, 150), canvas->mapToGlobal(QPointF(150, 150)), QPoint(),
                          QPoint(0, angle), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the platform: an ignored wheel event travels up to the scroll area.
        // (sendEvent() would make it synthetic, and those stay where they are sent).
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(canvas, &event);
    };
    QScrollBar* bar = area->verticalScrollBar();
    // Away from both ends of the range, so scrolling up has room to lower the value.
    bar->setValue(100);

    wheel(12);  // exactly 0.1 of a notch: noise, scrolls
    EXPECT_TRUE(spotlight.cycles.isEmpty());
    EXPECT_LT(bar->value(), 100);

    const int scrolled = bar->value();
    // 13 of 120 is about 0.108 of a notch, just over the limit. It counts as one whole step, and
    // the bar must not move, so an event either cycles or scrolls but doesn't do both.
    wheel(13);
    EXPECT_EQ(spotlight.cycles, QList<int>{1});
    EXPECT_EQ(spotlight.hoveredCandidate(), panel);
    EXPECT_EQ(bar->value(), scrolled);
    // The sign gives the direction and the size is dropped: a full notch down is recorded as -1.
    wheel(-120);
    EXPECT_EQ(spotlight.cycles, (QList<int>{1, -1}));

    // With no candidate hovered the wheel scrolls again.
    spotlight.clearPointer();
    wheel(-120);
    // Still the two steps from before: this event went to the scroll bar, and a negative angle
    // raises its value.
    EXPECT_EQ(spotlight.cycles.size(), 2);
    EXPECT_GT(bar->value(), scrolled);
    // The canvas belongs to the scroll area now.
    canvas = nullptr;
    // Destroys the canvas along with the area, which is why the fixture's pointer is cleared
    // first.
    area.reset();
}

TEST_F(SpotlightInputTest, WithoutCandidatesAClickAddsNothingAndADragStillDraws) {
    show(QSize(800, 600), QSizeF(800, 600), {}, /*withCandidates=*/false);
    store.setTool(AnnotationToolKind::Spotlight);
    // The fixture's card would cover this point, so the empty result shows that its candidates
    // aren't used here.
    click({150, 150});
    EXPECT_TRUE(store.strokes().isEmpty());
    press({150, 150});
    drag({250, 250});
    release({250, 250});
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().tool, AnnotationToolKind::Spotlight);
}

TEST_F(SpotlightInputTest, LeavingTheCanvasClearsTheHoveredCandidate) {
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    hover({150, 150});
    ASSERT_TRUE(spotlight.hoveredCandidate());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    EXPECT_FALSE(spotlight.hoveredCandidate());
}

// --- Disabled canvas --------------------------------------------------------

// Records the presses that reach it.
class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            ++presses;
        }
        // Returning false lets the event go on to its receiver, so counting doesn't change what is
        // being tested.
        return false;
    }
};

TEST_F(CanvasTest, DisabledCanvasLetsClicksThroughAndClearsHoverAndPress) {
    show();
    PressCounter counter;
    beneath->installEventFilter(&counter);

    store.setTool(AnnotationToolKind::Spotlight);
    press({150, 150});
    ASSERT_TRUE(canvas->spotlightPressPoint());
    // Disabled in the middle of a press, so the canvas must forget it; otherwise the release below
    // could still complete a spotlight.
    store.setEnabled(false);
    settle();
    EXPECT_FALSE(canvas->isCanvasEnabled());
    EXPECT_FALSE(canvas->spotlightPressPoint());
    release({150, 150});

    click({300, 300});
    // Only the click at (300, 300) came through. The earlier press was taken by the canvas, which
    // was enabled then.
    EXPECT_EQ(counter.presses, 1);
    EXPECT_TRUE(store.strokes().isEmpty());

    store.setEnabled(true);
    settle();
    click({300, 300});
    // Unchanged, because the enabled canvas takes the click again.
    EXPECT_EQ(counter.presses, 1);

    // A lock (an export running) disables the canvas the same way.
    store.setInteractionLocked(true);
    settle();
    click({300, 300});
    EXPECT_EQ(counter.presses, 2);
}

TEST_F(CanvasTest, SyncKeepsASpotlightPressOnlyWhileTheSpotlightIsChosen) {
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    press({150, 150});
    // A sync with the tool unchanged must not disturb a press in progress.
    canvas->syncFromStore();
    EXPECT_TRUE(canvas->spotlightPressPoint());

    // Another tool drops the press (the release then adds nothing) ...
    store.setTool(AnnotationToolKind::Pen);
    settle();
    EXPECT_FALSE(canvas->spotlightPressPoint());
    release({150, 150});
    EXPECT_TRUE(store.strokes().isEmpty());

    // ... but keeps the brush preview's hover point.
    hover({60, 60});
    canvas->syncFromStore();
    EXPECT_TRUE(canvas->hoverLogicalPoint());
}

// --- Text -------------------------------------------------------------------

TEST_F(CanvasTest, TextClickNearTheRightEdgeStartsTheBoxEightyPointsIn) {
    show();
    store.setTool(AnnotationToolKind::Text);
    store.setTextFontSize(24);
    // Only 10 points remain to the right edge, fewer than the 80 the box needs, so it starts at
    // 800 - 80 = 720. The y of the click is kept.
    click({790, 500});
    settle();

    const auto& transaction = store.gesture().textTransaction();
    ASSERT_TRUE(transaction);
    EXPECT_EQ(transaction->draft.points.first(), QPointF(720, 500));
    ASSERT_TRUE(transaction->draft.text);
    EXPECT_EQ(transaction->draft.text->width, 80);
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->geometry().topLeft(), QPoint(720, 500));
    EXPECT_EQ(editor->geometry().width(), 80);
    EXPECT_EQ(canvas->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(CanvasTest, ClickWhileTypingOnlyCommitsAndDoesNotStartAnotherText) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("Hello"));
    settle();
    // This click has one effect, ending the edit. Starting a text at (400, 400) would take another
    // click.
    click({400, 400});
    settle();
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("Hello"));
    EXPECT_FALSE(store.gesture().textTransaction());
    EXPECT_EQ(canvas->textEditor(), nullptr);
    // Focus returns to the canvas, so later keys such as Delete reach it.
    EXPECT_TRUE(canvas->hasFocus());
}

TEST_F(CanvasTest, CommittingDuringCompositionKeepsTheComposedText) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("ab"));
    // Carries preedit text without a commit string, so the editor shows it as marked text that
    // isn't yet part of its document.
    QInputMethodEvent composing(QStringLiteral("你好"), {});
    QApplication::sendEvent(editor, &composing);
    settle();
    ASSERT_TRUE(editor->hasMarkedText());
    // A sync while composing leaves the marked text alone.
    canvas->syncFromStore();
    EXPECT_TRUE(editor->hasMarkedText());

    // Clicking away in mid-composition must not lose the marked part: the result joins the typed
    // "ab" and the composed text.
    click({500, 400});
    settle();
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("ab你好"));
}

TEST_F(CanvasTest, OnlySpacesLeaveNothingForANewTextAndRemoveAnExistingOne) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("   "));
    click({500, 500});
    settle();
    EXPECT_TRUE(store.strokes().isEmpty());
    // An edit that leaves nothing behind must not leave an undo step that does nothing either.
    EXPECT_TRUE(store.undoHistory().isEmpty());

    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("note"));
    click({500, 500});
    settle();
    ASSERT_EQ(store.strokes().size(), 1);
    // The baseline for the edit below, which may add exactly one step.
    const qsizetype history = store.undoHistory().size();

    // Open it with a double click, replace everything by spaces, commit.
    mouse(QTest::MouseDClick, {105, 105});
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    // Selects the whole text, so the spaces replace it instead of being appended.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("  "));
    click({500, 500});
    settle();
    EXPECT_TRUE(store.strokes().isEmpty());
    // Emptying an existing text is a deletion and can be undone as one step, unlike the abandoned
    // new text above.
    EXPECT_EQ(store.undoHistory().size(), history + 1);
    store.undo();
    ASSERT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.strokes().first().text->string, QStringLiteral("note"));
}

TEST_F(CanvasTest, PressAndDragMovesATextThatStaysVisibleUntilTheFrameHasIt) {
    QImage source = filledImage(QSize(800, 600), Qt::white);
    show(QSize(800, 600), QSizeF(800, 600), source);
    // A mosaic makes the document need rendering, which the test holds.
    store.setTool(AnnotationToolKind::Mosaic);
    press({600, 400});
    release({700, 500});
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("move me"));
    click({500, 300});
    settle();
    waitForRenders();
    ASSERT_EQ(store.strokes().size(), 2);
    // The text was committed after the mosaic, so it is the last stroke.
    const QUuid id = store.strokes().last().id;

    // Held from here, so no finished frame can contain the move before the checks have looked at
    // the state in between.
    renderer.hold();
    // Inside the text box, which starts at (100, 100). Dragging to (160, 150) shifts it by (50,
    // 40), to (150, 140).
    press({110, 110});
    drag({160, 150});
    ASSERT_TRUE(canvas->pendingTextPresentation());
    EXPECT_EQ(canvas->pendingTextPresentation()->points.first(), QPointF(150, 140));
    release({210, 210});
    settle();
    // The shift is measured from the press, not from the last drag: (210, 210) minus (110, 110) is
    // (100, 100), so the text lands at (200, 200).
    EXPECT_EQ(store.strokes().last().points.first(), QPointF(200, 200));
    // Kept (and drawn) while the render that brings the move runs.
    ASSERT_TRUE(canvas->pendingTextPresentation());
    EXPECT_EQ(rendering.phase(), PreviewRenderController::Phase::Rendering);
    // While the frame lacks the moved text, a sync must keep the pending copy, or nothing would
    // show the text at its new place.
    canvas->syncFromStore();
    EXPECT_TRUE(canvas->pendingTextPresentation());

    renderer.release();
    waitForRenders();
    // The frame now lists the text as drawn, which is what allows the next sync to drop the
    // pending copy.
    EXPECT_TRUE(rendering.frame().annotationIDs.contains(id));
    canvas->syncFromStore();
    EXPECT_FALSE(canvas->pendingTextPresentation());
}

TEST_F(CanvasTest, DeleteRemovesTheSelectedTextAndOtherwisePassesOn) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("bye"));
    click({500, 500});
    settle();
    ASSERT_EQ(store.strokes().size(), 1);
    // A text stays selected after it is committed, and that selection is what the key below acts
    // on.
    ASSERT_TRUE(store.selectedTextID());

    // Built by hand instead of with QTest::keyClick(), so that its accepted flag can be read after
    // delivery.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(canvas, &del);
    EXPECT_TRUE(del.isAccepted());
    EXPECT_TRUE(store.strokes().isEmpty());

    QKeyEvent again(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(canvas, &again);
    // With nothing selected the canvas ignores the key, which lets it travel on to the parent
    // widgets.
    EXPECT_FALSE(again.isAccepted());
}

TEST_F(CanvasTest, ControlZInTheEditorUndoesTheTypingNotTheDocument) {
    show();
    // The preview's own Ctrl+Z and Ctrl+Shift+Z undo and redo the document.
    auto* undo = new QAction(window.get());
    undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    QObject::connect(undo, &QAction::triggered, &store, &AnnotationStore::undo);
    auto* redo = new QAction(window.get());
    redo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    QObject::connect(redo, &QAction::triggered, &store, &AnnotationStore::redo);
    // A shortcut works only once its action has been added to a widget.
    window->addActions({undo, redo});
    store.setTool(AnnotationToolKind::Pen);
    // Gives the document something to undo: if Ctrl+Z leaked out of the editor, this stroke would
    // disappear.
    press({400, 400});
    release({450, 450});
    ASSERT_EQ(store.strokes().size(), 1);

    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    AnnotationTextView* editor = canvas->textEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("typo"));
    // Both the focused editor and the window's action want this key; the editor has to win while
    // typing.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(editor->toPlainText(), QString());
    // The draft in the store follows the editor's undo, so a commit at this point wouldn't bring
    // back the undone typing.
    EXPECT_EQ(store.gesture().textTransaction()->draft.text->string, QString());
    EXPECT_EQ(store.strokes().size(), 1);
    EXPECT_EQ(store.undoHistory().size(), 1);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(store.gesture().textTransaction()->draft.text->string, QStringLiteral("typo"));
    EXPECT_EQ(store.strokes().size(), 1);

    // Outside the editor the same keys reach the document.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    settle();
    ASSERT_EQ(store.strokes().size(), 2);
    // The editor has closed, so this undo removes the newest stroke, the text, and leaves the pen
    // line.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(store.strokes().size(), 1);
}

TEST_F(CanvasTest, DeleteWhileTypingEditsTheTextNotTheDocument) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("kept"));
    click({500, 500});
    settle();
    mouse(QTest::MouseDClick, {105, 105});
    settle();
    ASSERT_NE(canvas->textEditor(), nullptr);
    // The same key removes the selected text when the canvas has the focus; in the editor it only
    // takes off the last letter.
    QTest::keyClick(canvas->textEditor(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(store.strokes().size(), 1);
    // The change lives in the open draft; the number of strokes stays at one throughout the edit.
    EXPECT_EQ(store.gesture().textTransaction()->draft.text->string, QStringLiteral("kep"));
}

}  // namespace
}  // namespace klipta
