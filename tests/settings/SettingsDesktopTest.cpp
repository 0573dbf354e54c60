// What the settings pages ask of the desktop, against the session bus of the
// test's X session (scripts/x11-test), where no file manager runs.

#include <QDBusConnection>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "settings/SettingsPage.h"
#include "support/HeldDBusService.h"

namespace klipta {
namespace {

// Records what the application hands the desktop to open.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

// The folder button of the general page (and the labs page's) asks the file
// manager to show the folder. A file manager that is slow to start, or
// wedged, must not hold up the settings window: the answer is waited for on
// the event loop. Where no file manager answers, the folder itself opens.
TEST(SettingsDesktopTest, RevealingAFolderNeverWaitsForTheFileManager) {
    test::HeldDBusService fileManager(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("held-fm")),
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"));
    ASSERT_TRUE(fileManager.isReady());
    OpenedUrls opened;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    SettingsDesktop::system().revealFolder(folder.path());
    EXPECT_TRUE(opened.urls.isEmpty()) << "gave up on the file manager before returning";

    ASSERT_TRUE(QTest::qWaitFor([&] { return fileManager.calls().size() == 1; }, 10000));
    const QDBusMessage call = fileManager.calls().at(0);
    EXPECT_EQ(call.member(), QStringLiteral("ShowItems"));
    ASSERT_FALSE(call.arguments().isEmpty());
    EXPECT_EQ(call.arguments().at(0).toStringList(),
              QStringList{QUrl::fromLocalFile(folder.path()).toString()});
    EXPECT_TRUE(opened.urls.isEmpty());

    fileManager.fail(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.isEmpty(); }, 10000));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
}

}  // namespace
}  // namespace klipta

#include "SettingsDesktopTest.moc"
