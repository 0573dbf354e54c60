/*
 * Tests the desktop entry that starts the application at login: how its text is made and how it is
 * registered, read back and removed. The text tests call static functions on given bytes, while
 * the fixture's tests work on files below a temporary config folder. registerItem() and
 * unregisterItem() return an empty string on success and an error text otherwise, and status() is
 * then asked for what the file on disk amounts to.
 */
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "settings/AutostartEntry.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// Gives empty bytes when the file cannot be opened, so a missing entry fails the content checks
// instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(AutostartEntryTest, ExecArgumentsAreQuotedAsDesktopEntriesRequire) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Quotes are added only where a character needs them. One backslash becomes four: quoting
    // makes it two, and the string escape doubles each. A percent sign is doubled without quotes,
    // because a single one would start a field code such as %U.
    const Case cases[] = {
        {"/usr/bin/klipta-app", "/usr/bin/klipta-app"},
        {"/opt/My Apps/bin/klipta-app", R"("/opt/My Apps/bin/klipta-app")"},
        // Inside quotes $ and " get a backslash; the string escapes double it.
        {"/opt/a$b/klipta-app", R"("/opt/a\\$b/klipta-app")"},
        {"/opt/say \"hi\"/klipta-app", R"("/opt/say \\"hi\\"/klipta-app")"},
        {"/opt/back\\slash/klipta-app", R"("/opt/back\\\\slash/klipta-app")"},
        {"/opt/100%/klipta-app", "/opt/100%%/klipta-app"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XdgAutostartEntry::quotedExecArgument(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.exec))
            << c.path;
    }
}

TEST(AutostartEntryTest, TheEntryFollowsTheApplicationsOwnEntry) {
    const QByteArray application =
        "[Desktop Entry]\nType=Application\nName=Klipta\nComment=截图\n"
        "Exec=klipta-app %U\nTryExec=klipta-app\nIcon=app.klipta.Klipta\nActions=capture;\n"
        "\n[Desktop Action capture]\nName=Capture\nExec=klipta-app --capture\n";
    const QByteArray entry =
        XdgAutostartEntry::autostartEntry(application, QStringLiteral("/opt/k/bin/klipta-app"));
    // Name, comment and icon are carried over. Exec is replaced by the full path and its %U is
    // gone, TryExec and Actions are dropped, and so is the action's own group, whose Exec line
    // must not be taken for the entry's.
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nName=Klipta\nComment=截图\n"
              "Icon=app.klipta.Klipta\nExec=/opt/k/bin/klipta-app\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Without the application's entry the built-in one stands in.
    const QByteArray builtIn =
        XdgAutostartEntry::autostartEntry(QByteArray(), QStringLiteral("/x/klipta-app"));
    EXPECT_TRUE(builtIn.startsWith("[Desktop Entry]\nType=Application\nName=Klipta\n"));
    EXPECT_TRUE(builtIn.contains("\nExec=/x/klipta-app\n"));
}

class XdgAutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        executable = dir.path() + "/bin/klipta-app";
        test::writeFile(executable, "#!/bin/sh\n");
        // The execute permission matters, as registering is refused when there is no executable to
        // start.
        QFile::setPermissions(executable, QFile::ReadOwner | QFile::ExeOwner);
        applicationEntry = dir.path() + "/share/applications/app.klipta.Klipta.desktop";
        test::writeFile(applicationEntry,
                        "[Desktop Entry]\nType=Application\nName=Klipta\nExec=klipta-app\n");
    }
    // Each item is made over the same paths and finds its state on disk, under the config folder
    // given here.
    XdgAutostartEntry item() const {
        return XdgAutostartEntry(dir.path() + "/config", executable, applicationEntry);
    }

    QTemporaryDir dir;
    QString executable;
    QString applicationEntry;
};

