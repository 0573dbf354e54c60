/*
 * Checks the quick bar's geometry as pure arithmetic, then drives the controller in-process
 * through showing, fading, drawers, focus loss, keys and clicks. A harness builds the controller
 * over a fake clock and replaceable callbacks, so a test acts, moves the clock by hand, and reads
 * the panel, the view model and the list of recorded requests. Timed steps and posted checks run
 * when the scheduler is advanced or told to run what is due. Folder listings and clipboard writes
 * finish outside that clock, so tests wait for those on the real event loop.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "core/Animations.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "quickbar/FloatingQuickBarController.h"
#include "quickbar/QuickBarLayout.h"
#include "quickbar/QuickBarView.h"
#include "quickbar/SavedScreenshotsView.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Item = QuickBarItem;
using Drawer = QuickBarDrawer;

// The quick bar over a fake clock, one fixed screen, a fake input monitor
// and recorded callbacks. Animations are off, so values land at once while
// the completions still wait for the clock.
class QuickBarHarness {
public:
    // The callbacks capture this and read the harness's fields when they are called, so a test can
    // change the pointer or the key state after construction. Passing nullopt simulates having no
    // screen.
    explicit QuickBarHarness(std::optional<QRectF> screen = QRectF(0, 0, 1440, 900))
        : screen_(screen) {
        // The switch is global to the process and not part of this harness, so it goes off before
        // the controller exists and the destructor turns it on again.
        animations::setEnabled(false);
        QuickBarEnvironment environment;
        environment.scheduler = &scheduler;
        // The point asked about is ignored: every position gets the same screen.
        environment.visibleFrameNear = [this](std::optional<QPointF>) { return screen_; };
        environment.pointerLocation = [this] { return pointer; };
        // One flag answers for whichever window is asked about, and tests flip it to simulate
        // losing or regaining the focus.
        environment.isActiveWindow = [this](const QWidget*) { return key; };
        // The request is counted and nothing more. It does not set the key flag, so a test that
        // needs the focus back must set it.
        environment.requestActivation = [this](QWidget*) { ++activationRequests; };
        auto monitorOwned = std::make_unique<FakeGlobalInputMonitor>();
        // The raw pointer is taken before ownership moves into the environment. It serves to
        // inject presses later and must not be used once the controller is gone.
        monitor = monitorOwned.get();
        environment.inputMonitor = std::move(monitorOwned);
        environment.gallery.makeWatcher = [this]() -> std::unique_ptr<FolderWatcher> {
            auto watcher = std::make_unique<FakeFolderWatcher>();
            // Recorded as a guarded pointer, which turns null when the watcher is destroyed. That
            // is how tests see that a folder is no longer observed.
            watchers.emplace_back(watcher.get());
            return watcher;
        };
        // A borrowed pointer: the harness keeps the clipboard, which has to outlive the
        // controller.
        environment.gallery.clipboard = clipboard.get();
        environment.gallery.openFolder = [](const QString&) {};

        bar = std::make_unique<FloatingQuickBarController>(*settings.preferences,
                                                           std::move(environment));
        // The signals are connected through the base class, and each handler appends one string,
        // so a single list shows both what was asked for and in which order.
        QuickBarController* asked = bar.get();
        QObject::connect(asked, &QuickBarController::captureRequested, [this](CaptureMode mode) {
            calls << (mode == CaptureMode::window ? "capture window" : "capture region");
        });
        QObject::connect(asked, &QuickBarController::repeatRegionRequested,
                         [this] { calls << "repeat region"; });
        QObject::connect(asked, &QuickBarController::scrollCaptureRequested,
                         [this] { calls << "scroll"; });
        QObject::connect(
            asked, &QuickBarController::savedScreenshotOpenRequested,
            [this](const QString& path, bool annotation) {
                // The folder is dropped so that expectations don't depend on where the save folder
                // lies. The flag prints as a digit: opening Klipta-a.png without annotation gives
                // "open Klipta-a.png 0".
                calls
                    << QStringLiteral("open %1 %2").arg(QFileInfo(path).fileName()).arg(annotation);
            });
        QObject::connect(asked, &QuickBarController::settingsRequested,
                         [this] { calls << "settings"; });
    }
    // The controller goes first, explicitly. Members are destroyed in reverse order, so screen_,
    // declared last, would otherwise be gone before the controller whose callback reads it.
    ~QuickBarHarness() {
        bar.reset();
        animations::setEnabled(true);
    }

    CapturePreferences& preferences() { return *settings.preferences; }
    QuickBarViewModel& model() { return bar->viewModel(); }
    QRect frame() const { return bar->panel()->geometry(); }
    bool visible() const { return bar->isPanelVisible(); }

    // A key as the toolkit delivers it to the panel; true when it was taken.
    bool press(int key, Qt::KeyboardModifiers modifiers = {}) {
        // The event is delivered synchronously to the top bar, bypassing the real keyboard focus,
        // so its effects are visible when press returns. An event nobody takes comes back ignored,
        // which gives false.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(bar->panel()->topBar(), &event);
        return event.isAccepted();
    }

    test::TestPreferences settings;
    test::FakeScheduler scheduler;
    test::FakePasteboard board;
    std::unique_ptr<ScreenshotClipboard> clipboard = board.make();
    FakeGlobalInputMonitor* monitor = nullptr;
    std::vector<QPointer<FakeFolderWatcher>> watchers;
    // Starts near the screen's top left corner, outside the bar, so a click counts as elsewhere
    // unless a test moves it.
    QPointF pointer{5, 5};
    bool key = true;
    int activationRequests = 0;
    QStringList calls;
    std::unique_ptr<FloatingQuickBarController> bar;

private:
    std::optional<QRectF> screen_;
};

// Total height is the drawer plus the 56 high bar plus 1, so 396 gives 453. Width is the drawer's
// own, cut to the screen less 16 on each side, raised to the bar's width and rounded up to an even
// number: 601 - 32 = 569 becomes 570, and 400 - 32 = 368 gives way to the bar's 430.
TEST(QuickBarLayoutTest, SizesTheDrawersToTheScreen) {
    const QSizeF bar(430, 56);
    struct Case {
        const char* name;
        Drawer drawer;
        std::optional<QRectF> screen;
        double height;
        QSizeF size;
    };
    const Case cases[] = {
        {"gallery, 900 high", Drawer::gallery, QRectF(0, 0, 1440, 900), 396, {680, 453}},
        {"background, 900 high", Drawer::background, QRectF(0, 0, 1440, 900), 340, {540, 397}},
        {"gallery, 300 high", Drawer::gallery, QRectF(0, 0, 1440, 300), 240, {680, 297}},
        {"background, 300 high", Drawer::background, QRectF(0, 0, 1440, 300), 220, {540, 277}},
        {"gallery, 601 wide", Drawer::gallery, QRectF(0, 0, 601, 900), 396, {570, 453}},
        {"background, 500 wide: the screen less its margins",
         Drawer::background,
         QRectF(0, 0, 500, 900),
         340,
         {468, 397}},
        {"background, 400 wide: never narrower than the top bar",
         Drawer::background,
         QRectF(0, 0, 400, 900),
         340,
         {430, 397}},
        {"without a screen", Drawer::gallery, std::nullopt, 396, {680, 453}},
    };
    for (const Case& c : cases) {
        // The computed height is passed on to targetSize, so each row checks the two functions as
        // a chain, as well as the height alone.
        const double height = QuickBarLayout::drawerHeight(c.drawer, bar, c.screen);
        EXPECT_EQ(height, c.height) << c.name;
        EXPECT_EQ(QuickBarLayout::targetSize(c.drawer, height, bar, c.screen), c.size) << c.name;
    }
    // With no drawer the height argument of 396 has no effect, and a 200 by 40 bar is raised to
    // the minimum in both directions.
    EXPECT_EQ(
        QuickBarLayout::targetSize(std::nullopt, 396, QSizeF(200, 40), QRectF(0, 0, 800, 600)),
        QSizeF(240, 56))
        << "the smallest collapsed size";
    // The bar's 691 exceeds the gallery's 680 and wins; without a screen nothing limits the width.
    EXPECT_EQ(QuickBarLayout::targetSize(Drawer::gallery, 396, QSizeF(691, 56), std::nullopt),
              QSizeF(692, 453))
        << "an odd width becomes even";
}

TEST(QuickBarLayoutTest, PlacesTheBarAThirdDownAndInsideTheEdges) {
    const QRectF screen(100, 30, 1440, 870);
    // The top bar's centre 0.32 of the height below the top.
    const QPointF collapsed = QuickBarLayout::shownOrigin(QSizeF(430, 56), QSizeF(430, 56), screen);
    // Centred across: (1440 - 430) / 2 = 505. Down: 30 + 278.4 - 28 = 280.4, rounded to 280.
    EXPECT_EQ(collapsed, QPointF(100 + 505, std::round(30 + 0.32 * 870 - 28)));
    // A drawer taller than the room below the bar is pushed up 16 from the bottom.
    const QPointF tall = QuickBarLayout::shownOrigin(QSizeF(680, 800), QSizeF(430, 56), screen);
    // Starting at 280, a height of 800 would end at 1080, past the limit of 900 - 16 = 884, so the
    // top moves up to 84.
    EXPECT_EQ(tall.y(), 30 + 870 - 800 - 16);
    // Taller than the screen: the bottom edge wins.
    const QPointF huge = QuickBarLayout::shownOrigin(QSizeF(2000, 1000), QSizeF(430, 56), screen);
    // Centring would put the left edge at -180, so it is held at 116. The top ends at -116, above
    // the screen, because the bottom margin is kept.
    EXPECT_EQ(huge, QPointF(100 + 16, 30 + 870 - 1000 - 16));
    // Growing keeps the top edge and the centre, inside the screen.
    EXPECT_EQ(QuickBarLayout::frameKeepingTop(QRectF(600, 100, 430, 56), QSizeF(680, 453), screen),
              QRectF(475, 100, 680, 453));
    // Keeping the centre at 315 would put the left edge at -25, so it becomes 116. Keeping the top
    // at 600 would end at 1053, so the top becomes 431.
    EXPECT_EQ(QuickBarLayout::frameKeepingTop(QRectF(100, 600, 430, 56), QSizeF(680, 453), screen),
              QRectF(116, 30 + 870 - 453 - 16, 680, 453));
}

// The fade lasts 110 ms on the fake clock. Input monitoring stops as soon as the hide begins,
// while the panel stays visible until the fade completes.
TEST(QuickBarControllerTest, ShowsWithTheKeyboardFocusAndHidesWithAFade) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    ASSERT_TRUE(h.visible());
    EXPECT_EQ(h.model().focusedItem(), Item::captureWindow);
    EXPECT_TRUE(h.bar->areMonitorsInstalled());
    EXPECT_TRUE(h.monitor->isRunning());
    EXPECT_EQ(h.activationRequests, 1);
    EXPECT_EQ(QSizeF(h.frame().size()), h.bar->collapsedSize().expandedTo(QSizeF(240, 56)));
    EXPECT_EQ(h.bar->collapsedSize(), QSizeF(388, 56)) << "seven controls without a last region";
    EXPECT_EQ(h.frame().top(), std::round(0.32 * 900 - 28));
    // The bar spans 526 to 913 in whole pixels, and QRect rounds the middle, 719.5, down to 719.
    EXPECT_EQ(h.frame().center().x(), 719);

    h.bar->hide(true);
    EXPECT_TRUE(h.visible()) << "still fading";
    EXPECT_FALSE(h.bar->areMonitorsInstalled());
    EXPECT_FALSE(h.monitor->isRunning());
    h.scheduler.advance(109ms);
    EXPECT_TRUE(h.visible());
    h.scheduler.advance(1ms);
    EXPECT_FALSE(h.visible());

    h.bar->show(std::nullopt);
    h.bar->hide(false);
    EXPECT_FALSE(h.visible()) << "at once";
}

// Each show or hide must cancel the completion of the fade before it. Otherwise the end due at 110
// ms would hide a bar that was shown again at 50 ms.
TEST(QuickBarControllerTest, AShowDuringTheFadeOutKeepsTheBar) {
    QuickBarHarness h;
    h.bar->show(Drawer::gallery);
    h.bar->hide(true);
    h.scheduler.advance(50ms);
    h.bar->show(std::nullopt);
    h.scheduler.advance(500ms);
    EXPECT_TRUE(h.visible());
    EXPECT_TRUE(h.bar->areMonitorsInstalled());

    // Toggled twice while fading: the second fade hides it.
    h.bar->toggle();
    h.scheduler.advance(60ms);
    h.bar->toggle();  // the fading bar still counts as shown: hides again
    // Now 120 ms after the first toggle: its fade would have ended at 110, but the second toggle
    // restarted it at 60, so the end is due at 170.
    h.scheduler.advance(60ms);
    EXPECT_TRUE(h.visible()) << "the first fade's end was dropped";
    h.scheduler.advance(50ms);
    EXPECT_FALSE(h.visible());
    EXPECT_EQ(h.model().activeDrawer(), std::nullopt);
}

// The active drawer changes at once, while the presented drawer and the large frame remain until
// the closing ends. The opening starts at 0 and would finish at 220 ms; the closing starts at 100
// and finishes at 280. At 250 the opening's completion must have had no effect.
TEST(QuickBarControllerTest, OnlyTheLastDrawerChangeFinishes) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    const QRect collapsed = h.frame();
    h.bar->setActiveDrawer(Drawer::gallery, true);
    EXPECT_TRUE(h.bar->isAnimatingDrawer());
    EXPECT_EQ(h.model().presentedDrawer(), Drawer::gallery);
    EXPECT_EQ(h.frame().size(), QSize(680, 453)) << "the envelope at once";
    EXPECT_EQ(h.frame().top(), collapsed.top());

    h.scheduler.advance(100ms);
    h.bar->setActiveDrawer(std::nullopt, true);
    EXPECT_EQ(h.model().focusedItem(), Item::gallery) << "the focus returns to the drawer's button";
    EXPECT_EQ(h.model().presentedDrawer(), Drawer::gallery) << "shown while it shrinks";
    h.scheduler.advance(150ms);  // the opening's end (220 ms) has passed
    EXPECT_EQ(h.model().presentedDrawer(), Drawer::gallery);
    EXPECT_EQ(h.frame().size(), QSize(680, 453));
    h.scheduler.advance(30ms);  // the closing's end: 180 ms after it began
    EXPECT_EQ(h.model().presentedDrawer(), std::nullopt);
    EXPECT_FALSE(h.bar->isAnimatingDrawer());
    EXPECT_EQ(h.frame(), collapsed);
}

TEST(QuickBarControllerTest, FollowsTheTopBarSizeBeyondOnePoint) {
    QuickBarHarness h;
    h.bar->show(Drawer::gallery);
    const QRect before = h.frame();
    const QSizeF base = h.bar->collapsedSize();
    // A difference of exactly one point in either direction is still ignored, so neither the
    // recorded size nor the frame changes.
    h.bar->handleTopBarSizeChange(base + QSizeF(1, 1));
    EXPECT_EQ(h.bar->collapsedSize(), base);
    EXPECT_EQ(h.frame(), before);

    h.bar->handleTopBarSizeChange(QSizeF(base.width(), base.height() + 2));
    EXPECT_EQ(h.frame().height(), before.height() + 2);
    EXPECT_EQ(h.frame().top(), before.top());
    EXPECT_EQ(h.frame().center().x(), before.center().x());

    h.bar->setActiveDrawer(Drawer::background, true);
    const QRect animating = h.frame();
    // The new width is stored for later use, but the frame is left alone so that it doesn't jump
    // in the middle of the drawer change.
    h.bar->handleTopBarSizeChange(QSizeF(base.width() + 40, base.height()));
    EXPECT_EQ(h.frame(), animating) << "only recorded during a drawer animation";
    EXPECT_EQ(h.bar->collapsedSize().width(), base.width() + 40);
}

// Losing the focus only schedules a check, and the key state is read when that check runs, not
// when the loss is reported. A focus that returns in between therefore leaves the bar up.
TEST(QuickBarControllerTest, HidesWhenItLosesTheFocus) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    h.key = false;
    h.bar->windowDidResignKey();
    EXPECT_TRUE(h.visible()) << "after one turn of the event loop";
    h.scheduler.runDue();
    h.scheduler.advance(110ms);
    EXPECT_FALSE(h.visible());

    // Regained before the check: it stays.
    h.key = true;
    h.bar->show(std::nullopt);
    h.key = false;
    h.bar->windowDidResignKey();
    h.key = true;
    h.scheduler.advance(500ms);
    EXPECT_TRUE(h.visible());
}

// A check that falls into a drawer animation doesn't hide the bar but is repeated 250 ms later,
// beyond the 220 ms an opening takes. The bar then fades for another 110 ms if the focus is still
// missing.
TEST(QuickBarControllerTest, AFocusLossDuringADrawerAnimationWaits) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    h.bar->setActiveDrawer(Drawer::gallery, true);
    h.key = false;
    h.bar->windowDidResignKey();
    h.scheduler.runDue();
    // One millisecond short of the repeated check: the drawer has finished opening, yet the bar
    // must still be there.
    h.scheduler.advance(249ms);
    EXPECT_TRUE(h.visible());
    EXPECT_EQ(h.model().activeDrawer(), Drawer::gallery);
    h.scheduler.advance(1ms);
    h.scheduler.advance(110ms);
    EXPECT_FALSE(h.visible()) << "still not key 0.25 s later";

    h.key = true;
    h.bar->show(std::nullopt);
    h.bar->setActiveDrawer(Drawer::background, true);
    h.key = false;
    h.bar->windowDidResignKey();
    h.scheduler.runDue();
    h.key = true;  // the drawer change took the focus back
    h.scheduler.advance(400ms);
    EXPECT_TRUE(h.visible());
}

TEST(QuickBarControllerTest, AClickElsewhereHidesTheBar) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    struct Case {
        const char* name;
        int button;
        QPointF where;
        bool hides;
    };
    const QRect panel = h.frame();
    // The button decides first: wheel notches and the middle button don't count. For the left and
    // right buttons the pointer's position then decides, since the press itself carries no
    // position.
    const Case cases[] = {
        {"a wheel notch elsewhere", 4, QPointF(5, 5), false},
        {"the middle button elsewhere", 2, QPointF(5, 5), false},
        {"a click on the bar", 1, QPointF(panel.center()), false},
        {"a right click elsewhere", 3, QPointF(5, 5), true},
    };
    for (const Case& c : cases) {
        // Shown anew for every row, because a row that hides the bar also stops the monitor and
        // the next press would go unnoticed.
        h.bar->show(std::nullopt);
        h.pointer = c.where;
        h.monitor->pressButton(c.button);
        h.scheduler.runDue();
        h.scheduler.advance(110ms);
        EXPECT_EQ(!h.visible(), c.hides) << c.name;
    }
    h.bar->show(std::nullopt);
    h.pointer = QPointF(5, 5);
    h.monitor->pressButton(1);
    h.scheduler.runDue();
    h.scheduler.advance(110ms);
    EXPECT_FALSE(h.visible());
    h.monitor->pressButton(1);  // hidden: the monitor is off
    // Nothing may be queued by a press after hiding, not even a check that would later find
    // nothing to do.
    EXPECT_EQ(h.scheduler.pendingCount(), 0u);
}

TEST(QuickBarControllerTest, KeysMoveAndActivateTheTopBarFocus) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    EXPECT_TRUE(h.press(Qt::Key_Right));
    EXPECT_EQ(h.model().focusedItem(), Item::captureRegion);
    // The first step goes back from the region control to the window control, and the second wraps
    // from there to the last one.
    h.press(Qt::Key_Backtab, Qt::ShiftModifier);
    h.press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(h.model().focusedItem(), Item::settings) << "wraps to the end";
    h.press(Qt::Key_Tab);
    EXPECT_EQ(h.model().focusedItem(), Item::captureWindow);

    h.press(Qt::Key_Right);
    // The clock isn't advanced here: an activated capture hides the bar without the fade, so the
    // bar can't end up in the picture.
    h.press(Qt::Key_Return);
    EXPECT_FALSE(h.visible()) << "hidden at once before the capture";
    EXPECT_EQ(h.calls, QStringList{"capture region"});

    // A focus on the repeat-region button after the last region was cleared
    // activates the first control.
    h.bar->show(std::nullopt);
    h.model().setFocusedItem(Item::captureRepeatRegion);
    h.press(Qt::Key_Space);
    EXPECT_EQ(h.calls.last(), "capture window");
    EXPECT_EQ(h.model().focusedItem(), Item::captureWindow);
}

// Escape undoes one level at a time. With a drawer open it closes the drawer and returns the focus
// to that drawer's button; with none open it hides the bar.
TEST(QuickBarControllerTest, EscapeClosesTheDrawerThenTheBar) {
    QuickBarHarness h;
    h.bar->show(std::nullopt);
    h.model().setFocusedItem(Item::backgroundPicker);
    EXPECT_TRUE(h.press(Qt::Key_Down));
    EXPECT_EQ(h.model().activeDrawer(), Drawer::background);
    EXPECT_TRUE(h.press(Qt::Key_Escape));
    EXPECT_EQ(h.model().activeDrawer(), std::nullopt);
    EXPECT_EQ(h.model().focusedItem(), Item::backgroundPicker);
    h.press(Qt::Key_Escape);
    // Long enough for both the drawer's closing (180 ms) and the fade (110 ms), which start at the
    // same moment on the fake clock.
    h.scheduler.advance(300ms);
    EXPECT_FALSE(h.visible());

    h.bar->show(std::nullopt);
    h.press(Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(h.calls, QStringList{"settings"});
    EXPECT_TRUE(h.visible()) << "the coordinator hides it when it opens the settings";
}

// These keys arrive through the input monitor instead of as widget events, and they are handled in
// a scheduled turn, so each needs runDue before its effect shows.
TEST(QuickBarControllerTest, EscapeAndCtrlCommaWorkFromOtherApplications) {
    QuickBarHarness h;
    h.bar->show(Drawer::gallery);
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr) << "offscreen: no window is focused";
    h.monitor->pressKey(Qt::Key_Comma, Qt::ControlModifier);
    h.scheduler.runDue();
    EXPECT_EQ(h.calls, QStringList{"settings"});
    h.monitor->pressKey(Qt::Key_Escape);
    h.scheduler.runDue();
    EXPECT_EQ(h.model().activeDrawer(), std::nullopt);
    // Had it been handled, Right would have moved the focus off the gallery button, where Escape
    // had just put it.
    h.monitor->pressKey(Qt::Key_Right);
    h.scheduler.runDue();
    EXPECT_EQ(h.model().focusedItem(), Item::gallery) << "other keys are ignored";
}

TEST(QuickBarControllerTest, TheGalleryFollowsItsFolderOnlyWhileOpen) {
    QuickBarHarness h;
    test::writeFile(h.settings.saveFolder() + "/Klipta-a.png", test::pngBytes(4, 4));
    h.bar->show(std::nullopt);
    h.bar->notifyAgentCapture(h.settings.saveFolder() + "/Klipta-a.png");
    EXPECT_FALSE(h.bar->galleryStore().isScanning()) << "collapsed: nothing";

    h.bar->toggleGallery();
    EXPECT_EQ(h.model().activeDrawer(), Drawer::gallery);
    ASSERT_FALSE(h.watchers.empty());
    EXPECT_EQ(h.watchers.back()->path(), h.settings.saveFolder());
    // The scan ends in real time, not on the fake clock, so this waits on the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar->galleryStore().isScanning(); }, 10000));
    EXPECT_EQ(h.bar->galleryStore().items().size(), 1);
    // Klipta-b.png is never written: the notification alone starts a new scan while the gallery is
    // open.
    h.bar->notifyAgentCapture(h.settings.saveFolder() + "/Klipta-b.png");
    EXPECT_TRUE(h.bar->galleryStore().isScanning());

    h.bar->toggleDrawer(Drawer::background);
    EXPECT_EQ(h.watchers.back(), nullptr) << "another drawer ends the observation";
    EXPECT_EQ(h.model().backgroundFocusedItem(),
              BackgroundChoiceItem::currentSelection(h.preferences()));
    h.bar->toggleGallery();
    EXPECT_EQ(h.model().activeDrawer(), Drawer::gallery);
    // Toggling from another drawer switches to the gallery, but toggling with the gallery already
    // open hides the whole bar and ends the observation.
    h.bar->toggleGallery();
    h.scheduler.advance(300ms);
    EXPECT_FALSE(h.visible());
    EXPECT_EQ(h.watchers.back(), nullptr);
}

// A gallery shown at its size has its final width from the start: its cards
// ask for thumbnails at once. One that grows out of the bar waits until the
// drawer has grown (a narrower grid on the way shows other cards).
TEST(QuickBarControllerTest, GalleryCardsWaitForTheirWidthOnlyWhileTheDrawerGrows) {
    QuickBarHarness h;
    test::writeFile(h.settings.saveFolder() + "/Klipta-a.png", test::pngBytes(4, 4));
    // Looked up afresh on each call, since reopening may bring a new drawer view; null when the
    // open drawer isn't the gallery.
    const auto grid = [&] {
        auto* gallery = qobject_cast<SavedScreenshotsView*>(h.bar->panel()->drawer());
        return gallery ? gallery->grid() : nullptr;
    };

    h.bar->toggleGallery();
    ASSERT_NE(grid(), nullptr);
    // An hour can't pass during the test, so a settled grid got there by the drawer's state and
    // not by its timer.
    grid()->setSettleInterval(std::chrono::hours(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar->galleryStore().items().isEmpty(); }, 10000));
    QApplication::processEvents();
    EXPECT_TRUE(grid()->isVisible());
    EXPECT_TRUE(grid()->isSettled()) << "opened at its size: no wait";

    h.bar->toggleGallery();
    h.scheduler.advance(300ms);
    h.bar->show(std::nullopt);
    // Opened from a bar that is already showing, the drawer grows with an animation, unlike the
    // direct opening above.
    h.bar->toggleDrawer(Drawer::gallery);
    ASSERT_NE(grid(), nullptr);
    grid()->setSettleInterval(std::chrono::hours(1));
    QApplication::processEvents();
    EXPECT_TRUE(h.bar->isAnimatingDrawer());
    EXPECT_FALSE(grid()->isSettled()) << "still growing";
    h.scheduler.advance(300ms);
    EXPECT_FALSE(h.bar->isAnimatingDrawer());
    EXPECT_TRUE(grid()->isSettled()) << "grown: no further wait";
}

// The gallery's shortcut starts the listing before the panel is built, so
// that the listing (and the decodes of the first cards) run while it is; the
// shown grid tells the store how many cards an opening gallery decodes first.
TEST(QuickBarControllerTest, TheGalleryListsItsFolderWhileThePanelIsBuilt) {
    QuickBarHarness h;
    test::writeFile(h.settings.saveFolder() + "/Klipta-a.png", test::pngBytes(4, 4));
    // Set at the first change to loading and never again, so later scans can't overwrite the
    // observation.
    std::optional<bool> panelBuiltAtListing;
    QObject::connect(&h.bar->galleryStore(), &SavedScreenshotStore::isLoadingChanged, [&] {
        if (!panelBuiltAtListing && h.bar->galleryStore().isLoading()) {
            panelBuiltAtListing = h.bar->panel() != nullptr;
        }
    });
    ASSERT_EQ(h.bar->panel(), nullptr);
    h.bar->toggleGallery();
    // Comparing the optional with false fails in both bad cases: the panel existed already, or no
    // loading was ever reported.
    EXPECT_EQ(panelBuiltAtListing, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar->galleryStore().isScanning(); }, 10000));
    QApplication::processEvents();
    auto* gallery = qobject_cast<SavedScreenshotsView*>(h.bar->panel()->drawer());
    ASSERT_NE(gallery, nullptr);
    EXPECT_GT(h.bar->galleryStore().firstScreenCards(), 0);
    EXPECT_EQ(h.bar->galleryStore().firstScreenCards(),
              SavedScreenshotGridView::cardsInView(gallery->grid()->size()));
}

TEST(QuickBarControllerTest, GalleryKeysActOnTheSelectedScreenshot) {
    QuickBarHarness h;
    test::writeFile(h.settings.saveFolder() + "/Klipta-a.png", test::pngBytes(4, 4));
    h.bar->show(Drawer::gallery);
    // The key is left unaccepted while the list is empty, since there is no screenshot to act on.
    EXPECT_FALSE(h.press(Qt::Key_Space)) << "nothing listed yet: passed on";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar->galleryStore().items().isEmpty(); }, 10000));
    h.preferences().setAutoCloseAfterCopy(true);
    h.press(Qt::Key_C, Qt::ControlModifier);
    // The copy reaches the clipboard some time after the key press, and the closing follows it, so
    // the clock is advanced after the write is seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.board.writes.empty(); }, 10000));
    h.scheduler.advance(110ms);
    EXPECT_FALSE(h.visible()) << "closed after the copy";

    h.bar->show(Drawer::gallery);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bar->galleryStore().isScanning(); }, 10000));
    // The test never picks a card, so the sole listed file is already selected. Opening it hides
    // the bar at once, without a fade.
    h.press(Qt::Key_Space);
    EXPECT_FALSE(h.visible());
    EXPECT_EQ(h.calls, QStringList{"open Klipta-a.png 0"});
}

// With five columns the eleven choices fill rows 0 to 4, 5 to 9 and 10. Down from 7 would be 12,
// past the end, so it lands on the last, 10. Up from 3 has no row above and stays, as do Left at 0
// and Right at 10.
TEST(QuickBarControllerTest, ArrowsMoveOverTheBackgroundGrid) {
    QuickBarHarness h;
    QList<BackgroundImageItem> pictures;
    for (int i = 0; i < 2; ++i) {
        pictures.append({QUuid::createUuid(), QStringLiteral("%1.png").arg(i), QString()});
    }
    h.preferences().setBackgroundImages(pictures);  // eleven choices
    h.preferences().setStyle(BackgroundStyle::none);
    h.bar->show(Drawer::background);
    const auto choices = BackgroundChoiceItem::allItems(h.preferences());
    ASSERT_EQ(choices.size(), 11);
    struct Case {
        int from;
        int key;
        int to;
    };
    const Case cases[] = {
        {4, Qt::Key_Down, 9},    {7, Qt::Key_Down, 10}, {10, Qt::Key_Down, 10}, {3, Qt::Key_Up, 3},
        {10, Qt::Key_Right, 10}, {0, Qt::Key_Left, 0},  {6, Qt::Key_Up, 1},
    };
    for (const Case& c : cases) {
        h.model().setBackgroundGridColumnCount(5);
        h.model().setBackgroundFocusedItem(choices[c.from]);
        // The counter goes up by one for each arrow key, even when the focus stays on the same
        // card, as with Down at 10.
        const int nonce = h.model().backgroundNavNonce();
        EXPECT_TRUE(h.press(c.key));
        EXPECT_EQ(h.model().backgroundFocusedItem(), choices[c.to]) << "from " << c.from;
        EXPECT_EQ(h.model().backgroundNavNonce(), nonce + 1);
    }

    // No focused card and a custom colour: counting starts at the first card.
    h.preferences().setStyle(BackgroundStyle::solid);
    // This colour matches no preset, so there is no current selection to count from either.
    h.preferences().setColor(Rgb{0.3, 0.2, 0.1, 1});
    h.model().setBackgroundFocusedItem(std::nullopt);
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.preferences().style(), BackgroundStyle::solid) << "nothing to apply";
    h.press(Qt::Key_Right);
    EXPECT_EQ(h.model().backgroundFocusedItem(), choices[1]);
    h.press(Qt::Key_Right);
    // The second Right reaches index 2, the white preset, and Return applies it to the preferences
    // without closing the drawer.
    h.press(Qt::Key_Return);
    EXPECT_EQ(h.preferences().color(), color(SolidColorPreset::white));
    EXPECT_EQ(h.model().activeDrawer(), Drawer::background) << "the drawer stays";
}

// With no screen to measure against, nothing shrinks the gallery, and showing it must still work.
TEST(QuickBarControllerTest, WithoutAScreenTheBarUsesItsFullSizes) {
    QuickBarHarness h(std::nullopt);
    h.bar->show(Drawer::gallery);
    EXPECT_EQ(h.frame().size(), QSize(680, 453));
}

}  // namespace
}  // namespace klipta
