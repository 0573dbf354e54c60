/*
 * Tests the rules that turn an install status into a phase, a button title and a look, and the
 * model that runs installs, counts and clears for the agent tools. The rules are plain functions
 * checked from a table. The model works on a temporary folder through a set of services, in which
 * a test swaps single functions to hold or fake an answer. Its work ends later on, so tests wait
 * with qWaitFor, which keeps the event loop running, before they look at the outcome.
 */
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "settings/AgentToolsModel.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using Phase = AgentInstallPhase;

// One row of the table: a status with the phase, title and button look expected from it. The name
// also becomes the test's name, so it must be unique and made of letters, digits or underscores.
struct PhaseCase {
    const char* name;
    AgentToolInstallStatus status;
    Phase phase;
    const char16_t* title;
    bool prominent;
    bool enabled;
};

// bundledCLI, bundledSkill, cliInstalled, cliUpToDate, skillInstalled, skillUpToDate
AgentToolInstallStatus status(bool bc, bool bs, bool ci, bool cu, bool si, bool su) {
    return AgentToolInstallStatus{bc, bs, ci, cu, si, su, {}, {}};
}

class AgentInstallPhaseTest : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(AgentInstallPhaseTest, BadgeButtonTitleAndLook) {
    const PhaseCase& c = GetParam();
    EXPECT_EQ(agenttools::installPhase(c.status), c.phase);
    EXPECT_EQ(agenttools::installButtonTitle(c.phase, false), QString::fromUtf16(c.title));
    EXPECT_EQ(agenttools::installButtonProminent(c.status), c.prominent);
    EXPECT_EQ(agenttools::installButtonEnabled(c.status, false), c.enabled);
    // A running install disables the button whatever the status says, so this holds for every row.
    EXPECT_FALSE(agenttools::installButtonEnabled(c.status, true));
}

// Being installed is judged by the document, not the tool: a tool alone is still notInstalled. An
// update needs a bundled document to compare with, so BundleLacksSkill counts as installed
// although skillUpToDate is false. The button is disabled as soon as either bundled part is
// lacking.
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

TEST(AgentToolsTextTest, PathsUnderHomeAreAbbreviated) {
    const QString home = QStringLiteral("/home/ada");
    EXPECT_EQ(agenttools::abbreviatedPath("/home/ada/.local/bin/klipta", home),
              QStringLiteral("~/.local/bin/klipta"));
    EXPECT_EQ(agenttools::abbreviatedPath("/home/ada", home), QStringLiteral("~"));
    // The home must match whole path components: /home/adam begins with the letters of /home/ada
    // but lies outside it.
    EXPECT_EQ(agenttools::abbreviatedPath("/home/adam/x", home), QStringLiteral("/home/adam/x"));
    // With the root as home nothing is shortened, otherwise every absolute path would begin with a
    // tilde.
    EXPECT_EQ(agenttools::abbreviatedPath("/tmp/x", "/"), QStringLiteral("/tmp/x"));
}

class AgentToolsModelTest : public ::testing::Test {
protected:
    // Takes the real services over temporary paths and replaces only openFolder, which records the
    // folder instead of opening a window. The callbacks capture the fixture, so a model must not
    // outlive it.
    AgentToolsModel::Services services() {
        AgentToolInstaller installer(dir.path() + "/bundle/klipta", dir.path() + "/bundle/SKILL.md",
                                     dir.path() + "/home/.local/bin/klipta",
                                     dir.path() + "/home/.agents/skills/klipta/SKILL.md");
        auto result = AgentToolsModel::systemServices(
            installer, [this] { return dir.path() + "/shots/agents"; });
        result.openFolder = [this](const QString& folder) { opened.append(folder); };
        return result;
    }

    QTemporaryDir dir;
    QStringList opened;
};

