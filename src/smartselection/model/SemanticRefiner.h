#pragma once

#include <array>
#include <optional>

#include <QList>
#include <QRectF>
#include <QString>

#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/detection/ShapeAuditor.h"
#include "smartselection/interface/Candidate.h"

namespace klipta::smartselection {

// One box the semantic model proposes, in screen points.
struct SemanticProposal {
    // container: snap only; content: aggregate only; mixed: snap, then
    // aggregate when the snap missed an edge, the snap as the last resort.
    enum class Kind { container, content, mixed };

    QRectF rect;
    Kind kind = Kind::mixed;
    double confidence = 0;
    // The corner role for the snapped box's corner fit.
    ShapeAuditor::Role role = ShapeAuditor::Role::generic;
};

struct RefinedProposal {
    enum class Strategy { snappedContainer, aggregatedContent, fallbackOriginal };

    Candidate candidate;
    Strategy strategy = Strategy::snappedContainer;
    // Edges moved onto a strong straight edge (3 or 4 when snapped, 0 when
    // aggregated).
    int snappedEdgeCount = 0;
    // Points between the farthest-moved edge and its place in the clipped
    // proposal.
    double maxEdgeShift = 0;

    friend bool operator==(const RefinedProposal&, const RefinedProposal&) = default;
};

// Fits a model's box to the pixels under and around it: either moves each
// edge onto a strong straight edge nearby (a container), or wraps the box
// around everything that stands out from a uniform background around it
// (content). Returns nothing when the pixels do not support the proposal.
// Immutable; every call is a pure function of its arguments.
class SemanticRefiner {
public:
    struct Configuration {
        // Points: search radius and shift limit of the snap.
        double maxEdgeSearchRadius = 16;
        // Colour levels: the weakest edge step counted.
        int minimumEdgeDelta = 5;
        // Points added around aggregated content.
        double contentPadding = 8;
        // Points content may continue beyond the proposal.
        double contentHaloScan = 6;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    SemanticRefiner();
    explicit SemanticRefiner(Configuration configuration) : configuration_(configuration) {}

    const Configuration& configuration() const { return configuration_; }

    // The refined candidate of `proposal` found on `snapshot`, inside `scope`.
    // `seeds` (candidates found before) may widen aggregated content. A
    // shared raster covering `sharedRasterFrame` is read instead of cropping
    // the snapshot when it covers the area needed (both or neither given).
    // Throws CaptureError "无法分析智能选区画面。" when no raster can be made,
    // Cancelled when `stop` is cancelled.
    std::optional<RefinedProposal> refine(const SemanticProposal& proposal,
                                          const FrozenDisplaySnapshot& snapshot,
                                          const QRectF& scope, const QList<Candidate>& seeds,
                                          const std::optional<QString>& providerID,
                                          const Raster* sharedRaster,
                                          const std::optional<QRectF>& sharedRasterFrame,
                                          Cancellation stop = {}) const;

    // The parts, open for tests. Rectangles in raster pixels.
    struct Edge {
        enum { top = 0, bottom = 1, left = 2, right = 3 };
    };
    // The best shift of edge `edge` of `rect` in pixels (positive inward),
    // nothing when no shift has an edge along enough of its length.
    std::optional<int> bestEdgeShift(const QRectF& rect, int edge, const Raster& raster,
                                     double scale, int maxShift, double minCoverage,
                                     double cornerMarginFraction, const QRectF& localScope,
                                     Cancellation stop = {}) const;
    // The colour most of the border of `rect` shares, when it is uniform.
    static std::optional<std::array<int, 3>> estimateUniformBackground(const QRectF& rect,
                                                                       const Raster& raster);

private:
    std::optional<RefinedProposal> snapContainer(
        const SemanticProposal& proposal, const QRectF& clipped,
        const FrozenDisplaySnapshot& snapshot, const QRectF& scope,
        const std::optional<QString>& providerID, const Raster* sharedRaster,
        const std::optional<QRectF>& sharedRasterFrame, Cancellation stop) const;
    std::optional<RefinedProposal> aggregateContent(
        const SemanticProposal& proposal, const QRectF& clipped,
        const FrozenDisplaySnapshot& snapshot, const QRectF& scope, const QList<Candidate>& seeds,
        const std::optional<QString>& providerID, const Raster* sharedRaster,
        const std::optional<QRectF>& sharedRasterFrame) const;

    Configuration configuration_;
};

}  // namespace klipta::smartselection
