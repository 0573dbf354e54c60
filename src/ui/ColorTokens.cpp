/*
 * Decides between the light and dark appearance and derives the interface's colours. The theme and
 * the reduced-motion flag are plain process-wide variables without locking, and setting them
 * notifies nobody: callers see the new value at their next query. The foreground-based tones start
 * from the palette's active window text and go through withOpacity(), so they follow the palette
 * they are given, while accent and status colours are fixed values.
 */
#include "ui/ColorTokens.h"

#include <algorithm>

#include <QApplication>
#include <QWidget>

namespace klipta {

namespace {

AppTheme g_theme = AppTheme::automatic;
bool g_reduceMotion = false;

}  // namespace

// An explicit theme returns before the palette is looked at. A lightness of exactly 0.5 counts as
// light.
ColorScheme colorScheme(AppTheme theme, const QPalette& palette) {
    switch (theme) {
        case AppTheme::light:
            return ColorScheme::light;
        case AppTheme::dark:
            return ColorScheme::dark;
        case AppTheme::automatic:
            break;
    }
    // A dark window background means a dark appearance, whatever the text.
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5
               ? ColorScheme::dark
               : ColorScheme::light;
}

namespace appearance {

void setTheme(AppTheme theme) {
    g_theme = theme;
}

AppTheme theme() {
    return g_theme;
}

ColorScheme colorScheme(const QWidget* widget) {
    // The qualification is needed: inside this namespace the one-argument colorScheme hides the
    // outer function.
    return klipta::colorScheme(g_theme,
                               widget != nullptr ? widget->palette() : QApplication::palette());
}

bool reduceMotion() {
    return g_reduceMotion;
}

void setReduceMotion(bool reduce) {
    g_reduceMotion = reduce;
}

}  // namespace appearance

QEasingCurve AnimationTiming::easeOut() {
    // The standard ease-out timing: a cubic Bézier through (0, 0), (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // A segment takes two control points and then its end point. The second control point
    // coincides with the end, which makes the curve arrive slowly.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Multiplies the alpha already there rather than replacing it, so calls compound: 0.5 applied to a
// colour at 0.5 gives 0.25. The result is clamped to 0 … 1, the range setAlphaF accepts.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor mixColors(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Both ends are converted to RGB first, as colours given in another model such as HSV have to
    // be blended channel by channel in the same one.
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    // At t = 0.5, alphas 0.2 and 1.0 give 0.6. The colour channels are blended without weighting
    // them by alpha.
    auto lerp = [t](float p, float q) { return static_cast<float>(p + (q - p) * t); };
    QColor out;
    out.setRgbF(lerp(x.redF(), y.redF()), lerp(x.greenF(), y.greenF()), lerp(x.blueF(), y.blueF()),
                lerp(x.alphaF(), y.alphaF()));
    return out;
}

namespace AppAccent {

QColor primary() {
    return QColor(242, 107, 79);
}

QColor ink() {
    return QColor(36, 34, 32);
}

QColor focus() {
    return primary();
}

QColor controlTint() {
    return primary();
}

void applyControlTint(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    QPalette palette = widget->palette();
    // The disabled group is left alone, so disabled controls keep their own highlight.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, controlTint());
        palette.setColor(group, QPalette::HighlightedText, ink());
    }
    widget->setPalette(palette);
}

}  // namespace AppAccent

namespace AppSurfaceStyle {

QColor primaryForeground(const QPalette& palette) {
    // The tokens say themselves how a disabled control looks, so they start
    // from the enabled colour even when read from a disabled widget.
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryForeground(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.55);
}

QColor controlHoverFill(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.11);
}

QColor controlActiveFill(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.16);
}

QColor controlSubtleFill(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.06);
}

QColor controlIconPrimary(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.86);
}

QColor controlIconDisabled(const QPalette& palette) {
    // The two factors multiply: 0.55 × 0.42 leaves about 0.23 of the foreground's opacity.
    return withOpacity(secondaryForeground(palette), 0.42);
}

QColor dividerColor(const QPalette& palette) {
    return withOpacity(primaryForeground(palette), 0.10);
}

QColor focusRingColor() {
    return AppAccent::focus();
}

QColor cardFill(ColorScheme scheme, bool selected, bool hovered) {
    double opacity = 0;
    // The card is white in both appearances and the scheme changes just its strength: a faint veil
    // over dark, nearly solid over light.
    if (scheme == ColorScheme::dark) {
        opacity = selected ? 0.11 : hovered ? 0.08 : 0.05;
    } else {
        opacity = selected ? 0.96 : hovered ? 0.86 : 0.70;
    }
    QColor white(Qt::white);
    white.setAlphaF(static_cast<float>(opacity));
    return white;
}

}  // namespace AppSurfaceStyle

namespace AppStatusColor {

QColor success(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
}

QColor error(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QColor warning(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(232, 187, 89) : QColor(142, 101, 0);
}

}  // namespace AppStatusColor

}  // namespace klipta
