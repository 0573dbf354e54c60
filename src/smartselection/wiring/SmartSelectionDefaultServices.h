#pragma once

#include <memory>

#include <QPointer>

#include "smartselection/model/SmartSelectionModelServices.h"

namespace klipta {

class AccessibilityTree;
class ScreenService;
class SmartSelectionAccessibilityReading;
class SmartSelectionModelManager;

// The application's smart-selection services: the default pipeline (native
// baseline providers and the semantic model's assistance), its configuration from the environment
// and the installed model, the pre-warm, and the one model manager. Build and use on the main
// thread, except prewarmIfAvailable.
class SmartSelectionDefaultServices final : public SmartSelectionModelServices {
public:
    // The accessibility provider reads `accessibilityTree` for windows of
    // `screen`; without either it offers nothing.
    SmartSelectionDefaultServices(QProcessEnvironment environment, BundleInfo bundle,
                                  std::shared_ptr<AccessibilityTree> accessibilityTree = nullptr,
                                  std::shared_ptr<ScreenService> screen = nullptr);
    ~SmartSelectionDefaultServices() override;

    std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(
        const QProcessEnvironment& environment, const BundleInfo& bundle) override;
    std::shared_ptr<const SmartSelectionConfiguration> currentConfiguration(
        const QProcessEnvironment& environment, const BundleInfo& bundle) override;
    void prewarmIfAvailable(const QProcessEnvironment& environment,
                            const BundleInfo& bundle) override;
    SmartSelectionModelManaging& modelManager() override;

private:
    std::unique_ptr<SmartSelectionModelManager> manager_;
    // What the pre-warm's worker hands its report to; null once it is gone.
    QPointer<SmartSelectionModelManager> managerPointer_;
    std::shared_ptr<const SmartSelectionAccessibilityReading> accessibility_;
};

}  // namespace klipta
