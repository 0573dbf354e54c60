/*
 * Paints simple scenes and checks how the refiner turns a model's rough box into an exact
 * rectangle, or into nothing when the pixels do not back it up. Containers have their edges moved
 * onto drawn edges, while content is wrapped around what stands out from a uniform background and
 * then padded. The helpers build the snapshot and the proposal and call the refiner with the whole
 * display as scope; the last tests call edge search, background estimate and cancellation
 * directly.
 */
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "core/Geometry.h"
#include "smartselection/core/Providing.h"
#include "smartselection/model/SemanticRefiner.h"

namespace klipta {
namespace {

using ProposalKind = smartselection::SemanticProposal::Kind;
using Strategy = smartselection::RefinedProposal::Strategy;
using Role = smartselection::ShapeAuditor::Role;

// A 400 × 300 point display at 1 pixel per point, light grey.
FrozenDisplaySnapshot display(const std::function<void(QPainter&)>& paint) {
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    paint(painter);
    // Painting has to end before the image is handed over in the snapshot.
    painter.end();
    // Origin 0, 0 and scale 1 make pixel and point coordinates identical, so the tests can use the
    // painted numbers as expected results.
    return {1, QRectF(0, 0, 400, 300), 1, image};
}

smartselection::SemanticProposal proposal(QRectF rect, ProposalKind kind) {
    return {rect, kind, 0.8, Role::generic};
}

std::optional<smartselection::RefinedProposal> refine(const smartselection::SemanticProposal& p,
                                                      const FrozenDisplaySnapshot& snapshot,
                                                      QList<smartselection::Candidate> seeds = {}) {
    // The display's frame serves as scope, so a proposal beyond the picture is also out of scope.
    return smartselection::SemanticRefiner().refine(p, snapshot, snapshot.frame, seeds,
                                                    QStringLiteral("model"), nullptr, std::nullopt);
}

// A white panel with a 1 point dark frame at (100, 80)–(300, 220).
void panel(QPainter& painter) {
    // The inner fill is inset by 1 on each side, which leaves a ring one pixel wide as the edge to
    // be found.
    painter.fillRect(QRect(100, 80, 200, 140), QColor(90, 90, 90));
    painter.fillRect(QRect(101, 81, 198, 138), Qt::white);
}

TEST(SmartSelectionSemanticRefinerTest, ContainerSnapsEveryEdgeOntoThePanel) {
    const auto snapshot = display(panel);
    // The model's box lies a few points off on every side.
    const auto refined =
        refine(proposal(QRectF(106, 74, 187, 152), ProposalKind::container), snapshot);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->strategy, Strategy::snappedContainer);
    EXPECT_EQ(refined->snappedEdgeCount, 4);
    // The box is off by 6 on the left, top and bottom (106, 74 and 226 against 100, 80 and 220)
    // and by 7 on the right (293 against 300). The tolerance of 1 is far smaller, so an edge left
    // where it was would fail.
    EXPECT_NEAR(refined->candidate.rect.left(), 100, 1);
    EXPECT_NEAR(refined->candidate.rect.top(), 80, 1);
    EXPECT_NEAR(refined->candidate.rect.right(), 300, 1);
    EXPECT_NEAR(refined->candidate.rect.bottom(), 220, 1);
    EXPECT_EQ(refined->candidate.source, smartselection::Candidate::Source::model);
    EXPECT_EQ(refined->candidate.providerID, QStringLiteral("model"));
    EXPECT_EQ(refined->candidate.confidence, 0.8);
    ASSERT_TRUE(refined->candidate.boundsBeforeRefinement);
    // The model's own box is kept unchanged beside the refined one.
    EXPECT_TRUE(geom::equal(*refined->candidate.boundsBeforeRefinement, QRectF(106, 74, 187, 152)));
    // The largest of the four shifts, 300 - 293 = 7, with the same leeway as the edges plus a
    // little for rounding.
    EXPECT_NEAR(refined->maxEdgeShift, 7, 1.01);
}

TEST(SmartSelectionSemanticRefinerTest, ContentIsWrappedAndPaddedOverAUniformBackground) {
    // Two dark text-like bars on the plain background.
    const auto snapshot = display([](QPainter& painter) {
        // The bars cover x 150…230 and y 120…148 and stay at least 20 points clear of the box used
        // below, so its border lies fully on the plain background.
        painter.fillRect(QRect(150, 120, 80, 8), QColor(30, 30, 30));
        painter.fillRect(QRect(150, 140, 50, 8), QColor(30, 30, 30));
    });
    const auto refined =
        refine(proposal(QRectF(130, 100, 130, 70), ProposalKind::content), snapshot);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->strategy, Strategy::aggregatedContent);
    // Content is measured from what it encloses, so no edge counts as snapped.
    EXPECT_EQ(refined->snappedEdgeCount, 0);
    EXPECT_EQ(refined->candidate.corners, smartselection::Corners{});
    // The bars' extent (150, 120)–(230, 148) grown by 8 points.
    EXPECT_NEAR(refined->candidate.rect.left(), 142, 1);
    EXPECT_NEAR(refined->candidate.rect.top(), 112, 1);
    EXPECT_NEAR(refined->candidate.rect.right(), 238, 1);
    EXPECT_NEAR(refined->candidate.rect.bottom(), 156, 1);
}

