#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QRectF>
#include <QString>
#include <QUuid>

#include "core/BundleInfo.h"
#include "smartselection/core/Providing.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/model/SemanticRefiner.h"

namespace klipta::smartselection {

class SemanticModel;

// The optional model assistance of smart selection: runs the semantic model
// (ONNX, on the CPU) over the part of each snapshot in the request's scope
// and turns the user-interface groups it detects into candidates of source
// `model`, each either clipped to the scope or fitted to the pixels by the
// semantic refiner. The model's labels are accessibility role names; they
// decide the refinement and drop a detection that is only the window itself.
//
// Loaded models are shared by the whole process (model/SemanticModelCache.h);
// the detections of one frame are kept per crop, so a repeated request of a
// frame never runs the network again. Thread-safe.
class OnnxSemanticProvider final : public Providing {
public:
    struct Configuration {
        QString providerID;
        double minimumConfidence = 0.25;
        // The most confident detections considered per crop.
        int maximumProposals = 48;
        bool refinementEnabled = true;
        SemanticRefiner::Configuration refinerConfiguration;

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // One detection in the snapshot's screen points.
    struct RawDetection {
        QRectF rect;
        double confidence = 0;
        // "ui" when the model gives none.
        QString label;

        friend bool operator==(const RawDetection& a, const RawDetection& b) {
            return a.rect == b.rect && a.confidence == b.confidence && a.label == b.label;
        }
    };

    // Counters and times of the last finished run.
    struct RunMetrics {
        double inferenceMilliseconds = 0;
        double refinementMilliseconds = 0;
        int rawDetectionCount = 0;
        int snappedCount = 0;
        int aggregatedCount = 0;
        int rejectedCount = 0;

        friend bool operator==(const RunMetrics&, const RunMetrics&) = default;
    };

    OnnxSemanticProvider(QString modelPath, Configuration configuration);
    ~OnnxSemanticProvider() override;

    QList<Candidate> candidates(const Request& request, Cancellation stop) override;
    void didEndFrame(const QUuid& frameID) override;
    void releaseResources() override;

    const QString& modelPath() const { return modelPath_; }
    std::optional<RunMetrics> lastMetrics() const;

    // The loaded model, from this instance, the process's store or the disk.
    // Throws CaptureError when it cannot be loaded.
    std::shared_ptr<SemanticModel> loadModelIfNeeded();

    // The detections of one snapshot, most confident first: letterboxed into
    // the model's square input, boxes mapped back to the snapshot's frame,
    // clamped to the picture, those below `minimumConfidence` or without area
    // dropped.
    static QList<RawDetection> detect(const FrozenDisplaySnapshot& snapshot,
                                      const SemanticModel& model, double minimumConfidence);

    // How a label is refined, and the corner role of its fit.
    static std::pair<SemanticProposal::Kind, ShapeAuditor::Role> semanticHints(
        const QString& label);

    // The model assistance "coreml.ui-groups" of the application's pipeline,
    // whose provider is made (and its model resolved) only when it is first
    // asked for, and fails with the text to show while no model is
    // installed. Settings from KLIPTA_SMART_SELECTION_MODEL_CONF and
    // KLIPTA_SMART_SELECTION_REFINER.
    static ProviderRegistration assistanceRegistration(const QProcessEnvironment& environment,
                                                       const BundleInfo& bundle);
    // Loads the model that resolves into the process's store; any error is
    // dropped. Blocks while the model loads.
    static void prewarmIfAvailable(const QProcessEnvironment& environment,
                                   const BundleInfo& bundle);

    // The provider settings of the application's pipeline.
    static Configuration defaultConfiguration(const QProcessEnvironment& environment);

private:
    std::optional<QList<RawDetection>> cachedDetections(const QUuid& frameID,
                                                        const QString& key) const;
    void storeCachedDetections(QList<RawDetection> detections, const QUuid& frameID,
                               const QString& key);

    const QString modelPath_;
    const Configuration configuration_;
    const SemanticRefiner refiner_;

    mutable std::mutex mutex_;
    std::shared_ptr<SemanticModel> model_;
    std::optional<QUuid> lastFrameID_;
    QHash<QString, QList<RawDetection>> cachedDetections_;
    std::optional<RunMetrics> lastMetrics_;
};

}  // namespace klipta::smartselection
