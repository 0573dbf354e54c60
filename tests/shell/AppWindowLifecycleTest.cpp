/*
 * Runs the window lifecycle against a fake desktop and a fake scheduler, so the order of showing,
 * activating and handing back focus can be checked step by step. Tests present or dismiss windows,
 * then play the deferred turn with runDue() or let time pass with advance(), and read the outcome
 * from the fake desktop and the lifecycle's accessors. What is checked before runDue() is the
 * state recorded at once, so moving that call changes what a test proves. The last two tests need
 * no fixture: they check the geometry functions for visibility and centring.
 */
#include <memory>

#include <QWidget>

#include <gtest/gtest.h>

#include "FakeDesktopFocus.h"
#include "shell/AppWindowLifecycle.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// Has the focus before any of our windows opens, so it is the application the lifecycle should
// remember and return to.
const DesktopFocus::Application kEditor{0x400001, 4242};

class AppWindowLifecycleTest : public ::testing::Test {
protected:
    // Both settings are needed: `front` is what present() records as the return application, and a
    // hand-back succeeds only while its window is among the running ones.
    AppWindowLifecycleTest() {
        focus.front = kEditor;
        focus.runningWindows.insert(kEditor.window);
    }

    // The caller owns the window and the lifecycle gets a bare pointer. It is returned hidden, so
    // a visible window in a test was shown by the lifecycle.
    std::unique_ptr<QWidget> makeWindow() {
        auto window = std::make_unique<QWidget>();
        window->resize(300, 200);
        return window;
    }

    // The order of these members matters: the lifecycle is built from the two fakes, so they must
    // be constructed before it and destroyed after it.
    test::FakeDesktopFocus focus;
    test::FakeScheduler scheduler;
    AppWindowLifecycle lifecycle{focus, scheduler};
};

TEST_F(AppWindowLifecycleTest, PresentOrdersInRequestsFocusAndMakesTheWindowKey) {
    auto window = makeWindow();
    lifecycle.present(window.get(), std::nullopt, true);

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(lifecycle.pendingWindow(), window.get());
    EXPECT_EQ(lifecycle.returnApplication(), kEditor);
    EXPECT_TRUE(focus.activationRequests.isEmpty()) << "activation waits for the next turn";

    // The fake grants activation by default, so this one turn both sends the request and clears
    // the pending window.
    scheduler.runDue();
    EXPECT_EQ(focus.activationRequests, QList<QWidget*>{window.get()});
    EXPECT_EQ(focus.activeWindow, window.get());
    EXPECT_EQ(lifecycle.pendingWindow(), nullptr);
    EXPECT_TRUE(lifecycle.hasOpenWindows());
}

TEST_F(AppWindowLifecycleTest, TwoWindowsPresentedInOneTurnOnlyTheSecondAsksForFocus) {
    auto first = makeWindow();
    auto second = makeWindow();
    lifecycle.present(first.get());
    lifecycle.present(second.get());

    scheduler.runDue();
    EXPECT_EQ(focus.activationRequests, QList<QWidget*>{second.get()});
    EXPECT_EQ(focus.activeWindow, second.get());

    // The first window's lapse finds a newer revision and does nothing.
    scheduler.advance(AppWindowLifecycle::kActivationLapse);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(focus.activeWindow, second.get());
}

TEST_F(AppWindowLifecycleTest, PresentingTheSameWindowTwiceKeepsOneRecord) {
    auto window = makeWindow();
    lifecycle.present(window.get());
    lifecycle.present(window.get());
    scheduler.runDue();

    // A single dismissal must empty the records; a second record left by the repeated present()
    // would keep hasOpenWindows() true.
    lifecycle.dismiss(window.get());
    EXPECT_FALSE(lifecycle.hasOpenWindows());
}

TEST_F(AppWindowLifecycleTest, ActivationThatNeverComesLapsesAfterTwoSeconds) {
    focus.grantActivation = false;
    auto window = makeWindow();
    lifecycle.present(window.get());
    scheduler.runDue();
    EXPECT_EQ(lifecycle.pendingWindow(), window.get());

    // The two steps pin the limit: still pending 1 ms before the lapse, given up exactly on it.
    scheduler.advance(AppWindowLifecycle::kActivationLapse - 1ms);
    EXPECT_EQ(lifecycle.pendingWindow(), window.get());
    scheduler.advance(1ms);
    EXPECT_EQ(lifecycle.pendingWindow(), nullptr);
    EXPECT_TRUE(window->isVisible()) << "the window stays open, it only stops waiting";

    // A late activation no longer makes it key.
    focus.active = true;
    lifecycle.activatePendingWindow();
    EXPECT_EQ(focus.activeWindow, nullptr);
}

// The rows change one condition at a time from the one where focus goes back, so a failing row
// names the condition at fault.
struct HandBackCase {
    const char* name;
    bool appActiveAtDismiss;
    bool returnAppStillRunning;
    bool expectHandBack;
};