TEST(SmartSelectionSemanticRefinerTest, ProposalsThePixelsDoNotSupportGiveNothing) {
    const auto plain = display([](QPainter&) {});
    const auto noisy = display([](QPainter& painter) {
        // A fixed seed gives the same noise in each run, so the outcome cannot vary.
        QRandomGenerator random(1);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                const int v = random.bounded(256);
                painter.fillRect(QRect(x, y, 1, 1), QColor(v, v, v));
            }
        }
    });
    const auto withPanel = display(panel);
    struct Case {
        const char* name;
        FrozenDisplaySnapshot snapshot;
        smartselection::SemanticProposal proposal;
    };
    // Each case fails for a reason of its own. The first starts at x = 500 on a display 400 wide.
    // The narrow one has its left, top and bottom on the real panel, so missing edges there are
    // not to blame. The noisy one has plenty of contrast but no shared colour along its border,
    // and the plain ones have a uniform border with nothing inside.
    const Case cases[] = {
        {"outside the scope", plain, proposal(QRectF(500, 50, 60, 60), ProposalKind::mixed)},
        {"15.9 points wide", withPanel,
         proposal(QRectF(100, 80, 15.9, 140), ProposalKind::container)},
        {"container over nothing", plain,
         proposal(QRectF(100, 80, 200, 140), ProposalKind::container)},
        {"content without a uniform border", noisy,
         proposal(QRectF(100, 80, 200, 140), ProposalKind::content)},
        {"content over nothing", plain, proposal(QRectF(100, 80, 200, 140), ProposalKind::content)},
        {"mixed over nothing", plain, proposal(QRectF(100, 80, 200, 140), ProposalKind::mixed)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(refine(c.proposal, c.snapshot)) << c.name;
    }
}

TEST(SmartSelectionSemanticRefinerTest, ASeedInsideTheProposalWidensContent) {
    // Nothing is painted, so the result can come from the seeds alone.
    const auto plain = display([](QPainter&) {});
    smartselection::Candidate seed;
    seed.rect = QRectF(150, 120, 60, 30);
    smartselection::Candidate tooLarge;
    tooLarge.rect = QRectF(100, 80, 200, 140);
    const auto p = proposal(QRectF(100, 80, 200, 140), ProposalKind::content);
    // A seed as large as the proposal says nothing about what is inside, so on its own it gives no
    // result.
    EXPECT_FALSE(refine(p, plain, {tooLarge}));
    const auto refined = refine(p, plain, {tooLarge, seed});
    ASSERT_TRUE(refined);
    // The small seed grown by 8 on each side: 150 - 8 = 142, 120 - 8 = 112, 60 + 16 = 76 and 30 +
    // 16 = 46. Had the large seed counted as well, the rectangle would be far bigger.
    EXPECT_TRUE(geom::equal(refined->candidate.rect, QRectF(142, 112, 76, 46)));
}

