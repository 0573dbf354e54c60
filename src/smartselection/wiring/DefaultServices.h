#pragma once

#include <memory>

#include <QPointer>

#include "smartselection/model/ModelServices.h"

namespace klipta {
class AccessibilityTree;
class ScreenService;
}  // namespace klipta

namespace klipta::smartselection {

class AccessibilityReading;
class ModelManager;

// The application's smart-selection services: the default pipeline (native
// baseline providers and the semantic model's assistance), its configuration from the environment
// and the installed model, the pre-warm, and the one model manager. Build and use on the main
// thread, except prewarmIfAvailable.
class DefaultServices final : public ModelServices {
public:
    // The accessibility provider reads `accessibilityTree` for windows of
    // `screen`; without either it offers nothing.
    DefaultServices(QProcessEnvironment environment, BundleInfo bundle,
                    std::shared_ptr<AccessibilityTree> accessibilityTree = nullptr,
                    std::shared_ptr<ScreenService> screen = nullptr);
    ~DefaultServices() override;

    std::shared_ptr<Pipeline> makeDefaultPipeline(const QProcessEnvironment& environment,
                                                  const BundleInfo& bundle) override;
    std::shared_ptr<const Configuration> currentConfiguration(
        const QProcessEnvironment& environment, const BundleInfo& bundle) override;
    void prewarmIfAvailable(const QProcessEnvironment& environment,
                            const BundleInfo& bundle) override;
    ModelManaging& modelManager() override;

private:
    std::unique_ptr<ModelManager> manager_;
    // What the pre-warm's worker hands its report to; null once it is gone.
    QPointer<ModelManager> managerPointer_;
    std::shared_ptr<const AccessibilityReading> accessibility_;
};

}  // namespace klipta::smartselection
