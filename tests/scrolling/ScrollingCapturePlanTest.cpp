#include <numeric>

#include <gtest/gtest.h>

#include "scrolling/ScrollingCapturePlan.h"
#include "scrolling/ScrollingStitcher.h"

namespace klipta {
namespace {

using namespace scrollingplan;

TEST(ScrollingCapturePlanTest, StepIsAShareOfTheHeightWithinItsBounds) {
    EXPECT_EQ(stepPoints(600, ScrollingCaptureSpeed::slow), 180);
    EXPECT_EQ(stepPoints(600, ScrollingCaptureSpeed::normal), 228);
    EXPECT_EQ(stepPoints(600, ScrollingCaptureSpeed::fast), 276);
    EXPECT_EQ(stepPoints(110, ScrollingCaptureSpeed::normal), 100);
    EXPECT_EQ(stepPoints(2000, ScrollingCaptureSpeed::fast), 480);
    EXPECT_EQ(sliceDelay(ScrollingCaptureSpeed::fast).count(), 10);
    EXPECT_EQ(settlePause(ScrollingCaptureSpeed::slow).count(), 420);
}

// A short rectangle: the 100-point floor would scroll further than the next
// frame can be aligned, so the cap wins.
TEST(ScrollingCapturePlanTest, StepsOfShortRectanglesStayAlignable) {
    const int largest = ScrollingStitcher::largestTriedShift(110, 0, 0);
    const double cap = stepCapPoints(largest, 1);
    EXPECT_LT(cap, largest);
    struct Case {
        double pointsPerNotch;
        int notches;
    } cases[] = {{20, 3}, {30, 2}, {60, 1}, {100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointsPerNotch);
        const int notches =
            notchesForStep(stepPoints(110, ScrollingCaptureSpeed::normal), cap, c.pointsPerNotch);
        EXPECT_EQ(notches, c.notches);
    }
    // At scale 2 the same rows are half as many points.
    EXPECT_EQ(stepCapPoints(largest, 2), cap / 2);
    // Until a notch has been measured, one.
    EXPECT_EQ(notchesForStep(400, 1000, std::nullopt), 1);
    EXPECT_EQ(notchesForStep(400, 1000, 40), 10);
}

// Movement already sent toward the next frame (a frame that was refused or
// showed nothing yet) counts against the cap: together they stay
// alignable, and none is sent when nothing more fits. After a refused frame
// the capture goes on a notch at a time while more fits: waiting where it
// stands would refuse the same picture again and again.
TEST(ScrollingCapturePlanTest, PendingMovementCountsAgainstTheCap) {
    struct Case {
        std::optional<double> pointsPerNotch;
        double pending;
        bool afterRefusal;
        int notches;
    } cases[] = {
        {40, 0, false, 5},            // the step, 200 points
        {40, 100, false, 5},          // the step still fits under the cap of 300
        {40, 180, false, 3},          // what is left of the cap
        {40, 290, false, 0},          // less than a notch left
        {40, 400, false, 0},          // already past it
        {std::nullopt, 0, false, 1},  // one unmeasured notch at a time
        {std::nullopt, 1, false, 0},  //
        {40, 100, true, 1},           // after a refusal: a notch at a time
        {40, 290, true, 0},           // but never past the cap
        {std::nullopt, 1, true, 0},   // but an unmeasured one could go too far
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pending << (c.afterRefusal ? " after a refusal" : ""));
        EXPECT_EQ(notchesForStep(200, 300, c.pointsPerNotch, c.pending, c.afterRefusal), c.notches);
    }
}

// Six slices, or one a notch when there are fewer: every slice sends a
// notch at least.
TEST(ScrollingCapturePlanTest, NotchesSpreadOverTheSlices) {
    struct Case {
        int notches;
        int slices;
    } cases[] = {{1, 1}, {3, 3}, {5, 5}, {6, 6}, {7, 6}, {13, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notches);
        ASSERT_EQ(slicesForStep(c.notches), c.slices);
        int total = 0;
        int least = c.notches;
        int most = 0;
        for (int i = 0; i < c.slices; ++i) {
            total += notchesInSlice(c.notches, i);
            least = std::min(least, notchesInSlice(c.notches, i));
            most = std::max(most, notchesInSlice(c.notches, i));
        }
        EXPECT_EQ(total, c.notches);
        EXPECT_GE(least, 1);
        EXPECT_LE(most - least, 1);
    }
}

TEST(ScrollingCapturePlanTest, CapsuleGoesBelowAboveOrInsideTheRectangle) {
    const QRectF area(0, 30, 1440, 870);
    const QSizeF hud(300, 36);
    struct Case {
        const char* name;
        QRectF rect;
        QPointF origin;
    } cases[] = {
        {"below", QRectF(100, 100, 600, 400), QPointF(250, 512)},
        {"above", QRectF(100, 500, 600, 380), QPointF(250, 452)},
        {"inside, above its lower edge", QRectF(100, 40, 600, 850), QPointF(250, 838)},
        {"inside, above the area's lower edge", QRectF(100, 40, 600, 900), QPointF(250, 848)},
        {"kept 12 points from the left", QRectF(0, 100, 100, 100), QPointF(12, 212)},
        {"kept 12 points from the right", QRectF(1400, 100, 40, 100), QPointF(1128, 212)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hudOrigin(c.rect, hud, area), c.origin);
    }
}

}  // namespace
}  // namespace klipta
