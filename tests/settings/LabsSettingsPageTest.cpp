/*
 * Tests the labs page of the settings by clicking its controls and reading its labels, over real
 * preferences and a real installer in a temporary home. The fixture wires these into a context,
 * and page() builds the page from it on first use, so a test arranges the context before that
 * call. Model states come from a fake manager that counts the calls it gets, while install reads
 * and screenshot counts run on the I/O pool. Tests must therefore wait for the workers and let
 * events run before they check what the page shows.
 */
#include <QDir>
#include <QProgressBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "agent/AgentServiceState.h"
#include "agent/AgentToolInstaller.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "platform/Concurrency.h"
#include "settings/AgentTools.h"
#include "settings/LabsSettingsPage.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsViewState.h"
#include "support/FakeSmartSelectionModelManager.h"
#include "support/TempDir.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {
namespace {

using Phase = AgentInstallPhase;
using State = smartselection::ModelState;

// bundledCLI, bundledSkill, cliInstalled, cliUpToDate, skillInstalled, skillUpToDate
AgentToolInstallStatus status(bool bc, bool bs, bool ci, bool cu, bool si, bool su) {
    return AgentToolInstallStatus{bc, bs, ci, cu, si, su, {}, {}};
}

// One row of the table: the status put in, then the phase, title and button look that must come
// out.
struct PhaseCase {
    const char* name;
    AgentToolInstallStatus status;
    Phase phase;
    const char16_t* title;
    bool prominent;
    bool enabled;
};

class AgentInstallPhaseTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(AgentInstallPhaseTest, BadgeButtonTitleAndLook) {
    const PhaseCase& c = GetParam();
    EXPECT_EQ(agenttools::installPhase(c.status), c.phase);
    EXPECT_EQ(agenttools::installButtonTitle(c.phase, false), QString::fromUtf16(c.title));
    EXPECT_EQ(agenttools::installButtonProminent(c.status), c.prominent);
    EXPECT_EQ(agenttools::installButtonEnabled(c.status, false), c.enabled);
    EXPECT_FALSE(agenttools::installButtonEnabled(c.status, true));
    // While an install runs the title no longer depends on the phase, so the same text is expected
    // for each row.
    EXPECT_EQ(agenttools::installButtonTitle(c.phase, true), QStringLiteral("安装中…"));
}

// The document decides the phase: with only the tool in place it is still notInstalled.
// SkillDiffers becomes an update because the bundle has a document to offer, whereas
// BundleLacksSkill stays installed with a disabled button, as there is nothing to install from.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentInstallPhaseTest,
    ::testing::Values(PhaseCase{"NothingInstalled", status(true, true, false, false, false, false),
                                Phase::notInstalled, u"安装", true, true},
                      PhaseCase{"OnlyToolInstalled", status(true, true, true, true, false, false),
                                Phase::notInstalled, u"安装", true, true},
                      PhaseCase{"Identical", status(true, true, true, true, true, true),
                                Phase::installed, u"重新安装", false, true},
                      // An update is as much worth pressing as a first install.
                      PhaseCase{"SkillDiffers", status(true, true, true, true, true, false),
                                Phase::updateAvailable, u"更新安装", true, true},
                      PhaseCase{"BundleLacksSkill", status(true, false, true, false, true, false),
                                Phase::installed, u"重新安装", false, false},
                      PhaseCase{"BundleLacksToolNothingInstalled",
                                status(false, true, false, false, false, false),
                                Phase::notInstalled, u"安装", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The labs page over real settings, a fake model manager and the agent
// tools in a temporary home.
class LabsSettingsPageTest : public ::testing::Test {
protected:
    LabsSettingsPageTest() {
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(dir.path() + "/Backgrounds"));
        // Puts the save folder inside the temporary folder, so that the agents' folder below it,
        // as agentFolder() names it, is the test's own.
        preferences->setSaveDirectoryPath(dir.path() + "/shots");
        installer = std::make_unique<AgentToolInstaller>(
            dir.path() + "/bundle/klipta", dir.path() + "/bundle/SKILL.md",
            dir.path() + "/home/.local/bin/klipta",
            dir.path() + "/home/.agents/skills/klipta/SKILL.md");
        // Made after the installer, because a read of the installation may start on a worker as
        // soon as the state exists, and that read goes through the fixture's installer.
        state = std::make_unique<SettingsViewState>(nullptr, std::make_shared<Agents>(*this));
        // Records the folder instead of showing it in a file manager.
        desktop.revealFolder = [this](const QString& folder) { revealed << folder; };
        context.inputs.preferences = preferences.get();
        context.inputs.smartModelManager = &models;
        context.state = state.get();
        context.desktop = &desktop;
        context.agentToolInstaller = installer.get();
    }

    // The screenshot count and the reads of the installation run on workers
    // with the fixture's counter and installer: they must finish before the
    // fixture's members go.
    ~LabsSettingsPageTest() override { pools::io().waitForDone(); }

    // The fixture's installer, agents' folder and counter.
    class Agents final : public AgentSettingsReader {
    public:
        explicit Agents(const LabsSettingsPageTest& fixture) : fixture_(fixture) {}
        AgentToolInstallStatus installStatus() const override {
            // Runs on a worker and follows the fixture's pointer at that moment, so the installer
            // must stay in place while reads are under way.
            return fixture_.installer->status();
        }
        QString screenshotFolder() const override { return fixture_.agentFolder(); }
        int countScreenshots(const QString& folder) const override {
            // Looks the counter up at each call, which lets a test exchange it between two counts.
            // An empty one falls back to defaultCount().
            return fixture_.counter ? fixture_.counter(folder) : defaultCount(folder);
        }

    private:
        const LabsSettingsPageTest& fixture_;
    };

    QString agentFolder() const { return dir.path() + "/shots/agents"; }
    static int defaultCount(const QString& folder) {
        return int(QDir(folder).entryList({"Klipta-*.png"}, QDir::Files).size());
    }
    // Builds the page once and returns the same one afterwards. Preferences and context fields
    // that should be there from the start have to be set before the first call, and page_.reset()
    // makes the next call build a new page.
    LabsSettingsPage& page() {
        if (!page_) {
            page_ = std::make_unique<LabsSettingsPage>(context);
        }
        return *page_;
    }
    void writeBundle(const QByteArray& skill) {
        test::writeFile(dir.path() + "/bundle/klipta", "#!/bin/sh\n");
        QFile(dir.path() + "/bundle/klipta")
            .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
        test::writeFile(dir.path() + "/bundle/SKILL.md", skill);
    }
    // Waiting for the pool ends the reads, but their results reach the state through the event
    // loop, so events must run for a moment as well. It must not be called while a test still
    // holds a worker.
    void settle() {
        pools::io().waitForDone();
        QTest::qWait(30);
    }

    QTemporaryDir dir;
    MemorySettingsStore defaults;
    std::unique_ptr<CapturePreferences> preferences;
    std::unique_ptr<AgentToolInstaller> installer;
    std::unique_ptr<SettingsViewState> state;
    // Read by workers without a lock, so a test may assign it only while no count is running.
    std::function<int(const QString&)> counter;
    test::FakeSmartSelectionModelManager models;
    SettingsDesktop desktop;
    QStringList revealed;
    SettingsPageContext context;
    // Declared last so that it is destroyed first: the page works with the context and with the
    // members that the context points to.
    std::unique_ptr<LabsSettingsPage> page_;
};

TEST_F(LabsSettingsPageTest, TheModelLineFollowsTheManagersState) {
    preferences->setEnableSmartSelection(true);
    page();
    EXPECT_EQ(models.refreshes, 1);  // showing the page reads the state again

    // Neither the share nor the total is known here, so the text gives only the amount so far.
    // 1,250,000 bytes read as 1.3 MB, in units of a million bytes and rounded to one decimal.
    models.setState(State::downloading(std::nullopt, 1'250'000, std::nullopt));
    EXPECT_TRUE(page().downloadText()->isVisibleTo(&page()));
    EXPECT_EQ(page().downloadText()->text(), QStringLiteral("正在下载本地语义模型… 1.3 MB"));
    EXPECT_EQ(page().downloadProgress()->maximum(), 0);  // indeterminate
    EXPECT_FALSE(page().tryButton() != nullptr && page().tryButton()->isEnabled());

    // The share of 0.125 is shown in two ways: as 13% in the text, rounded up from 12.5, and as
    // 125 on the bar, which counts in thousandths.
    models.setState(State::downloading(0.125, 1'250'000, 10'000'000));
    EXPECT_EQ(page().downloadText()->text(),
              QStringLiteral("正在下载本地语义模型… 1.3 MB / 10 MB（13%）"));
    EXPECT_EQ(page().downloadProgress()->value(), 125);
    page().cancelButton()->click();
    EXPECT_EQ(models.cancels, 1);

    models.setState(State::extracting());
    EXPECT_TRUE(page().extractingLine()->isVisibleTo(&page()));
    EXPECT_FALSE(page().downloadText()->isVisibleTo(&page()));

    // A model from the application's own files cannot be removed.
    models.setState(State::ready(0));
    // A size of 0 is left out of the text, where 42,000,000 below gives 42 MB in brackets.
    EXPECT_EQ(page().readyText()->text(), QStringLiteral("本地语义模型已就绪"));
    EXPECT_FALSE(page().removeButton()->isVisibleTo(&page()));
    // Set before the state changes, so that the page finds the new value when it follows the
    // change.
    models.removable = true;
    models.setState(State::ready(42'000'000));
    EXPECT_EQ(page().readyText()->text(), QStringLiteral("本地语义模型已就绪（42 MB）"));
    EXPECT_TRUE(page().removeButton()->isVisibleTo(&page()));

    models.setState(State::failed(QStringLiteral("下载失败")));
    EXPECT_EQ(page().failedMessage()->text(), QStringLiteral("下载失败"));
    page().retryButton()->click();
    // Retry asks the manager for a download again, and the fake counts exactly one.
    EXPECT_EQ(models.downloads, 1);

    models.setState(State::notInstalled());
    EXPECT_TRUE(page().downloadButton()->isVisibleTo(&page()));
    preferences->setEnableSmartSelection(false);
    // With the switch off the whole line goes, even though the manager still has a state to show.
    EXPECT_FALSE(page().modelLine()->isVisibleTo(&page()));
}

// With no address to download the model from, nothing offers a download and
// the lines say that only the native providers run.
TEST_F(LabsSettingsPageTest, WithoutADownloadAddressTheLinesSaySoAndOfferNoDownload) {
    // Set before the page is built, so that its first texts already take the lacking address into
    // account.
    models.downloadAddress = false;
    page();
    EXPECT_EQ(page().hintText()->text(),
              QStringLiteral("开启后将在托盘菜单显示「智能选区（实验）」入口"));
    // Turning the switch on makes the line appear, but with the reason in place of a download
    // button.
    page().smartSelectionSwitch()->click();
    EXPECT_TRUE(page().notInstalledMessage()->isVisibleTo(&page()));
    EXPECT_EQ(page().notInstalledMessage()->text(),
              QStringLiteral("未配置模型下载地址，当前仅使用基础轮廓识别"));
    EXPECT_FALSE(page().downloadButton()->isVisibleTo(&page()));

    // A model that resolves but failed (damaged) cannot be fetched again either.
    models.setState(State::failed(QStringLiteral("本地语义模型已损坏")));
    EXPECT_TRUE(page().failedMessage()->isVisibleTo(&page()));
    EXPECT_FALSE(page().retryButton()->isVisibleTo(&page()));

    // The address alone changes nothing on the page here; the state set after it is what brings
    // the new text and the button.
    models.downloadAddress = true;
    models.setState(State::notInstalled());
    EXPECT_EQ(page().notInstalledMessage()->text(),
              QStringLiteral("本地语义模型尚未下载，当前仅使用基础轮廓识别"));
    EXPECT_TRUE(page().downloadButton()->isVisibleTo(&page()));
}

TEST_F(LabsSettingsPageTest, TheToggleFetchesTheModelAndStopsARunningDownload) {
    page().smartSelectionSwitch()->click();
    EXPECT_TRUE(preferences->enableSmartSelection());
    // Switching on asks for a download only if one is needed, which the fake counts apart from the
    // plain downloads behind the retry button.
    EXPECT_EQ(models.downloadsIfNeeded, 1);

    // Off in the failed state: nothing more; the failed line stays.
    models.setState(State::failed(QStringLiteral("x")));
    page().smartSelectionSwitch()->click();
    EXPECT_FALSE(preferences->enableSmartSelection());
    // No download is running in the failed state, so switching off has nothing to cancel.
    EXPECT_EQ(models.cancels, 0);
    EXPECT_TRUE(page().failedMessage()->isVisibleTo(&page()));

    page().smartSelectionSwitch()->click();
    models.setState(State::downloading(0.5, 10, 20));
    page().smartSelectionSwitch()->click();
    // The earlier switch off left the count at 0, so this one cancel belongs to the download that
    // was at 0.5.
    EXPECT_EQ(models.cancels, 1);
}

TEST_F(LabsSettingsPageTest, TryNowNeedsTheWindowsOfferAndAnIdleModel) {
    EXPECT_EQ(page().tryButton(), nullptr);
    context.inputs.offersSmartSelectionTrial = true;
    // The first page was built without the offer and has no such button. A second page is built
    // from the changed context to get one.
    LabsSettingsPage withTry(context);
    int started = 0;
    QObject::connect(&withTry, &LabsSettingsPage::smartSelectionTrialRequested, [&] { ++started; });
    ASSERT_NE(withTry.tryButton(), nullptr);
    // The button exists because of the offer, yet stays disabled until smart selection is switched
    // on in the preferences.
    EXPECT_FALSE(withTry.tryButton()->isEnabled());
    preferences->setEnableSmartSelection(true);
    EXPECT_TRUE(withTry.tryButton()->isEnabled());
    EXPECT_EQ(withTry.hintText()->text(),
              QStringLiteral("已在托盘菜单显示「智能选区（实验）」入口"));
    withTry.tryButton()->click();
    EXPECT_EQ(started, 1);
}

TEST_F(LabsSettingsPageTest, InstallShowsItsPhasesAndTheInstallersOutcome) {
    writeBundle("skill v1\n");
    // Leaves a bundle with its executable tool but no document, which is enough to show the
    // warning and disable the button.
    QFile::remove(dir.path() + "/bundle/SKILL.md");
    page();
    settle();  // the installation is read on a worker
    EXPECT_TRUE(page().bundleWarning()->isVisibleTo(&page()));
    EXPECT_FALSE(page().installButton()->isEnabled());

    test::writeFile(dir.path() + "/bundle/SKILL.md", "skill v1\n");
    // The page does not watch the bundle's files. A refresh has to be asked for, and it ends on a
    // worker, hence the settle() after it.
    state->refreshAgentInstallStatus();
    settle();
    EXPECT_FALSE(page().bundleWarning()->isVisibleTo(&page()));
    EXPECT_EQ(page().installButton()->text(), QStringLiteral("安装"));
    EXPECT_TRUE(page().installButton()->isProminent());
    EXPECT_EQ(page().installBadgeText()->text(), QStringLiteral("未安装"));
    page().installButton()->click();
    // Checked right after the click with no events handled between, so the running title and the
    // disabled button must appear at once and not when the worker starts.
    EXPECT_EQ(page().installButton()->text(), QStringLiteral("安装中…"));
    EXPECT_FALSE(page().installButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isInstallingAgentTools(); }, 10000));
    EXPECT_TRUE(page().installSuccess()->isVisibleTo(&page()));
    EXPECT_EQ(page().installBadgeText()->text(), QStringLiteral("已安装"));
    EXPECT_EQ(page().installButton()->text(), QStringLiteral("重新安装"));
    EXPECT_FALSE(page().installButton()->isProminent());
    // Rows 0 and 1 turn ready through the install. Row 2 belongs to the socket and is tested
    // further down.
    EXPECT_TRUE(page().pathReady(0));
    EXPECT_TRUE(page().pathReady(1));

