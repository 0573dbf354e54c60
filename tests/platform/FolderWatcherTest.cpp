#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/FolderWatcher.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// The kernel queues a watch's events while the call that causes them runs:
// once a step's file operations have returned, everything they caused is
// there to read, and one turn of the event loop lets the watcher read it.
void readWhatIsQueued() {
    QCoreApplication::processEvents();
}

// Waits until the watcher reported at least once more, then forgets what it saw.
bool reported(QSignalSpy& spy, int timeoutMs = 5000) {
    const bool seen = !spy.isEmpty() || spy.wait(timeoutMs);
    readWhatIsQueued();  // the rest of the step's burst, so the next step starts clean
    spy.clear();
    return seen;
}

// Nothing is reported for what was done so far.
bool quiet(QSignalSpy& spy) {
    readWhatIsQueued();
    const bool none = spy.isEmpty();
    spy.clear();
    return none;
}

TEST(FolderWatcherTest, ReportsEntriesCreatedWrittenRenamedAndDeleted) {
    QTemporaryDir dir;
    InotifyFolderWatcher watcher;
    ASSERT_TRUE(watcher.watch(dir.path() + "/"));
    EXPECT_EQ(watcher.path(), dir.path());
    EXPECT_TRUE(watcher.isWatchingFolder());
    QSignalSpy spy(&watcher, &FolderWatcher::changed);

    QFile file(dir.path() + "/a.png");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(reported(spy)) << "created";
    file.write("data");
    file.close();
    EXPECT_TRUE(reported(spy)) << "written and closed";
    ASSERT_TRUE(QFile::rename(dir.path() + "/a.png", dir.path() + "/b.png"));
    EXPECT_TRUE(reported(spy)) << "renamed";
    ASSERT_TRUE(QFile::remove(dir.path() + "/b.png"));
    EXPECT_TRUE(reported(spy)) << "deleted";

    // A file read, or a change in a subfolder's contents, is no change.
    test::writeFile(dir.path() + "/sub/x.png", "x");
    EXPECT_TRUE(reported(spy)) << "the subfolder appeared";
    test::writeFile(dir.path() + "/sub/y.png", "y");
    EXPECT_TRUE(quiet(spy));

    watcher.stop();
    EXPECT_TRUE(watcher.path().isEmpty());
    test::writeFile(dir.path() + "/c.png", "c");
    EXPECT_TRUE(quiet(spy));
}

TEST(FolderWatcherTest, FollowsTheFolderThroughDeletionAndRecreation) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Klipta";
    ASSERT_TRUE(QDir().mkpath(folder));
    InotifyFolderWatcher watcher;
    ASSERT_TRUE(watcher.watch(folder));
    QSignalSpy spy(&watcher, &FolderWatcher::changed);

    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(reported(spy)) << "the folder vanished";
    EXPECT_FALSE(watcher.isWatchingFolder());
    EXPECT_EQ(watcher.watchedDirectory(), dir.path()) << "its parent stands in";

    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(reported(spy)) << "the folder is back";
    EXPECT_TRUE(watcher.isWatchingFolder());
    test::writeFile(folder + "/new.png", "n");
    EXPECT_TRUE(reported(spy)) << "and its entries are followed again";
}

TEST(FolderWatcherTest, FollowsTheFolderThroughARename) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Klipta";
    ASSERT_TRUE(QDir().mkpath(folder));
    InotifyFolderWatcher watcher;
    ASSERT_TRUE(watcher.watch(folder));
    QSignalSpy spy(&watcher, &FolderWatcher::changed);

    ASSERT_TRUE(QDir().rename(folder, dir.path() + "/Old"));
    EXPECT_TRUE(reported(spy)) << "the folder moved away";
    EXPECT_FALSE(watcher.isWatchingFolder());
    test::writeFile(dir.path() + "/Old/ignored.png", "i");
    EXPECT_TRUE(quiet(spy)) << "the moved folder is not the one followed";

    ASSERT_TRUE(QDir().rename(dir.path() + "/Old", folder));
    EXPECT_TRUE(reported(spy)) << "moved back in";
    EXPECT_TRUE(watcher.isWatchingFolder());
}

TEST(FolderWatcherTest, WaitsForAFolderThatDoesNotExistYet) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/Downloads/Klipta/agents";
    InotifyFolderWatcher watcher;
    ASSERT_TRUE(watcher.watch(folder));
    EXPECT_FALSE(watcher.isWatchingFolder());
    EXPECT_EQ(watcher.watchedDirectory(), dir.path());
    QSignalSpy spy(&watcher, &FolderWatcher::changed);

    test::writeFile(dir.path() + "/unrelated.txt", "u");
    EXPECT_TRUE(quiet(spy));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/Downloads/Klipta"));
    EXPECT_TRUE(quiet(spy)) << "only a folder on the way";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return watcher.watchedDirectory() == dir.path() + "/Downloads/Klipta"; }, 5000))
        << "the watch moves down to the nearest existing parent";

    test::writeFile(folder + "/Klipta-1.png", "1");
    EXPECT_TRUE(reported(spy)) << "the folder appeared, with a file in it";
    EXPECT_TRUE(watcher.isWatchingFolder());
}

TEST(FolderWatcherTest, RefusesARelativePath) {
    InotifyFolderWatcher watcher;
    EXPECT_FALSE(watcher.watch("relative/folder"));
    EXPECT_TRUE(watcher.path().isEmpty());
}

}  // namespace
}  // namespace klipta
