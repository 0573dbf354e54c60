/*
 * Checks the annotation toolbar against a real store held in memory, in both directions: changes
 * made in the store must show in the controls, and clicks and drags on the controls must reach the
 * store. The base fixture puts the toolbar in a shown window, together with an editing phase that
 * the tests switch by hand. The derived fixture adds two spotlights and a preview renderer that
 * can be held, so that renders and undo steps can be counted during a slider drag. Which controls
 * exist depends on the current tool, so tests choose the tool first and then ask the toolbar for
 * its controls.
 */
#include <QComboBox>
#include <QEnterEvent>

#include "CanvasTestSupport.h"
#include "canvas/AnnotationSliders.h"
#include "canvas/AnnotationToolBar.h"
#include "canvas/AnnotationToolBarButtons.h"
#include "platform/Concurrency.h"

namespace klipta {
namespace {

using test::HeldRenderer;

// The preview session's phase, settable by the test.
class TestPhase final : public AnnotationEditingPhase {
public:
    bool editing = true;
    bool isEditing() const override { return editing; }
    // The value changes before the signal goes out, so a listener that calls isEditing() in
    // response reads the new state. Writing `editing` directly changes the answer without telling
    // anyone.
    void set(bool on) {
        editing = on;
        Q_EMIT editingChanged();
    }
};

// Declaration order matters: the store is built from `defaults`, and the window, declared after
// the store and the phase, is destroyed before them. The toolbar is the window's child, so it goes
// while the objects it points to still exist.
class ToolBarTest : public ::testing::Test {
protected:
    MemorySettingsStore defaults;
    AnnotationStore store{defaults, 200};
    TestPhase phase;
    QWidget window;
    AnnotationToolBar* toolbar = nullptr;

