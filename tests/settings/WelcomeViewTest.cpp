/*
 * Checks the first-run welcome in two layers. The free functions in welcome are fed bare
 * permission flags and must give the right button title, status line and restart prompt. The view
 * is then driven with clicks and keys over fake permissions, and its three request signals are
 * counted. A grant set in the fake's facts reaches the view only when the permissions are
 * refreshed, so the tests can tell a stale display from a fresh one.
 */
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "settings/SettingsTestSupport.h"
#include "settings/WelcomeView.h"
#include "ui/GlassButton.h"

namespace klipta {
namespace {

struct WelcomeCase {
    const char* name;
    // Filled by position: the first flag is the screen recording grant, the second the
    // accessibility grant, and the third says that screen recording was requested before.
    PermissionFlags flags;
    bool runsFromBundle;
    const char16_t* primary;
    bool restartPrompt;
};

class WelcomeRulesTest : public ::testing::TestWithParam<WelcomeCase> {};

TEST_P(WelcomeRulesTest, PrimaryTitleAndRestartPrompt) {
    const WelcomeCase& c = GetParam();
    EXPECT_EQ(welcome::primaryTitle(c.flags), QString::fromUtf16(c.primary));
    EXPECT_EQ(welcome::showsRestartPrompt(c.flags, c.runsFromBundle), c.restartPrompt);
}

// Without a grant, an earlier request changes the title from allowing to setting up the
// permission. The restart prompt needs that same state and a run from the bundle; a grant removes
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, WelcomeRulesTest,
    ::testing::Values(
        WelcomeCase{"NeverRequested", {}, true, u"允许屏幕录制…", false},
        WelcomeCase{
            "RequestedFromBundle", {false, false, true, false}, true, u"设置屏幕录制权限", true},
        WelcomeCase{"RequestedOutsideBundle",
                    {false, false, true, false},
                    false,
                    u"设置屏幕录制权限",
                    false},
        WelcomeCase{
            "GrantedAfterRequest", {true, false, true, false}, true, u"开始第一次截图", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain test may share the suite's name, because the table's tests are registered under the
// prefix Table/.
TEST(WelcomeRulesTest, StatusLineByGrants) {
    EXPECT_EQ(welcome::statusLine({true, true, false, false}),
              QStringLiteral("两项权限均已就绪，现在可以开始第一次截图。"));
    EXPECT_TRUE(welcome::statusLine({true, false, false, false})
                    .startsWith(QStringLiteral("屏幕录制已就绪")));
    // Accessibility alone changes nothing while screen capture is missing.
    EXPECT_EQ(welcome::statusLine({false, true, false, false}), welcome::statusLine({}));
}

class WelcomeViewTest : public ::testing::Test {
protected:
    // Has to run first in a test, as permissions and view are null until then. The view is built
    // on the permissions object, so that one is made before it. Accessibility is left ungranted.
    void make(bool screen, bool runsFromBundle) {
        permissions = std::make_unique<test::FakePermissions>(screen, false, runsFromBundle);
        view = std::make_unique<WelcomeView>(**permissions, preferences);
        QObject::connect(view.get(), &WelcomeView::startRequested, [this] { ++started; });
        QObject::connect(view.get(), &WelcomeView::skipRequested, [this] { ++skipped; });
        QObject::connect(view.get(), &WelcomeView::restartRequested, [this] { ++restarted; });
    }

    QTemporaryDir dir;
    MemorySettingsStore defaults;
    // Members are initialised in the order they are declared, so dir and defaults must stay above
    // preferences, which uses both.
    CapturePreferences preferences{
        defaults, std::make_shared<BackgroundImageStorage>(dir.path() + "/Backgrounds")};
    // Stays above view: members are destroyed in reverse order, so the view goes before the
    // permissions it was built on.
    std::unique_ptr<test::FakePermissions> permissions;
    std::unique_ptr<WelcomeView> view;
    int started = 0;
    int skipped = 0;
    int restarted = 0;
};

TEST_F(WelcomeViewTest, ReturnAsksForScreenCaptureUntilGrantedThenStarts) {
    make(false, true);
    EXPECT_EQ(view->restartButton(), nullptr);
    // Taken as a baseline, since building the view may already have read the grant; only a later
    // increase shows that the key press asked the session.
    const int reads = permissions->facts->screenReads;
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE((*permissions)->hasRequestedScreenRecording());
    EXPECT_GT(permissions->facts->screenReads, reads);
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("设置屏幕录制权限"));
    EXPECT_EQ(view->permissionButton(PermissionKind::screenRecording)->text(),
              QStringLiteral("打开设置"));
    ASSERT_NE(view->restartButton(), nullptr);
    view->restartButton()->click();
    EXPECT_EQ(restarted, 1);

    // Requested once, the welcome only opens the settings again, without
    // asking the session.
    permissions->facts->screen = true;
    const int readsBefore = permissions->facts->screenReads;
    view->permissionButton(PermissionKind::screenRecording)->click();
    // The grant is already set in the facts, but the click must not read it; the refresh below is
    // what brings it to the view.
    EXPECT_EQ(permissions->facts->screenReads, readsBefore);

    (*permissions)->refresh();
    EXPECT_EQ(view->primaryButton()->text(), QStringLiteral("开始第一次截图"));
    EXPECT_EQ(view->permissionButton(PermissionKind::screenRecording), nullptr);
    EXPECT_EQ(view->restartButton(), nullptr);
    // The keys are sent to the button with the opposite meaning: Return on the skip button still
    // starts, and Escape on the primary button still skips. The view's meaning of a key wins over
    // the focused button.
    QTest::keyClick(view->skipButton(), Qt::Key_Return);
    EXPECT_EQ(started, 1);
    QTest::keyClick(view->primaryButton(), Qt::Key_Escape);
    EXPECT_EQ(skipped, 1);
}

TEST_F(WelcomeViewTest, NoRestartPromptOutsideAnInstalledTree) {
    make(false, false);
    view->primaryButton()->click();
    // The request itself is still recorded, so the missing restart button comes from the run
    // outside the bundle and not from a request that never happened.
    EXPECT_TRUE((*permissions)->hasRequestedScreenRecording());
    EXPECT_EQ(view->restartButton(), nullptr);
}

TEST_F(WelcomeViewTest, ShortcutLinesFollowTheSettings) {
    make(true, true);
    EXPECT_EQ(view->shortcutTexts(),
              (QStringList{QStringLiteral("Ctrl+Alt+W"), QStringLiteral("Ctrl+Alt+A"),
                           QStringLiteral("Ctrl+Alt+X")}));
    // Clearing the shortcut changes the line at index 1, the region one, to the hint about the
    // tray menu, without the view being built again.
    preferences.setRegionShortcut(std::nullopt);
    EXPECT_EQ(view->shortcutTexts().at(1), QStringLiteral("从托盘菜单打开"));
}

}  // namespace
}  // namespace klipta
