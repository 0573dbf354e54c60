#pragma once

#include <functional>
#include <mutex>

#include "detectors/SmartSelectionModelServices.h"

namespace klipta {

// The application's smart-selection services: the pipeline of the default
// baseline providers, with accessibility and vision switched on. No semantic
// model is built yet, so the pipeline has no model registration and model
// assistance stays off.
class SmartSelectionDefaultServices final : public SmartSelectionModelServices {
public:
    std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(
        const QProcessEnvironment& environment, const BundleInfo& bundle) override;
    std::shared_ptr<const SmartSelectionConfiguration> currentConfiguration(
        const QProcessEnvironment& environment, const BundleInfo& bundle) override;
    void prewarmIfAvailable(const QProcessEnvironment& environment,
                            const BundleInfo& bundle) override;
    void setOnModelAvailabilityChanged(std::function<void()> callback) override;

private:
    std::mutex mutex_;
    std::function<void()> onModelAvailabilityChanged_;
};

}  // namespace klipta
