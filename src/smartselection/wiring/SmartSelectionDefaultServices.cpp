/*
 * Owns the long-lived parts of smart selection, the model manager and the optional accessibility
 * reader, and builds pipelines and configurations on request. The constructor gives the manager a
 * pre-warm function that runs the same prewarmAndReport as prewarmIfAvailable. Damage found there
 * travels back to the manager as a queued call through a guarded pointer, since the work may run
 * on another thread and end after the manager is gone.
 */
#include "smartselection/wiring/SmartSelectionDefaultServices.h"

#include <QPointer>

#include "smartselection/accessibility/SmartSelectionAtSpiAccessibilityReader.h"
#include "smartselection/core/SmartSelectionPipeline.h"
#include "smartselection/interface/SmartSelectionConfiguration.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/SmartSelectionModelManager.h"
#include "smartselection/model/SmartSelectionOnnxSemanticProvider.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace klipta {

namespace {

// How long one request to another application may take before the tree
// read passes over it.
constexpr float kAccessibilityMessagingTimeout = 0.015f;

// Loads the model ahead of use (off the main thread). When that found the
// model damaged, the manager hears of it on the main thread: the Labs page
// then says so and the configuration drops the model.
void prewarmAndReport(const QProcessEnvironment& environment, const BundleInfo& bundle,
                      const QPointer<SmartSelectionModelManager>& manager) {
    SmartSelectionOnnxSemanticProvider::prewarmIfAvailable(environment, bundle);
    const auto path = model::resolvedModelPath(environment, bundle);
    // Asked after the pre-warm, so that damage found by that very attempt is already known. With
    // no model path, or no known damage, there is nothing to report.
    if (!path || !model::knownDamage(*path)) {
        return;
    }
    QMetaObject::invokeMethod(
        manager.data(),
        [manager] {
            if (manager) {
                manager->modelFoundDamaged();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

SmartSelectionDefaultServices::SmartSelectionDefaultServices(
    QProcessEnvironment environment, BundleInfo bundle,
    std::shared_ptr<AccessibilityTree> accessibilityTree, std::shared_ptr<ScreenService> screen) {
    // Otherwise accessibility_ stays null, and makeDefaultPipeline hands that null on.
    if (accessibilityTree && screen) {
        accessibility_ = std::make_shared<SmartSelectionAtSpiAccessibilityReader>(
            std::move(accessibilityTree), std::move(screen), kAccessibilityMessagingTimeout);
    }
    manager_ = std::make_unique<SmartSelectionModelManager>(environment, bundle,
                                                            SmartSelectionModelManager::Options{});
    // Must be set before setPrewarm, because the function below copies it. It does not own the
    // manager, so the manager does not keep itself alive through its own pre-warm function.
    managerPointer_ = manager_.get();
    manager_->setPrewarm([environment, bundle, manager = managerPointer_] {
        prewarmAndReport(environment, bundle, manager);
    });
}

// Defaulted here and not in the header, where the manager's type is only forward-declared:
// destroying the unique_ptr needs the complete type.
SmartSelectionDefaultServices::~SmartSelectionDefaultServices() = default;

// Each pipeline made here gets the same accessibility reader, whatever environment and bundle are
// passed.
std::shared_ptr<SmartSelectionPipeline> SmartSelectionDefaultServices::makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    return wiring::makeDefaultPipeline(environment, bundle, accessibility_);
}

std::shared_ptr<const SmartSelectionConfiguration>
SmartSelectionDefaultServices::currentConfiguration(const QProcessEnvironment& environment,
                                                    const BundleInfo& bundle) {
    // Each call takes a new snapshot; one handed out earlier does not follow later changes.
    return std::make_shared<const SmartSelectionConfiguration>(
        model::currentConfiguration(environment, bundle));
}

void SmartSelectionDefaultServices::prewarmIfAvailable(const QProcessEnvironment& environment,
                                                       const BundleInfo& bundle) {
    // Runs on the caller's thread and returns when the pre-warm call does; only the damage report
    // is queued.
    prewarmAndReport(environment, bundle, managerPointer_);
}

// The reference is valid only as long as this object lives.
SmartSelectionModelManaging& SmartSelectionDefaultServices::modelManager() {
    return *manager_;
}

}  // namespace klipta