TEST_F(AgentToolsModelTest, InstallGoesThroughItsPhasesAndReportsTheOutcome) {
    test::writeFile(dir.path() + "/bundle/klipta", "#!/bin/sh\n");
    QFile(dir.path() + "/bundle/klipta")
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AgentToolsModel model(services());
    EXPECT_EQ(agenttools::installPhase(model.installStatus()), Phase::notInstalled);
    // The bundle lacks the document: the install fails with the installer's text.
    model.install();
    // Holds as soon as install() returns, before any event is handled, which is what lets the
    // second call below be ignored.
    EXPECT_TRUE(model.isInstalling());
    EXPECT_EQ(agenttools::installButtonTitle(Phase::notInstalled, model.isInstalling()),
              QStringLiteral("安装中…"));
    model.install();  // ignored while one runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isInstalling(); }, 10000));
    ASSERT_TRUE(model.installFeedback());
    EXPECT_TRUE(model.installFeedback()->isError);
    EXPECT_EQ(model.installFeedback()->text,
              AgentToolInstallerError::missingBundledSkill().errorDescription());

    test::writeFile(dir.path() + "/bundle/SKILL.md", "skill v1\n");
    model.refreshInstallStatus();
    model.install();
    // Starting a new install drops the feedback of the last one at once, so the old error is not
    // shown beside a running install.
    EXPECT_FALSE(model.installFeedback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isInstalling(); }, 10000));
    EXPECT_EQ(
        model.installFeedback(),
        (AgentToolsModel::Feedback{QStringLiteral("已安装 CLI 与 Skill 到本机路径。"), false}));
    EXPECT_EQ(agenttools::installPhase(model.installStatus()), Phase::installed);

    test::writeFile(dir.path() + "/bundle/SKILL.md", "skill v2\n");
    model.refreshInstallStatus();
    // The installed copy still holds v1 while the bundle now holds v2, so the phase moves from
    // installed to updateAvailable.
    EXPECT_EQ(agenttools::installPhase(model.installStatus()), Phase::updateAvailable);
}

TEST_F(AgentToolsModelTest, ALateCountNeverWins) {
    auto s = services();
    QSemaphore releaseFirst;
    std::atomic<int> calls = 0;
    s.countScreenshots = [&](const QString&) {
        // The first count to run waits and answers 7, the next answers 3 at once. The older answer
        // therefore arrives last and has to be dropped.
        if (calls++ == 0) {
            releaseFirst.acquire();
            return 7;
        }
        return 3;
    };
    AgentToolsModel model(s);
    model.refreshScreenshotCount();  // blocks until released
    model.refreshScreenshotCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.screenshotCount() == 3; }, 10000));
    releaseFirst.release();
    // Waiting for the pool ends the held count, and the event handling after it gives its 7 the
    // chance to reach the model. Only then does a count of 3 show that it was ignored.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(model.screenshotCount(), 3);
}

TEST_F(AgentToolsModelTest, ACountStartedBeforeAClearEndsDoesNotUndoIt) {
    auto s = services();
    QSemaphore releaseCount;
    s.countScreenshots = [&](const QString&) {
        releaseCount.acquire();
        return 5;
    };
    // Stands in for the real clearing. Its answer, 1, becomes the model's count, so it can be told
    // from the held count's 5.
    s.trashScreenshots = [](const QString&) { return 1; };
    AgentToolsModel model(s);
    model.refreshScreenshotCount();
    model.clearScreenshots();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isClearing(); }, 10000));
    EXPECT_EQ(model.screenshotCount(), 1);
    // The count is let go only after the clear has ended, and it must end before the test returns
    // because it uses the local semaphore.
    releaseCount.release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_EQ(model.screenshotCount(), 1);
}

TEST_F(AgentToolsModelTest, CountsAndClearsOnlyAgentScreenshots) {
    const QString folder = dir.path() + "/shots/agents";
    for (const char* name : {"Klipta-1.png", "Klipta-2.JPG", "Klipta-3.jpeg", "other.png",
                             "Klipta-4.gif", ".Klipta-5.png", "sub/Klipta-6.png"}) {
        test::writeFile(folder + "/" + name, "x");
    }
    QDir().mkpath(dir.path() + "/data");
    // Sends the trash to the temporary folder, so that clearing does not fill the trash of the
    // user who runs the tests.
    test::ScopedEnv trash("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
    AgentToolsModel model(services());
    model.refreshScreenshotCount();
    // Three of the seven files count: png, jpg and jpeg in either case with the Klipta- prefix.
    // Another name, a gif, a hidden file and one in a subfolder are left out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.screenshotCount() == 3; }, 10000));
    model.clearScreenshots();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isClearing(); }, 10000));
    EXPECT_EQ(model.screenshotCount(), 0);
    for (const char* kept : {"other.png", "Klipta-4.gif", ".Klipta-5.png", "sub/Klipta-6.png"}) {
        EXPECT_TRUE(QFile::exists(folder + "/" + kept)) << kept;
    }
}

TEST_F(AgentToolsModelTest, OpeningCreatesTheFolder) {
    AgentToolsModel model(services());
    model.openAgentFolder();
    EXPECT_TRUE(QDir(dir.path() + "/shots/agents").exists());
    EXPECT_EQ(opened, QStringList{dir.path() + "/shots/agents"});
}

}  // namespace
}  // namespace klipta
