/*
 * Checks which rows the status menu offers for a given state, and how the controller presents them
 * and reports the chosen ones. The entry tests pass a state straight to `statusMenuEntries` and
 * read the resulting list. The controller tests hand over a callback that returns a copy of a
 * local state, so a change to that local shows up only once the controller reads it again, on
 * opening or through `rebuildMenu`. Chosen rows come back through `actionTriggered`, which the
 * tests only record.
 */
#include <QMenu>

#include <gtest/gtest.h>

#include "shell/StatusBarController.h"
#include "shell/StatusMenuWindow.h"

namespace klipta {
namespace {

using A = StatusMenuAction;

// Separators become "---", so a single list comparison checks the order and the grouping of the
// rows as well as their titles.
QStringList titles(const QList<StatusMenuEntry>& entries) {
    QStringList out;
    for (const StatusMenuEntry& entry : entries) {
        out << (entry.isSeparator ? QStringLiteral("---") : entry.title);
    }
    return out;
}

// Returns the first row with this action, or null where there is none. The pointer leads into
// `entries`, so a caller that reads the row must keep the list alive in a variable.
const StatusMenuEntry* find(const QList<StatusMenuEntry>& entries, A action) {
    for (const StatusMenuEntry& entry : entries) {
        if (!entry.isSeparator && entry.action == action) {
            return &entry;
        }
    }
    return nullptr;
}

// With both grants present the permissions row stays away; tests start from here and change only
// the field they are about.
StatusMenuState grantedState() {
    StatusMenuState state;
    state.screenRecordingGranted = true;
    state.accessibilityGranted = true;
    return state;
}

TEST(StatusMenuEntriesTest, TheMenuFollowsTheState) {
    struct Case {
        const char* name;
        StatusMenuState state;
        QStringList expected;
    };
    const QString sep = QStringLiteral("---");
    // Each field adds or changes one part: an open window puts the return row and its separator on
    // top, the missing grant adds the permissions row, the label replaces the placeholder text,
    // and smart selection adds a row after scrolling capture.
    StatusMenuState everything;
    everything.hasOpenWindows = true;
    everything.screenRecordingGranted = true;
    everything.accessibilityGranted = false;  // one grant missing is enough
    everything.lastRegionSizeLabel = QStringLiteral("1280 × 720");
    everything.smartSelectionEnabled = true;

    const Case cases[] = {
        {"Plain",
         grantedState(),
         {"快速启动条", "已保存截图", sep, "窗口截图", "区域截图", "复用上次尺寸（暂无记录）",
          "滚动长图", sep, "设置…", "使用入门…", sep, "退出 Klipta"}},
        {"Everything",
         everything,
         {"返回当前窗口", sep, "完成必要权限设置…", sep, "快速启动条", "已保存截图", sep,
          "窗口截图", "区域截图", "复用上次尺寸 (1280 × 720)", "滚动长图", "智能选区（实验）", sep,
          "设置…", "使用入门…", sep, "退出 Klipta"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titles(statusMenuEntries(c.state)), c.expected) << c.name;
    }
}

// Without a size label the row stays in the menu as a disabled placeholder whose action is `none`;
// a label, even "4 × 4", enables it and gives it the repeat action.
TEST(StatusMenuEntriesTest, RepeatItemIsEnabledOnlyWithAUsableLastRegion) {
    StatusMenuState state = grantedState();
    const auto without = statusMenuEntries(state);
    const StatusMenuEntry* none = find(without, A::none);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->enabled);
    EXPECT_EQ(find(without, A::captureRepeatRegion), nullptr);

    state.lastRegionSizeLabel = QStringLiteral("4 × 4");
    const auto entries = statusMenuEntries(state);
    const StatusMenuEntry* repeat = find(entries, A::captureRepeatRegion);
    ASSERT_NE(repeat, nullptr);
    EXPECT_TRUE(repeat->enabled);
    EXPECT_EQ(repeat->title, QStringLiteral("复用上次尺寸 (4 × 4)"));
}

TEST(StatusMenuEntriesTest, ShortcutsAppearOnTheirItemsAndSettingsAndQuitHaveFixedKeys) {
    StatusMenuState state = grantedState();
    state.windowShortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
    const auto entries = statusMenuEntries(state);
    EXPECT_EQ(find(entries, A::captureWindow)->shortcut,
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    // Only the window shortcut was set, so the region row shows no keys, while settings and quit
    // have theirs without any entry in the state.
    EXPECT_TRUE(find(entries, A::captureRegion)->shortcut.isEmpty());
    EXPECT_EQ(find(entries, A::openSettings)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(find(entries, A::quit)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(find(statusMenuEntries(state), A::captureSmart) == nullptr);
}

TEST(StatusBarControllerTest, MenuIsRebuiltBeforeOpeningAndRowsReportTheirActions) {
    StatusMenuState state = grantedState();
    int refreshes = 0;
    QList<StatusMenuAction> chosen;

    StatusBarController controller([&] { return state; },
                                   QStringLiteral("/nonexistent/KliptaTray.svg"));
    // The state changes inside the signal handler, so the permissions row can appear below only if
    // the controller emits `aboutToOpen` before it reads the state.
    QObject::connect(&controller, &StatusBarController::aboutToOpen, [&] {
        ++refreshes;
        state.screenRecordingGranted = false;  // the refresh found a grant missing
    });
    QObject::connect(&controller, &StatusBarController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    ASSERT_NE(controller.menu(), nullptr);
    EXPECT_EQ(controller.menu()->actions().first()->text(), QStringLiteral("快速启动条"));

    // Emitting the menu's own signal takes the path of an opening without popping the menu up.
    Q_EMIT controller.menu()->aboutToShow();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(controller.menu()->actions().first()->text(), QStringLiteral("完成必要权限设置…"));

    // A state change reaches the menu without opening it.
    state.smartSelectionEnabled = true;
    controller.rebuildMenu();
    // The actions are looked up after the rebuild, since pointers taken earlier may not survive
    // it. The repeat row is matched by its prefix because the rest of its title depends on the
    // last size.
    QAction* smart = nullptr;
    QAction* repeat = nullptr;
    QAction* quit = nullptr;
    for (QAction* action : controller.menu()->actions()) {
        if (action->text() == QStringLiteral("智能选区（实验）")) {
            smart = action;
        } else if (action->text().startsWith(QStringLiteral("复用上次尺寸"))) {
            repeat = action;
        } else if (action->text() == QStringLiteral("退出 Klipta")) {
            quit = action;
        }
    }
    ASSERT_TRUE(smart && repeat && quit);
    EXPECT_FALSE(repeat->isEnabled());
    smart->trigger();
    quit->trigger();
    EXPECT_EQ(chosen,
              (QList<StatusMenuAction>{StatusMenuAction::captureSmart, StatusMenuAction::quit}));
}

// Without a tray the same rows are offered in a window, built from the same
// state and doing the same things; with a tray there is no window.
TEST(StatusBarControllerTest, WithoutATrayTheMenuIsAWindow) {
    StatusMenuState state = grantedState();
    int refreshes = 0;
    QList<StatusMenuAction> chosen;
    // `rowTitles` lists no separators, so they are dropped here before comparing.
    const auto rows = [](const QList<StatusMenuEntry>& entries) {
        QStringList out;
        for (const StatusMenuEntry& entry : entries) {
            if (!entry.isSeparator) {
                out << entry.title;
            }
        }
        return out;
    };

    StatusBarController withTray([&] { return state; }, QString(), /*trayAvailable=*/true);
    EXPECT_EQ(withTray.statusWindow(), nullptr);
    // With a tray there is no window to show, and the call must cope with that.
    withTray.presentWindow();

    StatusBarController controller([&] { return state; },
                                   QStringLiteral("/nonexistent/KliptaMenuBar.svg"),
                                   /*trayAvailable=*/false);
    QObject::connect(&controller, &StatusBarController::aboutToOpen, [&] { ++refreshes; });
    QObject::connect(&controller, &StatusBarController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    StatusMenuWindow* window = controller.statusWindow();
    ASSERT_NE(window, nullptr);
    controller.presentWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(refreshes, 1) << "refreshed before it shows, as the menu before it opens";
    EXPECT_EQ(window->rowTitles(), rows(controller.entries()));
    EXPECT_EQ(window->rowTitles().last(), QStringLiteral("退出 Klipta"));

    EXPECT_TRUE(window->click(QStringLiteral("快速启动条")));
    // The refused click must also leave no trace in `chosen`, which holds just the two enabled
    // rows below.
    EXPECT_FALSE(window->click(QStringLiteral("复用上次尺寸（暂无记录）"))) << "disabled";
    EXPECT_TRUE(window->click(QStringLiteral("退出 Klipta")));
    EXPECT_EQ(chosen,
              (QList<StatusMenuAction>{StatusMenuAction::toggleQuickBar, StatusMenuAction::quit}));

    // It follows the state, and comes back when asked.
    state.lastRegionSizeLabel = QStringLiteral("640 × 480");
    controller.rebuildMenu();
    EXPECT_TRUE(window->rowTitles().contains(QStringLiteral("复用上次尺寸 (640 × 480)")));
    // Closing only hides the window: the same pointer is visible again after the next
    // `presentWindow`. The count reaches 2 from the two presentations alone, so `rebuildMenu` in
    // between did not emit `aboutToOpen`.
    window->close();
    controller.presentWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace klipta