// One top edge of a 64 pixel wide box at y = 10 in a raster with chosen rows.
TEST(SmartSelectionSemanticRefinerTest, EdgeSearchTellsEdgesFromRamps) {
    // Rows from 10 down are 200, row 9 is 150; above it either a steady
    // ramp on to black, or 200 again.
    const auto rasterWith = [](bool ramp) {
        // With the ramp, rows 9, 8, 7 and 6 are 150, 100, 50 and 0; without it, row 9 is a single
        // darker line between areas of 200. The step from row 10 to row 9 is 50 in both, so only
        // the rows further out can tell them apart.
        QImage image(64, 20, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 20; ++y) {
            const int value = y >= 9 ? std::min(200, 150 + 50 * (y - 9))
                              : ramp ? std::max(0, 150 - 50 * (9 - y))
                                     : 200;
            for (int x = 0; x < 64; ++x) {
                image.setPixelColor(x, y, QColor(value, value, value));
            }
        }
        return *smartselection::Raster::draw(image, 64, 20);
    };
    const smartselection::SemanticRefiner refiner;
    // The box's top lies exactly between rows 9 and 10, so a shift of 0 means the edge is already
    // in the right place.
    const QRectF box(0, 10, 64, 10);
    const QRectF scope(0, 0, 64, 20);
    // 200 inside, 150 just outside, 100 further out: a ramp, no edge.
    EXPECT_EQ(refiner.bestEdgeShift(box, 0, rasterWith(true), 1, 2, 0.68, 0.16, scope),
              std::nullopt);
    // 200 further out: a dark line, an edge right there.
    EXPECT_EQ(refiner.bestEdgeShift(box, 0, rasterWith(false), 1, 2, 0.68, 0.16, scope), 0);
    // An edge too short once the corners are left out is never searched.
    EXPECT_EQ(
        refiner.bestEdgeShift(QRectF(0, 10, 27, 10), 0, rasterWith(false), 2, 2, 0.68, 0.16, scope),
        std::nullopt);
}

TEST(SmartSelectionSemanticRefinerTest, BackgroundNeedsMostOfTheBorderToAgree) {
    QImage image(100, 50, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(50, 100, 150));
    auto raster = *smartselection::Raster::draw(image, 100, 50);
    const auto uniform =
        smartselection::SemanticRefiner::estimateUniformBackground(QRectF(0, 0, 100, 50), raster);
    ASSERT_TRUE(uniform);
    // Compared in the raster's channel order; the three levels are there.
    auto levels = *uniform;
    // Sorting makes the comparison independent of the raster's channel order.
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::array<int, 3>{50, 100, 150}));

    // 168 border samples; a third of the border in another colour is too much.
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 100, 1), Qt::black);
    painter.fillRect(QRect(0, 49, 100, 1), Qt::black);
    painter.end();
    // The raster was drawn before the lines were painted, so it has to be drawn again to show
    // them.
    raster = *smartselection::Raster::draw(image, 100, 50);
    EXPECT_FALSE(
        smartselection::SemanticRefiner::estimateUniformBackground(QRectF(0, 0, 100, 50), raster));
    EXPECT_FALSE(
        smartselection::SemanticRefiner::estimateUniformBackground(QRectF(0, 0, 5, 50), raster));
}

TEST(SmartSelectionSemanticRefinerTest, StopsWhenAsked) {
    const auto snapshot = display(panel);
    CancellationToken stop;
    // Cancelled before the call, with the same panel and box that snap successfully above. The
    // exception is therefore due to the token, and it keeps a stopped run distinct from an empty
    // result, which means the pixels gave no support.
    stop.cancel();
    EXPECT_THROW(smartselection::SemanticRefiner().refine(
                     proposal(QRectF(106, 74, 187, 152), ProposalKind::container), snapshot,
                     snapshot.frame, {}, std::nullopt, nullptr, std::nullopt, stop),
                 smartselection::Cancelled);
}

}  // namespace
}  // namespace klipta
