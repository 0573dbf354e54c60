#pragma once

#include <memory>

#include <QList>
#include <QProcessEnvironment>

#include "core/BundleInfo.h"
#include "smartselection/core/SmartSelectionProviding.h"

namespace klipta {
class SmartSelectionAccessibilityReading;
class SmartSelectionPipeline;
}  // namespace klipta

namespace klipta::wiring {

// The native baseline providers of smart selection, in the order of the
// pipeline's diagnostics and staging: "native.windows", "native.contours",
// "native.layout", "native.accessibility", "native.vision". Each factory only
// builds its provider and never fails. `detector` is the one the contour
// provider runs; `accessibility` reads the accessibility provider's trees
// (none: that provider offers nothing).
//
// Registered so far: "native.windows", "native.contours", "native.layout",
// "native.accessibility", "native.vision".
QList<SmartSelectionProviderRegistration> baselineRegistrations(
    std::shared_ptr<const SmartSelectionDetecting> detector,
    std::shared_ptr<const SmartSelectionAccessibilityReading> accessibility = nullptr);

// The application's pipeline: the native baseline providers (the contour
// provider running a SmartSelectionDetector) and the semantic model's
// assistance "coreml.ui-groups". `accessibility` reads the accessibility
// provider's trees.
std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(
    const QProcessEnvironment& environment, const BundleInfo& bundle,
    std::shared_ptr<const SmartSelectionAccessibilityReading> accessibility = nullptr);

}  // namespace klipta::wiring
