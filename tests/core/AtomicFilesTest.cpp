#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"

namespace klipta {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the umask for one test and restores it after.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Writes as on a file system without unnamed temporary files (a FUSE
// mount), for one test.
class NamedTemporaryFilesScope {
public:
    explicit NamedTemporaryFilesScope(bool named) { files::testing::useNamedTemporaryFiles(named); }
    ~NamedTemporaryFilesScope() { files::testing::useNamedTemporaryFiles(false); }
};

// Every writer of the application (settings, exports, agent files and tools)
// asks for its own mode; the umask still applies as to any new file. The same
// holds where the temporary file has to have a name while it is written.
TEST(AtomicFilesTest, NewFilesGetTheAskedModeUnderTheUmask) {
    struct Case {
        mode_t asked;
        mode_t umask;
        mode_t expected;
        bool named;
    };
    const Case cases[] = {
        {0644, 022, 0644, false}, {0600, 022, 0600, false}, {0755, 022, 0755, false},
        {0755, 077, 0700, false}, {0600, 022, 0600, true},  {0755, 077, 0700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << c.asked << " under " << c.umask << (c.named ? ", named" : ""));
        const UmaskScope mask(c.umask);
        const NamedTemporaryFilesScope named(c.named);
        QTemporaryDir dir;
        files::WriteOptions options;
        options.mode = c.asked;

        const QString replaced = dir.filePath(QStringLiteral("replaced"));
        files::writeAtomically("old", replaced, options);
        files::writeAtomically("new", replaced, options);
        EXPECT_EQ(modeOf(replaced), c.expected);

        const QString created = files::writeNewFile(
            "bytes", dir.path(), [](int) { return QStringLiteral("created"); }, options);
        EXPECT_EQ(modeOf(created), c.expected);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
            << "a temporary file was left behind";
    }
}

// Sets a file's last change `age` ago.
void age(const QString& path, std::chrono::seconds age) {
    const auto then = std::chrono::system_clock::now() - age;
    const timespec time{std::chrono::system_clock::to_time_t(then), 0};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Where temporary files need names, a killed writer leaves its file behind:
// the next write into that folder removes such leftovers, and nothing else
// (a young one may be a write just starting; a link or a name of another
// pattern is not ours). It does so once its own file has its name, so that
// the file does not wait for a look through a folder of many files.
TEST(AtomicFilesTest, AWriteRemovesWhatKilledWritersLeftInItsFolder) {
    const NamedTemporaryFilesScope named(true);
    QTemporaryDir dir;
    const QString stale = dir.filePath(QStringLiteral(".klipta-Ab12Cd"));
    const QStringList kept = {dir.filePath(QStringLiteral(".klipta-Young1")),
                              dir.filePath(QStringLiteral(".klipta-notours")),
                              dir.filePath(QStringLiteral("Klipta-2026.png"))};
    // Made without the writers, which would sweep the folder themselves.
    for (const QString& path : QStringList{stale} + kept) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.close();
        if (path != kept.first()) {
            age(path, std::chrono::hours(1));
        }
    }
    const QString link = dir.filePath(QStringLiteral(".klipta-Lnk123"));
    ASSERT_EQ(::symlink("Klipta-2026.png", QFile::encodeName(link).constData()), 0);

    bool staleWhileWritten = false;
    bool staleWhenNamed = false;
    files::writeNewFile(
        [&](const files::PieceWriter& write) {
            staleWhileWritten = QFile::exists(stale);
            const QByteArrayView shot("shot");
            return write(files::FilePieces(&shot, 1));
        },
        dir.path(),
        [&](int) {
            staleWhenNamed = QFile::exists(stale);
            return QStringLiteral("Klipta-2.png");
        },
        files::WriteOptions{});

    EXPECT_TRUE(staleWhileWritten);
    EXPECT_TRUE(staleWhenNamed);
    EXPECT_FALSE(QFile::exists(stale));
    for (const QString& path : kept) {
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A writer that is still at work, however long ago it last wrote, keeps its
// temporary file through a sweep for leftovers, and ends whole.
TEST(AtomicFilesTest, ASweepLeavesTheFileOfAWriterStillAtWork) {
    const NamedTemporaryFilesScope named(true);
    QTemporaryDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    QString failure;
    std::thread writer([&] {
        try {
            files::writeNewFile(
                [&](const files::PieceWriter& write) {
                    const QByteArrayView first("first ");
                    if (const int error = write(files::FilePieces(&first, 1)); error != 0) {
                        return error;
                    }
                    std::unique_lock lock(mutex);
                    started = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return release; });
                    const QByteArrayView second("second");
                    return write(files::FilePieces(&second, 1));
                },
                dir.path(), [](int) { return QStringLiteral("slow"); }, files::WriteOptions{});
        } catch (const FileSystemError& error) {
            failure = error.errorDescription();
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    const QStringList temporary =
        QDir(dir.path()).entryList({QStringLiteral(".klipta-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(temporary.size(), 1);
    age(dir.filePath(temporary.first()), std::chrono::hours(1));

    EXPECT_EQ(files::removeLeftoverTemporaryFiles(dir.path(), files::kLeftoverMinimumAge), 0);
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    writer.join();
    EXPECT_EQ(failure, QString());
    QFile written(dir.filePath(QStringLiteral("slow")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "first second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"slow"});
}

// Replacing keeps its promises whether or not the file is flushed (the two
// take different paths to the same end): an existing file gives way whole, a
// link is replaced and not followed, a folder is refused and stays, and no
// temporary file is left behind.
TEST(AtomicFilesTest, ReplacesFilesAndLinksButNotFoldersWithOrWithoutFlushing) {
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable ? "durable" : "not flushed");
        QTemporaryDir dir;
        files::WriteOptions options;
        options.durable = durable;
        const auto read = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };

        const QString replaced = dir.filePath(QStringLiteral("replaced"));
        files::writeAtomically("old bytes", replaced, options);
        files::writeAtomically("new", replaced, options);
        EXPECT_EQ(read(replaced), "new");

        const QString target = dir.filePath(QStringLiteral("target"));
        const QString link = dir.filePath(QStringLiteral("link"));
        files::writeAtomically("target", target, options);
        ASSERT_EQ(::symlink("target", QFile::encodeName(link).constData()), 0);
        files::writeAtomically("through", link, options);
        EXPECT_FALSE(QFileInfo(link).isSymLink());
        EXPECT_EQ(read(link), "through");
        EXPECT_EQ(read(target), "target");

        const QString folder = dir.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        EXPECT_THROW(files::writeAtomically("bytes", folder, options), FileSystemError);
        EXPECT_TRUE(QFileInfo(folder).isDir());

        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"folder", "link", "replaced", "target"}))
            << "a temporary file was left behind";
    }
}

// A file made while it is written (an encoder feeding the write) appears
// whole from all its parts, or, when its maker fails halfway, not at all:
// the file it was to replace stays and no temporary file is left.
TEST(AtomicFilesTest, FileMadeWhileWrittenAppearsWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made"));
    files::writeAtomically("before", path, files::WriteOptions{});
    const auto inParts = [](int failWith) {
        return [failWith](const files::PieceWriter& write) {
            for (const char* part : {"one ", "two ", "three"}) {
                const QByteArrayView view(part);
                if (const int error = write(files::FilePieces(&view, 1)); error != 0) {
                    return error;
                }
                if (failWith != 0) {
                    return failWith;
                }
            }
            return 0;
        };
    };
    for (const bool durable : {true, false}) {
        files::WriteOptions options;
        options.durable = durable;
        try {
            files::writeAtomically(inParts(ECANCELED), path, options);
            ADD_FAILURE() << "a failed maker must fail the write";
        } catch (const FileSystemError& error) {
            EXPECT_EQ(error.code(), ECANCELED);
        }
        EXPECT_THROW(
            files::writeNewFile(
                inParts(ENOSPC), dir.path(), [](int) { return QStringLiteral("new"); }, options),
            FileSystemError);
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        EXPECT_EQ(before.readAll(), "before");
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"made"});
    }
    files::writeAtomically(inParts(0), path, files::WriteOptions{});
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), "one two three");
}

