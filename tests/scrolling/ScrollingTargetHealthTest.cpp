/*
 * Checks the two decisions behind stopping an automatic scroll. The first test sorts the front
 * window into none, target, own or other by comparing its owner facts with those of the target and
 * of this application. The second feeds a bound window, the front window, a window list, the
 * captured rectangle and the displays into one evaluation and compares the resulting stop message.
 * Both run over tables of cases, and SCOPED_TRACE names the failing one.
 */
#include <gtest/gtest.h>

#include "WindowOwners.h"
#include "scrolling/ScrollingTargetHealth.h"

namespace klipta {
namespace {

// The process ids only need to differ from each other and from 300, which the cases use for a
// foreign process.
constexpr qint64 kOwn = 100;

constexpr qint32 kTarget = 200;

// The defaults describe an opaque window on the normal layer with a known owner name, so a case
// spells out only what makes it special. The default name reappears in the expected "covered"
// messages.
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

// Whose window is in front, told from the window itself: the declared pid
// (`_NET_WM_PID`) plays no part, so a sandboxed target or a window that
// declares none is judged like any other.
TEST(ScrollingTargetHealthTest, TellsWhoseWindowIsInFront) {
    // Most matching cases share a single fact with this window: its id 7, process 200, leader 70
    // or class "Lister". That way each fact is shown to be enough by itself.
    const WindowOwner target = test::windowOwner(7, kTarget, 70, "Lister");
    // The process id is left at 0, unknown. The bare window 8 has 0 there too and is still
    // expected to be `other`, so two unknown facts must not count as a match.
    const WindowOwner ownPanel = test::windowOwner(50, 0, 51, "klipta-app");
    const ScrollingOwners owners{target, ownPanel, kOwn};
    using F = FrontApplication;
    struct Case {
        const char* name;
        std::optional<WindowOwner> front;
        FrontApplication expected;
    } cases[] = {
        {"no active window", std::nullopt, F::none},
        {"the target", target, F::target},
        {"the target, its owner unknown", test::windowOwner(7), F::target},
        {"a dialog of the target", test::windowOwner(8, 0, 0, {}, {7}), F::target},
        {"a dialog of a dialog of the target", test::windowOwner(8, 0, 0, {}, {12, 7}), F::target},
        {"the same client leader", test::windowOwner(8, 0, 70, "Other"), F::target},
        {"the same process", test::windowOwner(8, kTarget), F::target},
        {"the same class", test::windowOwner(8, 0, 0, "Lister"), F::target},
        {"this process", test::windowOwner(8, kOwn), F::own},
        {"this application's leader", test::windowOwner(8, 0, 51), F::own},
        {"a dialog of this application", test::windowOwner(8, 0, 0, {}, {50}), F::own},
        {"another application", test::windowOwner(8, 300, 80, "Terminal"), F::other},
        {"an owner that cannot be told", test::windowOwner(8), F::other},
        {"a dialog of another window", test::windowOwner(8, 0, 0, {}, {9}), F::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scrollinghealth::frontApplication(c.front, owners), c.expected);
    }
    // Without a window of its own on the server, this application is told
    // apart by its process alone.
    EXPECT_EQ(scrollinghealth::frontApplication(test::windowOwner(8, 0, 51),
                                                ScrollingOwners{target, std::nullopt, kOwn}),
              F::other);
}

TEST(ScrollingTargetHealthTest, StopsWhenTheTargetIsNoLongerWhatIsScrolled) {
    // The bound frame spans x 100 to 700 and y 100 to 600. A change of 2 in every edge value is
    // tolerated, while x going from 100 to 103 stops the scroll.
    const ScrollingTargetBinding binding{7, kTarget, QStringLiteral("列表"),
                                         QRectF(100, 100, 600, 500)};
    const WindowOwner inFront = test::windowOwner(7, kTarget);
    const ScrollingOwners owners{inFront, std::nullopt, kOwn};
    // Spans x 120 to 620 and y 150 to 550, inside the target. A window at (500, 500) overlaps its
    // corner by 120 × 50 and counts as covering; one starting at x 620 only touches the edge and
    // does not.
    const QRectF capture(120, 150, 500, 400);
    // A window above the normal layer is ignored when it nearly fills this display, as 1918 × 1078
    // does, but 800 × 800 on the same layer 3 still counts as covering.
    const QList<QRectF> displays = {QRectF(0, 0, 1920, 1080)};
    const WindowListEntry target = entry(7, kTarget, binding.initialFrame);
    struct Case {
        const char* name;
        std::optional<WindowOwner> front;
        // Ordered front to back: a window listed before the target can cover it, one listed after
        // it lies behind.
        QList<WindowListEntry> entries;
        // No value means that scrolling may go on.
        std::optional<QString> message;
    } cases[] = {
        {"healthy", inFront, {target}, std::nullopt},
        {"this application in front", test::windowOwner(50, kOwn), {target}, std::nullopt},
        {"nothing in front", std::nullopt, {target}, std::nullopt},
        {"another application in front",
         test::windowOwner(9, 300),
         {target},
         QStringLiteral("检测到切换应用，已停止自动滚动")},
        {"closed", inFront, {}, QStringLiteral("目标窗口已关闭或隐藏，已停止自动滚动")},
        {"moved by 3",
         inFront,
         {entry(7, kTarget, QRectF(103, 100, 600, 500))},
         QStringLiteral("目标窗口位置或尺寸变化，已停止自动滚动")},
        {"moved by 2", inFront, {entry(7, kTarget, QRectF(102, 98, 602, 498))}, std::nullopt},
        {"covered",
         inFront,
         {entry(9, 300, QRectF(500, 500, 300, 300)), target},
         QStringLiteral("滚动区域被「终端」遮挡，已停止自动滚动")},
        {"covered by a nameless window",
         inFront,
         {entry(9, 300, QRectF(500, 500, 300, 300), 0, 1, QString()), target},
         QStringLiteral("滚动区域被其他窗口遮挡，已停止自动滚动")},
        {"covered by the target's own application",
         inFront,
         {entry(9, kTarget, QRectF(500, 500, 300, 300), 0, 1, QStringLiteral("列表")), target},
         QStringLiteral("滚动区域被「列表」遮挡，已停止自动滚动")},
        {"beside the rectangle",
         inFront,
         {entry(9, 300, QRectF(620, 100, 300, 300)), target},
         std::nullopt},
        {"behind the target",
         inFront,
         {target, entry(9, 300, QRectF(100, 100, 300, 300))},
         std::nullopt},
        {"this application's panel", inFront, {entry(9, kOwn, capture, 101), target}, std::nullopt},
        {"transparent", inFront, {entry(9, 300, capture, 0, 0.01), target}, std::nullopt},
        {"a dock", inFront, {entry(9, 300, capture, 20), target}, std::nullopt},
        {"below the normal layer", inFront, {entry(9, 300, capture, -1), target}, std::nullopt},
        {"above, covering the whole display",
         inFront,
         {entry(9, 300, QRectF(1, 1, 1918, 1078), 3), target},
         std::nullopt},
        {"above, not the whole display",
         inFront,
         {entry(9, 300, QRectF(0, 0, 800, 800), 3), target},
         QStringLiteral("滚动区域被「终端」遮挡，已停止自动滚动")},
        {"a sliver", inFront, {entry(9, 300, QRectF(200, 200, 1, 300)), target}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrollingTargetHealth health =
            scrollinghealth::evaluate(binding, c.front, owners, c.entries, capture, displays);
        EXPECT_EQ(health.stopMessage(), c.message);
    }
}

}  // namespace
}  // namespace klipta
