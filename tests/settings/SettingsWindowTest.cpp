/*
 * Checks the section titles and notices, the settings view and its state by changing the
 * preferences, probes and navigation of a SettingsFixture and reading back what the view shows. A
 * selection travels both ways: the navigation moves the sidebar and swaps the page, and a row
 * chosen in the sidebar writes the navigation. SettingsViewTest expects the new page as soon as
 * setSelection() returns, while SlicedSettingsViewTest switches the fixture to sliced preparation
 * before makeView() and has to wait for pages through the event loop. Replaced pages are held in a
 * QPointer, which turns null on their destruction, and are checked after a turn of that loop.
 */
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/Concurrency.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/LabsSettingsPage.h"
#include "settings/PermissionsSettingsPage.h"
#include "settings/SettingsFixture.h"
#include "settings/SettingsSections.h"
#include "settings/ShortcutsSettingsPage.h"
#include "ui/OverlayScrollerStyle.h"
#include "ui/ShortcutRecorderView.h"

namespace klipta {
namespace {

using test::SettingsFixture;

// Each title must lead back to its own section through fromTitle(), so two sections can't share a
// title. The joined list then pins both the wording and the order of kAll.
TEST(SettingsSectionsTest, TitlesNameTheSectionsExactly) {
    QStringList titles;
    for (SettingsSection section : settingssections::kAll) {
        titles << settingssections::title(section);
        EXPECT_EQ(settingssections::fromTitle(settingssections::title(section)), section);
    }
    EXPECT_EQ(titles, (QStringList{"通用", "快捷键", "背景与外观", "权限与系统", "实验室"}));
    // Near misses: an empty title, a trailing space, an English name, and "权限", which is just the
    // start of "权限与系统". A lookup that trims or matches prefixes would fail here.
    for (const char* other : {"", "通用 ", "General", "权限"}) {
        EXPECT_FALSE(settingssections::fromTitle(QString::fromUtf8(other))) << other;
    }
}

TEST(SettingsSectionsTest, NoticesFollowGrantsAndConflicts) {
    SettingsFixture f;
    // Asks again on each call and answers in the order of kAll, so index 1 stands for the
    // shortcuts and index 3 for the permissions.
    const auto notices = [&] {
        QList<bool> out;
        for (SettingsSection section : settingssections::kAll) {
            out << settingssections::hasNotice(section, f.permissions.get(), f.hotKeys.get());
        }
        return out;
    };
    EXPECT_EQ(notices(), (QList<bool>{false, false, false, false, false}));

    f.probes->accessibility = false;
    // The notice is worked out from the permission manager, not from the probes, so each change of
    // a probe is followed by refresh() before the notices are read.
    f.permissions->refresh();
    EXPECT_EQ(notices(), (QList<bool>{false, false, false, true, false}));
    f.probes->accessibility = true;
    f.probes->screen = false;
    f.permissions->refresh();
    EXPECT_EQ(notices(), (QList<bool>{false, false, false, true, false}));
    f.probes->screen = true;
    f.permissions->refresh();

    // One conflict, on the last shortcut of the six, is enough.
    f.preferences->setGalleryShortcut(f.preferences->regionShortcut());
    // The conflict is awaited rather than read at once, as it may come in through the event loop.
    // Without it the notices below would prove nothing, hence the ASSERT.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.hotKeys->galleryConflict().has_value(); }));
    EXPECT_EQ(notices(), (QList<bool>{false, true, false, false, false}));
    f.preferences->setGalleryShortcut(CapturePreferences::defaultGalleryShortcut());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.hotKeys->galleryConflict().has_value(); }));
    EXPECT_EQ(notices(), (QList<bool>{false, false, false, false, false}));
}

class SettingsViewTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so settings changed in one don't reach
    // the next. Views are locals of the test body and are therefore destroyed before the fixture
    // they use.
    SettingsFixture f;
};

TEST_F(SettingsViewTest, NoSelectionShowsTheGeneralPageWithNoRowHighlighted) {
    // With no selection the content falls back to the general page, but the sidebar must not
    // pretend that its row was chosen.
    f.navigation.setSelection(std::nullopt);
    std::unique_ptr<SettingsView> view(f.makeView());
    EXPECT_EQ(view->shownSection(), SettingsSection::general);
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("通用"));
    EXPECT_TRUE(view->sidebar()->selectedItems().isEmpty());
}