TEST_F(XdgAutostartTest, RegisteringWritesTheEntryAndUnregisteringRemovesIt) {
    XdgAutostartEntry login = item();
    EXPECT_EQ(login.entryPath(), dir.path() + "/config/autostart/app.klipta.Klipta.desktop");
    EXPECT_EQ(login.status(), AutostartStatus::notRegistered);
    EXPECT_EQ(login.registerItem(), QString());
    EXPECT_EQ(login.status(), AutostartStatus::enabled);
    EXPECT_TRUE(readAll(login.entryPath()).contains("\nExec=" + executable.toUtf8() + "\n"));
    // Nothing but the entry is left in the folder (no temporary file).
    EXPECT_EQ(QDir(dir.path() + "/config/autostart").entryList(QDir::Files | QDir::Hidden),
              QStringList{"app.klipta.Klipta.desktop"});
    EXPECT_EQ(login.unregisterItem(), QString());
    EXPECT_FALSE(QFile::exists(login.entryPath()));
    EXPECT_EQ(login.status(), AutostartStatus::notRegistered);
    // Unregistering what is not there is no failure.
    EXPECT_EQ(login.unregisterItem(), QString());
}

TEST_F(XdgAutostartTest, AnEntrySwitchedOffByHandDoesNotCount) {
    XdgAutostartEntry login = item();
    // Either line is enough by itself to switch the entry off, although the file exists and has an
    // Exec line.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        test::writeFile(
            login.entryPath(),
            QByteArray("[Desktop Entry]\nType=Application\nExec=klipta-app\n") + line + "\n");
        EXPECT_EQ(login.status(), AutostartStatus::notRegistered) << line;
    }
}

// Read on the GUI thread when the settings open: a FIFO there once froze
// the interface, a link to a device read without end.
TEST_F(XdgAutostartTest, WhatIsNotAFileAtTheEntrysPlaceIsNoEntry) {
    XdgAutostartEntry login = item();
    // Nothing has been registered here yet, so the folder must be made first: mkfifo and symlink
    // do not create parent folders.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(login.entryPath()).absolutePath()));
    const QByteArray entry = QFile::encodeName(login.entryPath());
    // The pairs are spelled out with std::function because the two lambdas have different types,
    // and an initializer list needs a single one.
    for (const auto& [name, make] :
         {std::pair<const char*, std::function<int()>>{
              "fifo", [&] { return ::mkfifo(entry.constData(), 0600); }},
          std::pair<const char*, std::function<int()>>{
              "link to a device", [&] { return ::symlink("/dev/zero", entry.constData()); }}}) {
        // Clears the place for the next case, since mkfifo and symlink fail when the name is
        // taken. For a link, this removes the link and not the device.
        QFile::remove(login.entryPath());
        ASSERT_EQ(make(), 0) << name;
        EXPECT_EQ(
            test::finishesWithin(std::chrono::seconds(20), name, [&] { return login.status(); }),
            AutostartStatus::notRegistered)
            << name;
    }
    // Nor does such an application entry hold up registering: the built-in
    // entry stands in.
    QFile::remove(applicationEntry);
    ASSERT_EQ(::mkfifo(QFile::encodeName(applicationEntry).constData(), 0600), 0);
    // Takes away the device link left by the last case, so that only the application's entry is
    // out of order while registering.
    QFile::remove(login.entryPath());
    EXPECT_EQ(test::finishesWithin(std::chrono::seconds(20), "registering",
                                   [&] { return login.registerItem(); }),
              QString());
    EXPECT_TRUE(
        readAll(login.entryPath()).startsWith("[Desktop Entry]\nType=Application\nName=Klipta\n"));
}

TEST_F(XdgAutostartTest, FailuresAreReportedAndChangeNothing) {
    // No executable to start: nothing is written.
    XdgAutostartEntry missing(dir.path() + "/config", dir.path() + "/nothing", applicationEntry);
    // Any text that is not empty means failure. The check below makes sure that no entry was left
    // that would start a missing program.
    EXPECT_FALSE(missing.registerItem().isEmpty());
    EXPECT_FALSE(QFile::exists(missing.entryPath()));

    // The autostart folder cannot be made: a file stands in its place.
    test::writeFile(dir.path() + "/config/autostart", "not a folder");
    XdgAutostartEntry login = item();
    const QString error = login.registerItem();
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入自动启动项"))) << error.toStdString();
    // The file in the folder's place is not mistaken for an entry after the failed attempt.
    EXPECT_EQ(login.status(), AutostartStatus::notRegistered);
}

}  // namespace
}  // namespace klipta
