/*
 * Turns capture settings into a capability, and a capability plus the present grants into at most
 * one reason for showing the guide.
 */
#include "core/CapturePermissionPolicy.h"

namespace klipta::CapturePermissionPolicy {

CaptureCapability capability(BackgroundStyle style, bool useRealBackdropFusion, bool isScrolling) {
    // Scrolling is decided before the style, so it needs Accessibility even without a background.
    if (isScrolling) {
        return CaptureCapability::scrolling;
    }
    // Without a background the fusion setting has no effect.
    if (style == BackgroundStyle::none) {
        return CaptureCapability::plain;
    }
    return useRealBackdropFusion ? CaptureCapability::backgroundFusion : CaptureCapability::plain;
}

std::optional<PermissionGuideReason> missingGuideReason(CaptureCapability capability,
                                                        bool screenRecordingGranted,
                                                        bool accessibilityGranted) {
    if (!screenRecordingGranted) {
        return PermissionGuideReason::screenRecordingRequired;
    }
    if (accessibilityGranted) {
        return std::nullopt;
    }
    switch (capability) {
        case CaptureCapability::plain:
            return std::nullopt;
        case CaptureCapability::backgroundFusion:
            return PermissionGuideReason::accessibilityForBackground;
        case CaptureCapability::scrolling:
            return PermissionGuideReason::accessibilityForScrolling;
    }
    // Every enumerator returns inside the switch; only a value outside the enum gets here.
    return std::nullopt;
}

}  // namespace klipta::CapturePermissionPolicy
