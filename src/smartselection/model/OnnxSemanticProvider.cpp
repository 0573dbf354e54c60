/*
 * Turns the boxes a semantic model finds in frozen display snapshots into selection candidates.
 * For each snapshot, candidates() crops to the requested scope, takes the crop's detections from
 * the per-frame cache or runs detect(), drops small boxes and those that repeat a window, and
 * passes the rest through the refiner when refinement is on. The mutex guards the model pointer,
 * the detection cache with its frame ID, and the last metrics; loading, inference and refinement
 * run without it. didEndFrame() and releaseResources() drop the cached state.
 */
#include "smartselection/model/OnnxSemanticProvider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "core/CaptureTypes.h"
#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/SemanticModel.h"
#include "smartselection/model/SemanticModelCache.h"

namespace klipta::smartselection {

namespace {

using Clock = BootClock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process-wide key of the model at `path`.
QString modelKey(const QString& path) {
    // Makes different spellings of one path share a cache entry: "/a/b/../m" and "/a/m" both give
    // "/a/m". Symbolic links are not resolved, so a link and its target have separate keys.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString cropKey(const QUuid& frameID, const FrozenDisplaySnapshot& crop) {
    // Fractions are cut toward zero, so 10.9 gives "10" and -0.5 gives "0"; crops of one frame and
    // display that differ only in such fractions share a key.
    const auto whole = [](double value) { return QString::number(qint64(std::trunc(value))); };
    return frameID.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') +
           QString::number(crop.displayID) + QLatin1Char('-') + whole(geom::minX(crop.frame)) +
           QLatin1Char('-') + whole(geom::minY(crop.frame)) + QLatin1Char('-') +
           whole(geom::width(crop.frame)) + QLatin1Char('-') + whole(geom::height(crop.frame));
}

}  // namespace

// The refiner is built from the member configuration_, not from the parameter, which has been
// moved from by then. The class must therefore declare configuration_ before refiner_.
OnnxSemanticProvider::OnnxSemanticProvider(QString modelPath, Configuration configuration)
    : modelPath_(std::move(modelPath)),
      configuration_(std::move(configuration)),
      refiner_(configuration_.refinerConfiguration) {
}

OnnxSemanticProvider::~OnnxSemanticProvider() = default;

// Returns a copy of the figures of the last run that reached its end; a run that was stopped or
// threw leaves the earlier figures in place.
std::optional<OnnxSemanticProvider::RunMetrics> OnnxSemanticProvider::lastMetrics() const {
    std::lock_guard lock(mutex_);
    return lastMetrics_;
}

// Looks in the provider first, then in the process-wide cache, and loads from disk last. The
// caller gets shared ownership, so a run keeps its model even if releaseResources() is called
// meanwhile. An exception from loading passes through before anything is stored.
std::shared_ptr<SemanticModel> OnnxSemanticProvider::loadModelIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (model_) {
            return model_;
        }
    }
    const QString key = modelKey(modelPath_);
    auto model = model::findCachedModel(key);
    if (!model) {
        // Loaded without any lock held; two first loads may both load, the
        // later store wins.
        model = SemanticModel::load(modelPath_);
        model::cacheModel(key, model);
    }
    std::lock_guard lock(mutex_);
    model_ = model;
    return model;
}

