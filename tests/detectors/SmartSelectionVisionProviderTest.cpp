/*
 * Drives VisionProvider with a scripted analyzer in place of real image analysis, then tests the
 * text block clustering on its own. The provider hands the analyzer each display's part of the
 * scope, filters the rectangles that come back, fits their corners within a time budget and joins
 * text lines into blocks. Tests fill in a Scripted, call it with a request, and then look at the
 * candidates returned and at the snapshots the shared analyzer recorded. Further tests cover
 * timeouts, failures, cancellation and the provider's place in the default pipeline.
 */
#include <condition_variable>
#include <mutex>

#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorExpectations.h"
#include "detectors/DetectorTestImages.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/detection/Detector.h"
#include "smartselection/detection/TextBlocks.h"
#include "smartselection/detection/VisionProvider.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using ObservationKind = smartselection::VisionObservation::Kind;

// Answers each analysis with the next scripted list and records what it was
// given. The call numbered `blockingCall` waits until it is told to stop.
class ScriptedAnalyzer : public smartselection::VisionAnalyzing {
public:
    // Indexed by call number, so the first entry answers the first display analysed. Calls past
    // the end get an empty list. To be set before the provider runs.
    std::vector<QList<smartselection::VisionObservation>> answers;
    // Call numbers start at 0, so -1 matches none of them and nothing blocks.
    int blockingCall = -1;

    // The interface makes this const, hence the mutable members behind it.
    QList<smartselection::VisionObservation> analyze(const FrozenDisplaySnapshot& snapshot,
                                                     Cancellation stop) const override {
        std::unique_lock lock(mutex_);
        // The number of snapshots recorded so far is the number of this call. Reading it and
        // adding the new one happen under one lock, so two calls can't get the same number.
        const int call = int(seen_.size());
        // Recorded before any waiting, so a call that is stopped still shows up in seen().
        seen_.push_back(snapshot);
        if (call == blockingCall) {
            std::condition_variable wake;
            // The condition never becomes true, so nothing but the stop can end the wait. Should
            // the wait return, the throw below makes sure that no answer is delivered for this
            // call.
            waitUnlessCancelled(wake, lock, stop, [] { return false; });
            throw smartselection::Cancelled();
        }
        return std::size_t(call) < answers.size() ? answers[std::size_t(call)]
                                                  : QList<smartselection::VisionObservation>{};
    }

    // Returns a copy made under the lock, so a test can go through it without holding the mutex.
    std::vector<FrozenDisplaySnapshot> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<FrozenDisplaySnapshot> seen_;
};

// The default of 0.9 lies above the 0.82 to which the provider limits a rectangle's confidence.
smartselection::VisionObservation rectangle(QRectF rect, double confidence = 0.9) {
    return {rect, confidence, ObservationKind::rectangle};
}
smartselection::VisionObservation line(QRectF rect) {
    return {rect, 1, ObservationKind::textLine};
}

// Two 800 × 600-point displays side by side, the second at scale 2.
QList<FrozenDisplaySnapshot> twoDisplays() {
    // The frames are in points and meet at x = 800. The second image has twice as many pixels per
    // side for the same size in points, which is what makes its scale 2.
    return {testimages::snapshotOf(testimages::canvas(800, 600), QRectF(0, 0, 800, 600), 1),
            testimages::snapshotOf(testimages::canvas(1600, 1200), QRectF(800, 0, 800, 600), 2)};
}

// The default argument is evaluated anew for each call, so requests share no snapshot list. A test
// that needs content in the picture passes its own display.
smartselection::Request request(QRectF scope,
                                QList<FrozenDisplaySnapshot> snapshots = twoDisplays()) {
    smartselection::Request r;
    r.snapshots = std::move(snapshots);
    r.scope = scope;
    r.visionEnabled = true;
    return r;
}

// Bundles the settings for one provider run and makes the run itself a call. A test changes the
// fields first, since each call builds a new provider from them.
struct Scripted {
    // Shared with the provider, which lets the test read seen() afterwards. A second call on the
    // same object would continue the call numbers, so the loops below create a new Scripted for
    // each case.
    std::shared_ptr<ScriptedAnalyzer> analyzer = std::make_shared<ScriptedAnalyzer>();
    std::chrono::milliseconds timeout = 5000ms;
    // Time allowed for fitting corners. At 0 the corners come back square, which keeps tests that
    // are about something else independent of the pixels.
    std::chrono::milliseconds fitting = 5000ms;

