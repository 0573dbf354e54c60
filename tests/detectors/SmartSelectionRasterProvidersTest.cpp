#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorExpectations.h"
#include "detectors/DetectorTestImages.h"
#include "smartselection/detection/RasterProviders.h"

namespace klipta {
namespace {

using Source = smartselection::Candidate::Source;

// Records the pictures it is given and answers with fixed candidates.
class RecordingDetector : public smartselection::Detecting {
public:
    QList<smartselection::Candidate> answer;
    // Mutable because candidates() is const and still has to record its calls.
    mutable std::vector<FrozenDisplaySnapshot> seen;

    QList<smartselection::Candidate> candidates(const FrozenDisplaySnapshot& snapshot,
                                                Cancellation) const override {
        seen.push_back(snapshot);
        return answer;
    }
};

class FailingDetector : public smartselection::Detecting {
public:
    QList<smartselection::Candidate> candidates(const FrozenDisplaySnapshot&,
                                                Cancellation) const override {
        throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
    }
};

// Marked as an outline because the layout tests use these as seeds, and there the source decides
// whether a seed counts.
smartselection::Candidate candidateAt(const QRectF& rect) {
    smartselection::Candidate c;
    c.rect = rect;
    c.confidence = 1;
    c.source = Source::outline;
    return c;
}

// Two 800 × 600-point displays side by side, the second at scale 2.
QList<FrozenDisplaySnapshot> twoDisplays() {
    return {testimages::snapshotOf(testimages::canvas(800, 600), QRectF(0, 0, 800, 600), 1),
            testimages::snapshotOf(testimages::canvas(1600, 1200), QRectF(800, 0, 800, 600), 2)};
}

TEST(SmartSelectionContourProviderTest, AnalysesEachDisplaysPartOfTheScopeWithItsSurroundings) {
    struct Case {
        const char* name;
        QRectF scope;
        std::vector<quint32> displays;
        std::vector<QRectF> frames;
    };
    // The scope's part of a display grows by 8 points on each side and is then cut to the display.
    // A scope from x = 700 to 900 gives the first display 692 to 800 and the second 800 to 908,
    // both 108 wide. In the third case the 3-point strip on the second display is not analysed.
    const Case cases[] = {
        {"on the first display", {100, 100, 300, 200}, {1}, {{92, 92, 316, 216}}},
        {"across both", {700, 100, 200, 200}, {1, 2}, {{692, 92, 108, 216}, {800, 92, 108, 216}}},
        {"3 points on the second", {500, 100, 303, 200}, {1}, {{492, 92, 308, 216}}},
        {"on neither", {-500, 100, 200, 200}, {}, {}},
    };
    for (const Case& c : cases) {
        auto detector = std::make_shared<RecordingDetector>();
        smartselection::ContourProvider provider(detector);
        smartselection::Request request;
        request.snapshots = twoDisplays();
        request.scope = c.scope;
        provider.candidates(request, {});
        std::vector<quint32> displays;
        std::vector<QRectF> frames;
        for (const FrozenDisplaySnapshot& s : detector->seen) {
            displays.push_back(s.displayID);
            frames.push_back(s.frame);
        }
        EXPECT_EQ(displays, c.displays) << c.name;
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(SmartSelectionContourProviderTest, KeepsOnlyWhatLiesInsideTheScopeInTheDetectorsOrder) {
    auto detector = std::make_shared<RecordingDetector>();
    // The scope ends at x = 400 and y = 300. The second candidate reaches 401 and the fourth
    // starts at 99, so one point outside is enough to be dropped.
    detector->answer = {candidateAt({100, 100, 50, 50}), candidateAt({350, 100, 51, 50}),
                        candidateAt({350, 250, 50, 50}), candidateAt({99, 100, 50, 50})};
    smartselection::ContourProvider provider(detector);
    smartselection::Request request;
    request.snapshots = {twoDisplays().front()};
    request.scope = QRectF(100, 100, 300, 200);
    const auto kept = provider.candidates(request, {});
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].rect, QRectF(100, 100, 50, 50));
    EXPECT_EQ(kept[1].rect, QRectF(350, 250, 50, 50));  // ends exactly on the scope's edge
}

TEST(SmartSelectionContourProviderTest, EndsOnCancellationOrADetectorError) {
    smartselection::Request request;
    request.snapshots = twoDisplays();
    request.scope = QRectF(100, 100, 300, 200);

    auto detector = std::make_shared<RecordingDetector>();
    CancellationToken source;
    source.cancel();
    EXPECT_THROW(smartselection::ContourProvider(detector).candidates(request, source),
                 smartselection::Cancelled);
    // The token is looked at before the detector runs, so a cancelled request costs no analysis.
    EXPECT_TRUE(detector->seen.empty());

    // The scope touches the first display, so the detector is reached and its error must come
    // through unchanged instead of turning into an empty list.
    EXPECT_THROW(smartselection::ContourProvider(std::make_shared<FailingDetector>())
                     .candidates(request, {}),
                 CaptureError);

    smartselection::Request empty;
    empty.scope = request.scope;
    // A request without snapshots is an ordinary empty result and not an error.
    EXPECT_TRUE(smartselection::ContourProvider(detector).candidates(empty, {}).isEmpty());
}

// An 800 × 600-point display with one divider at x = 400: each region that
// holds it whole comes back as the two pieces on either side.
class SmartSelectionLayoutProviderTest : public ::testing::Test {
protected:
    SmartSelectionLayoutProviderTest() {
        QImage image = testimages::canvas(800, 600);
        // The temporary painter ends with this statement, so the divider is finished before the
        // picture goes into the snapshot.
        QPainter(&image).fillRect(400, 0, 1, 600, Qt::black);
        request.snapshots = {testimages::snapshotOf(image, QRectF(0, 0, 800, 600))};
        request.scope = QRectF(0, 0, 800, 600);
    }

