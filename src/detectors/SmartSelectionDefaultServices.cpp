#include "detectors/SmartSelectionDefaultServices.h"

#include "detectors/SmartSelectionDefaultRegistrations.h"
#include "detectors/SmartSelectionDetector.h"
#include "smartselection/SmartSelectionConfiguration.h"
#include "smartselection/SmartSelectionPipeline.h"

namespace klipta {

std::shared_ptr<SmartSelectionPipeline> SmartSelectionDefaultServices::makeDefaultPipeline(
    const QProcessEnvironment&, const BundleInfo&) {
    return std::make_shared<SmartSelectionPipeline>(
        SmartSelectionDefaultRegistrations::baseline(std::make_shared<SmartSelectionDetector>()),
        SmartSelectionPipeline::Registrations{});
}

std::shared_ptr<const SmartSelectionConfiguration>
SmartSelectionDefaultServices::currentConfiguration(const QProcessEnvironment&, const BundleInfo&) {
    return std::make_shared<const SmartSelectionConfiguration>(SmartSelectionConfiguration{
        true, true, SmartSelectionConfiguration::AIAssistance::disabled()});
}

void SmartSelectionDefaultServices::prewarmIfAvailable(const QProcessEnvironment&,
                                                       const BundleInfo&) {
}

void SmartSelectionDefaultServices::setOnModelAvailabilityChanged(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    onModelAvailabilityChanged_ = std::move(callback);
}

}  // namespace klipta
