// The settings file as the running application meets it at its start and
// leaves it at its quit.

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include "support/LaunchedApp.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::LaunchedApp;

// Started, with its agent server up (so its signal handling is in place too),
// then sent SIGTERM: it must end, cleanly, within seconds.
void startAndQuit(LaunchedApp& app, const std::function<void()>& whileRunning = {}) {
    QProcess& process = app.start(app.first());
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(app.socketPath()); }, test::kAppWaitMs))
        << "the application never came up";
    if (whileRunning) {
        whileRunning();
    }
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(test::kAppWaitMs)) << "the application did not quit";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// Once: no window, no socket, SIGTERM ignored, for ever.
TEST(SettingsFileInTheAppTest, AFifoForTheSettingsFileIsMovedAsideAndReplaced) {
    LaunchedApp app;
    const QString folder = app.home() + QStringLiteral("/.config/Klipta");
    const QString settings = folder + QStringLiteral("/settings.json");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);

    startAndQuit(app);

    const QStringList kept =
        QDir(folder).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::System);
    ASSERT_EQ(kept.size(), 1)
        << QDir(folder).entryList(QDir::AllEntries | QDir::System).join(' ').toStdString();
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder + '/' + kept.first()).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    // What the first start stores is in a new, plain settings file.
    EXPECT_TRUE(test::readFile(settings).contains("\"capture.backgroundImages\""));
}

// Once: a worker waiting on the FIFO for ever, and the quit waiting for it.
TEST(SettingsFileInTheAppTest, AnOlderImagePathNamingAFifoIsDroppedAndTheQuitEnds) {
    LaunchedApp app;
    const QString fifo = app.home() + QStringLiteral("/old-background.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    app.writeSettings(QByteArray(R"({"capture.imagePath": ")") + QFile::encodeName(fifo) + "\"}");
    const QString settings = app.home() + QStringLiteral("/.config/Klipta/settings.json");

    startAndQuit(app, [&] {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !test::readFile(settings).contains("capture.imagePath"); }, 10000))
            << "the older path was never dropped";
    });
    EXPECT_FALSE(test::readFile(settings).contains("capture.imagePath"));
}

}  // namespace
}  // namespace klipta
