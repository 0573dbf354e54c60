/*
 * Checks how a pointer position and a list of overlapping candidates lead to one selected
 * candidate. A test sets `candidates`, drives a HoverSelection with move(), cycle() and
 * replaceCandidates(), and reads `selected` and `manuallySelectedLevel` back. The object carries
 * state from call to call: a choice holds on slightly beyond its edge, and a level picked with
 * cycle() outlasts smaller candidates until the pointer leaves it. The order of calls therefore
 * matters, and cycle() needs a move() before it. Hit testing and the plain choice rules come
 * first, the cases that depend on earlier calls after them.
 */
#include <gtest/gtest.h>

#include "smartselection/core/HoverSelection.h"

namespace klipta {
namespace {

using Source = smartselection::Candidate::Source;

// The one radius goes to all four corners. The default of 0 gives a square candidate, which the
// choice rules treat differently from a rounded one.
smartselection::Candidate roundedCandidate(QRectF rect, Source source = Source::layout,
                                           double radius = 0, double confidence = 0.5) {
    smartselection::Candidate c;
    c.rect = rect;
    c.source = source;
    c.corners = {radius, radius, radius, radius};
    c.confidence = confidence;
    return c;
}

// Turns a missing selection into nullopt, so that "nothing chosen" and a rectangle can be compared
// in the same way without reading through an empty `selected`.
std::optional<QRectF> selectedRect(const smartselection::HoverSelection& hover) {
    if (!hover.selected) {
        return std::nullopt;
    }
    return hover.selected->rect;
}

TEST(SmartSelectionHoverHitTest, RoundedCornersCutOffTheirOutsideSquareCornersDoNot) {
    const smartselection::Candidate rounded =
        roundedCandidate(QRectF(0, 0, 100, 100), Source::layout, 20);
    // With radius 20 the corner's circle is centred on (20, 20). The point (2, 2) is 18·√2 ≈ 25.5
    // away and so cut off, while (8, 8) is 12·√2 ≈ 17 away and inside.
    EXPECT_FALSE(smartselection::HoverSelection::contains(rounded, QPointF(2, 2), 0));
    EXPECT_TRUE(smartselection::HoverSelection::contains(rounded, QPointF(8, 8), 0));
    // Halfway along the top the edge is straight and no corner applies. The point lies exactly on
    // y = 0, so the min edges count as inside, unlike the max edges below.
    EXPECT_TRUE(smartselection::HoverSelection::contains(rounded, QPointF(50, 0), 0));
    EXPECT_FALSE(smartselection::HoverSelection::contains(rounded, QPointF(100, 50), 0))
        << "the max edges are outside";
    // The tolerance grows the rectangle and every rounded radius.
    EXPECT_TRUE(smartselection::HoverSelection::contains(rounded, QPointF(-1.5, 50), 2));
    // Tolerance 2 moves the corner of the rectangle to (-2, -2) and makes the radius 22 around the
    // same centre (20, 20). The point is 21·√2 ≈ 29.7 away, so it stays outside although the grown
    // rectangle covers it.
    EXPECT_FALSE(smartselection::HoverSelection::contains(rounded, QPointF(-1, -1), 2));

    const smartselection::Candidate square = roundedCandidate(QRectF(0, 0, 100, 100));
    EXPECT_TRUE(smartselection::HoverSelection::contains(square, QPointF(-1.9, -1.9), 2))
        << "a square corner stays square however large the tolerance";
    EXPECT_FALSE(smartselection::HoverSelection::contains(square, QPointF(-2.1, 10), 2));
}

TEST(SmartSelectionHoverHitTest, MatchesAreSmallestFirstThenMoreConfidentThenListOrder) {
    smartselection::HoverSelection hover;
    hover.candidates = {roundedCandidate(QRectF(0, 0, 100, 100), Source::layout, 0, 0.3),
                        roundedCandidate(QRectF(0, 0, 50, 50), Source::outline, 0, 0.3),
                        roundedCandidate(QRectF(0, 0, 100, 100), Source::vision, 0, 0.9),
                        roundedCandidate(QRectF(0, 0, 50, 50), Source::layout, 0, 0.3)};
    // All four contain the point. The two 50 × 50 candidates tie in size and confidence, so list
    // order puts the outline first. Of the two 100 × 100 ones the vision candidate with 0.9 goes
    // ahead of the layout one with 0.3, although it is listed later.
    const auto found = hover.matches(QPointF(10, 10));
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].source, Source::outline);
    EXPECT_EQ(found[1].source, Source::layout);
    EXPECT_EQ(found[2].source, Source::vision);
    EXPECT_EQ(found[3].source, Source::layout);
}

struct ChoiceCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    QList<smartselection::Candidate> candidates;
    QPointF point;
    std::optional<QRectF> chosen;
};

class SmartSelectionHoverChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SmartSelectionHoverChoiceTest, MovePicksTheCandidateMeant) {
    // A fresh object for each case: no earlier choice can hold on, and the result depends on the
    // list and the point alone.
    smartselection::HoverSelection hover;
    hover.candidates = GetParam().candidates;
    hover.move(GetParam().point);
    EXPECT_EQ(selectedRect(hover), GetParam().chosen);
    EXPECT_FALSE(hover.manuallySelectedLevel);
}

smartselection::Candidate viewport(QRectF rect) {
    smartselection::Candidate c = roundedCandidate(rect, Source::accessibility);
    c.isContentViewport = true;
    return c;
}

// The smallest candidate under the pointer wins unless a rule overrules it, and the cases mark
// where that happens. A square 40 × 30 is passed over for 60 × 30, yet a rounded 30 × 22 is taken,
// and if all are too small the smallest is used after all. A window beats its square content area
// when it is rounded and the content starts 20 points down; with 10 points, or with a square
// window, the content stays chosen.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartSelectionHoverChoiceTest,
    ::testing::Values(
        ChoiceCase{"SmallSquareTooSmallToBeMeant",
                   {roundedCandidate(QRectF(0, 0, 40, 30)), roundedCandidate(QRectF(0, 0, 60, 30)),
                    roundedCandidate(QRectF(0, 0, 400, 300))},
                   QPointF(10, 10),
                   QRectF(0, 0, 60, 30)},
        ChoiceCase{"SmallButRoundedIsMeant",
                   {roundedCandidate(QRectF(0, 0, 30, 22), Source::layout, 6),
                    roundedCandidate(QRectF(0, 0, 400, 300))},
                   QPointF(10, 10),
                   QRectF(0, 0, 30, 22)},
        ChoiceCase{"AllTooSmallTakesTheSmallest",
                   {roundedCandidate(QRectF(0, 0, 20, 10)), roundedCandidate(QRectF(0, 0, 30, 15))},
                   QPointF(5, 5),
                   QRectF(0, 0, 20, 10)},
        ChoiceCase{"NothingUnderThePointer",
                   {roundedCandidate(QRectF(0, 0, 20, 10))},
                   QPointF(50, 50),
                   std::nullopt},
        // A square content area under a 20-point title bar: the window wins.
        ChoiceCase{"RoundedWindowOverItsContentArea",
                   {roundedCandidate(QRectF(0, 20, 400, 280)),
                    roundedCandidate(QRectF(0, 0, 400, 300), Source::window, 10)},
                   QPointF(200, 150),
                   QRectF(0, 0, 400, 300)},
        ChoiceCase{"TitleBarTooShort",
                   {roundedCandidate(QRectF(0, 10, 400, 290)),
                    roundedCandidate(QRectF(0, 0, 400, 300), Source::window, 10)},
                   QPointF(200, 150),
                   QRectF(0, 10, 400, 290)},
        ChoiceCase{"SquareWindowKeepsTheContentArea",
                   {roundedCandidate(QRectF(0, 20, 400, 280)),
                    roundedCandidate(QRectF(0, 0, 400, 300), Source::window)},
                   QPointF(200, 150),
                   QRectF(0, 20, 400, 280)},
        // A rounded container of a scrolling viewport that nearly fills it.
        ChoiceCase{"RoundedContainerOfAViewport",
                   {viewport(QRectF(5, 5, 390, 290)),
                    roundedCandidate(QRectF(0, 0, 400, 300), Source::accessibility, 8)},
                   QPointF(200, 150),
                   QRectF(0, 0, 400, 300)}),
    [](const auto& info) { return std::string(info.param.name); });

// A window with a toolbar and a button in the toolbar.
QList<smartselection::Candidate> nested() {
    // Later tests change or remove the toolbar by its index 1, so the order must stay. The point
    // (20, 20) lies in all three candidates, (200, 40) in the window and the toolbar, and (200,
    // 200) in the window alone.
    return {roundedCandidate(QRectF(0, 0, 400, 300), Source::window, 10),
            roundedCandidate(QRectF(0, 0, 400, 52), Source::layout),
            roundedCandidate(QRectF(10, 10, 60, 30))};
}

TEST(SmartSelectionHoverSelectionTest, MovingOntoASmallerCandidateInsideChoosesIt) {
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.move(QPointF(200, 40));
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
    hover.move(QPointF(20, 20));
    EXPECT_EQ(selectedRect(hover), QRectF(10, 10, 60, 30));
}

TEST(SmartSelectionHoverSelectionTest, TheChoiceStaysWithinTwoPointsOutsideIt) {
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.move(QPointF(20, 20));
    ASSERT_EQ(selectedRect(hover), QRectF(10, 10, 60, 30));
    // The button ends at x = 10 + 60 = 70. This point is 1.5 beyond it and within the margin of
    // two; the next one, at 73, is 3 beyond it and lets go.
    hover.move(QPointF(71.5, 20));  // only the toolbar and the window lie here
    EXPECT_EQ(selectedRect(hover), QRectF(10, 10, 60, 30));
    hover.move(QPointF(73, 20));
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
}

