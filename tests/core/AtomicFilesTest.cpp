#include <cerrno>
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

// Every writer of the application (settings, exports, agent files and tools)
// asks for its own mode; the umask still applies as to any new file.
TEST(AtomicFilesTest, NewFilesGetTheAskedModeUnderTheUmask) {
    struct Case {
        mode_t asked;
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {0644, 022, 0644},
        {0600, 022, 0600},
        {0755, 022, 0755},
        {0755, 077, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.asked << " under " << c.umask);
        const UmaskScope mask(c.umask);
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
