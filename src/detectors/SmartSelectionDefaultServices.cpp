/*
 * Ties the model manager, the Core ML provider and the accessibility reader together behind one
 * service object. The constructor builds the reader and the manager once; pipelines made later
 * share that reader. When the manager signals that a model came or went, the signal is passed to
 * whichever callback is set at that moment. Pipelines, configurations and pre-warming use the
 * environment and bundle given with each call, while the manager keeps those from construction.
 */
#include "detectors/SmartSelectionDefaultServices.h"

#include "detectors/SmartSelectionCoreMLSemanticProvider.h"
#include "detectors/SmartSelectionModelConfiguration.h"
#include "detectors/SmartSelectionModelManager.h"
#include "detectors/SmartSelectionSystemAccessibilityReader.h"
#include "smartselection/SmartSelectionConfiguration.h"
#include "smartselection/SmartSelectionPipeline.h"

namespace klipta {

namespace {

// How long one request to another application may take before the tree
// read passes over it.
constexpr float kAccessibilityMessagingTimeout = 0.015f;

}  // namespace

SmartSelectionDefaultServices::SmartSelectionDefaultServices(
    QProcessEnvironment environment, BundleInfo bundle,
    std::shared_ptr<AccessibilityTree> accessibilityTree, std::shared_ptr<ScreenService> screen) {
    // The reader needs both services. If either is null, accessibility_ stays unset and is handed
    // to the pipeline in that state.
    if (accessibilityTree && screen) {
        accessibility_ = std::make_shared<SmartSelectionSystemAccessibilityReader>(
            std::move(accessibilityTree), std::move(screen), kAccessibilityMessagingTimeout);
    }
    SmartSelectionModelManager::Options options;
    // Captures copies because the manager runs this on a worker thread after an installation,
    // where references to the constructor's parameters would be dangling.
    options.prewarm = [environment, bundle] {
        SmartSelectionCoreMLSemanticProvider::prewarmIfAvailable(environment, bundle);
    };
    manager_ = std::make_unique<SmartSelectionModelManager>(environment, bundle, options);
    QObject::connect(manager_.get(), &SmartSelectionModelManaging::modelAvailabilityChanged,
                     manager_.get(), [this] {
                         // The callback is looked up when the signal arrives, so a replacement
                         // takes effect without reconnecting, and an empty one simply means no
                         // report.
                         if (onModelAvailabilityChanged_) {
                             onModelAvailabilityChanged_();
                         }
                     });
}

SmartSelectionDefaultServices::~SmartSelectionDefaultServices() = default;

std::shared_ptr<SmartSelectionPipeline> SmartSelectionDefaultServices::makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    return SmartSelectionCoreMLSemanticProvider::makeDefaultPipeline(environment, bundle,
                                                                     accessibility_);
}

std::shared_ptr<const SmartSelectionConfiguration>
SmartSelectionDefaultServices::currentConfiguration(const QProcessEnvironment& environment,
                                                    const BundleInfo& bundle) {
    return std::make_shared<const SmartSelectionConfiguration>(
        SmartSelectionModelConfiguration::currentConfiguration(environment, bundle));
}

void SmartSelectionDefaultServices::prewarmIfAvailable(const QProcessEnvironment& environment,
                                                       const BundleInfo& bundle) {
    SmartSelectionCoreMLSemanticProvider::prewarmIfAvailable(environment, bundle);
}

void SmartSelectionDefaultServices::setOnModelAvailabilityChanged(std::function<void()> callback) {
    onModelAvailabilityChanged_ = std::move(callback);
}

// The reference is valid only as long as this object, which owns the manager.
SmartSelectionModelManaging& SmartSelectionDefaultServices::modelManager() {
    return *manager_;
}

}  // namespace klipta