    static smartselection::Candidate seed(const QRectF& rect, Source source = Source::outline) {
        smartselection::Candidate c = candidateAt(rect);
        c.source = source;
        return c;
    }

    // Reads the request as it stands at the call and passes a fresh token, so tests change the
    // request first and then count.
    qsizetype found() { return smartselection::LayoutProvider().candidates(request, {}).size(); }

    smartselection::Request request;
};

TEST_F(SmartSelectionLayoutProviderTest, AnalysesTheLayoutBoundsAndLargeOutlineSeeds) {
    // It runs from x = 320 to 480 with the divider at 400, so if the region is analysed it adds
    // two pieces.
    const QRectF around(320, 200, 160, 160);  // the divider at its centre
    struct Case {
        const char* name;
        QList<QRectF> bounds;
        QList<smartselection::Candidate> seeds;
        qsizetype expected;
    };
    // Two candidates stand for one analysed region and four for two. The 159-point seed and the
    // one from another source still contain the divider, so an unchanged count of 2 shows that
    // they were skipped. The seed at (2, -2) ends at 800 and 600, which puts no edge more than 2
    // points off the bound, while the one starting at x = 3 is a region of its own.
    const Case cases[] = {
        {"the layout bound", {{0, 0, 800, 600}}, {}, 2},
        {"plus a 160-point outline seed", {{0, 0, 800, 600}}, {seed(around)}, 4},
        {"a 159-point seed adds nothing",
         {{0, 0, 800, 600}},
         {seed(around.adjusted(0, 0, -1, 0))},
         2},
        {"a seed of another source adds nothing",
         {{0, 0, 800, 600}},
         {seed(around, Source::accessibility)},
         2},
        {"a seed within 2 points of the bound is the same region",
         {{0, 0, 800, 600}},
         {seed({2, -2, 798, 602})},
         2},
        {"3 points off it is analysed again", {{0, 0, 800, 600}}, {seed({3, 0, 797, 600})}, 4},
        {"a bound outside the scope is skipped", {{0, 700, 800, 600}}, {}, 0},
        {"no bounds", {}, {}, 0},
    };
    for (const Case& c : cases) {
        // Both lists are replaced in each round, so no case inherits regions from the one before.
        request.layoutBounds = c.bounds;
        request.seeds = c.seeds;
        EXPECT_EQ(found(), c.expected) << c.name;
    }
}

TEST_F(SmartSelectionLayoutProviderTest, DoesNotFilterByTheScope) {
    request.layoutBounds = {QRectF(0, 0, 800, 600)};
    request.scope = QRectF(0, 0, 300, 300);
    const auto candidates = smartselection::LayoutProvider().candidates(request, {});
    ASSERT_EQ(candidates.size(), 2);
    // The divider takes the pixel column at 400, so the right piece starts at 401 and is 399 wide.
    // It lies wholly outside the 300-point scope and is still returned, so a caller that wants the
    // scope respected has to filter.
    EXPECT_EQ(candidates[1].rect, QRectF(401, 0, 399, 600));
}

TEST_F(SmartSelectionLayoutProviderTest, EndsOnCancellationAndHasNothingWithoutPictures) {
    request.layoutBounds = {QRectF(0, 0, 800, 600)};
    CancellationToken source;
    source.cancel();
    EXPECT_THROW(smartselection::LayoutProvider().candidates(request, source),
                 smartselection::Cancelled);
    // The layout bound stays in place, so the count of 0 comes from the missing pictures alone.
    request.snapshots.clear();
    EXPECT_EQ(found(), 0);
}

}  // namespace
}  // namespace klipta
