#include "detectors/SmartSelectionDefaultServices.h"

#include "detectors/SmartSelectionCoreMLSemanticProvider.h"
#include "detectors/SmartSelectionModelConfiguration.h"
#include "detectors/SmartSelectionModelManager.h"
#include "smartselection/SmartSelectionConfiguration.h"
#include "smartselection/SmartSelectionPipeline.h"

namespace klipta {

SmartSelectionDefaultServices::SmartSelectionDefaultServices(QProcessEnvironment environment,
                                                             BundleInfo bundle) {
    SmartSelectionModelManager::Options options;
    options.prewarm = [environment, bundle] {
        SmartSelectionCoreMLSemanticProvider::prewarmIfAvailable(environment, bundle);
    };
    manager_ = std::make_unique<SmartSelectionModelManager>(environment, bundle, options);
    QObject::connect(manager_.get(), &SmartSelectionModelManaging::modelAvailabilityChanged,
                     manager_.get(), [this] {
                         if (onModelAvailabilityChanged_) {
                             onModelAvailabilityChanged_();
                         }
                     });
}

SmartSelectionDefaultServices::~SmartSelectionDefaultServices() = default;

std::shared_ptr<SmartSelectionPipeline> SmartSelectionDefaultServices::makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    return SmartSelectionCoreMLSemanticProvider::makeDefaultPipeline(environment, bundle);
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

SmartSelectionModelManaging& SmartSelectionDefaultServices::modelManager() {
    return *manager_;
}

}  // namespace klipta
