/*
 * Checks the file reader that accepts only regular files up to a byte cap, and the pixel limits
 * for images. Every path lies in a temporary directory, where the tests create plain files, links
 * and a named pipe. The refusal test sends each path through read, open and isRegularFile, which
 * have to agree.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include "core/ImageLimits.h"
#include "core/RegularFile.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using regularfile::Failure;

// Returns the path it was given, so a file can be created inside the call that reads it.
QString writtenFile(const QString& path, const QByteArray& bytes) {
    test::writeFile(path, bytes);
    return path;
}

struct TempDir {
    QTemporaryDir dir;
    // Without a name this gives the directory itself, which the refusal test uses as a path that
    // exists but is no regular file.
    QString path(const QString& name = {}) const {
        return name.isEmpty() ? dir.path() : dir.filePath(name);
    }
};

TEST(RegularFileTest, ReadsARegularFileWithinItsCap) {
    TempDir dir;
    const QString path = writtenFile(dir.path("a.json"), "{\"a\":1}");
    // The content is exactly 7 bytes long, so the cap is inclusive. A cap of 6 fails and returns
    // no partial content.
    const auto exact = regularfile::read(path, 7);
    EXPECT_TRUE(exact.ok());
    EXPECT_EQ(exact.bytes, QByteArray("{\"a\":1}"));

    const auto over = regularfile::read(path, 6);
    EXPECT_EQ(over.failure, Failure::tooLarge);
    EXPECT_TRUE(over.bytes.isEmpty());

    // An empty file is a success. Callers must look at ok() or the failure, since empty bytes
    // alone can mean either.
    const auto empty = regularfile::read(writtenFile(dir.path("empty"), {}), 10);
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.bytes.isEmpty());
}

// Each of these once hung a reader or fed it without end.
TEST(RegularFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const QString fifo = dir.path("fifo");
    // No process ever writes to this pipe, so an ordinary blocking open for reading would wait
    // forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zeroLink = dir.path("zero");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zeroLink).constData()), 0);

    struct Case {
        QString path;
        Failure failure;
    };
    for (const Case& c :
         {Case{fifo, Failure::notRegularFile}, Case{zeroLink, Failure::notRegularFile},
          Case{dir.path(), Failure::notRegularFile}, Case{dir.path("missing"), Failure::missing}}) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(regularfile::read(c.path, 1 << 20).failure, c.failure);
        // Starts as none, so the check below passes only if open really reports its reason.
        Failure failure = Failure::none;
        EXPECT_EQ(regularfile::open(c.path, &failure), nullptr);
        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(regularfile::isRegularFile(c.path));
    }
}

TEST(RegularFileTest, FollowsALinkToARegularFile) {
    TempDir dir;
    const QString target = writtenFile(dir.path("target.png"), "bytes");
    const QString link = dir.path("link.png");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
    // The target decides, not the link: this link is accepted, while the one to /dev/zero above is
    // refused.
    EXPECT_EQ(regularfile::read(link, 100).bytes, QByteArray("bytes"));
    auto file = regularfile::open(link);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->readAll(), QByteArray("bytes"));
    EXPECT_TRUE(regularfile::isRegularFile(link));
}

TEST(ImageLimitsTest, OnePixelLimitForEveryReader) {
    struct Case {
        QSize size;
        bool accepted;
    };
    // The limit is on the area, not the sides: 16384 × 16384 is 268435456 pixels, which a 1 pixel
    // wide image may also reach. The default QSize is -1 × -1, an unknown size, and passes.
    for (const Case& c :
         {Case{{16384, 16384}, true}, Case{{16385, 16384}, false}, Case{{30000, 30000}, false},
          Case{{1, 268435456}, true}, Case{{2, 268435456}, false}, Case{{}, true}}) {
        EXPECT_EQ(imagelimits::withinPixelLimit(c.size), c.accepted)
            << c.size.width() << "x" << c.size.height();
    }
    // The test main installs the limit as the app does: a 6000 × 6000 picture
    // (above Qt's default 128 MB) is readable by any reader.
    EXPECT_EQ(QImageReader::allocationLimit(), imagelimits::kAllocationLimitMB);
    // The right side is 144000000 bytes over 1048576, which integer division makes 137.
    EXPECT_GE(QImageReader::allocationLimit(), 6000 * 6000 * 4 / (1024 * 1024));
}

}  // namespace
}  // namespace klipta
