#include <gtest/gtest.h>

#include "scrolling/ScrollingTargetHealth.h"

namespace klipta {
namespace {

constexpr qint64 kOwn = 100;
constexpr qint32 kTarget = 200;

WindowListEntry entry(std::uint32_t id, qint32 pid, QRectF bounds, int layer = 0, double alpha = 1,
                      std::optional<QString> owner = QStringLiteral("终端")) {
    WindowListEntry e;
    e.windowID = id;
    e.ownerPID = pid;
    e.ownerName = std::move(owner);
    e.layer = layer;
    e.alpha = alpha;
    e.bounds = bounds;
    return e;
}

TEST(ScrollingTargetHealthTest, StopsWhenTheTargetIsNoLongerWhatIsScrolled) {
    const ScrollingTargetBinding binding{7, kTarget, QStringLiteral("列表"),
                                         QRectF(100, 100, 600, 500)};
    const QRectF capture(120, 150, 500, 400);
    const QList<QRectF> displays = {QRectF(0, 0, 1920, 1080)};
    const WindowListEntry target = entry(7, kTarget, binding.initialFrame);
    struct Case {
        const char* name;
        std::optional<qint64> front;
        QList<WindowListEntry> entries;
        std::optional<QString> message;
    } cases[] = {
        {"healthy", kTarget, {target}, std::nullopt},
        {"this application in front", kOwn, {target}, std::nullopt},
        {"nothing in front", std::nullopt, {target}, std::nullopt},
        {"another application in front",
         300,
         {target},
         QStringLiteral("检测到切换应用，已停止自动滚动")},
        {"closed", kTarget, {}, QStringLiteral("目标窗口已关闭或隐藏，已停止自动滚动")},
        {"moved by 3",
         kTarget,
         {entry(7, kTarget, QRectF(103, 100, 600, 500))},
         QStringLiteral("目标窗口位置或尺寸变化，已停止自动滚动")},
        {"moved by 2", kTarget, {entry(7, kTarget, QRectF(102, 98, 602, 498))}, std::nullopt},
        {"covered",
         kTarget,
         {entry(9, 300, QRectF(500, 500, 300, 300)), target},
         QStringLiteral("滚动区域被「终端」遮挡，已停止自动滚动")},
        {"covered by a nameless window",
         kTarget,
         {entry(9, 300, QRectF(500, 500, 300, 300), 0, 1, QString()), target},
         QStringLiteral("滚动区域被其他窗口遮挡，已停止自动滚动")},
        {"covered by the target's own application",
         kTarget,
         {entry(9, kTarget, QRectF(500, 500, 300, 300), 0, 1, QStringLiteral("列表")), target},
         QStringLiteral("滚动区域被「列表」遮挡，已停止自动滚动")},
        {"beside the rectangle",
         kTarget,
         {entry(9, 300, QRectF(620, 100, 300, 300)), target},
         std::nullopt},
        {"behind the target",
         kTarget,
         {target, entry(9, 300, QRectF(100, 100, 300, 300))},
         std::nullopt},
        {"this application's panel", kTarget, {entry(9, kOwn, capture, 101), target}, std::nullopt},
        {"transparent", kTarget, {entry(9, 300, capture, 0, 0.01), target}, std::nullopt},
        {"a dock", kTarget, {entry(9, 300, capture, 20), target}, std::nullopt},
        {"below the normal layer", kTarget, {entry(9, 300, capture, -1), target}, std::nullopt},
        {"above, covering the whole display",
         kTarget,
         {entry(9, 300, QRectF(1, 1, 1918, 1078), 3), target},
         std::nullopt},
        {"above, not the whole display",
         kTarget,
         {entry(9, 300, QRectF(0, 0, 800, 800), 3), target},
         QStringLiteral("滚动区域被「终端」遮挡，已停止自动滚动")},
        {"a sliver", kTarget, {entry(9, 300, QRectF(200, 200, 1, 300)), target}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrollingTargetHealth health =
            scrollinghealth::evaluate(binding, c.front, kOwn, c.entries, capture, displays);
        EXPECT_EQ(health.stopMessage(), c.message);
    }
}

}  // namespace
}  // namespace klipta