class FocusHandBackTest : public AppWindowLifecycleTest,
                          public ::testing::WithParamInterface<HandBackCase> {};

TEST_P(FocusHandBackTest, DismissingTheLastWindowHandsFocusBackOnlyWhenItMayAndCan) {
    const HandBackCase& c = GetParam();
    auto window = makeWindow();
    lifecycle.present(window.get());
    scheduler.runDue();
    ASSERT_TRUE(focus.active);

    focus.active = c.appActiveAtDismiss;
    if (!c.returnAppStillRunning) {
        focus.runningWindows.clear();
    }
    lifecycle.dismiss(window.get());
    // The decision waits for the next turn so that a window presented in the same turn can still
    // prevent the hand-back.
    EXPECT_EQ(lifecycle.returnApplication(), kEditor) << "deferred to the next turn";
    EXPECT_TRUE(focus.activated.isEmpty());
    scheduler.runDue();

    // The return application is forgotten in all three cases, even when nothing was activated.
    EXPECT_FALSE(lifecycle.returnApplication().has_value());
    EXPECT_EQ(focus.activated, c.expectHandBack ? QList<DesktopFocus::Application>{kEditor}
                                                : QList<DesktopFocus::Application>{});
}

// The last argument makes the test names from `name`, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, FocusHandBackTest,
                         ::testing::Values(HandBackCase{"Active", true, true, true},
                                           HandBackCase{"ReturnAppQuit", true, false, false},
                                           HandBackCase{"NotActive", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Moving the focus while the pointer holds a button on one of our windows
// makes the control under it forget the press (a tool button that never
// clicks): the activation of a presented window and the hand-back after the
// last one wait for the release, and stop waiting after the lapse.
TEST_F(AppWindowLifecycleTest, FocusMovesWaitForThePointersRelease) {
    bool held = false;
    // The callback reads a local that dies before the fixture's lifecycle, so the scheduler must
    // not run after the test body ends.
    lifecycle.setPointerButtonHeld([&] { return held; });
    auto window = makeWindow();
    lifecycle.present(window.get());
    held = true;
    scheduler.runDue();
    scheduler.advance(5 * AppWindowLifecycle::kPointerReleasePoll);
    EXPECT_EQ(focus.activeWindow, nullptr) << "not while the pointer is held";
    held = false;
    scheduler.advance(AppWindowLifecycle::kPointerReleasePoll);
    EXPECT_EQ(focus.activeWindow, window.get());
    EXPECT_EQ(lifecycle.pendingWindow(), nullptr);

    held = true;
    lifecycle.dismiss(window.get());
    scheduler.runDue();
    // Half a lapse and then a whole one pass, 1.5 in total, with `held` true throughout, so the
    // final hand-back comes from the time limit and not from a release.
    scheduler.advance(AppWindowLifecycle::kActivationLapse / 2);
    EXPECT_TRUE(focus.activated.isEmpty()) << "no hand-back while the pointer is held";
    // A press whose release never came (its window went under the pointer)
    // holds nothing back for ever.
    scheduler.advance(AppWindowLifecycle::kActivationLapse);
    EXPECT_EQ(focus.activated, QList<DesktopFocus::Application>{kEditor});
}

TEST_F(AppWindowLifecycleTest, DismissingOneOfTwoWindowsKeepsTheReturnApplication) {
    auto first = makeWindow();
    auto second = makeWindow();
    lifecycle.present(first.get());
    lifecycle.present(second.get());
    scheduler.runDue();

    lifecycle.dismiss(first.get());
    scheduler.runDue();
    EXPECT_EQ(lifecycle.returnApplication(), kEditor);
    EXPECT_TRUE(focus.activated.isEmpty());
}

TEST_F(AppWindowLifecycleTest, DismissThenPresentInOneTurnHandsNoFocusBack) {
    auto first = makeWindow();
    auto second = makeWindow();
    lifecycle.present(first.get());
    scheduler.runDue();

    // The dismissal leaves no window open, but by the time its deferred step runs the second
    // window is recorded, so the editor stays remembered and is not activated.
    lifecycle.dismiss(first.get());
    lifecycle.present(second.get());
    scheduler.runDue();
    EXPECT_EQ(lifecycle.returnApplication(), kEditor);
    EXPECT_TRUE(focus.activated.isEmpty());
    EXPECT_EQ(focus.activeWindow, second.get());
}

TEST_F(AppWindowLifecycleTest, AnotherApplicationTakingFocusCancelsPendingFocusAndHandBack) {
    // Withholding activation keeps the window pending, which gives the signal below something to
    // cancel.
    focus.grantActivation = false;
    auto window = makeWindow();
    lifecycle.present(window.get());
    scheduler.runDue();
    ASSERT_EQ(lifecycle.pendingWindow(), window.get());

    const DesktopFocus::Application terminal{0x600001, 777};
    focus.runningWindows.insert(terminal.window);
    Q_EMIT focus.otherApplicationActivated(terminal.pid);
    EXPECT_EQ(lifecycle.pendingWindow(), nullptr);
    EXPECT_FALSE(lifecycle.returnApplication().has_value());

    // With our application active and the editor still running, only the forgotten return
    // application can explain why no focus is handed back.
    focus.active = true;
    lifecycle.dismiss(window.get());
    scheduler.runDue();
    EXPECT_TRUE(focus.activated.isEmpty());
}

TEST_F(AppWindowLifecycleTest, ResigningActiveDropsPendingAndReturnApplication) {
    auto window = makeWindow();
    lifecycle.present(window.get());
    // Sent before runDue(), while the activation is still queued; both values must be cleared by
    // the signal itself, without a scheduler turn.
    Q_EMIT focus.applicationResignedActive();
    EXPECT_EQ(lifecycle.pendingWindow(), nullptr);
    EXPECT_FALSE(lifecycle.returnApplication().has_value());
}

TEST_F(AppWindowLifecycleTest, RestoreWindowPresentsARecordedWindowAgain) {
    EXPECT_FALSE(lifecycle.restoreWindow());
    // A restore that finds no window must not raise the revision, because a newer revision makes
    // earlier deferred work void.
    EXPECT_EQ(lifecycle.revision(), 0u);

    auto window = makeWindow();
    lifecycle.present(window.get());
    scheduler.runDue();
    // Hidden directly and not through dismiss(), so its record stays and there is something to
    // restore.
    window->hide();

    EXPECT_TRUE(lifecycle.restoreWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(lifecycle.pendingWindow(), window.get());
}

// The window to return to is the frontmost one as the desktop stacks them,
// whichever was made or presented first.
TEST_F(AppWindowLifecycleTest, RestoreWindowTakesTheFrontmostAsTheDesktopStacksThem) {
    auto older = makeWindow();
    auto newer = makeWindow();
    lifecycle.present(older.get());
    lifecycle.present(newer.get());
    scheduler.runDue();

    // The list runs from front to back: the first entry is the one restored.
    focus.stacking = {older.get(), newer.get()};  // the user raised the older one
    EXPECT_TRUE(lifecycle.restoreWindow());
    EXPECT_EQ(lifecycle.pendingWindow(), older.get());

    focus.stacking = {newer.get(), older.get()};
    EXPECT_TRUE(lifecycle.restoreWindow());
    EXPECT_EQ(lifecycle.pendingWindow(), newer.get());
}

TEST_F(AppWindowLifecycleTest, AReleasedWindowCountsAsClosed) {
    auto window = makeWindow();
    lifecycle.present(window.get());
    scheduler.runDue();
    // The owner deletes the window without dismiss(); the record must stop counting by itself, or
    // restoreWindow() would reach a deleted widget.
    window.reset();
    EXPECT_FALSE(lifecycle.hasOpenWindows());
    EXPECT_FALSE(lifecycle.restoreWindow());
}

TEST(WindowVisibilityTest, EnoughOfTheWindowMustLieOnAScreen) {
    const QList<QRectF> screens{QRectF(0, 0, 1920, 1080)};
    struct Case {
        QRectF frame;
        bool visible;
    };
    const Case cases[] = {
        {QRectF(1800, 1000, 1000, 600), true},    // a 120 x 80 corner shows
        {QRectF(1801, 1000, 1000, 600), false},   // 119 points across
        {QRectF(1800, 1001, 1000, 600), false},   // 79 points down
        {QRectF(1900, 1060, 30, 30), true},       // small windows need half of themselves
        {QRectF(100, 100, 0, 300), false},        // zero width
        {QRectF(-5000, -5000, 400, 300), false},  // off every screen
    };
    // The first frame shows 1920 - 1800 = 120 across and 1080 - 1000 = 80 down, exactly the
    // minimum. The 30 x 30 frame shows 20 x 20, more than the 15 x 15 that half of it requires.
    for (const Case& c : cases) {
        EXPECT_EQ(isFrameOnAnyVisibleScreen(c.frame, screens), c.visible)
            << c.frame.x() << "," << c.frame.y();
    }
    // Wholly off the first screen but inside the second, which is enough.
    EXPECT_TRUE(isFrameOnAnyVisibleScreen(QRectF(2000, 100, 400, 300),
                                          {QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)}));
}

// Rounding applies to the final coordinate, not to the margin. The margin is (101 - 50) / 2 =
// 25.5, so 0 + 25.5 gives 26, and -201 + 25.5 = -175.5 gives -176; rounding the margin first would
// give -175.
TEST(WindowVisibilityTest, CentringRoundsHalvesAwayFromZero) {
    EXPECT_EQ(centeredOrigin(QRectF(0, 0, 101, 101), QSizeF(50, 50)), QPoint(26, 26));
    EXPECT_EQ(centeredOrigin(QRectF(-201, 0, 101, 100), QSizeF(50, 50)), QPoint(-176, 25));
}

}  // namespace
}  // namespace klipta