    test::writeFile(dir.path() + "/bundle/SKILL.md", "skill v2\n");
    state->refreshAgentInstallStatus();
    settle();
    // The installed document still says v1 while the bundle says v2, so the badge moves to the
    // update and the button is prominent again.
    EXPECT_EQ(page().installBadgeText()->text(), QStringLiteral("可更新"));
    EXPECT_EQ(page().installButton()->text(), QStringLiteral("更新安装"));
    EXPECT_TRUE(page().installButton()->isProminent());

    // A destination that cannot be written: the installer's text, as an error.
    QFile::remove(dir.path() + "/home/.agents/skills/klipta/SKILL.md");
    // rmdir removes only an empty folder, so the document had to go first. The file written next
    // takes the folder's name, and the installer can then not create the folder it needs.
    QDir().rmdir(dir.path() + "/home/.agents/skills/klipta");
    test::writeFile(dir.path() + "/home/.agents/skills/klipta", "a file in the way");
    page().installButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isInstallingAgentTools(); }, 10000));
    EXPECT_TRUE(page().installError()->isVisibleTo(&page()));
    EXPECT_FALSE(page().installError()->text().isEmpty());
    // The success line of the first install must not stay beside the error of the second.
    EXPECT_FALSE(page().installSuccess()->isVisibleTo(&page()));
}