TEST_F(SettingsViewTest, EverySwitchBuildsThePageAfreshAndTheSidebarFollows) {
    std::unique_ptr<SettingsView> view(f.makeView());
    view->resize(760, 580);
    view->show();
    QPointer<QWidget> general = view->page();
    f.navigation.setSelection(SettingsSection::shortcuts);
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("快捷键"));
    EXPECT_EQ(view->sidebar()->currentRow(), 1);
    // Gives a deferred deletion of the old page its turn; the check below may otherwise come too
    // early.
    QTest::qWait(0);
    EXPECT_TRUE(general.isNull());

    // A click in the sidebar writes the navigation.
    view->sidebar()->setCurrentRow(3);
    EXPECT_EQ(f.navigation.selection(), SettingsSection::permissions);
    EXPECT_EQ(view->shownSection(), SettingsSection::permissions);

    // Back to a page that was shown: a new widget, at the top.
    QPointer<QWidget> permissions = view->page();
    f.navigation.setSelection(SettingsSection::general);
    f.navigation.setSelection(SettingsSection::permissions);
    // If the old page is already destroyed, the QPointer gives null, so a new widget placed at the
    // same address isn't mistaken for it. If it still lives, the two addresses differ.
    EXPECT_NE(view->page(), permissions.data());
    EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), 0);
}

// The page scrolls with small overlay scrollers that hide by themselves
// (the page keeps its full width under them); the sidebar keeps its own.
TEST_F(SettingsViewTest, ThePageHasSmallOverlayScrollers) {
    f.navigation.setSelection(SettingsSection::shortcuts);  // taller than the window
    std::unique_ptr<SettingsView> view(f.makeView());
    view->resize(760, 580);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QScrollArea* scroll = view->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must scroll for this test";
    EXPECT_TRUE(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));
    EXPECT_TRUE(scroll->horizontalScrollBar()->style()->styleHint(
        QStyle::SH_ScrollBar_Transient, nullptr, scroll->horizontalScrollBar()));
    EXPECT_EQ(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar),
              OverlayScrollerStyle::kSmallExtent);
    // Equal widths mean that neither the scroller nor a frame takes room from the viewport.
    EXPECT_EQ(scroll->viewport()->width(), scroll->width()) << "drawn over the page";

    QScrollBar* sidebar = view->sidebar()->verticalScrollBar();
    // The overlay style belongs to the page's scrollers alone: set on the whole application, it
    // would reach the sidebar too.
    EXPECT_NE(sidebar->style(), bar->style());
    EXPECT_FALSE(sidebar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, sidebar));
}

TEST_F(SettingsViewTest, TheSidebarKeepsItsWidthAndTheContentItsMinimum) {
    std::unique_ptr<SettingsView> view(f.makeView());
    EXPECT_GE(view->sidebar()->width(), SettingsView::kSidebarMinimumWidth);
    // 700 is the minimum width checked below, 1400 is twice that; the sidebar must stay within its
    // limits at both.
    for (int width : {700, 1400}) {
        view->resize(width, 600);
        view->show();
        QApplication::processEvents();
        EXPECT_GE(view->sidebar()->width(), SettingsView::kSidebarMinimumWidth);
        EXPECT_LE(view->sidebar()->width(), SettingsView::kSidebarMaximumWidth);
    }
    EXPECT_EQ(view->minimumSize(), QSize(700, 520));
}

TEST_F(SettingsViewTest, ShowingTheContentReadsTheLoginEntryAgain) {
    std::unique_ptr<SettingsView> view(f.makeView());
    ASSERT_NE(f.autostartEntry, nullptr);
    EXPECT_EQ(view->state().loginStatus(), AutostartStatus::notRegistered);
    // Enabled by hand outside the application while the window was hidden.
    f.autostartEntry->current = AutostartStatus::enabled;
    view->show();
    // Nothing but show() lies between the change of the entry and this check, so the new status
    // must have been read while showing.
    EXPECT_EQ(view->state().loginStatus(), AutostartStatus::enabled);
}

