/*
 * Drives the controller that makes room in a preview window for its toolbar, with a fake window
 * that records what it is given and a fake scheduler in place of timers. A test attaches a window,
 * asks for the toolbar to be shown or hidden, advances the scheduler when the change is animated,
 * and reads back frame, progress and transition state. In the fixture the scheduler also supplies
 * the controller's clock, so steps and elapsed time move together. Tests that expect an immediate
 * result build their own controller with a clock that stands still.
 */
#include <QObject>

#include <gtest/gtest.h>

#include "preview/PreviewWindowLayoutController.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// A window frame on a screen whose usable area is `visible`.
class FakeLayoutWindow final : public QObject, public PreviewLayoutWindow {
public:
    FakeLayoutWindow(QRectF frame, QRectF visible) : frame_(frame), visible_(visible) {}

    QRectF frame() const override { return frame_; }
    // Counts calls rather than differences, so a test can tell a single jump from a series of
    // steps.
    void setFrame(const QRectF& frame) override {
        frame_ = frame;
        ++frameChanges;
    }
    std::optional<QRectF> visibleFrame() const override { return visible_; }
    void setMinimumSize(const QSizeF& size) override { minimumSize = size; }

    QRectF frame_;
    QRectF visible_;
    QSizeF minimumSize;
    int frameChanges = 0;
};

class PreviewWindowLayoutControllerTest : public ::testing::Test {
protected:
    // The scheduler counts milliseconds and the controller is given seconds, so 100 ms reads as
    // 0.1.
    PreviewWindowLayoutControllerTest()
        : controller_(scheduler_, [this] { return scheduler_.now().count() / 1000.0; }) {
        controller_.setReduceMotion([this] { return reduceMotion_; });
    }

    // The same object fills both roles: the QObject whose lifetime can be followed and the window
    // that is resized.
    void attach(FakeLayoutWindow& window) { controller_.attach(&window, &window); }

    // Declared before controller_, which takes it in its constructor; members die in reverse
    // order, so the scheduler outlives the controller.
    test::FakeScheduler scheduler_;
    bool reduceMotion_ = false;
    PreviewWindowLayoutController controller_;
};