TEST_F(LabsSettingsPageTest, ClearingMovesOnlyAgentScreenshotsAndALateCountDoesNotUndoIt) {
    const QString folder = agentFolder();
    for (const char* name : {"Klipta-1.png", "Klipta-2.JPG", "Klipta-3.jpeg", "other.png",
                             "Klipta-4.gif", ".Klipta-5.png", "sub/Klipta-6.png"}) {
        test::writeFile(folder + "/" + name, "x");
    }
    QDir().mkpath(dir.path() + "/data");
    test::ScopedEnv trash("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    // The default counter looks for png files only. This one also takes the JPG and jpeg names, so
    // three of the seven files are counted; entryList() skips hidden files and does not enter
    // subfolders.
    counter = [](const QString& path) {
        return int(QDir(path)
                       .entryList({"Klipta-*.png", "Klipta-*.JPG", "Klipta-*.jpeg"}, QDir::Files)
                       .size());
    };
    page();
    // Besides checking the number, this makes sure that the first count has ended before the
    // counter is exchanged below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->agentScreenshotCount() == 3; }, 10000));
    EXPECT_EQ(page().screenshotCount()->text(), QStringLiteral("3 张"));
    EXPECT_TRUE(page().clearButton()->isEnabled());

    // A count that started before the clear and ends after it is stale.
    QSemaphore releaseCount;
    counter = [&](const QString&) {
        releaseCount.acquire();
        return 3;
    };
    // The count starts first and is held on its worker, then the clear runs past it. Its answer of
    // 3 is the number from before the clear, so letting it through would bring the old count back.
    state->refreshAgentScreenshotCount();
    page().clearButton()->click();
    EXPECT_FALSE(page().clearButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isClearingAgentScreenshots(); }, 10000));
    // The clear sets the count itself, without waiting for the held counter.
    EXPECT_EQ(state->agentScreenshotCount(), 0);
    // Must come before settle(), which waits for the pool and would never return while the count
    // is held. The count also uses the local semaphore, so it has to end within the test.
    releaseCount.release();
    settle();
    EXPECT_EQ(state->agentScreenshotCount(), 0);
    EXPECT_FALSE(page().screenshotCount()->isVisibleTo(&page()));
    // With nothing left to clear the button stays disabled, although no clear is running any more.
    EXPECT_FALSE(page().clearButton()->isEnabled());
    // These four have another name, another type, a hidden name or a place in a subfolder, and
    // clearing must leave them alone.
    for (const char* kept : {"other.png", "Klipta-4.gif", ".Klipta-5.png", "sub/Klipta-6.png"}) {
        EXPECT_TRUE(QFile::exists(folder + "/" + kept)) << kept;
    }
}

