/*
 * Builds the baseline provider list, a single entry that ties the name "native.windows" and the
 * window source to a factory. The list holds no provider itself: each factory call makes a new one
 * and ignores its stop token.
 */
#include "detectors/SmartSelectionDefaultRegistrations.h"

#include "detectors/SmartSelectionWindowProvider.h"

namespace klipta::SmartSelectionDefaultRegistrations {

QList<SmartSelectionProviderRegistration> baseline(
    std::shared_ptr<const SmartSelectionDetecting> detector) {
    using Role = SmartSelectionProviderRegistration::Role;
    using Source = SmartSelectionCandidate::Source;
    (void)detector;  // for "native.contours"
    return {
        {QStringLiteral("native.windows"), Role::baseline, Source::window,
         [](std::stop_token) { return std::make_shared<SmartSelectionWindowProvider>(); }},
    };
}

}  // namespace klipta::SmartSelectionDefaultRegistrations
