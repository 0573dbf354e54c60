#pragma once

#include <optional>

#include "core/CaptureTypes.h"

namespace klipta {

// Why the permission guide is shown.
enum class PermissionGuideReason {
    // Screen Recording is missing (any capture).
    screenRecordingRequired,
    // Accessibility is missing for a capture over the real desktop.
    accessibilityForBackground,
    // Accessibility is missing for a scrolling capture.
    accessibilityForScrolling,
};

// What a capture will use, and so which grants it needs.
enum class CaptureCapability {
    // Screen Recording only.
    plain,
    // A background with the real-desktop fusion: Accessibility too.
    backgroundFusion,
    // The scrolling capture: Accessibility too.
    scrolling,
};

// Which grant a capture needs, and which guide to show when one is missing.
namespace CapturePermissionPolicy {

CaptureCapability capability(BackgroundStyle style, bool useRealBackdropFusion, bool isScrolling);

// Nothing when every grant the capability needs is present. Screen Recording
// is checked first, for every capability.
std::optional<PermissionGuideReason> missingGuideReason(CaptureCapability capability,
                                                        bool screenRecordingGranted,
                                                        bool accessibilityGranted);

}  // namespace CapturePermissionPolicy

}  // namespace klipta
