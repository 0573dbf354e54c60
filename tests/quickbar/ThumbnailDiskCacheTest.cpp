/*
 * Exercises thumbnail records in memory first, then the folder that keeps them on disk, through a
 * loader and directly. In the loader tests a request goes to memory, then to the cache folder,
 * then to a decoder that counts its calls, so the count tells where a thumbnail came from. A
 * second loader over the same folder stands for a restart. Records are written apart from the
 * result handed back, so a test ends the loader or waits before it looks at the folder.
 */
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "quickbar/ThumbnailCacheRecord.h"
#include "quickbar/ThumbnailDiskCache.h"
#include "quickbar/ThumbnailLoader.h"

namespace klipta {
namespace {

using test::writeFile;

// The span borrows the array's bytes, so the array must live as long as the span is read. A
// temporary passed straight into a call lasts until that full expression ends, which is enough for
// the reads below.
std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()),
            static_cast<std::size_t>(data.size())};
}

// A key that encode refuses gives an empty vector and so an empty array, which the tests check
// with isEmpty.
QByteArray recordOf(const thumbnailrecord::Key& key, const QByteArray& png) {
    const std::vector<std::uint8_t> record = thumbnailrecord::encode(key, bytesOf(png));
    return QByteArray(reinterpret_cast<const char*>(record.data()),
                      static_cast<qsizetype>(record.size()));
}

// A record is a thumbnail only for exactly its own key, whole, and with a
// picture within the size it was made for.
TEST(ThumbnailCacheRecordTest, GivesAThumbnailOnlyForItsOwnKeyAndWholeRecords) {
    const thumbnailrecord::Key key{"/home/u/Klipta-1.png", 1'800'000, 1'700'000'000'123, 32};
    // The longer side, 32, equals the key's thumbnail size, so the picture sits exactly on the
    // limit that read accepts.
    const QByteArray png = test::pngBytes(32, 18, Qt::darkCyan);
    const QByteArray record = recordOf(key, png);
    ASSERT_FALSE(record.isEmpty());

    const auto thumbnail = thumbnailrecord::read(bytesOf(record), key);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 32);
    EXPECT_EQ(thumbnail->height, 18);
    EXPECT_EQ(thumbnail->pixelData()[0], QColor(Qt::darkCyan).rgb());

    struct OtherKey {
        const char* what;
        thumbnailrecord::Key key;
    };
    // Each key differs from the true one in a single field, so every field has to take part in the
    // comparison. The other path has the same length, so a check of lengths alone would not pass.
    for (const OtherKey& other : {
             OtherKey{"another path", {"/home/u/Klipta-2.png", key.fileSize, key.modifiedMs, 32}},
             OtherKey{"another size", {key.path, key.fileSize + 1, key.modifiedMs, 32}},
             OtherKey{"changed later", {key.path, key.fileSize, key.modifiedMs + 1, 32}},
             OtherKey{"another thumbnail size", {key.path, key.fileSize, key.modifiedMs, 64}},
         }) {
        EXPECT_FALSE(thumbnailrecord::read(bytesOf(record), other.key)) << other.what;
    }
    // Cut anywhere, or with bytes after it: not a record.
    for (qsizetype length = 0; length < record.size(); ++length) {
        EXPECT_FALSE(thumbnailrecord::read(bytesOf(record.left(length)), key)) << length;
    }
    EXPECT_FALSE(thumbnailrecord::read(bytesOf(record + '\0'), key));
    QByteArray otherVersion = record;
    // Nothing but this one byte differs from the record that was read successfully above, so the
    // refusal rests on it alone.
    otherVersion[7] = 2;
    EXPECT_FALSE(thumbnailrecord::read(bytesOf(otherVersion), key));

    // A picture larger than the thumbnail's size, or no picture at all.
    const thumbnailrecord::Key small{key.path, key.fileSize, key.modifiedMs, 16};
    // The record is made and read under the same key, so a mismatch cannot be the reason for the
    // refusal: the picture is 32 wide and the key allows 16.
    EXPECT_FALSE(thumbnailrecord::read(bytesOf(recordOf(small, png)), small));
    EXPECT_FALSE(thumbnailrecord::read(bytesOf(recordOf(key, "not a PNG at all")), key));
    // A thumbnail size of 0 is refused already when encoding.
    EXPECT_TRUE(recordOf({key.path, 1, 1, 0}, png).isEmpty());
}

// Members are built in order, so root must come before the two paths taken from it. Loaders call
// back into this object through the captured pointer, so it has to outlive them; the tests declare
// it first for that reason.
struct CacheHarness {
    QTemporaryDir root;
    QString pictures = root.path() + "/Screenshots";
    QString cacheFolder = root.path() + "/cache/Thumbnails";
    std::atomic<int> decodes{0};

