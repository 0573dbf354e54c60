/*
 * Feeds systemtray::parseColors hand-made arrays and checks the colours it returns, or that it
 * returns nothing.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/X11SystemTray.h"

namespace klipta {
namespace {

// The tray's property comes from another program: short or out-of-range
// values mean no colours, never garbage ones.
TEST(SystemTrayColorsTest, TwelveChannelsInRangeMakeTheFourColours) {
    // Three channels per colour, in the order foreground, error, warning, success. Sixteen bits
    // shrink to eight: 65535 becomes 255, and 32896, which is 128 * 257, becomes 128.
    const std::vector<std::uint32_t> full{65535, 65535, 65535, 65535, 0,     0,
                                          65535, 32896, 0,     0,     32896, 0};
    const auto colors = systemtray::parseColors(full.data(), full.size());
    ASSERT_TRUE(colors.has_value());
    EXPECT_EQ(colors->foreground, QColor(255, 255, 255));
    EXPECT_EQ(colors->error, QColor(255, 0, 0));
    EXPECT_EQ(colors->warning, QColor(255, 128, 0));
    EXPECT_EQ(colors->success, QColor(0, 128, 0));

    // A thirteenth value is ignored, so extra data doesn't cost the colours.
    std::vector<std::uint32_t> longer = full;
    longer.push_back(7);
    EXPECT_EQ(systemtray::parseColors(longer.data(), longer.size()), colors);

    // Index 10 is the green of success; 65536 is the first value too large.
    std::vector<std::uint32_t> outOfRange = full;
    outOfRange[10] = 65536;
    const struct {
        const char* name;
        const std::uint32_t* values;
        std::size_t count;
    } refused[] = {
        {"none", nullptr, 0},
        {"eleven values", full.data(), 11},
        {"a channel beyond 16 bits", outOfRange.data(), outOfRange.size()},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(systemtray::parseColors(c.values, c.count).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace klipta
