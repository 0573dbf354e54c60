#pragma once

#include <memory>

#include <QList>
#include <QProcessEnvironment>

#include "core/BundleInfo.h"
#include "smartselection/core/Providing.h"

namespace klipta::smartselection {
class AccessibilityReading;
class Pipeline;
}  // namespace klipta::smartselection

namespace klipta::smartselection::wiring {

// The native baseline providers of smart selection, in the order of the
// pipeline's diagnostics and staging: "native.windows", "native.contours",
// "native.layout", "native.accessibility", "native.vision". Each factory only
// builds its provider and never fails. `detector` is the one the contour
// provider runs; `accessibility` reads the accessibility provider's trees
// (none: that provider offers nothing).
//
// Registered so far: "native.windows", "native.contours", "native.layout",
// "native.accessibility", "native.vision".
QList<ProviderRegistration> baselineRegistrations(
    std::shared_ptr<const Detecting> detector,
    std::shared_ptr<const AccessibilityReading> accessibility = nullptr);

// The application's pipeline: the native baseline providers (the contour
// provider running a Detector) and the semantic model's
// assistance "coreml.ui-groups". `accessibility` reads the accessibility
// provider's trees.
std::shared_ptr<Pipeline> makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle,
    std::shared_ptr<const AccessibilityReading> accessibility = nullptr);

}  // namespace klipta::smartselection::wiring
