#pragma once

// What the application coordinator asks of the smart-selection detectors:
// the default pipeline, its configuration, the model pre-warm and the model
// manager's availability callback. They belong to this folder; until they
// exist the shell holds a version without detectors.

#include <functional>
#include <memory>

#include <QProcessEnvironment>

#include "core/BundleInfo.h"

namespace klipta {

// Built and read by smart selection only; the coordinator hands them on.
class SmartSelectionPipeline;
class SmartSelectionConfiguration;

class SmartSelectionModelServices {
public:
    virtual ~SmartSelectionModelServices() = default;

    virtual std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(
        const QProcessEnvironment& environment, const BundleInfo& bundle) = 0;
    virtual std::shared_ptr<const SmartSelectionConfiguration> currentConfiguration(
        const QProcessEnvironment& environment, const BundleInfo& bundle) = 0;
    // Loads the semantic model into the process caches when one resolves.
    // Called off the main thread.
    virtual void prewarmIfAvailable(const QProcessEnvironment& environment,
                                    const BundleInfo& bundle) = 0;
    // Replaces the callback the model manager calls after a model was
    // installed or removed.
    virtual void setOnModelAvailabilityChanged(std::function<void()> callback) = 0;
};

}  // namespace klipta
