#pragma once

#include <chrono>
#include <optional>

#include <QProcessEnvironment>
#include <QString>

#include "core/BundleInfo.h"
#include "smartselection/interface/Configuration.h"

// How the process environment and the installed files decide whether the
// semantic model assists smart selection, which model it is and how it runs.
// Every function reads only the environment it is given and the file system.
namespace klipta::smartselection::model {

// The model-assistance registration of the default pipeline.
inline constexpr char kProviderID[] = "coreml.ui-groups";
inline constexpr std::chrono::milliseconds kDefaultAssistanceTimeout{2000};
inline constexpr double kDefaultMinimumConfidence = 0.25;

// The model folder to use, first rule that applies:
// KLIPTA_SMART_SELECTION_MODEL_PATH (trimmed; empty counts as absent) decides
// alone: "0" or "off" in any case switch the model off, anything else is a
// path ("~" expanded) used when something exists there, else no model; then
// the downloaded copy when it is a valid model folder; then the application's
// own copy (share/klipta/Models) when valid. Reads the file system only.
std::optional<QString> resolvedModelPath(const QProcessEnvironment& environment,
                                         const BundleInfo& bundle);

// KLIPTA_SMART_SELECTION_AI_TIMEOUT_MS: an optional sign and decimal digits
// only, within 64 bits; anything else gives 2000 ms. Zero and negative values
// are passed on.
std::chrono::milliseconds assistanceTimeout(const QProcessEnvironment& environment);
// KLIPTA_SMART_SELECTION_MODEL_CONF read as C's strtod reads it in the C
// locale, the whole value consumed and no leading white space; else 0.25.
double minimumConfidence(const QProcessEnvironment& environment);
// False only when KLIPTA_SMART_SELECTION_REFINER is exactly "0".
bool refinementEnabled(const QProcessEnvironment& environment);

// Accessibility and vision on; model assistance with kProviderID and the
// time-out above exactly when a model resolves that is not known to be
// damaged (model/ModelChecks.h).
Configuration currentConfiguration(const QProcessEnvironment& environment,
                                   const BundleInfo& bundle);

}  // namespace klipta::smartselection::model
