/*
 * Checks the permissions page over a fake session: which rows, buttons and notices appear for
 * given grants and display server, and what a press does to the session and the page. In contrast
 * to the guide, the page asks the session on every press, not just the first.
 */
#include <gtest/gtest.h>

#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsTestSupport.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {
namespace {

using test::assistive;
using test::screen;

// With nothing missing on X11, the request buttons, the relaunch button and the session notice are
// all absent, which the page reports as null pointers.
TEST(PermissionsSettingsPageTest, BothGrantedLeavesOnlyTheRowsAndDiagnostics) {
    test::FakePermissions permissions(true, true);
    PermissionsSettingsPage page(*permissions, false, DisplayServer::X11);
    EXPECT_TRUE(page.row(screen)->isGranted());
    EXPECT_EQ(page.row(screen)->subtitleLabel()->text(), QStringLiteral("已授权，可正常截图。"));
    EXPECT_EQ(page.row(assistive)->subtitleLabel()->text(),
              QStringLiteral("已授权，可用于玻璃融合背景与滚动长图。"));
    EXPECT_EQ(page.requestButton(screen), nullptr);
    EXPECT_EQ(page.requestButton(assistive), nullptr);
    EXPECT_EQ(page.relaunchButton(), nullptr);
    EXPECT_EQ(page.sessionNotice(), nullptr);
}

TEST(PermissionsSettingsPageTest, EveryPressAsksTheSessionAndOpensTheSettings) {
    test::FakePermissions permissions(false, false);
    PermissionsSettingsPage page(*permissions, false, DisplayServer::X11);
    // Relaunch is offered before anything has been requested, whereas the guide waits for a screen
    // request.
    ASSERT_NE(page.relaunchButton(), nullptr);
    for (int press = 1; press <= 2; ++press) {
        page.requestButton(assistive)->click();
        // Both counters follow the press number, so the second press must ask again as well as
        // open the settings again.
        EXPECT_EQ(permissions.facts->accessibilityRequests, press);
        EXPECT_EQ(permissions.settingsOpened(), press);
    }
    EXPECT_TRUE(permissions->hasRequestedAccessibility());
    EXPECT_TRUE(page.row(assistive)->subtitleLabel()->text().contains(QStringLiteral("AT-SPI")));

    // The session now reports the grant: the press opens nothing and the row
    // turns granted.
    permissions.facts->screen = true;
    // No refresh() precedes this press: the press itself has to read the session and find the new
    // grant. The settings count therefore stays at the 2 left by the loop.
    page.requestButton(screen)->click();
    EXPECT_EQ(permissions.settingsOpened(), 2);
    EXPECT_TRUE(page.row(screen)->isGranted());
    EXPECT_EQ(page.requestButton(screen), nullptr);
    EXPECT_EQ(page.relaunchButton(), nullptr);
}

// The screen grant is missing, which otherwise brings the relaunch button, but the false third
// argument takes it away and leaves the request button in place.
TEST(PermissionsSettingsPageTest, RelaunchOnlyFromAnInstalledTree) {
    test::FakePermissions permissions(false, true, false);
    PermissionsSettingsPage page(*permissions, false, DisplayServer::X11);
    EXPECT_NE(page.requestButton(screen), nullptr);
    EXPECT_EQ(page.relaunchButton(), nullptr);
}

// The grants and the page's other arguments match the X11 tests; the display server alone brings
// up the notice.
TEST(PermissionsSettingsPageTest, WaylandSessionSaysAnX11SessionIsNeeded) {
    test::FakePermissions permissions(false, false);
    PermissionsSettingsPage page(*permissions, false, DisplayServer::Wayland);
    ASSERT_NE(page.sessionNotice(), nullptr);
    EXPECT_TRUE(page.sessionNotice()->text().contains(QStringLiteral("X11")));
}

TEST(PermissionsSettingsPageTest, DiagnosticsStartAsToldAndReportChanges) {
    test::FakePermissions permissions(true, true);
    PermissionsSettingsPage page(*permissions, true, DisplayServer::X11);
    EXPECT_TRUE(page.diagnostics()->isExpanded());
    // Starts empty so that a signal that never came is told apart from one reporting false: an
    // empty optional does not equal false, and the last check would fail.
    std::optional<bool> reported;
    QObject::connect(&page, &PermissionsSettingsPage::showDiagnosticsChanged,
                     [&](bool expanded) { reported = expanded; });
    page.diagnostics()->disclosureButton()->click();
    EXPECT_EQ(reported, false);
}

}  // namespace
}  // namespace klipta