    QList<smartselection::Candidate> operator()(const smartselection::Request& r,
                                                Cancellation stop = {}) const {
        smartselection::VisionProvider provider(analyzer, timeout, fitting);
        return provider.candidates(r, std::move(stop));
    }
};

TEST(SmartSelectionVisionProviderTest, AnalysesEachDisplaysPartOfTheScopeLargeEnough) {
    struct Case {
        const char* name;
        QRectF scope;
        std::vector<QRectF> frames;
    };
    // The limits apply to each display's share, not to the whole scope. A scope from x 500 to 847
    // splits into 300 points on the first display and 47 on the second, and the second is skipped.
    // Sizes are in points: those 47 would be 94 pixels at scale 2 and are still too few.
    const Case cases[] = {
        {"on the first display", {100, 100, 300, 200}, {{100, 100, 300, 200}}},
        {"across both, first display first",
         {700, 100, 200, 200},
         {{700, 100, 100, 200}, {800, 100, 100, 200}}},
        {"48 x 32 is enough", {100, 100, 48, 32}, {{100, 100, 48, 32}}},
        {"47 points wide is not", {100, 100, 47, 300}, {}},
        {"31 points high is not", {100, 100, 300, 31}, {}},
        {"47 points on the second display", {500, 100, 347, 200}, {{500, 100, 300, 200}}},
        {"on neither display", {-500, 100, 200, 200}, {}},
        {"of no area", {100, 100, 0, 200}, {}},
    };
    for (const Case& c : cases) {
        Scripted run;
        EXPECT_TRUE(run(request(c.scope)).isEmpty()) << c.name;
        std::vector<QRectF> frames;
        for (const FrozenDisplaySnapshot& s : run.analyzer->seen()) {
            frames.push_back(s.frame);
        }
        // Compares number, order and position. The expected frames are the cut-out parts in
        // desktop points, so the part on the second display starts at x 800.
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(SmartSelectionVisionProviderTest, VisionSwitchedOffAnalysesNothing) {
    Scripted run;
    // A rectangle that would pass the filter, so an empty result can't be put down to the size
    // limits.
    run.analyzer->answers = {{rectangle({100, 100, 200, 100})}};
    smartselection::Request r = request({0, 0, 800, 600});
    r.visionEnabled = false;
    EXPECT_TRUE(run(r).isEmpty());
    EXPECT_TRUE(run.analyzer->seen().empty());
}

TEST(SmartSelectionVisionProviderTest, KeepsRectanglesOfUsefulSizeInsideTheScope) {
    // The scope is 400 × 300 = 120 000 square points.
    const QRectF scope(100, 100, 400, 300);
    struct Case {
        const char* name;
        QRectF rect;
        bool kept;
    };
    // The width and height limits, 48 and 24, are inclusive, and so is the share of the scope: 400
    // × 285 = 114 000 is exactly 95 % and stays, 400 × 288 = 115 200 is 96 % and goes. The last
    // rectangle ends at x 510 while the scope ends at 500; it is dropped and not cut to fit.
    const Case cases[] = {
        {"48 x 24", {120, 120, 48, 24}, true},
        {"47 x 100", {120, 120, 47, 100}, false},
        {"48 x 23", {120, 120, 48, 23}, false},
        {"95 % of the scope", {100, 100, 400, 285}, true},
        {"96 % of the scope", {100, 100, 400, 288}, false},
        {"the whole scope", scope, false},
        {"reaching out of the scope", {450, 120, 60, 60}, false},
    };
    for (const Case& c : cases) {
        Scripted run;
        run.fitting = 0ms;
        // The outer braces are the list of calls, the inner ones the observations of the first
        // call. The scope lies on the first display, so there is no second call.
        run.analyzer->answers = {{rectangle(c.rect)}};
        const auto candidates = run(request(scope));
        EXPECT_EQ(testexpect::rectsOf(candidates),
                  c.kept ? std::vector<QRectF>{c.rect} : std::vector<QRectF>{})
            << c.name;
    }
}

TEST(SmartSelectionVisionProviderTest, RectangleCandidatesCarryTheClampedConfidence) {
    Scripted run;
    run.fitting = 0ms;
    run.analyzer->answers = {{rectangle({120, 120, 100, 50}, 0.3),
                              rectangle({120, 200, 100, 50}, 0.7),
                              rectangle({240, 120, 100, 50}, 0.95)}};
    const auto candidates = run(request({100, 100, 400, 300}));
    ASSERT_EQ(candidates.size(), 3);
    // 0.3 is raised to 0.5, 0.7 passes unchanged and 0.95 is lowered to 0.82. The candidates keep
    // the order of the observations.
    const double expected[] = {0.5, 0.7, 0.82};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(candidates[i].confidence, expected[i]) << i;
        EXPECT_EQ(candidates[i].source, smartselection::Candidate::Source::vision);
        EXPECT_EQ(candidates[i].corners, smartselection::Corners{});
        // None of these may be filled in by the provider, as a vision rectangle has no window
        // behind it and has not been refined.
        EXPECT_FALSE(candidates[i].providerID || candidates[i].nativeWindow ||
                     candidates[i].clippingWindow || candidates[i].boundsBeforeRefinement ||
                     candidates[i].isContentViewport);
    }
}

TEST(SmartSelectionVisionProviderTest, FitsCornersWhileTheBudgetLastsAndSquaresThemAfter) {
    // A card with 12-point corners on a display at scale 2.
    QImage picture = testimages::canvas(1600, 1200, QColor(40, 44, 52));
    // Drawn in pixels, two to a point: 400, 400, 600 × 400 with radius 24 is the card at 200, 200,
    // 300 × 200 points with radius 12.
    testimages::roundedPanel(picture, QRectF(400, 400, 600, 400), 24, QColor(236, 236, 240));
    const FrozenDisplaySnapshot display =
        testimages::snapshotOf(picture, QRectF(0, 0, 800, 600), 1);
    const QRectF card(200, 200, 300, 200);
    for (const auto budget : {0ms, 5000ms}) {
        Scripted run;
        run.fitting = budget;
        run.analyzer->answers = {{rectangle(card)}};
        // The margin of 20 points is needed. With the card itself as scope the rectangle would
        // cover all of it and be filtered out; now it covers 60 000 of 81 600 square points, about
        // 74 %.
        const auto candidates = run(request(card.adjusted(-20, -20, 20, 20), {display}));
        ASSERT_EQ(candidates.size(), 1);
        const smartselection::Corners corners = candidates[0].corners;
        // Running out of budget costs the corners but not the candidate, which is still returned
        // with square ones.
        if (budget == 0ms) {
            EXPECT_EQ(corners, smartselection::Corners{});
        } else {
            // Fitted radii are read from antialiased pixels, so they are compared with a tolerance
            // and not exactly.
            for (double r :
                 {corners.topLeft, corners.topRight, corners.bottomLeft, corners.bottomRight}) {
                EXPECT_NEAR(r, 12, 1.5);
            }
        }
    }
}

TEST(SmartSelectionVisionProviderTest, ClustersTheTextLinesIntoBlocksAfterTheRectangles) {
    Scripted run;
    run.fitting = 0ms;
    // The narrow and the low line under the paragraph would join it if they
    // counted as lines.
    run.analyzer->answers = {{rectangle({400, 300, 100, 60}), line({100, 100, 200, 14}),
                              line({110, 120, 200, 14}), line({100, 140, 15, 14}),
                              line({100, 138, 200, 7}), line({100, 400, 200, 14})}};
    const auto candidates = run(request({0, 0, 800, 600}));
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(candidates[0].rect, QRectF(400, 300, 100, 60));
    // The first two lines span 100, 100 to 310, 134. Grown by 8 points left and right and 6 above
    // and below, that gives 92, 94, 226 × 46. The line at y 400 is too far away to join and forms
    // no block by itself.
    EXPECT_EQ(candidates[1].rect, QRectF(92, 94, 226, 46));
    // A block gets its own confidence of 0.72, although the lines were reported with 1.
    EXPECT_DOUBLE_EQ(candidates[1].confidence, 0.72);
    EXPECT_EQ(candidates[1].corners, smartselection::Corners{});
    EXPECT_EQ(candidates[1].source, smartselection::Candidate::Source::vision);
}

// Three ways a run can end early: the time limit, an error in the analyzer and a stop by the
// caller. Each reaches the caller as an exception of its own type, and no partial result is
// returned.
TEST(SmartSelectionVisionProviderTest, FailsWithTheAnalysisAndDropsEarlierDisplays) {
    {
        Scripted run;
        run.timeout = 50ms;
        run.analyzer->answers = {{rectangle({100, 100, 100, 100})}};
        // The scope spans both displays. Call 0 answers with a usable rectangle, call 1 hangs
        // until the 50 ms are over, and the rectangle already found is lost with it. The analyzer
        // itself throws Cancelled here, but the caller sees the deadline as the cause.
        run.analyzer->blockingCall = 1;
        EXPECT_THROW(run(request({0, 0, 1600, 600})), smartselection::Deadline::Exceeded);
    }
    {
        class Failing : public smartselection::VisionAnalyzing {
            QList<smartselection::VisionObservation> analyze(const FrozenDisplaySnapshot&,
                                                             Cancellation) const override {
                // The provider must let this type through unchanged; it may not turn it into an
                // empty result or a timeout.
                throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
            }
        };
        smartselection::VisionProvider provider(std::make_shared<Failing>(), 5000ms, 80ms);
        EXPECT_THROW(provider.candidates(request({0, 0, 800, 600}), {}), CaptureError);
    }
    {
        Scripted run;
        CancellationToken stop;
        // Cancelled before the run begins, so the analyzer must not be called even once.
        stop.cancel();
        EXPECT_THROW(run(request({0, 0, 800, 600}), stop), smartselection::Cancelled);
        EXPECT_TRUE(run.analyzer->seen().empty());
    }
}

TEST(SmartSelectionVisionProviderTest, RunsLastInTheDefaultBaselineAndHonoursItsSwitch) {
    const auto registrations =
        smartselection::wiring::baselineRegistrations(std::make_shared<smartselection::Detector>());
    ASSERT_FALSE(registrations.isEmpty());
    EXPECT_EQ(registrations.last().id, QStringLiteral("native.vision"));
    EXPECT_EQ(registrations.last().source, smartselection::Candidate::Source::vision);

    // With the switch off the provider still runs and reports success with
    // nothing found, though the page shows a card.
    QImage picture = testimages::canvas(800, 600, QColor(244, 244, 246));
    testimages::roundedPanel(picture, QRectF(100, 100, 300, 200), 10, Qt::white);
    smartselection::Request r =
        request({0, 0, 800, 600}, {testimages::snapshotOf(picture, QRectF(0, 0, 800, 600))});
    r.visionEnabled = false;
    smartselection::Pipeline pipeline(registrations, {});
    const smartselection::Analysis analysis = pipeline.baseline(r);
    // Guards the call to last() below, which must not be made on an empty list.
    ASSERT_FALSE(analysis.diagnostics.isEmpty());
    const smartselection::ProviderDiagnostic& vision = analysis.diagnostics.last();
    EXPECT_EQ(vision.providerID, QStringLiteral("native.vision"));
    // Success with a count of 0 keeps a switched-off provider apart from one that failed.
    EXPECT_EQ(vision.outcome, smartselection::ProviderDiagnostic::Outcome::success(0));
}

TEST(SmartSelectionTextBlocksTest, JoinsTheLinesOfAParagraph) {
    const QRectF scope(0, 0, 800, 600);
    struct Case {
        const char* name;
        QList<QRectF> lines;
        QRectF scope;
        std::vector<QRectF> blocks;
    };
    // Joining depends on the gap, on similar heights and on horizontal position. A gap of 6 points
    // joins, one of 21 does not. Lines that don't overlap sideways may still join if their left
    // edges are close: 20 apart does, 30 does not. The union must be at least 32 high before it
    // grows, so 22 fails and 34 passes. A grown block of 216 × 46 is dropped in a scope of 216 ×
    // 50 (92 %) and kept in one of 260 × 60 (64 %).
    const Case cases[] = {
        {"one line", {{100, 100, 200, 14}}, scope, {}},
        {"two lines 6 points apart",
         {{100, 100, 200, 14}, {110, 120, 200, 14}},
         scope,
         {{92, 94, 226, 46}}},
        {"given bottom first",
         {{110, 120, 200, 14}, {100, 100, 200, 14}},
         scope,
         {{92, 94, 226, 46}}},
        {"cut to the scope",
         {{100, 100, 200, 14}, {110, 120, 200, 14}},
         {96, 96, 500, 500},
         {{96, 96, 222, 44}}},
        {"heights 10 and 23", {{100, 100, 300, 10}, {100, 112, 300, 23}}, scope, {}},
        {"too far below", {{100, 100, 200, 14}, {100, 135, 200, 14}}, scope, {}},
        {"same row, overlapping", {{100, 100, 200, 20}, {250, 105, 200, 20}}, scope, {}},
        {"below, beside, left edges 20 apart",
         {{100, 100, 10, 14}, {120, 120, 100, 14}},
         scope,
         {{92, 94, 136, 46}}},
        {"below, beside, left edges 30 apart",
         {{100, 100, 10, 14}, {130, 120, 100, 14}},
         scope,
         {}},
        {"a third line joins through the second",
         {{100, 100, 200, 14}, {100, 120, 200, 14}, {100, 140, 200, 14}},
         scope,
         {{92, 94, 216, 66}}},
        {"union lower than 32", {{100, 100, 200, 10}, {100, 112, 200, 10}}, scope, {}},
        {"grown block covers 92 % of the scope",
         {{20, 10, 200, 14}, {20, 30, 200, 14}},
         {12, 4, 216, 50},
         {}},
        {"grown block covers 64 % of the scope",
         {{20, 10, 200, 14}, {20, 30, 200, 14}},
         {0, 0, 260, 60},
         {{12, 4, 216, 46}}},
    };
    for (const Case& c : cases) {
        // Called directly with plain rectangles, so the provider's filter for narrow and low lines
        // plays no part here.
        const QList<QRectF> blocks = smartselection::detection::textBlocks(c.lines, c.scope);
        EXPECT_EQ(std::vector<QRectF>(blocks.begin(), blocks.end()), c.blocks) << c.name;
    }
}

// The reading order is not transitive, so it is no valid comparison for std::sort, whose behaviour
// would be undefined with it. What is promised instead is that it ends, loses no line and leaves
// no neighbours the wrong way round.
TEST(SmartSelectionTextBlocksTest, ReadingOrderEndsAndKeepsTiesForAnyLines) {
    using smartselection::detection::inReadingOrder;
    // a ~ b and b ~ c share a row (tops within 4 points) but a and c do not:
    // b before a and c before b by their left edges, yet a before c. No
    // order satisfies all three; each input gets one that breaks none of
    // its neighbouring pairs.
    const QRectF a(30, 0, 50, 10), b(20, 3, 50, 10), c(10, 6, 50, 10);
    // b comes before a by its left edge, 20 against 30, and a before c by its top, 0 against 6.
    // That c should come before b goes unmet, but those two are not neighbours here.
    EXPECT_EQ(inReadingOrder({a, b, c}), (QList<QRectF>{b, a, c}));
    EXPECT_EQ(inReadingOrder({c, b, a}), (QList<QRectF>{c, b, a}));

    // Neither reads before the other: the given order stays.
    const QRectF wide(10, 0, 300, 10), narrow(10, 2, 40, 10);
    // The tops differ by 2, which makes it one row, and both left edges are at 10, so neither
    // comparison decides.
    EXPECT_EQ(inReadingOrder({wide, narrow}), (QList<QRectF>{wide, narrow}));
    EXPECT_EQ(inReadingOrder({narrow, wide}), (QList<QRectF>{narrow, wide}));

    // A long staircase, each line 3 points below the last and further left.
    QList<QRectF> stairs;
    for (int i = 0; i < 300; ++i) {
        // Neighbours, 3 points apart, share a row; lines two steps apart, at 6 points, do not. The
        // modulo wraps the left edge back at i = 25, from 112 to 975, so the lines form several
        // flights and the left edges stay above 100.
        stairs.push_back(QRectF(1000 - (i * 37) % 900, i * 3, 50, 10));
    }
    const QList<QRectF> ordered = inReadingOrder(stairs);
    ASSERT_EQ(ordered.size(), stairs.size());
    // Checked apart from the order, since a list with lines missing or doubled could still have
    // every neighbouring pair in order.
    EXPECT_TRUE(std::is_permutation(ordered.begin(), ordered.end(), stairs.begin()));
    for (qsizetype i = 1; i < ordered.size(); ++i) {
        const QRectF& before = ordered[i - 1];
        const QRectF& after = ordered[i];
        // Restates the rule independently: tops more than 4 points apart decide, otherwise the
        // left edges do. Both comparisons are strict, so a tie in either order passes.
        const bool afterReadsFirst = std::abs(after.top() - before.top()) > 4
                                         ? after.top() < before.top()
                                         : after.left() < before.left();
        EXPECT_FALSE(afterReadsFirst) << i;
    }
}

}  // namespace
}  // namespace klipta