// A count that started earlier but finishes later never replaces a newer one.
TEST_F(SettingsViewTest, ALateAgentCountNeverWins) {
    // The folder "old" counts 400 once let go, "new" 1 at once.
    class Counts final : public AgentSettingsReader {
    public:
        AgentToolInstallStatus installStatus() const override { return {}; }
        QString screenshotFolder() const override { return folder; }
        int countScreenshots(const QString& path) const override {
            if (path == QStringLiteral("old")) {
                // Holds this count back until the test releases the semaphore, which makes the
                // older count finish last on every run.
                slowMayFinish.acquire();
                return 400;
            }
            return 1;
        }
        QString folder = QStringLiteral("old");
        // Mutable because countScreenshots() is const and acquire() changes the semaphore.
        mutable QSemaphore slowMayFinish;
    };
    const auto counts = std::make_shared<Counts>();
    QSemaphore& slowMayFinish = counts->slowMayFinish;
    QString& folder = counts->folder;
    SettingsViewState state(nullptr, counts);
    state.refreshAgentScreenshotCount();
    folder = QStringLiteral("new");
    state.refreshAgentScreenshotCount();
    // The count of "new" has to arrive while the one of "old" is still blocked, so the two must be
    // able to run side by side.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.agentScreenshotCount() == 1; }));
    slowMayFinish.release();
    // First the worker finishes counting 400, then the event loop runs for 20 ms so that this late
    // result can reach the state. Without both steps the check could pass before the old count had
    // any chance to replace the 1.
    pools::io().waitForDone();
    QTest::qWait(20);
    EXPECT_EQ(state.agentScreenshotCount(), 1);
}

TEST_F(SettingsViewTest, TheAgentCountListsOnlyTheAgentsScreenshots) {
    QTemporaryDir save;
    QDir().mkpath(save.path() + "/agents");
    // Two of the four count: Klipta-1.png and Klipta-2.jpg. The third lacks the prefix, and the
    // leading dot of the last makes it a hidden file.
    for (const char* name : {"Klipta-1.png", "Klipta-2.jpg", "other.png", ".Klipta-3.png"}) {
        QImage(2, 2, QImage::Format_RGB32)
            .save(save.path() + "/agents/" + name,
                  QByteArray(name).endsWith("jpg") ? "JPG" : "PNG");
    }
    f.preferences->setSaveDirectoryPath(save.path());
    std::unique_ptr<SettingsView> view(f.makeView());
    view->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->state().agentScreenshotCount() == 2; }));
    // A folder that doesn't exist counts as 0. The 2 awaited before makes sure that this 0 is a
    // new result and not the starting value.
    f.preferences->setSaveDirectoryPath(save.path() + "/missing");
    view->refresh();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->state().agentScreenshotCount() == 0; }));
}

// The application's window readies a page in slices after its first frame,
// and shows it only when ready.
class SlicedSettingsViewTest : public ::testing::Test {
protected:
    SlicedSettingsViewTest() { f.pagePreparation = SettingsView::PagePreparation::sliced; }

    // Returns with the window shown but its page possibly still in preparation; a test that needs
    // the page calls waitUntilReady() next.
    std::unique_ptr<SettingsView> openView() {
        std::unique_ptr<SettingsView> view(f.makeView());
        view->resize(760, 580);
        view->show();
        return view;
    }
    // Both conditions are needed: during a switch page() still gives the old page, and a view
    // without a page isn't ready either. Gives false when qWaitFor() times out, so callers assert
    // it before they use the page.
    static bool waitUntilReady(SettingsView& view) {
        return QTest::qWaitFor([&] { return !view.isPreparingPage() && view.page() != nullptr; });
    }

    SettingsFixture f;
};

TEST_F(SlicedSettingsViewTest, APageBuiltAfterTheFirstFrameShowsAndWritesTheStoredSettings) {
    // Differs from the default gallery shortcut, which is why the reset button is expected to be
    // enabled further down.
    const HotKeyShortcut stored{5, shortcutmask::ctrlKey | shortcutmask::shiftKey};
    f.preferences->setGalleryShortcut(stored);
    f.navigation.setSelection(SettingsSection::shortcuts);
    std::unique_ptr<SettingsView> view(f.makeView());
    // Nothing is built for a window not on screen, and the title comes
    // with its page.
    QTest::qWait(0);
    EXPECT_EQ(view->page(), nullptr);
    EXPECT_TRUE(view->pageTitle()->text().isEmpty());
    EXPECT_TRUE(view->isPreparingPage());
    EXPECT_TRUE(view->findChildren<ShortcutsSettingsPage*>().isEmpty());

    view->resize(760, 580);
    view->show();
    ASSERT_TRUE(waitUntilReady(*view));
    auto* page = qobject_cast<ShortcutsSettingsPage*>(view->page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(view->scrollArea()->widget(), page);
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("快捷键"));
    EXPECT_EQ(view->shownSection(), SettingsSection::shortcuts);
    // Recorder 5 is the gallery shortcut, the last of the six; recorder 0, used at the end, is the
    // window shortcut.
    EXPECT_EQ(page->recorder(5)->fieldContent(), shortcutKeyCaps(stored));
    EXPECT_TRUE(page->resetButton()->isEnabled());

    // The page follows the settings and writes them like any other.
    page->resetButton()->click();
    EXPECT_EQ(f.preferences->galleryShortcut(), CapturePreferences::defaultGalleryShortcut());
    EXPECT_FALSE(page->resetButton()->isEnabled());
    f.preferences->setWindowShortcut(std::nullopt);
    // A shortcut that was cleared shows the prompt to record one in place of key caps.
    EXPECT_EQ(page->recorder(0)->fieldContent(), QStringList{"点击录制"});
}