TEST_F(LabsSettingsPageTest, OpeningCreatesTheFolderAndTheServiceRowFollowsTheSwitch) {
    page().openFolderButton()->click();
    // The click creates the folder when it is missing and then reveals it, so the file manager is
    // never sent to a folder that does not exist.
    EXPECT_TRUE(QDir(agentFolder()).exists());
    EXPECT_EQ(revealed, QStringList{agentFolder()});

    AgentServiceState server;
    context.inputs.agentService = &server;
    // The page built above had no service in its context. Dropping it makes the next page() build
    // one that follows the server.
    page_.reset();
    test::ScopedEnv socket("KLIPTA_SOCKET", "/run/user/test/agent.sock");
    preferences->setEnableAgentCLI(true);
    server.set(AgentServiceState::Status::listening, QStringLiteral("/run/user/test/agent.sock"));
    EXPECT_EQ(page().pathText(2)->path(), QStringLiteral("/run/user/test/agent.sock"));
    EXPECT_TRUE(page().pathReady(2));
    page().agentSwitch()->click();
    EXPECT_FALSE(preferences->enableAgentCLI());
    // The server still has the listening status here, so the text shows that the switch outranks
    // it.
    EXPECT_EQ(page().pathText(2)->path(), QStringLiteral("已停用"));
    EXPECT_FALSE(page().pathReady(2));
}

