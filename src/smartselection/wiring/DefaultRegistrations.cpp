#include "smartselection/wiring/DefaultRegistrations.h"

#include "smartselection/accessibility/SmartSelectionAccessibilityProvider.h"
#include "smartselection/core/SmartSelectionPipeline.h"
#include "smartselection/detection/RasterProviders.h"
#include "smartselection/detection/SmartSelectionDetector.h"
#include "smartselection/detection/SmartSelectionOpenCvVisionAnalyzer.h"
#include "smartselection/detection/SmartSelectionWindowProvider.h"
#include "smartselection/model/SmartSelectionOnnxSemanticProvider.h"

namespace klipta::wiring {

QList<SmartSelectionProviderRegistration> baselineRegistrations(
    std::shared_ptr<const SmartSelectionDetecting> detector,
    std::shared_ptr<const SmartSelectionAccessibilityReading> accessibility) {
    using Role = SmartSelectionProviderRegistration::Role;
    using Source = SmartSelectionCandidate::Source;
    return {
        {QStringLiteral("native.windows"), Role::baseline, Source::window,
         [](Cancellation) { return std::make_shared<SmartSelectionWindowProvider>(); }},
        {QStringLiteral("native.contours"), Role::baseline, Source::outline,
         [detector](Cancellation) {
             return std::make_shared<SmartSelectionContourProvider>(detector);
         }},
        {QStringLiteral("native.layout"), Role::baseline, Source::layout,
         [](Cancellation) { return std::make_shared<SmartSelectionLayoutProvider>(); }},
        {QStringLiteral("native.accessibility"), Role::baseline, Source::accessibility,
         [accessibility](Cancellation) {
             return std::make_shared<SmartSelectionAccessibilityProvider>(
                 accessibility, std::chrono::milliseconds(120));
         }},
        {QStringLiteral("native.vision"), Role::baseline, Source::vision,
         [](Cancellation) {
             return std::make_shared<SmartSelectionVisionProvider>(
                 std::make_shared<SmartSelectionOpenCvVisionAnalyzer>(),
                 std::chrono::milliseconds(350), std::chrono::milliseconds(80));
         }},
    };
}

std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle,
    std::shared_ptr<const SmartSelectionAccessibilityReading> accessibility) {
    return std::make_shared<SmartSelectionPipeline>(
        baselineRegistrations(std::make_shared<SmartSelectionDetector>(), std::move(accessibility)),
        SmartSelectionPipeline::Registrations{
            SmartSelectionOnnxSemanticProvider::assistanceRegistration(environment, bundle)});
}

}  // namespace klipta::wiring
