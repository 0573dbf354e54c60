/*
 * Checks the percentage and the Chinese status lines for the local semantic model, from raw byte
 * counts to the finished string.
 */
#include <gtest/gtest.h>

#include "settings/SmartModelTexts.h"

namespace klipta {
namespace {

using namespace smartmodeltexts;

TEST(SmartModelTextsTest, DownloadPercentRoundsHalvesUpAndClamps) {
    // 1,250,000 of 10,000,000 bytes is 12.5 percent and goes up to 13, while 10,000,000 of
    // 9,000,000 would be 111 and is held at 100. A zero, negative or absent total gives no
    // percentage.
    const struct {
        qint64 received;
        std::optional<qint64> total;
        std::optional<int> percent;
    } cases[] = {
        {1'250'000, 10'000'000, 13},  // 12.5
        {10'000'000, 9'000'000, 100},
        {1'000, 1'000'000, 0},
        {500, 0, std::nullopt},
        {500, -3, std::nullopt},
        {500, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downloadPercent(c.received, c.total), c.percent) << c.received;
    }
}

TEST(SmartModelTextsTest, DownloadAndReadyLines) {
    // Sizes are decimal and rounded to one place: 1,250,000 bytes reads 1.3 MB, and 10,000,000
    // reads 10 MB without a trailing zero.
    EXPECT_EQ(downloadText(1'250'000, 10'000'000),
              QStringLiteral("正在下载本地语义模型… 1.3 MB / 10 MB（13%）"));
    // A total of zero counts as unknown, so both the total and the percentage are dropped.
    EXPECT_EQ(downloadText(1'250'000, 0), QStringLiteral("正在下载本地语义模型… 1.3 MB"));
    EXPECT_EQ(downloadText(0, std::nullopt), QStringLiteral("正在下载本地语义模型… 0 字节"));
    EXPECT_EQ(readyText(std::nullopt), QStringLiteral("本地语义模型已就绪"));
    EXPECT_EQ(readyText(0), QStringLiteral("本地语义模型已就绪"));
    EXPECT_EQ(readyText(42'000'000), QStringLiteral("本地语义模型已就绪（42 MB）"));
}

}  // namespace
}  // namespace klipta
