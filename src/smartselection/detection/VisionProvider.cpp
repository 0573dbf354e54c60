/*
 * Turns what the analyzer sees into candidates, one display after another. Rectangles become
 * candidates directly, with fitted corners while time allows; text lines are collected first and
 * then grouped into paragraph blocks. Each analysis has its own timeout, while the corner fitting
 * deadline is shared by the whole run.
 */
#include "smartselection/detection/VisionProvider.h"

#include <algorithm>

#include "core/BootClock.h"
#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/CornerFitting.h"
#include "smartselection/detection/TextBlocks.h"
#include "smartselection/interface/Deadline.h"

namespace klipta::smartselection {
namespace {

using Kind = VisionObservation::Kind;

// Smaller parts of a display are not worth an analysis.
constexpr double kSmallestAnalysedWidth = 48;
constexpr double kSmallestAnalysedHeight = 32;
constexpr double kSmallestRectangleWidth = 48;
constexpr double kSmallestRectangleHeight = 24;
// A rectangle about as large as the scope is the scope itself.
constexpr double kLargestRectangleShare = 0.96;
constexpr double kLowestConfidence = 0.5;
constexpr double kHighestConfidence = 0.82;
constexpr double kSmallestLineWidth = 16;
constexpr double kSmallestLineHeight = 8;
constexpr double kTextBlockConfidence = 0.72;

double area(const QRectF& r) {
    return geom::width(r) * geom::height(r);
}

Candidate visionCandidate(const QRectF& rect, Corners corners, double confidence) {
    Candidate candidate;
    candidate.rect = rect;
    candidate.corners = corners;
    candidate.confidence = confidence;
    candidate.source = Candidate::Source::vision;
    return candidate;
}

}  // namespace

VisionProvider::VisionProvider(std::shared_ptr<const VisionAnalyzing> analyzer,
                               std::chrono::milliseconds analysisTimeout,
                               std::chrono::milliseconds cornerFittingBudget)
    : analyzer_(std::move(analyzer)),
      analysisTimeout_(analysisTimeout),
      cornerFittingBudget_(cornerFittingBudget) {
}

QList<Candidate> VisionProvider::candidates(const Request& request, Cancellation stop) {
    if (!request.visionEnabled) {
        return {};
    }
    const QRectF scope = request.scope;
    // Written as a negation so that a NaN area is refused along with an empty one.
    if (!(area(scope) > 0)) {
        return {};
    }
    // Set before the first analysis, so analysis time counts against it: with a budget of 100 ms,
    // an analysis of 150 ms leaves every rectangle square.
    const auto fittingDeadline = durations::after(BootClock::now(), cornerFittingBudget_);

    QList<Candidate> result;
    for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
        throwIfStopped(stop);
        const auto part = Snapshot::crop(snapshot, scope, 0);
        if (!part || geom::width(part->frame) < kSmallestAnalysedWidth ||
            geom::height(part->frame) < kSmallestAnalysedHeight) {
            continue;
        }
        // The analysis owns what it reads: when the budget runs out it is
        // left to finish on its own after this run has moved on.
        const QList<VisionObservation> observations = Deadline::run(
            analysisTimeout_,
            [analyzer = analyzer_, picture = *part](Cancellation analysisStop) {
                return analyzer->analyze(picture, std::move(analysisStop));
            },
            stop);
        // A stop requested during the analysis ends the run here, before its observations are
        // used.
        throwIfStopped(stop);

        QList<QRectF> lines;
        for (const VisionObservation& o : observations) {
            // An observation that reaches even partly outside the scope is dropped, not trimmed.
            if (!geom::contains(scope, o.rect)) {
                continue;
            }
            const double width = geom::width(o.rect);
            const double height = geom::height(o.rect);
            if (o.kind == Kind::textLine) {
                // Lines too small are dropped before grouping, so they neither count towards a
                // paragraph's two lines nor link others together.
                if (width >= kSmallestLineWidth && height >= kSmallestLineHeight) {
                    lines.push_back(o.rect);
                }
                continue;
            }
            // In a scope of 1000 × 800 points, a rectangle of 768000 square points or more is left
            // out.
            if (width < kSmallestRectangleWidth || height < kSmallestRectangleHeight ||
                !(kLargestRectangleShare * area(scope) > area(o.rect))) {
                continue;
            }
            // The deadline is checked per rectangle and not passed on, so a fit begun just in time
            // may run past it. Fitting gets the whole snapshot rather than the cut part.
            const Corners corners = BootClock::now() < fittingDeadline
                                        ? detection::fittedCorners(o.rect, snapshot, stop)
                                        : Corners{};
            // Confidence is limited at both ends: 0.3 is offered as 0.5 and 0.95 as 0.82.
            result.push_back(visionCandidate(
                o.rect, corners, std::clamp(o.confidence, kLowestConfidence, kHighestConfidence)));
        }
        // The lines come from this display's analysis alone, so no paragraph joins text found on
        // two displays.
        for (const QRectF& block : detection::textBlocks(lines, scope)) {
            result.push_back(visionCandidate(block, {}, kTextBlockConfidence));
        }
    }
    return result;
}

}  // namespace klipta::smartselection