// The window grows downwards by up to 50 points, pushed up by the bottom of
// the usable area, and gives back what it grew (never below 360 points).
TEST_F(PreviewWindowLayoutControllerTest, FramesForShowingAndHidingTheToolbar) {
    struct Case {
        const char* name;
        QRectF frame;
        QRectF visible;
        QRectF expanded;
        QRectF collapsedAgain;
    };
    const QRectF visible(0, 0, 1440, 800);
    // In the second case the grown window would end at 180 + 650 = 830, 30 below the area, so its
    // top goes from 180 to 150. In the last the area ends at 28 + 780 = 808 and the window would
    // reach 830, so its top goes from 60 to 38.
    const Case cases[] = {
        {"room below", QRectF(100, 100, 800, 600), visible, QRectF(100, 100, 800, 650),
         QRectF(100, 100, 800, 600)},
        {"at the bottom: the top rises", QRectF(100, 180, 800, 600), visible,
         QRectF(100, 150, 800, 650), QRectF(100, 150, 800, 600)},
        {"as high as the area: no growth", QRectF(100, 0, 800, 800), visible,
         QRectF(100, 0, 800, 800), QRectF(100, 0, 800, 800)},
        {"only 20 back above 360", QRectF(100, 100, 800, 330), visible, QRectF(100, 100, 800, 380),
         QRectF(100, 100, 800, 360)},
        {"usable area below the top panel", QRectF(0, 60, 800, 720), QRectF(0, 28, 1440, 780),
         QRectF(0, 38, 800, 770), QRectF(0, 38, 800, 720)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLayoutWindow window(c.frame, c.visible);
        // The clock never moves, so both changes below have to complete within the call itself.
        PreviewWindowLayoutController controller(scheduler_, [] { return 0.0; });
        controller.attach(&window, &window);
        controller.setToolbarVisible(true, false);
        EXPECT_EQ(window.frame(), c.expanded);
        EXPECT_EQ(controller.toolbarProgress(), 1);
        // The minimum height also rises by 50, from 360 to 410, but may not exceed the usable
        // height. The areas here are 800 and 780 high, so the cap does not take effect.
        EXPECT_EQ(window.minimumSize, QSizeF(680, std::min(c.visible.height(), 410.0)));
        // Hiding gives back height only: a top that was pushed up from 180 to 150 stays at 150.
        controller.setToolbarVisible(false, false);
        EXPECT_EQ(window.frame(), c.collapsedAgain);
        EXPECT_EQ(controller.toolbarProgress(), 0);
        EXPECT_EQ(window.minimumSize, QSizeF(680, std::min(c.visible.height(), 360.0)));
    }
}

TEST_F(PreviewWindowLayoutControllerTest, AnimatesWithSmoothstepAndReversesFromWhereItIs) {
    FakeLayoutWindow window(QRectF(100, 100, 800, 600), QRectF(0, 0, 1440, 900));
    attach(window);
    controller_.setToolbarVisible(true, true);
    EXPECT_TRUE(controller_.isTransitioning());
    EXPECT_TRUE(controller_.transition().has_value());

    scheduler_.advance(100ms);  // halfway: smoothstep(0.5) = 0.5
    EXPECT_NEAR(controller_.toolbarProgress(), 0.5, 0.05);
    // Half of the 50 points is 25, hence 625. The tolerance of 3 points matches the 0.05 allowed
    // on the progress, since 0.05 × 50 = 2.5.
    EXPECT_NEAR(window.frame().height(), 625, 3);

    // Reversing at about 0.7 runs back over 0.7 × 0.2 s.
    scheduler_.advance(30ms);
    // After 130 of 200 ms the linear share is 0.65, and smoothstep gives 3 × 0.4225 − 2 × 0.2746,
    // about 0.72. The last step may lie slightly earlier, so a range is checked and the real value
    // is kept.
    const double reversedAt = controller_.toolbarProgress();
    ASSERT_GT(reversedAt, 0.6);
    ASSERT_LT(reversedAt, 0.8);
    controller_.setToolbarVisible(false, true);
    EXPECT_NEAR(controller_.transition()->duration, reversedAt * 0.2, 1e-9);
    // With a reversal at 0.7 the way back takes 140 ms: this stops at 120 ms, still moving, and
    // the next advance reaches 160 ms, past the end.
    scheduler_.advance(std::chrono::milliseconds(static_cast<int>(reversedAt * 200) - 20));
    EXPECT_TRUE(controller_.isTransitioning());
    scheduler_.advance(40ms);
    EXPECT_FALSE(controller_.isTransitioning());
    EXPECT_EQ(controller_.toolbarProgress(), 0);
    // Compared exactly, so no rounding from the intermediate steps may remain in the frame.
    EXPECT_EQ(window.frame(), QRectF(100, 100, 800, 600));
    EXPECT_EQ(controller_.geometry(), (PreviewWindowGeometry{false, 0}));
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(PreviewWindowLayoutControllerTest, WithoutAnimationOrWithReducedMotionItJumpsInOneStep) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduced motion" : "not animated");
        FakeLayoutWindow window(QRectF(100, 100, 800, 600), QRectF(0, 0, 1440, 900));
        PreviewWindowLayoutController controller(scheduler_, [] { return 0.0; });
        controller.setReduceMotion([reduce] { return reduce; });
        controller.attach(&window, &window);
        // Collected from the signal, so a transition that starts and ends inside the call is
        // caught too.
        bool everTransitioning = false;
        QObject::connect(&controller, &PreviewWindowLayoutController::isTransitioningChanged,
                         [&] { everTransitioning |= controller.isTransitioning(); });
        // The first round asks for no animation; the second asks for one, which reduced motion has
        // to override.
        controller.setToolbarVisible(true, /*animated=*/reduce);
        EXPECT_FALSE(everTransitioning);
        EXPECT_EQ(window.frameChanges, 1);
        EXPECT_EQ(window.frame().height(), 650);
        EXPECT_EQ(controller.toolbarProgress(), 1);
        // Asking again for what it already has does nothing.
        controller.setToolbarVisible(true, true);
        EXPECT_EQ(window.frameChanges, 1);
    }
}

// The animation must not step on forever when its window disappears: the
// canvas would stay locked for good.
TEST_F(PreviewWindowLayoutControllerTest, AWindowThatVanishesMidAnimationEndsTheTransition) {
    // Held by pointer so that the window can be destroyed while the controller still animates it.
    auto window =
        std::make_unique<FakeLayoutWindow>(QRectF(100, 100, 800, 600), QRectF(0, 0, 1440, 900));
    attach(*window);
    controller_.setToolbarVisible(true, true);
    scheduler_.advance(50ms);
    ASSERT_TRUE(controller_.isTransitioning());
    window.reset();
    // The end is required after another 50 ms of steps, not at the moment of destruction.
    scheduler_.advance(50ms);
    EXPECT_FALSE(controller_.isTransitioning());
    EXPECT_FALSE(controller_.transition().has_value());
    EXPECT_FALSE(controller_.hasWindow());
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
}

TEST_F(PreviewWindowLayoutControllerTest, FinishTransitionAndDetach) {
    FakeLayoutWindow window(QRectF(100, 100, 800, 600), QRectF(0, 0, 1440, 900));
    attach(window);
    controller_.setToolbarVisible(true, true);
    // Only 32 of 200 ms have passed, so the full height below can come only from finishing early.
    scheduler_.advance(32ms);
    controller_.finishTransition();
    EXPECT_FALSE(controller_.isTransitioning());
    EXPECT_EQ(window.frame().height(), 650);
    EXPECT_EQ(controller_.toolbarProgress(), 1);

    controller_.setToolbarVisible(false, true);
    controller_.detach();
    EXPECT_FALSE(controller_.isTransitioning());
    EXPECT_EQ(scheduler_.pendingCount(), 0u);
    // Detached: only the published values follow.
    controller_.setToolbarVisible(true, true);
    // No time was advanced after the animated request, so without a window the progress goes
    // straight to its end.
    EXPECT_EQ(controller_.toolbarProgress(), 1);
    EXPECT_FALSE(controller_.isTransitioning());
}

}  // namespace
}  // namespace klipta
