/*
 * Moves files whose names are not valid UTF-8 to a trash folder in a temporary data directory and
 * checks the stored bytes and descriptions. Such names do not survive a QString, so paths stay
 * QByteArrays and go to the system calls directly.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/FileTrash.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// QFile gets an open descriptor instead of a name, and closes it itself. Failure gives an empty
// array, just as an empty file does.
QByteArray readNative(const QByteArray& path) {
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return {};
    }
    return file.readAll();
}

void writeNative(const QByteArray& path, const QByteArray& contents) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves only this helper; the test that called it carries on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, contents.constData(), static_cast<size_t>(contents.size())),
              contents.size());
    ::close(fd);
}

TEST(FileTrashTest, ANameThatIsNoUtf8GoesToTheHomeTrashWithItsBytes) {
    QTemporaryDir data;
    QTemporaryDir files;
    // Must be set before homeTrashFolder() is asked, so that the trash lies in the temporary
    // directory.
    test::ScopedEnv home("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QByteArray folder = QFile::encodeName(files.path());
    const QByteArray trash = QFile::encodeName(filetrash::homeTrashFolder());
    ASSERT_EQ(trash, QFile::encodeName(data.path() + "/Trash"));

    // The same name twice: the second keeps its own place in the trash.
    for (const char* contents : {"first", "second"}) {
        const QByteArray path = folder + "/Klipta-\xff.png";
        // The first round has moved the file away, so the second creates a new one under the same
        // name.
        writeNative(path, contents);
        ASSERT_TRUE(filetrash::moveToTrash(path)) << contents;
        EXPECT_NE(::access(path.constData(), F_OK), 0);
    }
    EXPECT_EQ(readNative(trash + "/files/Klipta-\xff.png"), "first");
    EXPECT_EQ(readNative(trash + "/files/Klipta-\xff.png.1"), "second");
    // The description is plain text, so the 0xff byte appears as %FF, while the slashes stay as
    // they are.
    const QByteArray info = readNative(trash + "/info/Klipta-\xff.png.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + folder.toPercentEncoding("/") +
                                "/Klipta-%FF.png\nDeletionDate="))
        << info.constData();

    EXPECT_FALSE(filetrash::moveToTrash(folder + "/absent-\xff.png"));
    EXPECT_NE(::access((trash + "/info/absent-\xff.png.trashinfo").constData(), F_OK), 0)
        << "a failed move leaves no description behind";

    // The toolkit cannot remove what it cannot name.
    for (const char* name :
         {"files/Klipta-\xff.png", "files/Klipta-\xff.png.1", "info/Klipta-\xff.png.trashinfo",
          "info/Klipta-\xff.png.1.trashinfo"}) {
        ::unlink((trash + '/' + name).constData());
    }
}

}  // namespace
}  // namespace klipta