    // The cache folder is deliberately not made here: creating it, with the right permissions, is
    // left to the cache.
    CacheHarness() { QDir().mkpath(pictures); }

    // A loader as the application makes it, its memory empty as after a
    // start.
    std::unique_ptr<ThumbnailLoader> loader(
        qint64 budget = ThumbnailDiskCache::kDefaultBudgetBytes) {
        // Each call makes a new loader and a new disk cache over the same folder, so thumbnails
        // pass from one loader to the next through files alone.
        return std::make_unique<ThumbnailLoader>(
            2,
            [this](const QByteArray& path, int size) {
                // Counted before decoding, so a decode that fails is counted too.
                ++decodes;
                return SavedScreenshotScanner::loadDownsampledImage(path, size);
            },
            ThumbnailLoader::kDefaultCacheBytes,
            std::make_shared<ThumbnailDiskCache>(cacheFolder, budget));
    }

    QByteArray picture(const QString& name, QColor color) {
        const QString path = pictures + '/' + name;
        writeFile(path, test::pngBytes(1200, 800, color));
        return QFile::encodeName(path);
    }
};

// Reads the file's present state on each call, so a version taken before a rewrite differs from
// one taken after it.
ThumbnailLoader::FileVersion versionOf(const QByteArray& path) {
    const QFileInfo info(QFile::decodeName(path));
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

// After a restart the thumbnails come from the cache folder, not from the
// screenshots; a screenshot changed since is decoded again.
TEST(ThumbnailDiskCacheTest, AThumbnailMadeBeforeARestartIsReadInsteadOfTheFile) {
    CacheHarness h;
    const QByteArray a = h.picture("Klipta-a.png", Qt::darkCyan);
    const QByteArray b = h.picture("Klipta-b.png", Qt::darkRed);
    QImage first;
    {
        auto loader = h.loader();
        first = loader->load(a, versionOf(a), 520).result();
        ASSERT_FALSE(loader->load(b, versionOf(b), 520).result().isNull());
    }  // the loader ends once its writes are done
    ASSERT_EQ(h.decodes, 2);
    // 1200 by 800 fitted to 520 gives a height of 800 * 520 / 1200 = 346.67, which is cut to 346.
    ASSERT_EQ(first.size(), QSize(520, 346));
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(h.cacheFolder).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "small copies of the user's screenshots";

    auto restarted = h.loader();
    const QImage kept = restarted->load(a, versionOf(a), 520).result();
    EXPECT_EQ(h.decodes, 2) << "read from the cache folder";
    // QImage's comparison also looks at the pixel format, which may differ between a decoded image
    // and one read from a record, so both are brought to one format first.
    EXPECT_EQ(kept.convertToFormat(QImage::Format_RGB32),
              first.convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(restarted->holds(a, versionOf(a), 520)) << "kept in memory from then on";

    // Another size of thumbnail, or the file written again, is decoded.
    EXPECT_FALSE(restarted->load(a, versionOf(a), 100).result().isNull());
    EXPECT_EQ(h.decodes, 3);
    ThumbnailLoader::FileVersion changed = versionOf(b);
    // The file itself stays as it was; a differing time in the request is enough to miss the
    // stored record.
    changed.modifiedMs += 1000;
    EXPECT_FALSE(restarted->load(b, changed, 520).result().isNull());
    EXPECT_EQ(h.decodes, 4);

    // The folder removed while the application runs comes back with the
    // next thumbnail made.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QDir(h.cacheFolder).entryList(QDir::Files).size() == 4; }, 10000))
        << "the records of the decodes so far are written";
    // Four records are expected: a at 520 and 100, and b at 520 for each of its two times. A write
    // still under way could bring the folder back after this removal and spoil the count of 2 at
    // the end.
    ASSERT_TRUE(QDir(h.cacheFolder).removeRecursively());
    const QByteArray c = h.picture("Klipta-c.png", Qt::darkGreen);
    EXPECT_FALSE(restarted->load(c, versionOf(c), 520).result().isNull());
    EXPECT_FALSE(restarted->load(c, versionOf(c), 100).result().isNull());
    // Ending the loader finishes its writes, so the two sizes of c are both on disk when counted.
    restarted.reset();
    EXPECT_EQ(QDir(h.cacheFolder).entryList(QDir::Files).size(), 2);
}

// Whatever stands at a record's place (a program's leftovers, a crash's
// half-written file, a pipe that would block a reader), the thumbnail is
// made from its file, correctly and without hanging.
TEST(ThumbnailDiskCacheTest, WhatStandsInPlaceOfARecordIsNeverTrusted) {
    // plant receives the place where a's record belongs, still free, and the path of a valid
    // record of b to copy from.
    struct Case {
        const char* what;
        std::function<void(const QString& recordPath, const QString& otherRecordPath)> plant;
    };
    // The copy of b's record is whole and well formed, so only the key inside it can give it away;
    // if accepted, it would show dark red where dark cyan is expected.
    const Case cases[] = {
        {"garbage", [](const QString& at, const QString&) { writeFile(at, "KLTHUMB\1garbage"); }},
        {"cut short",
         [](const QString& at, const QString& other) {
             QFile::copy(other, at);
             ::truncate(QFile::encodeName(at).constData(), QFileInfo(at).size() - 9);
         }},
        {"another file's record",
         [](const QString& at, const QString& other) { QFile::copy(other, at); }},
        {"a pipe",
         [](const QString& at, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
         }},
        {"a link to an endless device",
         [](const QString& at, const QString&) { QFile::link("/dev/zero", at); }},
        {"a folder", [](const QString& at, const QString&) { QDir().mkpath(at); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CacheHarness h;
        const QByteArray a = h.picture("Klipta-a.png", Qt::darkCyan);
        const QByteArray b = h.picture("Klipta-b.png", Qt::darkRed);
        ThumbnailDiskCache cache(h.cacheFolder);
        const auto key = [](const QByteArray& path) {
            const ThumbnailLoader::FileVersion version = versionOf(path);
            return thumbnailrecord::Key{
                std::string_view(path.constData(), static_cast<std::size_t>(path.size())),
                static_cast<std::uint64_t>(version.fileSize), version.modifiedMs, 520};
        };
        {
            auto loader = h.loader();
            ASSERT_FALSE(loader->load(b, versionOf(b), 520).result().isNull());
        }
        // Shows that the key built here leads to the same file the loader wrote. Otherwise the
        // planted item would lie where nobody looks and the case would pass without testing
        // anything.
        ASSERT_TRUE(QFileInfo::exists(cache.recordPath(key(b))));
        c.plant(cache.recordPath(key(a)), cache.recordPath(key(b)));
        // Making b's record took one decode; from zero, the single decode expected below is a's.
        h.decodes = 0;

        auto loader = h.loader();
        const QImage image = loader->load(a, versionOf(a), 520).result();
        EXPECT_EQ(h.decodes, 1);
        ASSERT_EQ(image.size(), QSize(520, 346));
        EXPECT_EQ(image.pixel(10, 10), QColor(Qt::darkCyan).rgb());
    }
}

// The folder stays within its budget; the records read last stay.
TEST(ThumbnailDiskCacheTest, TheFolderKeepsWithinItsBudgetDroppingWhatWasReadLeastRecently) {
    QTemporaryDir root;
    const QString folder = root.path() + "/Thumbnails";
    const QByteArray png = test::pngBytes(64, 64, Qt::darkCyan);
    // The path is as long as those written below and the picture is the same, so this size holds
    // for each of the twelve records.
    const qint64 recordSize = static_cast<qint64>(
        thumbnailrecord::encode({"/p/Klipta-00.png", 1, 1, 64}, bytesOf(png)).size());
    ThumbnailDiskCache cache(folder, recordSize * 10);
    auto keyOf = [](const QByteArray& path) {
        return thumbnailrecord::Key{
            std::string_view(path.constData(), static_cast<std::size_t>(path.size())), 1, 1, 64};
    };
    QList<QByteArray> paths;
    for (int i = 0; i < 12; ++i) {
        // Padding to two digits keeps all paths equally long.
        paths << "/p/Klipta-" + QByteArray::number(i).rightJustified(2, '0') + ".png";
        cache.write(keyOf(paths.last()), png);
        // Times one second apart, the first written the oldest; the second is
        // read now, as a gallery opening would.
        const QString at = cache.recordPath(keyOf(paths.last()));
        // Sets both access and modification time, from 1'600'000'000 for the first to
        // 1'600'000'011 for the last. All lie in the past, so a read made now counts as later than
        // any of them.
        const timespec times[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(at).constData(), times, 0);
    }
    // Without this read the record would be the second oldest and among the first to go.
    ASSERT_TRUE(cache.read(keyOf(paths[1])));
    cache.trim();

    qint64 total = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
        total += file.size();
    }
    // Trimming goes down to three quarters of the budget, not just below it. With records of 200
    // bytes the limit is 2000 / 4 * 3 = 1500, room for 7 of the 12.
    EXPECT_LE(total, recordSize * 10 / 4 * 3);
    EXPECT_TRUE(cache.read(keyOf(paths[1]))) << "read last";
    EXPECT_TRUE(cache.read(keyOf(paths[11]))) << "written last";
    EXPECT_FALSE(cache.read(keyOf(paths[0]))) << "neither";
}

}  // namespace
}  // namespace klipta