// A file handed over in pieces (an encoder's strips) must come out as the
// pieces joined, whatever the system takes per call. A socket with a small
// buffer and a reader on the other end takes a little at a time, so the
// writer resumes in the middle of pieces, and more pieces than one
// gathering call holds are spread over several calls.
TEST(AtomicFilesTest, PiecesAreWrittenWholeAndInOrderThroughShortWrites) {
    std::vector<std::string> parts;
    std::string expected;
    for (int i = 0; i < 150; ++i) {
        const std::size_t size = (i % 7 == 3) ? 0 : static_cast<std::size_t>(i * 37 % 5000 + 1);
        parts.emplace_back(size, static_cast<char>('a' + i % 26));
        expected += parts.back();
    }
    std::vector<QByteArrayView> pieces;
    for (const std::string& part : parts) {
        pieces.emplace_back(part.data(), static_cast<qsizetype>(part.size()));
    }

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string received;
    std::thread reader([&] {
        char buffer[1000];
        for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const int error = files::writeAll(ends[0], files::FilePieces(pieces));
    ::close(ends[0]);
    reader.join();
    ::close(ends[1]);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the pieces arrived out of order or in part";

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("joined"));
    files::writeAtomically(files::FilePieces(pieces), path, files::WriteOptions{});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().toStdString() == expected);
}

}  // namespace
}  // namespace klipta
