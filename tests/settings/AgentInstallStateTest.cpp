/*
 * Checks how the install state of the agent tools is read, first from files in a temporary folder
 * and then through the settings' state. The first test puts a FIFO or a device link in a
 * document's place and expects status() to return in time with that document discounted. The
 * second holds a read on a worker, sets a newer status meanwhile, then lets the read end. That
 * order gives its last check a meaning, since the late answer must arrive after the newer one.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include "agent/AgentToolInstaller.h"
#include "platform/Concurrency.h"
#include "settings/AgentTools.h"
#include "settings/SettingsViewState.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

class AgentInstallStateTest : public ::testing::Test {
protected:
    AgentInstallStateTest() {
        test::writeFile(bundledCLI(), "#!/bin/sh\n");
        QFile::setPermissions(bundledCLI(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::writeFile(bundledSkill(), "skill\n");
    }
    QString bundledCLI() const { return dir.path() + "/bundle/klipta"; }
    QString bundledSkill() const { return dir.path() + "/bundle/SKILL.md"; }
    QString installedSkill() const { return dir.path() + "/home/.agents/skills/klipta/SKILL.md"; }
    // Builds a new installer over the same four paths at each call, so what a test sees comes from
    // the files and not from an earlier installer.
    AgentToolInstaller installer() const {
        return {bundledCLI(), bundledSkill(), dir.path() + "/home/.local/bin/klipta",
                installedSkill()};
    }

    QTemporaryDir dir;
};

// Read when the settings open: a FIFO where a document should be once froze
// the whole interface, waiting for a writer to compare its contents with.
TEST_F(AgentInstallStateTest, OnlyRegularFilesCountAndAreCompared) {
    ASSERT_NO_THROW(installer().install());
    ASSERT_TRUE(installer().status().skillUpToDate);

    struct Case {
        const char* name;
        QString path;
        int (*make)(const char* path);
    };
    const Case cases[] = {
        {"installed document is a fifo", installedSkill(),
         [](const char* p) { return ::mkfifo(p, 0600); }},
        {"installed document links to a device", installedSkill(),
         [](const char* p) { return ::symlink("/dev/zero", p); }},
        {"bundled document is a fifo", bundledSkill(),
         [](const char* p) { return ::mkfifo(p, 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a complete installation, because the case before it removed its
        // document, either the installed or the bundled one.
        ASSERT_NO_THROW(installer().install());
        QFile::remove(c.path);
        ASSERT_EQ(c.make(QFile::encodeName(c.path).constData()), 0);

        const AgentToolInstallStatus status = test::finishesWithin(
            std::chrono::seconds(20), c.name, [&] { return installer().status(); });
        EXPECT_FALSE(status.skillUpToDate);
        // Only the spoiled side is discounted: with a FIFO as the bundled document, skillInstalled
        // stays true while bundledSkillAvailable turns false.
        EXPECT_EQ(status.skillInstalled, c.path != installedSkill());
        EXPECT_EQ(status.bundledSkillAvailable, c.path != bundledSkill());
        EXPECT_TRUE(status.cliUpToDate);
        // The FIFO has to go before the bundled document is written again, since opening a FIFO to
        // write waits for a reader.
        QFile::remove(c.path);
        test::writeFile(bundledSkill(), "skill\n");
    }
    // An install replaces what stands at the document's place.
    QFile::remove(installedSkill());
    ASSERT_EQ(::mkfifo(QFile::encodeName(installedSkill()).constData(), 0600), 0);
    const AgentToolInstallStatus installed = test::finishesWithin(
        std::chrono::seconds(20), "install", [&] { return installer().install(); });
    EXPECT_TRUE(installed.skillUpToDate);
}

// A reader the test lets go when it chooses, to see where and when it runs.
class HeldReader {
public:
    AgentToolInstallStatus read(AgentToolInstallStatus answer) {
        std::unique_lock lock(mutex_);
        ranOnGuiThread_ = QThread::currentThread() == QCoreApplication::instance()->thread();
        started_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, so started() and release() can run meanwhile. The predicate
        // also covers a release that came before the wait.
        changed_.wait(lock, [this] { return released_; });
        return answer;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool started() {
        const std::lock_guard lock(mutex_);
        return started_;
    }
    bool ranOnGuiThread() {
        const std::lock_guard lock(mutex_);
        return ranOnGuiThread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool released_ = false;
    // Starts as true so that the test's check for false passes only after a read has really run on
    // another thread.
    bool ranOnGuiThread_ = true;
};

TEST_F(AgentInstallStateTest, TheSettingsReadTheInstallationOffTheGuiThread) {
    HeldReader reader;
    AgentToolInstallStatus onDisk;
    onDisk.cliInstalled = true;
    onDisk.skillInstalled = true;
    // The first read, when the state is made, is let through at once.
    class Installation final : public AgentSettingsReader {
    public:
        Installation(HeldReader& reader, AgentToolInstallStatus onDisk)
            : reader_(reader), onDisk_(onDisk) {}
        AgentToolInstallStatus installStatus() const override {
            return ++reads_ == 1 ? onDisk_ : reader_.read(onDisk_);
        }
        QString screenshotFolder() const override { return {}; }

    private:
        HeldReader& reader_;
        const AgentToolInstallStatus onDisk_;
        // Atomic because reads may run on different workers, and mutable because installStatus()
        // is const.
        mutable std::atomic<int> reads_ = 0;
    };
    SettingsViewState state(nullptr, std::make_shared<Installation>(reader, onDisk));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.agentInstallStatus() == onDisk; }, 5000));

    // While a read is held, the interface goes on, and an install's outcome
    // set meanwhile is not undone by the older read.
    test::finishesWithin(std::chrono::seconds(20), "a refresh",
                         [&] { state.refreshAgentInstallStatus(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.started(); }, 5000));
    EXPECT_FALSE(reader.ranOnGuiThread());
    AgentToolInstallStatus installed = onDisk;
    installed.cliUpToDate = installed.skillUpToDate = true;
    state.setAgentInstallStatus(installed);
    // Must come before waitForDone(), which would otherwise wait for the held read without end.
    reader.release();
    pools::io().waitForDone();
    // Delivers what the worker queued for this thread. Without it the older answer might not have
    // arrived yet and the check would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.agentInstallStatus(), installed);
}

}  // namespace
}  // namespace klipta
