/*
 * Checks which candidates `Candidates::merge` lets through, which of several near-equal ones it
 * keeps, and in what order it returns them. Small builders make candidates that are well formed
 * unless a case spoils one property. One table then passes them in singly, so that validity alone
 * decides, and a second passes them in pairs, so that the duplicate rules decide. The separate
 * tests at the end cover what the tables do not compare: which of two like candidates stayed, what
 * it takes over from the dropped one, and the display order.
 */
#include <limits>

#include <gtest/gtest.h>

#include "smartselection/core/Candidates.h"

namespace klipta {
namespace {

using Source = smartselection::Candidate::Source;
// NaN compares false with everything, so a check that only rejects values below or above a limit
// would let it pass. That is why the table has NaN cases beside the ordinary out-of-range ones.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The right edge lies at 1000 and the bottom at 800; the edge cases below are computed from these.
const QRectF scope(0, 0, 1000, 800);

// The defaults pass validation, so a case needs to state only the property it is about.
smartselection::Candidate make(QRectF rect, Source source = Source::layout, double confidence = 0.5,
                               smartselection::Corners corners = {}) {
    smartselection::Candidate c;
    c.rect = rect;
    c.source = source;
    c.confidence = confidence;
    c.corners = corners;
    return c;
}

// The frame is given apart from the rectangle so that a case can make the two disagree by a chosen
// amount.
smartselection::Candidate window(QRectF rect, QRectF frame) {
    smartselection::Candidate c = make(rect, Source::window, 1);
    c.nativeWindow = smartselection::Window{42, 7, frame};
    return c;
}

// Keeps the order of the list, since the display order test compares positions as well as
// rectangles.
QList<QRectF> rects(const QList<smartselection::Candidate>& list) {
    QList<QRectF> out;
    for (const auto& c : list) {
        out.append(c.rect);
    }
    return out;
}

struct ValidityCase {
    const char* name;
    smartselection::Candidate candidate;
    bool survives;
};

class SmartSelectionMergeValidityTest : public ::testing::TestWithParam<ValidityCase> {};

// A single candidate goes in, so no duplicate can push it out: an empty result means it was
// rejected on its own account.
TEST_P(SmartSelectionMergeValidityTest, KeepsOnlyWellFormedCandidatesInsideTheScope) {
    const auto merged = smartselection::Candidates::merge({GetParam().candidate}, scope);
    EXPECT_EQ(merged.size(), GetParam().survives ? 1 : 0);
}

// The frame equals the rectangle exactly, which leaves the source as the only reason to reject the
// candidate.
smartselection::Candidate withNativeWindow(Source source) {
    smartselection::Candidate c = make(QRectF(10, 10, 100, 100), source);
    c.nativeWindow = smartselection::Window{1, 2, QRectF(10, 10, 100, 100)};
    return c;
}

// Limits are tested from both sides where the two sides differ by little. A side of 4 passes and
// 3.9 does not; 900 + 100 ends on the scope's edge at 1000 and passes, while 900 + 100.1 does not.
// For a 40 × 20 box the shorter side is 20, so a radius of 10 passes and 10.01 fails. A window's
// frame may differ from its rectangle by 0.5 but not by 0.6.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartSelectionMergeValidityTest,
    ::testing::Values(
        ValidityCase{"TooNarrow", make(QRectF(10, 10, 3.9, 20)), false},
        ValidityCase{"FourByFour", make(QRectF(10, 10, 4, 4)), true},
        ValidityCase{"TouchingTheScopeEdge", make(QRectF(900, 700, 100, 100)), true},
        ValidityCase{"BeyondTheScopeEdge", make(QRectF(900, 700, 100.1, 100)), false},
        ValidityCase{"NaNOrigin", make(QRectF(nan, 10, 20, 20)), false},
        ValidityCase{"InfiniteWidth", make(QRectF(10, 10, inf, 20)), false},
        ValidityCase{"ConfidenceOne", make(QRectF(10, 10, 20, 20), Source::layout, 1), true},
        ValidityCase{"ConfidenceZero", make(QRectF(10, 10, 20, 20), Source::layout, 0), true},
        ValidityCase{"ConfidenceAboveOne", make(QRectF(10, 10, 20, 20), Source::layout, 1.01),
                     false},
        ValidityCase{"NegativeConfidence", make(QRectF(10, 10, 20, 20), Source::layout, -0.1),
                     false},
        ValidityCase{"NaNConfidence", make(QRectF(10, 10, 20, 20), Source::layout, nan), false},
        ValidityCase{"RadiusHalfTheShorterSide",
                     make(QRectF(10, 10, 40, 20), Source::layout, 0.5, {10, 10, 10, 10}), true},
        ValidityCase{"RadiusJustAboveHalf",
                     make(QRectF(10, 10, 40, 20), Source::layout, 0.5, {10.01, 0, 0, 0}), false},
        ValidityCase{"NegativeRadius",
                     make(QRectF(10, 10, 40, 20), Source::layout, 0.5, {0, -1, 0, 0}), false},
        ValidityCase{"InfiniteRadius",
                     make(QRectF(10, 10, 40, 20), Source::layout, 0.5, {0, 0, inf, 0}), false},
        ValidityCase{"WindowFrameOffBy0.6",
                     window(QRectF(10, 10, 100, 100), QRectF(10, 10, 100.6, 100)), false},
        ValidityCase{"WindowFrameOffBy0.5",
                     window(QRectF(10, 10, 100, 100), QRectF(10, 10, 100.5, 100)), true},
        ValidityCase{"OutlineWithNativeWindow", withNativeWindow(Source::outline), false},
        ValidityCase{"AccessibilityWithNativeWindow", withNativeWindow(Source::accessibility),
                     false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so
        // "WindowFrameOffBy0.6" becomes "WindowFrameOffBy0_6".
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// The second input holds one 2 × 2 box, below the smallest accepted size, so a list with nothing
// valid in it ends up empty as well.
TEST(SmartSelectionMergeTest, EmptyInputGivesAnEmptyList) {
    EXPECT_TRUE(smartselection::Candidates::merge({}, scope).isEmpty());
    EXPECT_TRUE(smartselection::Candidates::merge({make(QRectF(0, 0, 2, 2))}, scope).isEmpty());
}

struct DuplicateCase {
    const char* name;
    QList<smartselection::Candidate> input;
    // What survives, by source, in display order.
    QList<Source> survivors;
};

class SmartSelectionMergeDuplicateTest : public ::testing::TestWithParam<DuplicateCase> {};

// Only sources are compared, so a case whose candidates share a source shows how many survived but
// not which one.
TEST_P(SmartSelectionMergeDuplicateTest, KeepsThePreferredMemberOfEachGroup) {
    const auto merged = smartselection::Candidates::merge(GetParam().input, scope);
    QList<Source> sources;
    for (const auto& c : merged) {
        sources.append(c.source);
    }
    EXPECT_EQ(sources, GetParam().survivors);
}

// `rect` is where the refinement ended and `before` where it started; duplicates may match either.
smartselection::Candidate refined(QRectF rect, QRectF before) {
    smartselection::Candidate c = make(rect, Source::vision, 0.5);
    c.boundsBeforeRefinement = before;
    return c;
}

const QRectF box(100, 100, 200, 100);

// The offsets are chosen so that one rule decides. Boxes spanning 100 to 300 and 108 to 300 share
// 19200 of 20000 square points, 0.96, enough for both overlap limits; the left edges are 8 apart,
// within the model's 10 but beyond the 6 for two vision candidates. The window and outline 4 apart
// would meet that limit of 6, yet both stay, and they collapse at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartSelectionMergeDuplicateTest,
    ::testing::Values(
        DuplicateCase{"AccessibilityBeatsLayoutWhateverTheConfidence",
                      {make(box, Source::layout, 0.9), make(box, Source::accessibility, 0.1)},
                      {Source::accessibility}},
        DuplicateCase{
            "ARoundedLayoutBeatsSquareAccessibility",
            {make(box, Source::accessibility, 0.9), make(box, Source::layout, 0.1, {6, 6, 6, 6})},
            {Source::layout}},
        DuplicateCase{"ModelLosesEvenWithHigherConfidence",
                      {make(box, Source::model, 1), make(box, Source::vision, 0.1)},
                      {Source::vision}},
        // Edges within 10 and overlap ≥ 0.88 make a model duplicate; two
        // vision candidates need edges within 6 and overlap ≥ 0.9.
        DuplicateCase{"ModelToleranceIsWider",
                      {make(QRectF(100, 100, 200, 100), Source::vision, 0.5),
                       make(QRectF(108, 100, 192, 100), Source::model, 0.5)},
                      {Source::vision}},
        DuplicateCase{"WithoutTheModelTheSameOffsetIsNoDuplicate",
                      {make(QRectF(100, 100, 200, 100), Source::vision, 0.5),
                       make(QRectF(108, 100, 192, 100), Source::vision, 0.4)},
                      {Source::vision, Source::vision}},
        // The close-box test is skipped when only one has a native window.
        DuplicateCase{"WindowAndOutlineFourApartBothSurvive",
                      {window(box, box), make(QRectF(104, 100, 196, 100), Source::outline, 0.9)},
                      {Source::window, Source::outline}},
        DuplicateCase{"WindowAndOutlineWithinTwoCollapse",
                      {make(QRectF(102, 100, 198, 100), Source::outline, 0.9), window(box, box)},
                      {Source::window}},
        // The refined one absorbs a candidate that matches where it started,
        // although its own rectangle moved 20 points away.
        DuplicateCase{"RefinedAbsorbsItsUnrefinedBox",
                      {make(QRectF(101, 101, 200, 100), Source::vision, 0.9),
                       refined(QRectF(120, 120, 160, 60), box)},
                      {Source::vision}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both candidates come from vision, so the table cannot tell them apart; the optional bounds can.
// The refined one stays although its confidence is 0.5 against 0.9 and it comes second.
TEST(SmartSelectionMergeTest, RefinedCandidateIsTheOneKept) {
    const auto merged =
        smartselection::Candidates::merge({make(QRectF(101, 101, 200, 100), Source::vision, 0.9),
                                           refined(QRectF(120, 120, 160, 60), box)},
                                          scope);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_TRUE(merged[0].boundsBeforeRefinement.has_value());
}

// The two differ in nothing but the provider, so only their place in the input can settle which
// stays.
TEST(SmartSelectionMergeTest, EqualCandidatesKeepTheEarlierOne) {
    smartselection::Candidate first = make(box, Source::layout, 0.5);
    first.providerID = QStringLiteral("first");
    smartselection::Candidate second = first;
    second.providerID = QStringLiteral("second");
    const auto merged = smartselection::Candidates::merge({first, second}, scope);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].providerID, QStringLiteral("first"));
}

// The outline wins over the layout at equal confidence, but the flag was set only on the layout.
// Without the hand-over, the information that this box is a content viewport would be lost with
// the duplicate.
TEST(SmartSelectionMergeTest, DroppedDuplicatePassesOnItsContentViewportFlag) {
    smartselection::Candidate viewport = make(box, Source::layout, 0.5);
    viewport.isContentViewport = true;
    const auto merged =
        smartselection::Candidates::merge({viewport, make(box, Source::outline, 0.5)}, scope);
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged[0].source, Source::outline);
    EXPECT_TRUE(merged[0].isContentViewport);
}

// The areas are 240000, 2500 and 900. Among the boxes of 2500 the one at top 5 comes first, then
// the two at top 20 by their left edge, 100 before 300, although the left one has the lower
// confidence. The outline, the preferred source, still comes last for its size: preference picks
// among duplicates and does not order the list. The boxes inside the large one stay, as
// containment alone makes no duplicate.
TEST(SmartSelectionMergeTest, DisplayOrderIsLargestFirstThenTopThenLeftThenConfidence) {
    const QList<smartselection::Candidate> input = {
        make(QRectF(300, 20, 50, 50), Source::vision, 0.5),  // equal area, right
        make(QRectF(10, 10, 30, 30), Source::outline, 0.9),  // smallest, most preferred
        make(QRectF(0, 0, 600, 400), Source::layout, 0.1),   // contains the others
        make(QRectF(100, 20, 50, 50), Source::vision, 0.4),  // equal area, left
        make(QRectF(200, 5, 50, 50), Source::layout, 0.5),   // equal area, higher
        make(QRectF(500, 300, 50, 50), Source::vision, 0.6),
        make(QRectF(500, 300, 50, 50), Source::layout, 0.7),  // duplicate of the one above
    };
    const auto merged = smartselection::Candidates::merge(input, scope);
    EXPECT_EQ(rects(merged), (QList<QRectF>{QRectF(0, 0, 600, 400), QRectF(200, 5, 50, 50),
                                            QRectF(100, 20, 50, 50), QRectF(300, 20, 50, 50),
                                            QRectF(500, 300, 50, 50), QRectF(10, 10, 30, 30)}));
    // The pair at (500, 300) collapsed to its preferred member.
    EXPECT_EQ(merged[4].source, Source::layout);
}

// The two share a box, so the merge has a duplicate to drop, and a removal made in the caller's
// list would show in the comparison.
TEST(SmartSelectionMergeTest, MergingDoesNotTouchTheInput) {
    const QList<smartselection::Candidate> input = {make(box, Source::layout),
                                                    make(box, Source::outline)};
    const QList<smartselection::Candidate> copy = input;
    (void)smartselection::Candidates::merge(input, scope);
    EXPECT_EQ(input, copy);
}

}  // namespace
}  // namespace klipta