// Takes no lock itself: the caller must hold mutex_. An empty list is a hit, meaning the model
// found nothing in this crop; only nullopt asks for inference.
std::optional<QList<OnnxSemanticProvider::RawDetection>> OnnxSemanticProvider::cachedDetections(
    const QUuid& frameID, const QString& key) const {
    if (lastFrameID_ != frameID) {
        return std::nullopt;
    }
    const auto found = cachedDetections_.constFind(key);
    if (found == cachedDetections_.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

// Takes mutex_ itself, unlike cachedDetections(), so call it without the lock.
void OnnxSemanticProvider::storeCachedDetections(QList<RawDetection> detections,
                                                 const QUuid& frameID, const QString& key) {
    std::lock_guard lock(mutex_);
    // The cache holds one frame at a time: the first result of another frame discards what the
    // previous one left, while further crops of the same frame add up.
    if (lastFrameID_ != frameID) {
        cachedDetections_.clear();
        lastFrameID_ = frameID;
    }
    cachedDetections_.insert(key, std::move(detections));
}

void OnnxSemanticProvider::didEndFrame(const QUuid& frameID) {
    std::lock_guard lock(mutex_);
    // A late end of an older frame must not empty the cache once a newer frame has stored its
    // detections.
    if (lastFrameID_ == frameID) {
        cachedDetections_.clear();
        lastFrameID_.reset();
    }
}

void OnnxSemanticProvider::releaseResources() {
    std::lock_guard lock(mutex_);
    cachedDetections_.clear();
    lastFrameID_.reset();
    model_.reset();
}

// Labels must match exactly. Anything else, including the "ui" that detect() gives to unlabelled
// boxes, falls through to a mixed, generic proposal.
std::pair<SemanticProposal::Kind, ShapeAuditor::Role> OnnxSemanticProvider::semanticHints(
    const QString& label) {
    using Kind = SemanticProposal::Kind;
    using Role = ShapeAuditor::Role;
    if (label == QLatin1String("AXSheet") || label == QLatin1String("AXPopover") ||
        label == QLatin1String("AXWindow")) {
        return {Kind::container, Role::window};
    }
    if (label == QLatin1String("AXTabGroup")) {
        return {Kind::mixed, Role::tabGroup};
    }
    if (label == QLatin1String("AXOutline") || label == QLatin1String("AXSplitGroup") ||
        label == QLatin1String("AXColumn")) {
        return {Kind::mixed, Role::sidebar};
    }
    if (label == QLatin1String("AXTextArea")) {
        return {Kind::content, Role::textArea};
    }
    if (label == QLatin1String("AXButton")) {
        return {Kind::mixed, Role::button};
    }
    return {Kind::mixed, Role::generic};
}

QList<OnnxSemanticProvider::RawDetection> OnnxSemanticProvider::detect(
    const FrozenDisplaySnapshot& snapshot, const SemanticModel& model, double minimumConfidence) {
    const int w = snapshot.image.width();
    const int h = snapshot.image.height();
    if (w <= 0 || h <= 0) {
        return {};
    }
    // The model reports corners as fractions of a square that holds the picture in its middle, so
    // the padding has to come off again. For 1000 by 601 pixels the side is 1000, padY is 199 and
    // padTop is 200; a y of 0.2 then maps to picture row 0 and 0.801 to row 601.
    const int side = std::max(w, h);
    const int padX = (side - w) / 2;
    const int padY = (side - h) / 2;
    // The grey band above the picture, one row more than below when odd.
    const int padTop = side - h - padY;
    // Frame units per pixel: a 1000-pixel image of a frame 500 wide gives 0.5.
    const double sx = geom::width(snapshot.frame) / w;
    const double sy = geom::height(snapshot.frame) / h;

    QList<RawDetection> detections;
    for (const auto& found : model.detect(snapshot.image, minimumConfidence)) {
        // Written as a negation so that a NaN confidence is dropped too; it would break the
        // ordering the sort below relies on.
        if (!(found.confidence >= minimumConfidence)) {
            continue;
        }
        const double x0 = std::clamp(found.x0 * side - padX, 0.0, double(w));
        const double x1 = std::clamp(found.x1 * side - padX, 0.0, double(w));
        const double y0 = std::clamp(found.y0 * side - padTop, 0.0, double(h));
        const double y1 = std::clamp(found.y1 * side - padTop, 0.0, double(h));
        // A box lying wholly in the padding is clamped to one edge and has no extent left. In the
        // example above, y from 0.05 to 0.1 becomes -150 to -100, then 0 to 0.
        if (!(x0 < x1) || !(y0 < y1)) {
            continue;
        }
        RawDetection detection;
        detection.rect =
            QRectF(geom::minX(snapshot.frame) + x0 * sx, geom::minY(snapshot.frame) + y0 * sy,
                   (x1 - x0) * sx, (y1 - y0) * sy);
        detection.confidence = found.confidence;
        detection.label =
            found.label.empty() ? QStringLiteral("ui") : QString::fromStdString(found.label);
        detections.push_back(std::move(detection));
    }
    // Most confident first, with ties in the model's order; candidates() depends on this when it
    // cuts the list to the maximum.
    std::stable_sort(
        detections.begin(), detections.end(),
        [](const RawDetection& a, const RawDetection& b) { return a.confidence > b.confidence; });
    return detections;
}

QList<Candidate> OnnxSemanticProvider::candidates(const Request& request, Cancellation stop) {
    throwIfStopped(stop);
    const std::shared_ptr<SemanticModel> model = loadModelIfNeeded();
    RunMetrics metrics;
    QList<Candidate> emitted;

    QList<Candidate> windowSeeds;
    for (const Candidate& seed : request.seeds) {
        if (seed.source == Candidate::Source::window || seed.source == Candidate::Source::outline) {
            windowSeeds.push_back(seed);
        }
    }
    const double scopeArea = geom::area(request.scope);

    for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
        throwIfStopped(stop);
        const auto crop = Snapshot::crop(snapshot, request.scope, 0);
        // Measured in frame units, not in pixels.
        if (!crop || geom::width(crop->frame) < 32 || geom::height(crop->frame) < 32) {
            continue;
        }
        const QString key = cropKey(request.frameID, *crop);
        std::optional<QList<RawDetection>> detections;
        {
            // Held for the lookup alone, so that inference does not block other callers.
            std::lock_guard lock(mutex_);
            detections = cachedDetections(request.frameID, key);
        }
        if (!detections) {
            const auto start = Clock::now();
            detections = detect(*crop, *model, configuration_.minimumConfidence);
            metrics.inferenceMilliseconds += millisecondsSince(start);
            // The full list is stored before the stop check and the cut below: a run stopped
            // during inference still spares the next run on this frame the work.
            storeCachedDetections(*detections, request.frameID, key);
        }
        throwIfStopped(stop);
        if (detections->size() > configuration_.maximumProposals) {
            // Applies to each snapshot, not to the whole request. A negative maximum counts as 0
            // and leaves no detections.
            detections->resize(std::max(0, configuration_.maximumProposals));
        }
        metrics.rawDetectionCount += int(detections->size());

        // One raster of the crop, at most 2048 pixels on its long side,
        // shared by every refinement of this crop.
        std::optional<Raster> raster;
        if (configuration_.refinementEnabled && !detections->isEmpty()) {
            raster = Raster::atNativeDensity(*crop, 2048);
        }
        const std::optional<QRectF> rasterFrame =
            raster ? std::optional<QRectF>(crop->frame) : std::nullopt;

        // Started after the raster is built, so its cost is not counted; the filtering in the loop
        // is, even with refinement off.
        const auto refinementStart = Clock::now();
        for (const RawDetection& detection : *detections) {
            throwIfStopped(stop);
            if (!geom::intersection(detection.rect, request.scope)) {
                continue;
            }
            const auto inScope = geom::intersection(detection.rect, request.scope);
            const auto clipped =
                inScope ? geom::intersection(*inScope, snapshot.frame) : std::nullopt;
            if (!clipped || geom::width(*clipped) < 16 || geom::height(*clipped) < 16) {
                continue;
            }
            // A detection that is only the window itself.
            if (detection.label == QLatin1String("AXWindow") && scopeArea > 0 &&
                geom::area(*clipped) / scopeArea >= 0.94) {
                // In a scope of 1000 by 800, a box of 960 by 790 covers 0.948 and is dropped,
                // while one of 900 by 800 covers 0.9 and goes on.
                continue;
            }
            // Compares shared area with combined area, whatever the label. Inside a seed of 800 by
            // 600, a box of 780 by 570 reaches 0.926 and is dropped as a repeat of the seed; one
            // of 760 by 550 reaches 0.871 and stays.
            const bool isWindowSeed =
                std::any_of(windowSeeds.begin(), windowSeeds.end(), [&](const auto& seed) {
                    const auto common = geom::intersection(seed.rect, *clipped);
                    const double overlap = common ? geom::area(*common) : 0;
                    const double both = geom::area(seed.rect) + geom::area(*clipped) - overlap;
                    return both > 0 && overlap / both >= 0.88;
                });
            if (isWindowSeed) {
                continue;
            }
            if (!configuration_.refinementEnabled) {
                Candidate candidate;
                candidate.rect = *clipped;
                candidate.confidence = detection.confidence;
                candidate.source = Candidate::Source::model;
                candidate.providerID = configuration_.providerID;
                emitted.push_back(std::move(candidate));
                continue;
            }
            const auto [kind, role] = semanticHints(detection.label);
            SemanticProposal proposal{*clipped, kind, detection.confidence, role};
            throwIfStopped(stop);
            // The refiner gets the whole snapshot but a raster of the crop alone, hence
            // rasterFrame to place it. Both are absent together.
            const auto refined = refiner_.refine(proposal, snapshot, request.scope, request.seeds,
                                                 configuration_.providerID,
                                                 raster ? &*raster : nullptr, rasterFrame, stop);
            if (!refined) {
                // Counts refusals by the refiner only, not boxes the filters above skipped.
                ++metrics.rejectedCount;
                continue;
            }
            emitted.push_back(refined->candidate);
            if (refined->strategy == RefinedProposal::Strategy::snappedContainer) {
                ++metrics.snappedCount;
            } else if (refined->strategy == RefinedProposal::Strategy::aggregatedContent) {
                ++metrics.aggregatedCount;
            }
        }
        metrics.refinementMilliseconds += millisecondsSince(refinementStart);
    }

    // Published in one step at the end; of overlapping runs, the last to finish determines the
    // metrics.
    std::lock_guard lock(mutex_);
    lastMetrics_ = metrics;
    return emitted;
}

OnnxSemanticProvider::Configuration OnnxSemanticProvider::defaultConfiguration(
    const QProcessEnvironment& environment) {
    Configuration configuration;
    configuration.providerID = QLatin1String(model::kProviderID);
    configuration.refinementEnabled = model::refinementEnabled(environment);
    configuration.minimumConfidence = model::minimumConfidence(environment);
    return configuration;
}

ProviderRegistration OnnxSemanticProvider::assistanceRegistration(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    // Read once here and copied into the factory, so later changes to the environment do not reach
    // its providers; only the model path is looked up anew each time.
    const Configuration configuration = defaultConfiguration(environment);
    ProviderRegistration assistance;
    assistance.id = configuration.providerID;
    assistance.role = ProviderRegistration::Role::ai;
    assistance.source = Candidate::Source::model;
    // The model is resolved when the provider is made, not now: one
    // installed later is used by the next pipeline run that builds it.
    assistance.makeProvider = [environment, bundle,
                               configuration](Cancellation) -> std::shared_ptr<Providing> {
        const auto path = model::resolvedModelPath(environment, bundle);
        if (!path) {
            throw CaptureError(
                QStringLiteral("尚未下载本地语义模型，请在设置 → 实验室中开启智能选区以下载。"));
        }
        // Does not load the model yet; the first candidates() call does.
        return std::make_shared<OnnxSemanticProvider>(*path, configuration);
    };
    return assistance;
}

void OnnxSemanticProvider::prewarmIfAvailable(const QProcessEnvironment& environment,
                                              const BundleInfo& bundle) {
    const auto path = model::resolvedModelPath(environment, bundle);
    if (!path) {
        return;
    }
    // Its own identifier never reaches a candidate; the model key is the
    // same as the pipeline's provider uses.
    Configuration configuration;
    configuration.providerID = QStringLiteral("coreml-ui-detector");
    try {
        // The temporary provider is gone after this statement; what remains for later providers is
        // the entry stored under the path's key.
        OnnxSemanticProvider(*path, configuration).loadModelIfNeeded();
    } catch (...) {
    }
}

}  // namespace klipta::smartselection
