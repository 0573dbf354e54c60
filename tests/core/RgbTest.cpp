/*
 * Checks the colour type with four double components: exact equality, conversion to and from
 * QColor, and clamping of stored values that lie out of range.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/Rgb.h"

namespace klipta {
namespace {

TEST(RgbTest, KeepsExactDoublesAndComparesAllFourComponents) {
    const Rgb coral{242.0 / 255, 107.0 / 255, 79.0 / 255, 1.0};
    EXPECT_EQ(coral, (Rgb{242.0 / 255, 107.0 / 255, 79.0 / 255, 1.0}));
    EXPECT_NE(coral, (Rgb{242.0 / 255, 107.0 / 255, 79.0 / 255, 0.5}));
    EXPECT_EQ(Rgb{}, (Rgb{0, 0, 0, 1}));
}

TEST(RgbTest, ConvertsToAndFromQColor) {
    const QColor color = Rgb{1, 0.5, 0, 0.25}.toQColor();
    EXPECT_TRUE(color.isValid());
    EXPECT_EQ(color.red(), 255);
    // Components are rounded, not cut off: 0.5 × 255 is 127.5 and gives 128, and 0.25 gives 64.
    EXPECT_EQ(color.green(), 128);
    EXPECT_EQ(color.blue(), 0);
    EXPECT_EQ(color.alpha(), 64);

    const Rgb back = Rgb::fromQColor(QColor(255, 0, 51, 255));
    EXPECT_FLOAT_EQ(back.r, 1.0);
    EXPECT_FLOAT_EQ(back.g, 0.0);
    EXPECT_FLOAT_EQ(back.b, 0.2);
    EXPECT_FLOAT_EQ(back.a, 1.0);
    // An invalid QColor becomes the default value, which is opaque black.
    EXPECT_EQ(Rgb::fromQColor(QColor()), Rgb{});
}

TEST(RgbTest, OutOfRangeStoredComponentsDrawClampedInsteadOfInvalid) {
    // NaN fails every ordered comparison, so clamping needs care to turn it into 0. The others go
    // to the nearest end: 1.5 to 1, -0.2 to 0, 2 to 1.
    const QColor color = Rgb{1.5, -0.2, std::numeric_limits<double>::quiet_NaN(), 2}.toQColor();
    EXPECT_TRUE(color.isValid());
    EXPECT_EQ(color, QColor(255, 0, 0, 255));
}

}  // namespace
}  // namespace klipta