TEST_F(SlicedSettingsViewTest, EveryPageComesInUnderItsTitle) {
    struct Case {
        SettingsSection section;
        const char* title;
        std::function<bool(QWidget*)> isPage;
    };
    const Case cases[] = {
        {SettingsSection::general, "通用",
         [](QWidget* w) { return dynamic_cast<GeneralSettingsPage*>(w) != nullptr; }},
        {SettingsSection::shortcuts, "快捷键",
         [](QWidget* w) { return dynamic_cast<ShortcutsSettingsPage*>(w) != nullptr; }},
        {SettingsSection::appearance, "背景与外观",
         [](QWidget* w) { return dynamic_cast<AppearanceSettingsPage*>(w) != nullptr; }},
        {SettingsSection::permissions, "权限与系统",
         [](QWidget* w) { return dynamic_cast<PermissionsSettingsPage*>(w) != nullptr; }},
        {SettingsSection::labs, "实验室",
         [](QWidget* w) { return dynamic_cast<LabsSettingsPage*>(w) != nullptr; }},
    };
    std::unique_ptr<SettingsView> view = openView();
    // The first page must be in before the loop starts, or `before` would be null and its checks
    // would pass without a replaced page.
    ASSERT_TRUE(waitUntilReady(*view));
    for (const Case& c : cases) {
        QPointer<QWidget> before = view->page();
        // The window opens on the general page, so the first case selects what is already shown
        // and still expects a new widget.
        f.navigation.setSelection(c.section);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isPreparingPage(); })) << c.title;
        EXPECT_NE(view->page(), before.data()) << c.title;
        EXPECT_TRUE(c.isPage(view->page())) << c.title;
        EXPECT_EQ(view->pageTitle()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(view->scrollArea()->widget(), view->page()) << c.title;
        EXPECT_EQ(view->scrollArea()->verticalScrollBar()->value(), 0) << c.title;
        QTest::qWait(0);
        EXPECT_TRUE(before.isNull()) << "the page it replaced is gone: " << c.title;
    }
}

TEST_F(SlicedSettingsViewTest, TheShownPageStaysUntilTheLatestSelectionIsReady) {
    std::unique_ptr<SettingsView> view = openView();
    ASSERT_TRUE(waitUntilReady(*view));
    QPointer<QWidget> general = view->page();

    f.navigation.setSelection(SettingsSection::shortcuts);
    // The sidebar answers the click at once; the page and title stay.
    EXPECT_EQ(view->sidebar()->currentRow(), 1);
    // No event has run since the selection, so the page being prepared can't have come in yet. The
    // old page stays in place, still under its own title.
    EXPECT_EQ(view->page(), general.data());
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("通用"));
    EXPECT_TRUE(view->isPreparingPage());

    // Chosen again before that page came in: only the latest is shown.
    f.navigation.setSelection(SettingsSection::labs);
    ASSERT_TRUE(waitUntilReady(*view));
    EXPECT_NE(dynamic_cast<LabsSettingsPage*>(view->page()), nullptr);
    EXPECT_EQ(view->pageTitle()->text(), QStringLiteral("实验室"));
    QTest::qWait(0);
    EXPECT_TRUE(general.isNull());
    // The shortcuts page given up halfway must not linger as a hidden child of the view.
    EXPECT_TRUE(view->findChildren<ShortcutsSettingsPage*>().isEmpty());
}

}  // namespace
}  // namespace klipta
