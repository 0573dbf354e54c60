/*
 * Pins down the colours, opacities and animation lengths that the interface is drawn with, and how
 * light or dark is chosen. Two fixed palettes stand in for a light and a dark desktop, and the
 * tokens are computed from them or from a ColorScheme. Colour and opacity are checked apart, since
 * QColor::rgb() leaves the alpha out. One test changes the theme of the whole process and sets it
 * to automatic again at its end.
 */
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/ColorTokens.h"

namespace klipta {
namespace {

// Sets the two roles these tests rely on: the window colour, from which the scheme is told, and
// the text colour, from which the control tones are made. Other roles keep their defaults.
QPalette paletteWithWindow(QColor window, QColor text) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    return p;
}

const QPalette kLightPalette = paletteWithWindow(QColor(239, 239, 239), Qt::black);
const QPalette kDarkPalette = paletteWithWindow(QColor(45, 45, 48), QColor(235, 235, 240));

TEST(ColorTokensTest, CardFillIsWhiteAtTheOpacityOfItsStateSelectionWinningOverHover) {
    struct Case {
        ColorScheme scheme;
        bool selected;
        bool hovered;
        double opacity;
    };
    // Hover makes no difference to a selected card: in the dark scheme selected and hovered gives
    // 0.11, not the 0.08 of hover alone.
    const Case cases[] = {
        {ColorScheme::dark, true, true, 0.11},   {ColorScheme::dark, true, false, 0.11},
        {ColorScheme::dark, false, true, 0.08},  {ColorScheme::dark, false, false, 0.05},
        {ColorScheme::light, true, true, 0.96},  {ColorScheme::light, true, false, 0.96},
        {ColorScheme::light, false, true, 0.86}, {ColorScheme::light, false, false, 0.70},
    };
    for (const Case& c : cases) {
        const QColor fill = AppSurfaceStyle::cardFill(c.scheme, c.selected, c.hovered);
        EXPECT_EQ(fill.rgb(), qRgb(255, 255, 255));
        // The tolerance is finer than one step of an 8-bit alpha, which is about 0.004. An opacity
        // of 0.05 rounded to 13/255 would be 0.051 and fail, so the fill has to be made from the
        // fraction itself.
        EXPECT_NEAR(fill.alphaF(), c.opacity, 1e-4)
            << (c.scheme == ColorScheme::dark ? "dark" : "light") << " selected " << c.selected
            << " hovered " << c.hovered;
    }
}

TEST(ColorTokensTest, TheAccentIsOneColourInEveryAppearance) {
    const QColor accent(0xF2, 0x6B, 0x4F);
    EXPECT_EQ(AppAccent::primary(), accent);
    EXPECT_EQ(AppAccent::focus(), accent);
    EXPECT_EQ(AppAccent::controlTint(), accent);
    EXPECT_EQ(AppSurfaceStyle::focusRingColor(), accent);
    EXPECT_EQ(AppAccent::ink(), QColor(0x24, 0x22, 0x20));
}

TEST(ColorTokensTest, WarningHasItsOwnLightAndDarkValues) {
    EXPECT_EQ(AppStatusColor::warning(ColorScheme::dark), QColor(0xE8, 0xBB, 0x59));
    EXPECT_EQ(AppStatusColor::warning(ColorScheme::light), QColor(0x8E, 0x65, 0x00));
    // Success and error are distinct green and red in both.
    for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
        // Compares channels and not exact values, so the shades may be tuned as long as green
        // stays greener than red and the reverse.
        EXPECT_GT(AppStatusColor::success(s).green(), AppStatusColor::success(s).red());
        EXPECT_GT(AppStatusColor::error(s).red(), AppStatusColor::error(s).green());
    }
}

TEST(ColorTokensTest, TheThemeDecidesTheSchemeAndAutoFollowsThePaletteWindowColour) {
    struct Case {
        AppTheme theme;
        const QPalette* palette;
        ColorScheme expected;
    };
    // The last two cases pair a fixed theme with the opposite palette, so a scheme read from the
    // palette by mistake would show.
    const Case cases[] = {
        {AppTheme::automatic, &kLightPalette, ColorScheme::light},
        {AppTheme::automatic, &kDarkPalette, ColorScheme::dark},
        {AppTheme::light, &kDarkPalette, ColorScheme::light},
        {AppTheme::dark, &kLightPalette, ColorScheme::dark},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colorScheme(c.theme, *c.palette), c.expected);
    }
}

// The theme is one setting for all widgets, so it is set before each look at the scheme and not
// assumed. The dark palette stays on the widget throughout: the light answer can come from the
// theme alone.
TEST(ColorTokensTest, AWidgetSchemeFollowsTheAppliedThemeThenItsPalette) {
    QWidget widget;
    widget.setPalette(kDarkPalette);
    appearance::setTheme(AppTheme::automatic);
    EXPECT_EQ(appearance::colorScheme(&widget), ColorScheme::dark);
    appearance::setTheme(AppTheme::light);
    EXPECT_EQ(appearance::colorScheme(&widget), ColorScheme::light);
    // Leaves the automatic theme behind, as it outlives this test.
    appearance::setTheme(AppTheme::automatic);
}

TEST(ColorTokensTest, ControlTonesAreThePaletteForegroundAtTheirOpacities) {
    for (const QPalette* p : {&kLightPalette, &kDarkPalette}) {
        // The tones are expected to be this very colour with less alpha, which is why they suit
        // both palettes: black on the light one, near white on the dark one.
        const QColor text = p->color(QPalette::WindowText);
        struct Case {
            QColor token;
            double opacity;
        };
        const Case cases[] = {
            {AppSurfaceStyle::controlHoverFill(*p), 0.11},
            {AppSurfaceStyle::controlActiveFill(*p), 0.16},
            {AppSurfaceStyle::controlSubtleFill(*p), 0.06},
            {AppSurfaceStyle::controlIconPrimary(*p), 0.86},
            {AppSurfaceStyle::dividerColor(*p), 0.10},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.token.rgb(), text.rgb());
            EXPECT_NEAR(c.token.alphaF(), c.opacity, 1e-3);
        }
        // The disabled icon tone is built on the secondary colour, which is
        // already weaker than the primary one.
        const QColor secondary = AppSurfaceStyle::secondaryForeground(*p);
        EXPECT_LT(secondary.alphaF(), 1.0);
        // The two opacities multiply. If the secondary colour had an alpha of 0.5, the disabled
        // icon would have 0.21.
        EXPECT_NEAR(AppSurfaceStyle::controlIconDisabled(*p).alphaF(), secondary.alphaF() * 0.42,
                    1e-3);
    }
}

TEST(ColorTokensTest, TheStandardAnimationsEaseOutOverTheirLengths) {
    EXPECT_EQ(AppSurfaceStyle::hoverAnimation.duration.count(), 120);
    EXPECT_EQ(AppSurfaceStyle::selectionAnimation.duration.count(), 150);
    EXPECT_EQ(AppSurfaceStyle::transitionAnimation.duration.count(), 160);
    const QEasingCurve curve = AnimationTiming::easeOut();
    EXPECT_DOUBLE_EQ(curve.valueForProgress(0.0), 0.0);
    EXPECT_DOUBLE_EQ(curve.valueForProgress(1.0), 1.0);
    // Ease-out: ahead of linear early on.
    EXPECT_GT(curve.valueForProgress(0.25), 0.35);
}

}  // namespace
}  // namespace klipta