    void SetUp() override {
        animations::setEnabled(false);
        toolbar = new AnnotationToolBar(&phase, &store, &window);
        window.resize(600, 80);
        window.show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends input to
        // a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Adds one committed stroke with whatever tool and colour the store has at the time.
    void drawStroke(QPointF a, QPointF b) {
        store.beginStroke(a, false, false);
        store.updateStroke(b, false, true);
        store.commitStroke();
    }

    // Keeps the toolbar's order, so comparing the result with a list checks the order of the
    // colours as well as the set.
    QStringList swatchNames() const {
        QStringList names;
        for (ToolbarSwatchButton* swatch : toolbar->swatches()) {
            names.append(swatch->accessibleName());
        }
        return names;
    }

    // Drags a compact slider's thumb across the given track positions.
    static void dragSlider(AnnotationCompactSlider* slider, std::initializer_list<int> xs) {
        // Needs at least one position, because the first and last are read unconditionally. With
        // {10, 20, 30, 40} it presses at 10, moves to 20, 30 and 40, and releases at 40.
        SliderTrack* track = slider->track();
        auto it = xs.begin();
        QTest::mousePress(track, Qt::LeftButton, {}, QPoint(*it, 12));
        for (++it; it != xs.end(); ++it) {
            QTest::mouseMove(track, QPoint(*it, 12));
        }
        QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(*(xs.end() - 1), 12));
    }
};

TEST_F(ToolBarTest, EachToolShowsItsOwnControls) {
    struct Case {
        AnnotationToolKind tool;
        QStringList swatches;
        bool strokeSlider;
        bool fontMenu;
        bool mosaic;
        bool spotlight;
    };
    const QStringList six{"红色", "橙色", "绿色", "蓝色", "黑色", "白色"};
    // The highlighter, with five colours of its own, stands between two tools that share the other
    // six, so the swatches have to be replaced in both directions.
    for (const Case& c : {Case{AnnotationToolKind::Pen, six, true, false, false, false},
                          Case{AnnotationToolKind::Highlighter,
                               {"黄色", "荧光绿", "青色", "粉色", "浅紫色"},
                               true,
                               false,
                               false,
                               false},
                          Case{AnnotationToolKind::Rectangle, six, true, false, false, false},
                          Case{AnnotationToolKind::Text, six, false, true, false, false},
                          Case{AnnotationToolKind::Mosaic, {}, false, false, true, false},
                          Case{AnnotationToolKind::Spotlight, {}, false, false, false, true}}) {
        // The controls are read straight after this call, with no event processing between, so the
        // toolbar has to rebuild them before setTool returns.
        store.setTool(c.tool);
        const std::string tool = annotation::rawValue(c.tool).toStdString();
        EXPECT_EQ(swatchNames(), c.swatches) << tool;
        EXPECT_EQ(toolbar->strokeSlider() != nullptr, c.strokeSlider) << tool;
        EXPECT_EQ(toolbar->fontSizeMenu() != nullptr, c.fontMenu) << tool;
        EXPECT_EQ(toolbar->mosaicStyleButtons().size(), c.mosaic ? 2 : 0) << tool;
        EXPECT_EQ(toolbar->mosaicIntensitySlider() != nullptr, c.mosaic) << tool;
        EXPECT_EQ(toolbar->zoomSlider() != nullptr, c.spotlight) << tool;
        EXPECT_EQ(toolbar->dimSlider() != nullptr, c.spotlight) << tool;
    }
}

TEST_F(ToolBarTest, TheMosaicPickerSwitchesTheIntensitySlidersLook) {
    store.setTool(AnnotationToolKind::Mosaic);
    ASSERT_EQ(toolbar->mosaicStyleButtons().size(), 2);
    // Both pointers are used again after the click below, so changing the style must keep these
    // buttons and only move the selection.
    ToolbarStyleButton* pixelate = toolbar->mosaicStyleButtons()[0];
    ToolbarStyleButton* blur = toolbar->mosaicStyleButtons()[1];
    EXPECT_EQ(pixelate->toolTip(), QStringLiteral("像素马赛克"));
    EXPECT_EQ(blur->toolTip(), QStringLiteral("高斯模糊"));
    EXPECT_TRUE(pixelate->isSelected());
    EXPECT_TRUE(
        toolbar->mosaicIntensitySlider()->toolTip().startsWith(QStringLiteral("马赛克粒度：")));

    QTest::mouseClick(blur, Qt::LeftButton);
    EXPECT_EQ(store.mosaicStyle(), MosaicStyle::Blur);
    EXPECT_TRUE(blur->isSelected());
    EXPECT_FALSE(pixelate->isSelected());
    EXPECT_EQ(toolbar->mosaicIntensitySlider()->toolTip(), QStringLiteral("模糊强度：12"));
}

TEST_F(ToolBarTest, SpotlightDefaultsReadAsZoomAndDimming) {
    store.setTool(AnnotationToolKind::Spotlight);
    // Dimming is stored as a fraction and shown as a percentage: 0.48 reads as 48%. Zoom is shown
    // as the factor itself.
    EXPECT_EQ(toolbar->zoomSlider()->toolTip(), QStringLiteral("放大：1.08×"));
    EXPECT_EQ(toolbar->dimSlider()->toolTip(), QStringLiteral("压暗：48%"));
}

TEST_F(ToolBarTest, TheFontMenuOffersSixteenToFortyAndRestylesTheStore) {
    store.setTool(AnnotationToolKind::Text);
    QComboBox* menu = toolbar->fontSizeMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (int i = 0; i < menu->count(); ++i) {
        items.append(menu->itemText(i));
    }
    EXPECT_EQ(items, (QStringList{"16 pt", "20 pt", "24 pt", "28 pt", "32 pt", "36 pt", "40 pt"}));
    EXPECT_EQ(menu->currentText(), QStringLiteral("24 pt"));
    EXPECT_EQ(menu->toolTip(), QStringLiteral("字号"));
    // Emits the signal a user's choice would send, without moving the menu's own index. The
    // entries are 16 + 4 × index, so index 5 stands for 36 pt.
    menu->activated(5);
    EXPECT_EQ(store.textFontSize(), 36);
    // A size set elsewhere shows at once.
    store.setTextFontSize(20);
    EXPECT_EQ(menu->currentText(), QStringLiteral("20 pt"));
}

TEST_F(ToolBarTest, TheToolbarFollowsChangesMadeInTheStore) {
    store.setTool(AnnotationToolKind::Pen);
    store.setColor(AnnotationColor::Blue);
    for (ToolbarSwatchButton* swatch : toolbar->swatches()) {
        // Comparing the two booleans covers both halves: the blue swatch is selected and no other
        // one is.
        EXPECT_EQ(swatch->isSelected(), swatch->accessibleName() == QStringLiteral("蓝色"));
    }
    // The store's size is not in points: with the pen, 1 reads as 16 pt and 0 as 1.5 pt.
    store.setStrokeSize(1);
    EXPECT_EQ(toolbar->strokeSlider()->toolTip(), QStringLiteral("粗细：16 pt"));
    store.setStrokeSize(0);
    EXPECT_EQ(toolbar->strokeSlider()->toolTip(), QStringLiteral("粗细：1.5 pt"));

    // And a click on a swatch writes the store.
    QTest::mouseClick(toolbar->swatches()[1], Qt::LeftButton);
    EXPECT_EQ(store.color(), AnnotationColor::Orange);
    EXPECT_TRUE(toolbar->swatches()[1]->isSelected());
}

TEST_F(ToolBarTest, HistoryButtonsFollowTheDocumentAndTheInputInProgress) {
    EXPECT_FALSE(toolbar->undoButton()->isEnabled());
    EXPECT_FALSE(toolbar->redoButton()->isEnabled());
    EXPECT_FALSE(toolbar->clearButton()->isEnabled());
    EXPECT_EQ(toolbar->undoButton()->toolTip(), QStringLiteral("撤销 (Ctrl+Z)"));
    EXPECT_EQ(toolbar->redoButton()->toolTip(), QStringLiteral("重做 (Ctrl+Shift+Z)"));
    EXPECT_EQ(toolbar->clearButton()->toolTip(), QStringLiteral("清空所有标注（可 Ctrl+Z 撤销）"));

    // A stroke in progress: undo would cancel it.
    store.beginStroke(QPointF(10, 10), false, false);
    // Runs pending events, so an update that the toolbar defers has arrived before the buttons are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(toolbar->undoButton()->isEnabled());
    EXPECT_FALSE(toolbar->redoButton()->isEnabled());
    store.updateStroke(QPointF(80, 60), false, true);
    store.commitStroke();
    drawStroke(QPointF(100, 100), QPointF(200, 150));
    ASSERT_EQ(store.strokes().size(), 2);

    QTest::mouseClick(toolbar->undoButton(), Qt::LeftButton);
    EXPECT_EQ(store.strokes().size(), 1);
    EXPECT_TRUE(toolbar->redoButton()->isEnabled());
    QTest::mouseClick(toolbar->redoButton(), Qt::LeftButton);
    EXPECT_EQ(store.strokes().size(), 2);
    // Clearing is a single undo step: the count goes from 2 to 0 here, and one click on undo
    // brings both strokes back.
    QTest::mouseClick(toolbar->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(store.strokes().isEmpty());
    EXPECT_FALSE(toolbar->clearButton()->isEnabled());
    QTest::mouseClick(toolbar->undoButton(), Qt::LeftButton);
    EXPECT_EQ(store.strokes().size(), 2);
}

TEST_F(ToolBarTest, ALockedStoreDisablesUndoAndRedoButNotClear) {
    drawStroke(QPointF(10, 10), QPointF(80, 60));
    // The round trip leaves the stroke in place with a step to undo, so it is the lock that
    // disables the undo button.
    store.undo();
    store.redo();
    store.setInteractionLocked(true);
    EXPECT_FALSE(toolbar->undoButton()->isEnabled());
    EXPECT_FALSE(toolbar->redoButton()->isEnabled());
    EXPECT_TRUE(toolbar->clearButton()->isEnabled());
    // The button is enabled, yet the store refuses the change while locked, so the stroke stays.
    QTest::mouseClick(toolbar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(store.strokes().size(), 1);
}

TEST_F(ToolBarTest, OutsideTheEditingPhaseNothingActs) {
    drawStroke(QPointF(10, 10), QPointF(80, 60));
    phase.set(false);
    EXPECT_FALSE(toolbar->isEnabled());
    EXPECT_FALSE(toolbar->undoButton()->isEnabledTo(&window) && toolbar->isEnabled());
    phase.set(true);
    EXPECT_TRUE(toolbar->undoButton()->isEnabled());

    // The phase changes without the toolbar hearing of it yet: the click,
    // which finds the button enabled, asks the phase and does nothing.
    phase.editing = false;
    QTest::mouseClick(toolbar->undoButton(), Qt::LeftButton);
    QTest::mouseClick(toolbar->clearButton(), Qt::LeftButton);
    // Either click, had it acted, would have left no strokes.
    EXPECT_EQ(store.strokes().size(), 1);
}

TEST_F(ToolBarTest, HoveringFromOneButtonOntoTheNextKeepsTheNewerHover) {
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack. Sending enter and leave by hand lets the test choose their order.
    auto enter = [](QWidget* w) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &event);
    };
    auto leave = [](QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    };
    enter(toolbar->undoButton());
    EXPECT_EQ(toolbar->hoveredTool(), QStringLiteral("undo"));
    // The neighbour's enter may come before the old one's leave.
    enter(toolbar->redoButton());
    // This leave comes from a button that is no longer the hovered one, so it must not clear the
    // newer value. Only the leave from redo itself resets the hover to nothing.
    leave(toolbar->undoButton());
    EXPECT_EQ(toolbar->hoveredTool(), QStringLiteral("redo"));
    leave(toolbar->redoButton());
    EXPECT_EQ(toolbar->hoveredTool(), std::nullopt);
    enter(toolbar->swatches().first());
    EXPECT_EQ(toolbar->hoveredTool(), QStringLiteral("color-red"));
}

// With spotlights in the document and a renderer following the store.
class SpotlightToolBarTest : public ToolBarTest {
protected:
    HeldRenderer renderer;
    PreviewRenderController rendering{renderer.function()};