TEST(SmartSelectionHoverSelectionTest, StepsAreClampedAndTheHandPickedLevelHolds) {
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.cycle(1);
    EXPECT_FALSE(hover.selected) << "nothing happens without a point";

    hover.move(QPointF(20, 20));
    // A negative step goes to the smaller candidate. There is none below the button, so the
    // selection stays, but the level counts as picked by hand from here on.
    hover.cycle(-1);
    EXPECT_EQ(selectedRect(hover), QRectF(10, 10, 60, 30)) << "the smallest stays";
    EXPECT_TRUE(hover.manuallySelectedLevel);
    hover.cycle(1);
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
    hover.cycle(1);
    hover.cycle(1);
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 300)) << "the largest stays";

    hover.cycle(-1);
    ASSERT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
    hover.move(QPointF(25, 25));  // over the button, but the toolbar was picked by hand
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
    EXPECT_TRUE(hover.manuallySelectedLevel);
    // The toolbar ends at y = 52, far outside the margin, so the hand-picked level is given up and
    // the choice is made afresh.
    hover.move(QPointF(200, 200));  // left the toolbar
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 300));
    EXPECT_FALSE(hover.manuallySelectedLevel);

    hover.move(QPointF(500, 500));
    hover.cycle(1);
    EXPECT_FALSE(hover.selected) << "no candidate under the point";
}

TEST(SmartSelectionHoverSelectionTest, ReplacingTheListRefinesOnlyWhenAllowed) {
    // The toolbar is chosen; a rounded card that the new list adds around
    // the pointer is a better choice only when refinement is allowed.
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.move(QPointF(200, 40));
    ASSERT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));
    QList<smartselection::Candidate> refined = nested();
    // The card reaches from (150, 20) to (250, 50), so it holds the pointer at (200, 40) and is
    // smaller than the toolbar.
    refined.append(roundedCandidate(QRectF(150, 20, 100, 30), Source::outline, 6));

    // Both variants work on copies, so each starts from the same state with the toolbar chosen.
    smartselection::HoverSelection kept = hover;
    kept.replaceCandidates(refined, QPointF(200, 40), false);
    EXPECT_EQ(selectedRect(kept), QRectF(0, 0, 400, 52));

    smartselection::HoverSelection moved = hover;
    moved.replaceCandidates(refined, QPointF(200, 40), true);
    EXPECT_EQ(selectedRect(moved), QRectF(150, 20, 100, 30));
}

TEST(SmartSelectionHoverSelectionTest, ReplacingKeepsAHandPickedLevelByRectangleSourceAndWindow) {
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.move(QPointF(20, 20));
    hover.cycle(1);
    ASSERT_EQ(selectedRect(hover), QRectF(0, 0, 400, 52));

    // The same toolbar with new corners: the refined copy is picked.
    QList<smartselection::Candidate> refined = nested();
    // Only corners and confidence change. A comparison of whole candidates would no longer
    // recognise the toolbar, so it has to be found by what stayed the same.
    refined[1].corners = {10, 10, 0, 0};
    refined[1].confidence = 0.9;
    hover.replaceCandidates(refined, QPointF(20, 20), true);
    ASSERT_TRUE(hover.selected);
    // The rectangle is the same in both lists; the corners show that `selected` now holds the new
    // copy and not the old one.
    EXPECT_EQ(hover.selected->corners, (smartselection::Corners{10, 10, 0, 0}));
    EXPECT_TRUE(hover.manuallySelectedLevel);

    // A list without that toolbar starts afresh.
    QList<smartselection::Candidate> without = nested();
    without.removeAt(1);
    // The picked toolbar has no counterpart any more, so the smallest candidate at the point is
    // taken even though refinement is not allowed.
    hover.replaceCandidates(without, QPointF(20, 20), false);
    EXPECT_EQ(selectedRect(hover), QRectF(10, 10, 60, 30));
    EXPECT_FALSE(hover.manuallySelectedLevel);
}

TEST(SmartSelectionHoverSelectionTest, ReplacingFarFromTheChoiceStartsAfresh) {
    smartselection::HoverSelection hover;
    hover.candidates = nested();
    hover.move(QPointF(20, 20));
    hover.cycle(1);
    // The new list still contains the picked toolbar, but the point is 200 - 52 = 148 points below
    // it. Finding the same candidate again is not enough to keep the pick; the pointer must also
    // be near it.
    hover.replaceCandidates(nested(), QPointF(200, 200), false);
    EXPECT_EQ(selectedRect(hover), QRectF(0, 0, 400, 300));
    EXPECT_FALSE(hover.manuallySelectedLevel);
    // The point handed in is stored as well, without a separate move().
    EXPECT_EQ(hover.point, QPointF(200, 200));
}

}  // namespace
}  // namespace klipta