// The switch says what the user asked for, the socket row what is true: it
// shows ready only while the server listens, and says why it does not when
// the switch is on.
TEST_F(LabsSettingsPageTest, TheSocketRowShowsWhetherTheServerListens) {
    using Status = AgentServiceState::Status;
    AgentServiceState server;
    context.inputs.agentService = &server;
    preferences->setEnableAgentCLI(true);
    const QString path = QStringLiteral("/run/user/test/klipta-agent.sock");
    // Each row gives a server status and what the socket row must make of it while the switch is
    // on. Of the four, only listening is ready. The environment's case has a plain note, a failure
    // shows its own text as an error, and a server not yet started has no note.
    const struct {
        const char* what;
        Status status;
        QString failure;
        bool ready;
        QString note;  // empty: none shown
        bool error;
    } cases[] = {
        {"listening", Status::listening, {}, true, {}, false},
        {"kept off by the environment",
         Status::keptOffByEnvironment,
         {},
         false,
         QStringLiteral("环境变量 KLIPTA_DISABLE_AGENT_IPC=1 使本地服务保持关闭，Agent 无法连接。"),
         false},
        {"failed", Status::failed,
         QStringLiteral("本地服务未能启动：该路径上已有一个不是 socket 的文件。"), false,
         QStringLiteral("本地服务未能启动：该路径上已有一个不是 socket 的文件。"), true},
        {"not started yet", Status::stopped, {}, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A stopped server has no path to report, so it gets an empty one. The same page is used
        // for all rows, so each change must also take away the note of the row before.
        server.set(c.status, c.status == Status::stopped ? QString() : path, c.failure);
        // The switch shows the preference, so it stays on even when the server failed or was kept
        // off.
        EXPECT_TRUE(page().agentSwitch()->isChecked());
        EXPECT_EQ(page().pathReady(2), c.ready);
        EXPECT_EQ(page().serviceNote()->isVisibleTo(&page()), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(page().serviceNote()->text(), c.note);
            EXPECT_EQ(page().serviceNote()->isError(), c.error);
        }
    }
    // Switched off, the row says so whatever the server did.
    server.set(Status::failed, path, QStringLiteral("x"));
    page().agentSwitch()->click();
    EXPECT_EQ(page().pathText(2)->path(), QStringLiteral("已停用"));
    // The failure text is still set on the server, but it is not shown while the user wants the
    // service off.
    EXPECT_FALSE(page().serviceNote()->isVisibleTo(&page()));
}

}  // namespace
}  // namespace klipta
