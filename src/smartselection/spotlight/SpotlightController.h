#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "platform/Concurrency.h"
#include "smartselection/core/HoverSelection.h"
#include "smartselection/core/Request.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/interface/SpotlightCandidateSource.h"

namespace klipta::smartselection {

class Pipeline;

// Finds the components of one preview's image (cards, panels, controls, text
// blocks) for the spotlight tool: the smart-selection pipeline runs once per
// image in the background, its candidates are published as each provider
// finishes, the model's candidates are added under its time budget, and the
// candidate under the pointer is kept as the hover choice.
//
// Everything is in the image's logical points, origin top left, y down. Main
// thread only. Results of a preparation that was cancelled or replaced are
// recognised by a generation number and change nothing.
class SpotlightController final : public SpotlightCandidateSource {
    Q_OBJECT

public:
    // Candidates smaller than this on either side are too small to aim at.
    static constexpr double kMinimumCandidateSide = 12;
    // Candidates covering this share of the image or more are the image itself.
    static constexpr double kMaximumCandidateShare = 0.94;

    // `pipeline` runs the detection; the one who builds the controller
    // chooses it. No configuration: the application's current one, read
    // again at every preparation (a model installed meanwhile then assists
    // the next image).
    explicit SpotlightController(std::shared_ptr<Pipeline> pipeline,
                                 std::optional<Configuration> configuration = std::nullopt,
                                 QObject* parent = nullptr);
    // Cancels the running detection.
    ~SpotlightController() override;

    // --- SpotlightCandidateSource ----------------------------------------------
    std::optional<Candidate> hoveredCandidate() const override { return hoveredCandidate_; }
    void movePointer(const QPointF& point) override;
    void clearPointer() override;
    void cycleCandidate(int step) override;
    // Starts detection unless this image object at this logical size is
    // prepared already (the scale is not compared). No pipeline, no image, a
    // side under 4 points or a scale that is not a finite positive number
    // invalidates.
    void prepareIfNeeded(const QImage& image, const QSizeF& logicalSize, double scale) override;
    // Stops detection and forgets the image, its candidates and the hover.
    void invalidate() override;
    bool isDetecting() const override { return isDetecting_; }

    // --- State, for inspection -------------------------------------------------
    const QList<Candidate>& candidates() const { return candidates_; }
    const HoverSelection& hoverSelection() const { return hoverSelection_; }
    const std::optional<QPointF>& lastPointer() const { return lastPointer_; }

    // The candidates worth offering, in their order: at least 12 × 12 points
    // and under 94 % of the scope's area. Nothing for an empty scope. Pure.
    static QList<Candidate> filterCandidates(const QList<Candidate>& candidates,
                                             const QRectF& scope);

private:
    void cancel();
    void applyCandidates(QList<Candidate> list, bool allowRefinement);
    void baselineFinished(quint64 generation, std::optional<Analysis> analysis,
                          const Request& request, const Configuration::AIAssistance& assistance);
    void assistanceFinished(quint64 generation, std::optional<Analysis> analysis,
                            const QList<Candidate>& baseline, const QRectF& scope);
    void setHoveredCandidate(std::optional<Candidate> candidate);
    void setDetecting(bool detecting);
    bool isCurrent(quint64 generation) const;

    std::optional<Candidate> hoveredCandidate_;
    bool isDetecting_ = false;
    std::shared_ptr<Pipeline> pipeline_;
    std::optional<Configuration> configurationOverride_;
    HoverSelection hoverSelection_;
    QList<Candidate> candidates_;
    std::optional<QPointF> lastPointer_;
    // The image's cache key: the same for copies of one image object, new for
    // any other image even with equal pixels.
    std::optional<qint64> preparedImageID_;
    QSizeF preparedLogicalSize_;
    quint64 generation_ = 0;
    // The running detection: its baseline and then its model step.
    std::optional<CancellationToken> task_;
    // A partial result posted just before the baseline ended must not undo
    // the final list.
    bool baselineDone_ = false;
};

}  // namespace klipta::smartselection