    // The two spotlights lie inside the 400 by 300 image and put entries in the history before a
    // test starts, so tests compare against a count taken first. Waiting at the end keeps these
    // first renders out of later counts.
    void SetUp() override {
        ToolBarTest::SetUp();
        rendering.setImage(test::filledImage(QSize(400, 300), Qt::white), QSizeF(400, 300));
        rendering.observe(&store);
        store.setEnabled(true);
        store.commitSpotlight(QRectF(20, 20, 100, 80), {8, 8, 8, 8});
        store.commitSpotlight(QRectF(200, 100, 120, 90), {0, 0, 0, 0});
        store.setTool(AnnotationToolKind::Spotlight);
        waitForRenders();
    }

    void TearDown() override {
        // Release has to come first: a held render blocks its pool thread, and waitForDone() would
        // never return. The final wait keeps a late render from running on into the next test.
        renderer.release();
        rendering.close();
        pools::cpu().waitForDone();
    }

    void waitForRenders() {
        // One pass may not be enough, since processing the events of a finished render can start
        // the one queued behind it. Do not call this while the renderer is held, because the wait
        // for the pool would block.
        for (int i = 0; i < 100 && rendering.phase() == PreviewRenderController::Phase::Rendering;
             ++i) {
            pools::cpu().waitForDone();
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(SpotlightToolBarTest, ADragLeavesOneUndoStepAndAtMostOneQueuedRender) {
    const qsizetype history = store.undoHistory().size();
    const int rendersBefore = renderer.started();
    renderer.hold();

    SliderTrack* track = toolbar->zoomSlider()->track();
    QTest::mousePress(track, Qt::LeftButton, {}, QPoint(10, 12));
    // Nineteen moves, from 12 to 66 in steps of 3. The short sleep lets the pool thread enter the
    // first render, which then blocks and stays the only one started.
    for (int x = 12; x <= 66; x += 3) {
        QTest::mouseMove(track, QPoint(x, 12));
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
    // One render runs; every later value waits for it as one render.
    EXPECT_EQ(renderer.started() - rendersBefore, 1);
    QTest::mouseRelease(track, Qt::LeftButton, {}, QPoint(66, 12));
    // The moves add up to one history entry, and the new zoom reaches both spotlights.
    EXPECT_EQ(store.undoHistory().size(), history + 1);
    EXPECT_TRUE(toolbar->undoButton()->isEnabled());
    for (const AnnotationStroke& stroke : store.strokes()) {
        EXPECT_EQ(stroke.spotlight->zoomScale, 1.25);
    }

    renderer.release();
    waitForRenders();
    // The second render is the queued one. Its frame carries the store's current revision, so the
    // values in between were skipped and the last was not lost.
    EXPECT_EQ(renderer.started() - rendersBefore, 2);
    EXPECT_EQ(rendering.frame().revision, store.revision());

    // The dimming too, and undo takes the whole drag back.
    dragSlider(toolbar->dimSlider(), {10, 20, 30, 40});
    EXPECT_EQ(store.undoHistory().size(), history + 2);
    store.undo();
    for (const AnnotationStroke& stroke : store.strokes()) {
        EXPECT_EQ(stroke.spotlight->dimAlpha, 0.48);
    }
}

TEST_F(SpotlightToolBarTest, SwitchingTheToolMidDragCommitsTheStyleEdit) {
    SliderTrack* track = toolbar->dimSlider()->track();
    QTest::mousePress(track, Qt::LeftButton, {}, QPoint(10, 12));
    QTest::mouseMove(track, QPoint(40, 12));
    ASSERT_TRUE(store.isSpotlightStyleEditOpen());
    // Taken while the edit is still open, so the extra entry below can only come from the tool
    // change committing it.
    const qsizetype history = store.undoHistory().size();
    store.setTool(AnnotationToolKind::Pen);
    EXPECT_FALSE(store.isSpotlightStyleEditOpen());
    EXPECT_EQ(store.undoHistory().size(), history + 1);
    // The slider went with the tool, so `track` must not be used from here on, and the test ends
    // without a mouse release.
    EXPECT_EQ(toolbar->dimSlider(), nullptr);
}

}  // namespace
}  // namespace klipta
