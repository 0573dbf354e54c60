/*
 * Maps the capture enums to names, colours and notices, and builds the two types that report a
 * fallback or a failure to the user. Gradient stops are kept once as Rgb and converted for
 * drawing, and the lookup from a colour back to a solid preset compares with what color() returns.
 * Each switch over an enum is followed by a return for values outside the listed cases.
 */
#include "core/CaptureTypes.h"

#include <cmath>
#include <utility>

namespace klipta {

namespace {

// Scales 0 to 255 channels to 0 to 1 without a range check: 255, 184, 108 becomes about 1.0,
// 0.722, 0.424.
constexpr Rgb srgb255(int r, int g, int b) {
    return Rgb{r / 255.0, g / 255.0, b / 255.0, 1.0};
}

}  // namespace

QString captureModeName(CaptureMode mode) {
    switch (mode) {
        case CaptureMode::window:
            return QStringLiteral("window");
        case CaptureMode::region:
            return QStringLiteral("region");
        case CaptureMode::smart:
            return QStringLiteral("smart");
    }
    return QString();
}

std::array<Rgb, 3> cgColors(GradientPreset preset) {
    switch (preset) {
        case GradientPreset::sunset:
            return {srgb255(255, 184, 108), srgb255(244, 112, 137), srgb255(154, 91, 197)};
        case GradientPreset::ocean:
            return {srgb255(108, 226, 193), srgb255(65, 176, 222), srgb255(66, 88, 203)};
        case GradientPreset::aurora:
            return {srgb255(204, 229, 139), srgb255(116, 192, 215), srgb255(145, 104, 211)};
        case GradientPreset::graphite:
            return {srgb255(32, 50, 91), srgb255(100, 64, 139), srgb255(187, 83, 119)};
    }
    // Recurses only once, because sunset returns inside the switch.
    return cgColors(GradientPreset::sunset);
}

std::array<QColor, 3> colors(GradientPreset preset) {
    const std::array<Rgb, 3> stops = cgColors(preset);
    return {stops[0].toQColor(), stops[1].toQColor(), stops[2].toQColor()};
}

Rgb color(SolidColorPreset preset) {
    switch (preset) {
        case SolidColorPreset::black:
            return Rgb{0, 0, 0, 1};
        case SolidColorPreset::white:
            return Rgb{1, 1, 1, 1};
        case SolidColorPreset::mistBlue:
            return srgb255(96, 125, 139);
        case SolidColorPreset::coral:
            return srgb255(242, 107, 79);
    }
    return Rgb{0, 0, 0, 1};
}

std::optional<SolidColorPreset> matchingSolidColorPreset(const Rgb& value) {
    // One 8-bit step is 1/255, about 0.0039, so a channel one step off still matches, while two
    // steps (0.0078) do not.
    constexpr double tolerance = 0.005;
    for (SolidColorPreset preset : allCases<SolidColorPreset>()) {
        const Rgb c = color(preset);
        if (std::abs(c.r - value.r) < tolerance && std::abs(c.g - value.g) < tolerance &&
            std::abs(c.b - value.b) < tolerance) {
            return preset;
        }
    }
    return std::nullopt;
}

// Drops the name for every kind but occluded, so the defaulted equality compares the other kinds
// by kind alone.
CaptureFallbackReason::CaptureFallbackReason(Kind kind, std::optional<QString> ownerName)
    : kind_(kind), ownerName_(kind == Kind::occluded ? std::move(ownerName) : std::nullopt) {
}

CaptureFallbackReason CaptureFallbackReason::occluded(std::optional<QString> ownerName) {
    return CaptureFallbackReason(Kind::occluded, std::move(ownerName));
}

QString CaptureFallbackReason::userNotice() const {
    switch (kind_) {
        case Kind::occluded:
            // An empty name is treated like an absent one here, which avoids printing empty
            // quotation marks.
            if (ownerName_ && !ownerName_->isEmpty()) {
                return QStringLiteral("捕获区域被「") + *ownerName_ +
                       QStringLiteral("」遮挡，已改用普通背景合成");
            }
            return QStringLiteral("捕获区域存在遮挡，已改用普通背景合成");
        case Kind::frozenSnapshotUnavailable:
            return QStringLiteral("冻结画面不可用，已改用实时画面捕获");
        case Kind::selectionOutsideTargetWindow:
            return QStringLiteral("选区超出目标窗口，已改用普通背景合成");
        case Kind::targetWindowResized:
            return QStringLiteral("目标窗口尺寸变化，已改用普通背景合成");
        case Kind::targetWindowOutsideDisplay:
            return QStringLiteral("目标窗口超出屏幕边界，已改用普通背景合成");
        case Kind::targetWindowClippedBySystemChrome:
            return QStringLiteral("目标窗口被桌面面板遮挡，已改用普通背景合成");
        case Kind::displayUnavailable:
            return QStringLiteral("无法定位目标显示器，已改用普通背景合成");
        case Kind::scrollingFramesUnaligned:
            return QStringLiteral("部分画面无法对齐，长图可能不完整。");
    }
    return QString();
}

// message_ is declared before utf8_ and so is initialised first; the conversion reads the member,
// as the parameter has been moved from. Keeping the bytes lets what() return a pointer that lives
// as long as the error.
CaptureError::CaptureError(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8()) {
}

}  // namespace klipta
