#include "smartselection/wiring/DefaultServices.h"

#include <QPointer>

#include "smartselection/accessibility/AtSpiAccessibilityReader.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/model/ModelConfiguration.h"
#include "smartselection/model/ModelManager.h"
#include "smartselection/model/OnnxSemanticProvider.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace klipta::smartselection {

namespace {

// How long one request to another application may take before the tree
// read passes over it.
constexpr float kAccessibilityMessagingTimeout = 0.015f;

// Loads the model ahead of use (off the main thread). When that found the
// model damaged, the manager hears of it on the main thread: the Labs page
// then says so and the configuration drops the model.
void prewarmAndReport(const QProcessEnvironment& environment, const BundleInfo& bundle,
                      const QPointer<ModelManager>& manager) {
    OnnxSemanticProvider::prewarmIfAvailable(environment, bundle);
    const auto path = model::resolvedModelPath(environment, bundle);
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

DefaultServices::DefaultServices(QProcessEnvironment environment, BundleInfo bundle,
                                 std::shared_ptr<AccessibilityTree> accessibilityTree,
                                 std::shared_ptr<ScreenService> screen) {
    if (accessibilityTree && screen) {
        accessibility_ = std::make_shared<AtSpiAccessibilityReader>(
            std::move(accessibilityTree), std::move(screen), kAccessibilityMessagingTimeout);
    }
    manager_ = std::make_unique<ModelManager>(environment, bundle, ModelManager::Options{});
    managerPointer_ = manager_.get();
    manager_->setPrewarm([environment, bundle, manager = managerPointer_] {
        prewarmAndReport(environment, bundle, manager);
    });
}

DefaultServices::~DefaultServices() = default;

std::shared_ptr<Pipeline> DefaultServices::makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    return wiring::makeDefaultPipeline(environment, bundle, accessibility_);
}

std::shared_ptr<const Configuration> DefaultServices::currentConfiguration(
    const QProcessEnvironment& environment, const BundleInfo& bundle) {
    return std::make_shared<const Configuration>(model::currentConfiguration(environment, bundle));
}

void DefaultServices::prewarmIfAvailable(const QProcessEnvironment& environment,
                                         const BundleInfo& bundle) {
    prewarmAndReport(environment, bundle, managerPointer_);
}

ModelManaging& DefaultServices::modelManager() {
    return *manager_;
}

}  // namespace klipta::smartselection
