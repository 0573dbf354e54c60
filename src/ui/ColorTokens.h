#pragma once

#include <chrono>

#include <QColor>
#include <QEasingCurve>
#include <QPalette>

#include "core/CaptureTypes.h"

class QWidget;

namespace klipta {

// The two appearances the interface draws in.
enum class ColorScheme { light, dark };

// Light or dark: the theme setting decides when it names one; "auto" follows
// the palette, dark when its window colour is dark.
ColorScheme colorScheme(AppTheme theme, const QPalette& palette);

// The appearance the application runs in. The shell reports the theme it
// applies; every widget asks here, so a theme change reaches all of them when
// they are next painted (the shell's change of the application palette
// repaints every window). Main thread only.
namespace appearance {
void setTheme(AppTheme theme);
AppTheme theme();
// The scheme for a widget: the theme, else the widget's palette (the
// application palette for null).
ColorScheme colorScheme(const QWidget* widget);
// Whether the desktop asks for less motion: presses then only dim.
bool reduceMotion();
void setReduceMotion(bool reduce);
}  // namespace appearance

// One of the three standard animations: an ease-out curve of a fixed length.
struct AnimationTiming {
    std::chrono::milliseconds duration;

    // The ease-out timing curve shared by every standard animation.
    static QEasingCurve easeOut();
};

// The accent and the ink drawn on it: the same sRGB colours in both
// appearances.
namespace AppAccent {
// F26B4F.
QColor primary();
// 242220: text and symbols on top of the accent.
QColor ink();
// Keyboard focus: the accent.
QColor focus();
// The tint of a whole panel's standard controls: the accent.
QColor controlTint();
// Gives a panel's standard controls (progress bars, checked boxes, selected
// items) the accent by setting its palette's highlight.
void applyControlTint(QWidget* widget);
}  // namespace AppAccent

// Fills, icon tones and dividers of panel controls, built on the palette's
// foreground so that they follow the appearance; the card fill; the three
// standard animations.
namespace AppSurfaceStyle {
inline constexpr AnimationTiming hoverAnimation{std::chrono::milliseconds(120)};
inline constexpr AnimationTiming selectionAnimation{std::chrono::milliseconds(150)};
inline constexpr AnimationTiming transitionAnimation{std::chrono::milliseconds(160)};

// The adaptive text colours: the palette's window text, and the same at the
// strength of secondary text.
QColor primaryForeground(const QPalette& palette);
QColor secondaryForeground(const QPalette& palette);

QColor controlHoverFill(const QPalette& palette);     // primary at 0.11
QColor controlActiveFill(const QPalette& palette);    // primary at 0.16
QColor controlSubtleFill(const QPalette& palette);    // primary at 0.06
QColor controlIconPrimary(const QPalette& palette);   // primary at 0.86
QColor controlIconDisabled(const QPalette& palette);  // secondary at 0.42
QColor dividerColor(const QPalette& palette);         // primary at 0.10
QColor focusRingColor();                              // the accent

// White at the opacity of a selectable card; selection wins over hover.
QColor cardFill(ColorScheme scheme, bool selected, bool hovered);
}  // namespace AppSurfaceStyle

// Success, error and warning.
namespace AppStatusColor {
QColor success(ColorScheme scheme);
QColor error(ColorScheme scheme);
// E8BB59 in the dark appearance, 8E6500 in the light one.
QColor warning(ColorScheme scheme);
}  // namespace AppStatusColor

// `color` with its opacity multiplied by `opacity`.
QColor withOpacity(QColor color, double opacity);
// The colour `t` of the way from `a` to `b` (0 … 1), opacity included.
QColor mixColors(const QColor& a, const QColor& b, double t);

}  // namespace klipta
