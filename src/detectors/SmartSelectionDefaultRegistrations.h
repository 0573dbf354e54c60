#pragma once

#include <memory>

#include <QList>

#include "smartselection/SmartSelectionProviding.h"

namespace klipta::SmartSelectionDefaultRegistrations {

// The native baseline providers of smart selection, in the order of the
// pipeline's diagnostics and staging: "native.windows", "native.contours",
// "native.layout", "native.accessibility", "native.vision". Each factory only
// builds its provider and never fails. `detector` is the one the contour
// provider runs.
//
// Registered so far: "native.windows", "native.contours", "native.layout",
// "native.vision". The accessibility provider joins before "native.vision".
QList<SmartSelectionProviderRegistration> baseline(
    std::shared_ptr<const SmartSelectionDetecting> detector);

}  // namespace klipta::SmartSelectionDefaultRegistrations
