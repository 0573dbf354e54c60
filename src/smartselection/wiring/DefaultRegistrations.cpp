/*
 * Puts together the smart-selection pipeline: a fixed list of baseline providers and one
 * assistance registration for the model. makeDefaultPipeline creates the detector, hands it with
 * the accessibility reader to baselineRegistrations, and passes the result on to the Pipeline.
 * Each registration carries a factory, so the providers themselves are built only when a factory
 * is called.
 */
#include "smartselection/wiring/DefaultRegistrations.h"

#include "smartselection/accessibility/AccessibilityProvider.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/detection/Detector.h"
#include "smartselection/detection/OpenCvVisionAnalyzer.h"
#include "smartselection/detection/RasterProviders.h"
#include "smartselection/detection/WindowProvider.h"
#include "smartselection/model/OnnxSemanticProvider.h"

namespace klipta::smartselection::wiring {

QList<ProviderRegistration> baselineRegistrations(
    std::shared_ptr<const Detecting> detector,
    std::shared_ptr<const AccessibilityReading> accessibility) {
    using Role = ProviderRegistration::Role;
    using Source = Candidate::Source;
    return {
        {QStringLiteral("native.windows"), Role::baseline, Source::window,
         [](Cancellation) { return std::make_shared<WindowProvider>(); }},
        {QStringLiteral("native.contours"), Role::baseline, Source::outline,
         [detector](Cancellation) { return std::make_shared<ContourProvider>(detector); }},
        {QStringLiteral("native.layout"), Role::baseline, Source::layout,
         [](Cancellation) { return std::make_shared<LayoutProvider>(); }},
        {QStringLiteral("native.accessibility"), Role::baseline, Source::accessibility,
         [accessibility](Cancellation) {
             return std::make_shared<AccessibilityProvider>(accessibility,
                                                            std::chrono::milliseconds(120));
         }},
        {QStringLiteral("native.vision"), Role::baseline, Source::vision,
         [](Cancellation) {
             // The analyzer is new for each vision provider, unlike the detector and the
             // accessibility reader, which are shared.
             return std::make_shared<VisionProvider>(std::make_shared<OpenCvVisionAnalyzer>(),
                                                     std::chrono::milliseconds(350),
                                                     std::chrono::milliseconds(80));
         }},
    };
}

std::shared_ptr<Pipeline> makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle,
    std::shared_ptr<const AccessibilityReading> accessibility) {
    // The environment and the bundle affect only the model's registration; the baseline list is
    // the same whatever they hold.
    return std::make_shared<Pipeline>(
        baselineRegistrations(std::make_shared<Detector>(), std::move(accessibility)),
        Pipeline::Registrations{OnnxSemanticProvider::assistanceRegistration(environment, bundle)});
}

}  // namespace klipta::smartselection::wiring
