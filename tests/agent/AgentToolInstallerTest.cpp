/*
 * Tests AgentToolInstaller on real files: a command-line tool and a skill document are copied from
 * a bundle folder into a home folder, both inside one temporary directory. A test lays out the
 * bundle with the fixture's write helpers, puts obstacles or older files at the destinations where
 * it needs them, then calls install() or status() and checks contents, permission bits and errors
 * on disk. The bundled files must be written before an install that should succeed, because SetUp
 * only works out the bundle's paths and creates the home folder.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "agent/AgentToolInstaller.h"
#include "core/AtomicFiles.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

class AgentToolInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        bundle_ = BundleInfo::forRoot(dir_.filePath(QStringLiteral("bundle")));
        home_ = dir_.filePath(QStringLiteral("home"));
        QDir().mkpath(home_);
    }

    void writeBundledTool(const QByteArray& contents = "#!/bin/sh\necho klipta\n") {
        test::writeFile(bundle_.helperToolPath(), contents);
        ::chmod(QFile::encodeName(bundle_.helperToolPath()).constData(), 0755);
    }
    void writeBundledSkill(const QByteArray& contents = "# klipta\n") {
        test::writeFile(bundle_.skillDocumentPath(), contents);
    }

    // Built anew on each call from the current bundle_ and home_, so no installer object carries
    // state from one step of a test to the next.
    AgentToolInstaller installer() const { return AgentToolInstaller::forBundle(bundle_, home_); }

    // If stat fails, the zeroed struct gives mode 0, which matches neither 0755 nor 0644, so a
    // missing file fails the mode checks.
    static mode_t modeOf(const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        // Drops the file type but keeps setuid, setgid and sticky: a regular file's 0100755
        // becomes 0755.
        return info.st_mode & 07777;
    }
    static QByteArray contentsOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static QStringList leftovers(const QString& folder) {
        QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        found.removeIf([](const QString& name) { return !files::isTemporaryFileName(name); });
        return found;
    }

    QTemporaryDir dir_;
    // Only an initial value; SetUp replaces it once dir_ is known to be valid.
    BundleInfo bundle_ = BundleInfo::forRoot(QString());
    QString home_;
};

TEST_F(AgentToolInstallerTest, DestinationsAreInTheHomeFolder) {
    const AgentToolInstallStatus status = installer().status();
    EXPECT_EQ(status.cliDestinationPath, home_ + QStringLiteral("/.local/bin/klipta"));
    EXPECT_EQ(status.skillDestinationPath,
              home_ + QStringLiteral("/.agents/skills/klipta/SKILL.md"));
}

TEST_F(AgentToolInstallerTest, MissingBundledFilesStopTheInstallBeforeAnyWrite) {
    writeBundledSkill();
    EXPECT_FALSE(installer().status().bundledCLIAvailable);
    EXPECT_FALSE(installer().status().cliUpToDate);
    try {
        installer().install();
        ADD_FAILURE() << "installed without a tool";
    } catch (const AgentToolInstallerError& error) {
        EXPECT_EQ(error, AgentToolInstallerError::missingBundledCLI());
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("当前应用包中未包含 klipta CLI，请通过 scripts/build 重新打包。"));
    }
    // A tool without the executable bit is no tool either.
    test::writeFile(bundle_.helperToolPath(), "x");
    ::chmod(QFile::encodeName(bundle_.helperToolPath()).constData(), 0644);
    EXPECT_THROW(installer().install(), AgentToolInstallerError);
    // The tool goes to .local/bin, so a missing .local shows that not even a parent folder was
    // created.
    EXPECT_FALSE(QDir(home_ + QStringLiteral("/.local")).exists());

    // Overwrites the non-executable "x" and sets 0755, so the skill document is now the only thing
    // missing.
    writeBundledTool();
    QFile::remove(bundle_.skillDocumentPath());
    try {
        installer().install();
        ADD_FAILURE() << "installed without a skill document";
    } catch (const AgentToolInstallerError& error) {
        EXPECT_EQ(error.kind(), AgentToolInstallerError::Kind::missingBundledSkill);
    }
    // The tool could have been copied this time; that it was not shows both bundled files are
    // checked before the first write.
    EXPECT_FALSE(QDir(home_ + QStringLiteral("/.local")).exists());
}

TEST_F(AgentToolInstallerTest, InstallCreatesFoldersSetsModesAndReplacesWholeFiles) {
    writeBundledTool();
    writeBundledSkill();
    const QString cli = installer().cliDestinationPath();
    const QString skill = installer().skillDestinationPath();

    // An older, longer tool that differs from the bundle's.
    test::writeFile(cli, "#!/bin/sh\necho klipta-old-and-much-longer\n");
    ::chmod(QFile::encodeName(cli).constData(), 0700);
    AgentToolInstallStatus before = installer().status();
    EXPECT_TRUE(before.cliInstalled);
    // The old tool is executable by its owner, so it counts as installed; only its contents make
    // it out of date.
    EXPECT_FALSE(before.cliUpToDate);
    EXPECT_FALSE(before.skillInstalled);

    const AgentToolInstallStatus after = installer().install();
    EXPECT_EQ(after, installer().status());
    EXPECT_TRUE(after.bundledCLIAvailable && after.bundledSkillAvailable);
    EXPECT_TRUE(after.cliInstalled && after.cliUpToDate);
    EXPECT_TRUE(after.skillInstalled && after.skillUpToDate);
    EXPECT_EQ(contentsOf(cli), contentsOf(bundle_.helperToolPath()));
    // The replaced tool had 0700, so the new mode is not taken over from the old file.
    EXPECT_EQ(modeOf(cli), 0755u);
    EXPECT_EQ(modeOf(skill), 0644u);

    // One byte of difference is enough to be out of date.
    writeBundledSkill("# klipta!\n");
    EXPECT_FALSE(installer().status().skillUpToDate);
    EXPECT_TRUE(installer().status().cliUpToDate);
}

// The user's umask does not decide what the installed files may do: a tool
// that only its owner could run, or a document only its owner could read,
// would be half installed.
TEST_F(AgentToolInstallerTest, ModesAreExactWhateverTheUmask) {
    writeBundledTool();
    writeBundledSkill();
    // A mask of 077 would cut 0755 to 0700 and 0644 to 0600, and 027 would give 0750 and 0640. A
    // mask of 0 cuts nothing, so it exposes a file created with too wide a mode.
    for (const mode_t mask : {mode_t(077), mode_t(027), mode_t(0)}) {
        SCOPED_TRACE(mask);
        const mode_t previous = ::umask(mask);
        // The umask belongs to the whole process, so it is put back at the end of each pass, even
        // if install() throws.
        const auto restore = qScopeGuard([previous] { ::umask(previous); });
        // Only the tool is removed: it is created afresh in each pass, while the skill document is
        // replaced from the second pass on.
        QFile::remove(installer().cliDestinationPath());
        installer().install();
        EXPECT_EQ(modeOf(installer().cliDestinationPath()), 0755u);
        EXPECT_EQ(modeOf(installer().skillDestinationPath()), 0644u);
    }
}

TEST_F(AgentToolInstallerTest, NonExecutableInstalledToolIsNotInstalled) {
    writeBundledTool();
    // The contents equal the bundle's, so the missing executable bit alone decides the result.
    test::writeFile(installer().cliDestinationPath(), contentsOf(bundle_.helperToolPath()));
    ::chmod(QFile::encodeName(installer().cliDestinationPath()).constData(), 0644);
    const AgentToolInstallStatus status = installer().status();
    EXPECT_FALSE(status.cliInstalled);
    EXPECT_FALSE(status.cliUpToDate);
}

TEST_F(AgentToolInstallerTest, FailuresLeaveNoTemporaryFilesAndKeepTheInstalledTool) {
    writeBundledTool();
    writeBundledSkill();
    // A folder where the skill document should go: the rename cannot replace it.
    const QString skill = installer().skillDestinationPath();
    // The inner folder keeps the obstacle non-empty, so a plain rmdir could not clear it either.
    QDir().mkpath(skill + QStringLiteral("/occupied"));
    try {
        installer().install();
        ADD_FAILURE() << "replaced a folder";
    } catch (const AgentToolInstallerError& error) {
        EXPECT_EQ(error.kind(), AgentToolInstallerError::Kind::installationFailed);
        EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("安装失败：无法替换 ") +
                                                        skill + QStringLiteral("：")))
            << error.what();
    }
    // No tool was there before this install, so it was put in place before the skill document
    // failed, and the failure does not roll it back.
    EXPECT_TRUE(installer().status().cliUpToDate);
    EXPECT_TRUE(leftovers(QFileInfo(skill).absolutePath()).isEmpty());
    EXPECT_TRUE(leftovers(QFileInfo(installer().cliDestinationPath()).absolutePath()).isEmpty());

    // A plain file where a folder is needed.
    QDir(home_ + QStringLiteral("/.local")).removeRecursively();
    // With .local a regular file, .local/bin cannot be created, so this install fails at making
    // folders rather than at the rename.
    test::writeFile(home_ + QStringLiteral("/.local"), "not a folder");
    try {
        installer().install();
        ADD_FAILURE() << "installed under a file";
    } catch (const AgentToolInstallerError& error) {
        EXPECT_EQ(error.kind(), AgentToolInstallerError::Kind::installationFailed);
        EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("安装失败：")));
    }
    // The file in the way must survive: the installer may not delete it to make room for its
    // folder.
    EXPECT_EQ(contentsOf(home_ + QStringLiteral("/.local")), "not a folder");
}

}  // namespace
}  // namespace klipta
