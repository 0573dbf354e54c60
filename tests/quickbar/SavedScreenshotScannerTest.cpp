/*
 * Writes real image files into temporary folders, gives them chosen modification times and checks
 * what SavedScreenshotScanner makes of them. The small encoders below produce the pictures,
 * setModified fixes the order, and the scan results are compared by name, size and label. The
 * cases go from which files are listed and in what order, through reading sizes from headers and
 * remembering them in a PixelSizeCache, to the listing in two steps and the downsampled image. In
 * the two-step cases listFirstRows must come first, because readRemainingSizes completes the
 * Listing it returned. The last two tests need no files: they check the labels of a
 * SavedScreenshotItem filled in by hand.
 */
#include <sys/stat.h>
#include <utime.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/PreferencesTestSupport.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::writeFile;

// The buffer writes straight into bytes through the pointer it was given, so the array must be
// declared before it. The result of write() is not looked at: a format without a Qt plugin would
// give an empty array, and the tests using it would then fail on their sizes.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A QImage built from a size alone has uninitialised pixels, so the fill is what makes the encoded
// bytes the same from call to call. The cache test below relies on two calls giving equal lengths.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encoded(image, "png");
}

QByteArray jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    return encoded(image, "jpeg");
}

// Sets a file's modification time to whole seconds since the epoch.
using test::setModified;

// Keeps the order of the items, so that comparing the result with a list checks the sorting as
// well as the membership.
QStringList names(const QList<SavedScreenshotItem>& items) {
    QStringList list;
    for (const SavedScreenshotItem& item : items) {
        list << item.fileName;
    }
    return list;
}

// Of the entries made here three are expected: a PNG, a JPEG with an upper-case extension and an
// empty PNG. The others each break one rule, so a rule that stops working shows up as an extra
// name in the comparison.
TEST(SavedScreenshotScannerTest, ListsOnlyRegularVisibleScreenshotFiles) {
    QTemporaryDir dir;
    const QString d = dir.path();
    writeFile(d + "/Klipta-2025-03-01-101500.png", png(40, 30));
    // The last extension decides: this file holds PNG bytes and has .PNG in its name, but ends in
    // .txt and is left out.
    writeFile(d + "/Klipta-2025-03-01-101500.PNG.txt", png(40, 30));
    writeFile(d + "/Klipta-old.JPG", jpeg(16, 8));
    writeFile(d + "/notes.png", png(4, 4));
    writeFile(d + "/klipta-lower.png", png(4, 4));  // the prefix is case-sensitive
    writeFile(d + "/Klipta-x.tiff", png(4, 4));
    writeFile(d + "/Klipta-noextension", png(4, 4));
    writeFile(d + "/.Klipta-hidden.png", png(4, 4));
    // A file without a single byte is still listed, since the name decides. A screenshot just
    // being created therefore gets its row before it has a picture.
    writeFile(d + "/Klipta-empty.png", QByteArray());
    // Covers two rules at once: the folder Klipta-nested has the prefix but is no file, and the
    // picture inside it is not found because the scan does not descend.
    writeFile(d + "/Klipta-nested/Klipta-inside.png", png(4, 4));
    ASSERT_TRUE(QDir().mkpath(d + "/Klipta-dir.png"));
    // The link's target is itself listed, so leaving the link out shows that links are refused as
    // such and not merely when they lead nowhere, which is the next line's case.
    ASSERT_TRUE(QFile::link(d + "/Klipta-old.JPG", d + "/Klipta-link.png"));
    ASSERT_TRUE(QFile::link(d + "/missing", d + "/Klipta-dangling.png"));
    // Three distinct times fix the order without resort to the names: 300 for the dated PNG, 200
    // for the empty file and 100 for the old JPEG, newest first.
    setModified(d + "/Klipta-2025-03-01-101500.png", 1'700'000'300);
    setModified(d + "/Klipta-old.JPG", 1'700'000'100);
    setModified(d + "/Klipta-empty.png", 1'700'000'200);

    const QList<SavedScreenshotItem> items = SavedScreenshotScanner::scan(d, "Klipta-");
    ASSERT_EQ(names(items),
              (QStringList{"Klipta-2025-03-01-101500.png", "Klipta-empty.png", "Klipta-old.JPG"}));

    const SavedScreenshotItem& first = items[0];
    EXPECT_EQ(first.id, d + "/Klipta-2025-03-01-101500.png");
    // The id is the path as a QString and path is the same in the file system's encoding, the form
    // in which the scanner's file functions take it.
    EXPECT_EQ(first.path, QFile::encodeName(first.id));
    EXPECT_EQ(first.formatLabel, "PNG");
    EXPECT_EQ(first.pixelSize, QSizeF(40, 30));
    EXPECT_EQ(first.dimensionsLabel(), "40 × 30");
    EXPECT_EQ(first.modifiedAt.toSecsSinceEpoch(), 1'700'000'300);
    EXPECT_EQ(first.fileSize, QFileInfo(first.id).size());

    const SavedScreenshotItem& empty = items[1];
    // With no header to read the size is 0 by 0, and the label is then empty instead of showing
    // zeros.
    EXPECT_EQ(empty.fileSize, 0);
    EXPECT_EQ(empty.pixelSize, QSizeF(0, 0));
    EXPECT_EQ(empty.dimensionsLabel(), "");

    EXPECT_EQ(items[2].formatLabel, "JPEG");
    EXPECT_EQ(items[2].pixelSize, QSizeF(16, 8));
}

// With no prefix to match, the extension alone selects: the PNG and the JPEG count, the text file
// does not.
TEST(SavedScreenshotScannerTest, AnEmptyPrefixTakesEveryImageFile) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/notes.png", png(4, 4));
    writeFile(dir.path() + "/shot.jpeg", jpeg(4, 4));
    writeFile(dir.path() + "/readme.txt", "hello");
    EXPECT_EQ(SavedScreenshotScanner::scan(dir.path(), QString()).size(), 2);
}

TEST(SavedScreenshotScannerTest, OrdersNewestFirstAndEqualTimesByGreaterName) {
    QTemporaryDir dir;
    const QString d = dir.path();
    // "é" written decomposed sorts as the composed character (U+00E9), above
    // "b"; "Z" (U+005A) is below "a". U+1F600 is above U+FF21 although its
    // first UTF-16 unit is below.
    const QString decomposed = QStringLiteral("Klipta-e\u0301.png");
    const QString emoji = QString::fromUtf8("Klipta-\xF0\x9F\x98\x80.png");
    const QString fullwidth = QString::fromUtf8("Klipta-\xEF\xBC\xA1.png");
    // Inside this test the variable hides the names() helper, so the listed names are collected by
    // a loop further down.
    const QStringList names{QStringLiteral("Klipta-a.png"),
                            QStringLiteral("Klipta-b.png"),
                            QStringLiteral("Klipta-Z.png"),
                            decomposed,
                            emoji,
                            fullwidth,
                            QStringLiteral("Klipta-new.png")};
    for (const QString& name : names) {
        writeFile(d + "/" + name, png(2, 2));
        setModified(d + "/" + name, 1'600'000'000);
    }
    // Half of the ordering rule: this file is 500 seconds newer than the rest and comes first
    // whatever its name, while the other six share one time and are ordered by name.
    setModified(d + "/Klipta-new.png", 1'600'000'500);

    // With equal times the greater code point comes first: U+1F600, U+FF21, U+00E9, then b
    // (U+0062), a (U+0061) and Z (U+005A). Comparing UTF-16 units would put the emoji, which
    // starts with 0xD83D, below U+FF21.
    const QStringList expected{QStringLiteral("Klipta-new.png"),
                               emoji,
                               fullwidth,
                               decomposed,
                               QStringLiteral("Klipta-b.png"),
                               QStringLiteral("Klipta-a.png"),
                               QStringLiteral("Klipta-Z.png")};
    EXPECT_EQ(SavedScreenshotScanner::scan(d, "Klipta-").size(), expected.size());
    QStringList listed;
    for (const SavedScreenshotItem& item : SavedScreenshotScanner::scan(d, "Klipta-")) {
        // Both sides are brought to composed form before the comparison, so the result does not
        // depend on whether the name comes back as e plus an accent or as one character.
        listed << item.fileName.normalized(QString::NormalizationForm_C);
    }
    QStringList composedExpected;
    for (const QString& name : expected) {
        composedExpected << name.normalized(QString::NormalizationForm_C);
    }
    EXPECT_EQ(listed, composedExpected);
}

// A folder large enough to be looked at on several threads lists exactly
// what, and in the order, one thread would: newest first, equal times by the
// greater name in code points, links, folders and other names left out.
TEST(SavedScreenshotScannerTest, ALargeFolderListsInTheSameOrder) {
    QTemporaryDir dir;
    const QString d = dir.path();
    struct File {
        QString name;
        qint64 seconds;
    };
    // The four names that are hardest to order share the time of many plain ones, so they must
    // also be merged correctly with rows that other threads may have handled.
    QList<File> files{{QStringLiteral("Klipta-e\u0301.png"), 1'600'000'000},
                      {QString::fromUtf8("Klipta-\xF0\x9F\x98\x80.png"), 1'600'000'000},
                      {QString::fromUtf8("Klipta-\xEF\xBC\xA1.png"), 1'600'000'000},
                      {QStringLiteral("Klipta-Z.png"), 1'600'000'000}};
    // Many files sharing a few times, written in no order of either.
    for (int i = 0; i < 600; ++i) {
        // 7919 and 600 have no common factor, so n takes each value from 0 to 599 once, in a
        // scattered order. For i = 1 it is 119: the file is Klipta-119.png, as 119 is not
        // divisible by 3, and its time is 1'600'000'002, as 119 % 13 is 2.
        const int n = (i * 7919) % 600;
        files.append({QStringLiteral("Klipta-%1.%2").arg(n).arg(n % 3 == 0 ? "JPG" : "png"),
                      1'600'000'000 + n % 13});
    }
    for (const File& file : files) {
        // Empty contents are enough, because this test is about names and times; the pixel sizes
        // stay 0 by 0.
        writeFile(d + "/" + file.name, {});
        setModified(d + "/" + file.name, file.seconds);
    }
    writeFile(d + "/Klipta-notes.txt", {});
    writeFile(d + "/Other-1.png", {});
    ASSERT_TRUE(QDir().mkpath(d + "/Klipta-dir.png"));
    // The target exists: n = 1 gives a .png name in the loop above. The link is thus left out for
    // being a link, not for being broken.
    ASSERT_TRUE(QFile::link(d + "/Klipta-1.png", d + "/Klipta-link.png"));

    // Works out the expected order independently on one thread. The code point lists compare
    // element by element, and as no two names are equal there is exactly one correct order, so the
    // unstable std::sort is enough.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
        if (a.seconds != b.seconds) {
            return a.seconds > b.seconds;
        }
        return a.name.normalized(QString::NormalizationForm_C).toUcs4() >
               b.name.normalized(QString::NormalizationForm_C).toUcs4();
    });
    QStringList expected;
    for (const File& file : files) {
        expected << file.name.normalized(QString::NormalizationForm_C);
    }
    QStringList listed;
    for (const SavedScreenshotItem& item : SavedScreenshotScanner::scan(d, "Klipta-")) {
        listed << item.fileName.normalized(QString::NormalizationForm_C);
        EXPECT_EQ(item.id, d + "/" + item.fileName);
    }
    EXPECT_EQ(listed, expected);

    // The newest rows told ahead of the listing are its own first rows, ties
    // and all; a count beyond the folder tells every file.
    for (const qsizetype count : {qsizetype{0}, qsizetype{1}, qsizetype{40}, qsizetype{5000}}) {
        // Runs with counts of 0, 1, 40 and 5000 against a folder of 604 matching files, so both an
        // empty request and one larger than the folder are covered.
        QList<SavedScreenshotItem> told;
        int calls = 0;
        SavedScreenshotScanner::NewestRows newest{count,
                                                  [&](const QList<SavedScreenshotItem>& rows) {
                                                      told = rows;
                                                      ++calls;
                                                  }};
        const SavedScreenshotScanner::Listing listing =
            SavedScreenshotScanner::listFirstRows(d, "Klipta-", nullptr, 2, newest);
        // The callback comes once whatever the count, even for 0, where it is handed an empty
        // list. Someone waiting for it can rely on an answer.
        EXPECT_EQ(calls, 1) << count;
        // Must be an ASSERT: the loop below uses the row numbers of told to index the listing as
        // well.
        ASSERT_EQ(told.size(), std::min(count, listing.items.size())) << count;
        for (qsizetype row = 0; row < told.size(); ++row) {
            // Works on a copy whose size is cleared, since the rows told ahead carry no pixel size
            // yet. Everything else must already be equal.
            SavedScreenshotItem item = listing.items[row];
            item.pixelSize = QSizeF(0, 0);
            EXPECT_EQ(told[row], item) << count << " row " << row;
        }
    }
}

TEST(SavedScreenshotScannerTest, AMissingOrUnreadableFolderListsNothing) {
    QTemporaryDir dir;
    EXPECT_TRUE(SavedScreenshotScanner::scan(dir.path() + "/absent", "Klipta-").isEmpty());
    // A path that exists but names a file is treated like a missing folder: the result is empty,
    // not that one file.
    writeFile(dir.path() + "/file.png", png(2, 2));
    EXPECT_TRUE(SavedScreenshotScanner::scan(dir.path() + "/file.png", "Klipta-").isEmpty());
}

TEST(SavedScreenshotScannerTest, ReadsSizesFromHeadersWhateverTheFileIsNamed) {
    QTemporaryDir dir;
    const QString d = dir.path();
    struct Case {
        const char* name;
        QByteArray bytes;
        QSizeF size;
    };
    QImage wide(30, 20, QImage::Format_RGB32);
    wide.fill(Qt::white);
    // The contents decide, not the extension: a JPEG named .png gives its true 12 by 34. The
    // truncated PNG keeps 20 bytes, which are 8 of signature, 4 of chunk length, 4 of chunk type
    // and 4 of width; the height is missing, so the answer is 0 by 0, not half a size.
    const Case cases[] = {
        {"png.png", png(1440, 9), {1440, 9}},
        {"jpeg.jpg", jpeg(33, 17), {33, 17}},
        {"jpeg-named.png", jpeg(12, 34), {12, 34}},
        {"bmp-named.png", encoded(wide, "bmp"), {30, 20}},
        {"truncated.png", png(50, 50).left(20), {0, 0}},
        {"text.png", "not an image at all", {0, 0}},
        {"empty.png", QByteArray(), {0, 0}},
    };
    for (const Case& c : cases) {
        writeFile(d + "/" + c.name, c.bytes);
        EXPECT_EQ(SavedScreenshotScanner::readPixelDimensions(QFile::encodeName(d + "/" + c.name)),
                  c.size)
            << c.name;
    }
    EXPECT_EQ(SavedScreenshotScanner::readPixelDimensions(QFile::encodeName(d + "/absent.png")),
              QSizeF(0, 0));
}

TEST(SavedScreenshotScannerTest, ARescanReadsOnlyFilesThatChanged) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/Klipta-a.png";
    writeFile(path, png(10, 10));
    // The time is set by hand so that it can be restored exactly after the file is rewritten.
    // Length and time together tell the cache whether a file is unchanged.
    setModified(path, 1'650'000'000);
    PixelSizeCache cache;
    ASSERT_EQ(SavedScreenshotScanner::scan(dir.path(), "Klipta-", &cache)[0].pixelSize,
              QSizeF(10, 10));
    EXPECT_EQ(cache.size(), 1);

    // Same length and time: the remembered size is used, the header is not
    // read (so a different picture of equal length goes unnoticed).
    QByteArray other = png(10, 10);
    QByteArray patched = other;
    // The width is a big-endian number in bytes 16 to 19, so byte 19 is its lowest part. The
    // chunk's checksum is left as it was, and the size is still expected to be read once the time
    // changes.
    patched[19] = 20;  // IHDR width 10 -> 20, same length
    writeFile(path, patched);
    // Rewriting the file moved its time on, so it has to be put back; otherwise the scan would see
    // a change and read 20 by 10 already.
    setModified(path, 1'650'000'000);
    EXPECT_EQ(SavedScreenshotScanner::scan(dir.path(), "Klipta-", &cache)[0].pixelSize,
              QSizeF(10, 10));

    // A new time: read again.
    setModified(path, 1'650'000'001);
    EXPECT_EQ(SavedScreenshotScanner::scan(dir.path(), "Klipta-", &cache)[0].pixelSize,
              QSizeF(20, 10));

    // Files that left the folder leave the cache.
    QFile::remove(path);
    EXPECT_TRUE(SavedScreenshotScanner::scan(dir.path(), "Klipta-", &cache).isEmpty());
    EXPECT_EQ(cache.size(), 0);
}

TEST(SavedScreenshotScannerTest, ListsInTwoStepsTheFirstRowsSizedFirst) {
    QTemporaryDir dir;
    // Klipta-0 is the newest and 10 pixels wide, Klipta-1 11 pixels, ...
    for (int i = 0; i < 5; ++i) {
        // The width names the row: row i is 10 + i pixels wide, so a size put on the wrong row
        // would show. Taking i from the time makes Klipta-0 the newest.
        const QString path = dir.path() + QStringLiteral("/Klipta-%1.png").arg(i);
        writeFile(path, png(10 + i, 10));
        setModified(path, 1'650'000'000 - i);
    }
    auto widths = [](const QList<SavedScreenshotItem>& items) {
        QList<double> list;
        for (const SavedScreenshotItem& item : items) {
            list << item.pixelSize.width();
        }
        return list;
    };
    PixelSizeCache cache;
    // With 2 as the number of first rows, rows 0 and 1 get their sizes now. The others are listed
    // with width 0 and their row numbers stand in unsized for the second step.
    SavedScreenshotScanner::Listing listing =
        SavedScreenshotScanner::listFirstRows(dir.path(), "Klipta-", &cache, 2);
    EXPECT_EQ(names(listing.items), QStringList({"Klipta-0.png", "Klipta-1.png", "Klipta-2.png",
                                                 "Klipta-3.png", "Klipta-4.png"}))
        << "the whole list, in its order, from the first step";
    EXPECT_EQ(widths(listing.items), QList<double>({10, 11, 0, 0, 0}));
    EXPECT_EQ(listing.unsized, QList<qsizetype>({2, 3, 4}));
    EXPECT_EQ(cache.size(), 0) << "nothing remembered before every size is known";

    SavedScreenshotScanner::readRemainingSizes(listing, &cache);
    EXPECT_EQ(widths(listing.items), QList<double>({10, 11, 12, 13, 14}));
    EXPECT_TRUE(listing.unsized.isEmpty());
    EXPECT_EQ(cache.size(), 5);

    // Sizes remembered need no second step, wherever their rows are; a new
    // file beyond the first rows does.
    const QString oldest = dir.path() + "/Klipta-old.png";
    writeFile(oldest, png(30, 10));
    // Older than the other five files, so it becomes row 5, beyond the two rows that are sized at
    // once. The widths of rows 2 to 4 now come from the cache, and unsized holds just the 5.
    setModified(oldest, 1'640'000'000);
    listing = SavedScreenshotScanner::listFirstRows(dir.path(), "Klipta-", &cache, 2);
    EXPECT_EQ(widths(listing.items), QList<double>({10, 11, 12, 13, 14, 0}));
    EXPECT_EQ(listing.unsized, QList<qsizetype>({5}));
    SavedScreenshotScanner::readRemainingSizes(listing, &cache);
    EXPECT_EQ(listing.items[5].pixelSize, QSizeF(30, 10));
    EXPECT_EQ(cache.size(), 6);
    EXPECT_EQ(SavedScreenshotScanner::scan(dir.path(), "Klipta-", &cache), listing.items)
        << "the same listing in one step";
}

TEST(SavedScreenshotScannerTest, DownsamplesToTheLongerSideAndTurnsJpegsUpright) {
    QTemporaryDir dir;
    const QString d = dir.path();
    writeFile(d + "/big.png", png(1920, 1080));
    writeFile(d + "/small.png", png(100, 50));
    writeFile(d + "/bad.png", "garbage");
    // Stored 40 × 20, to be turned a quarter clockwise.
    writeFile(d + "/turned.jpg", test::withExifOrientation(jpeg(40, 20), 6));

    const QImage big =
        SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/big.png"), 520);
    EXPECT_EQ(big.width(), 520);
    // The exact height is 1080 * 520 / 1920 = 292.5, so the tolerance accepts rounding either way.
    EXPECT_NEAR(big.height(), 292.5, 0.5);
    // The limit applies to the picture as it is seen: 40 by 20 turned a quarter is 20 by 40, and
    // bringing the longer side to 10 gives 5 by 10.
    EXPECT_EQ(SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/turned.jpg"), 10)
                  .size(),
              QSize(5, 10));
    EXPECT_EQ(SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/small.png"), 520)
                  .size(),
              QSize(100, 50))
        << "never enlarged";
    EXPECT_TRUE(SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/bad.png"), 520)
                    .isNull());
    // A PNG cut short is damaged for any decoder: refused without asking the
    // toolkit's, which would print its complaints on standard error (once
    // for every redraw of the card).
    const QByteArray whole = png(1920, 1080);
    // Half of the bytes leaves the header whole, so the size can still be read; the damage shows
    // only in the picture data.
    writeFile(d + "/cut.png", whole.left(whole.size() / 2));
    const QStringList log = test::logOf([&] {
        EXPECT_TRUE(
            SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/cut.png"), 520)
                .isNull());
    });
    EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(
        SavedScreenshotScanner::loadDownsampledImage(QFile::encodeName(d + "/absent.png"), 520)
            .isNull());
}

TEST(SavedScreenshotScannerTest, DownsamplesPalettePicturesInTheirColours) {
    // Pictures of a few flat colours are written with a palette, at one bit
    // per pixel when two colours do.
    QImage image(1920, 1080, QImage::Format_Mono);
    // In Format_Mono a pixel is an index into this table: 0 is the red that fills the picture, 1
    // the white of the rectangle from (200, 200) to (899, 699).
    image.setColorTable({qRgb(200, 60, 60), qRgb(255, 255, 255)});
    image.fill(0);
    for (int y = 200; y < 700; ++y) {
        for (int x = 200; x < 900; ++x) {
            image.setPixel(x, y, 1);
        }
    }
    QTemporaryDir dir;
    writeFile(dir.path() + "/palette.png", encoded(image, "png"));

    const QImage small = SavedScreenshotScanner::loadDownsampledImage(
        QFile::encodeName(dir.path() + "/palette.png"), 520);
    ASSERT_EQ(small.width(), 520);
    // Allows 8 steps in each channel, so that small rounding in the scaling passes while a mix-up
    // of the palette entries does not.
    const auto near = [](QRgb actual, QRgb expected) {
        return std::abs(qRed(actual) - qRed(expected)) <= 8 &&
               std::abs(qGreen(actual) - qGreen(expected)) <= 8 &&
               std::abs(qBlue(actual) - qBlue(expected)) <= 8;
    };
    // One small pixel covers about 3.69 large ones. (400, 250) lies near (1477, 923) in the
    // original, outside the rectangle, while (100, 100) below lies near (369, 369), inside it. The
    // points keep clear of the edges, where the two colours blend.
    for (const QPoint at : {QPoint(10, 10), QPoint(400, 250), QPoint(30, 200)}) {
        EXPECT_TRUE(near(small.pixel(at), qRgb(200, 60, 60))) << at.x() << "," << at.y();
    }
    for (const QPoint at : {QPoint(100, 100), QPoint(200, 150)}) {
        EXPECT_TRUE(near(small.pixel(at), qRgb(255, 255, 255))) << at.x() << "," << at.y();
    }
}

TEST(SavedScreenshotItemTest, DimensionsLabel) {
    struct Case {
        QSizeF size;
        const char* label;
    };
    // Fractions are cut off, not rounded: 1440.7 shows as 1440. One side of zero is enough to make
    // the label empty.
    const Case cases[] = {
        {{1440.0, 900.0}, "1440 × 900"},
        {{1440.7, 900.2}, "1440 × 900"},
        {{0, 900}, ""},
        {{900, 0}, ""},
    };
    for (const Case& c : cases) {
        SavedScreenshotItem item;
        item.pixelSize = c.size;
        EXPECT_EQ(item.dimensionsLabel(), QString::fromUtf8(c.label)) << c.label;
    }
}

TEST(SavedScreenshotItemTest, RelativeTimeLabel) {
    // A named zone is passed in, so the expected clock times and day boundaries do not depend on
    // the machine's own setting. Without zone data installed the ASSERT stops the test.
    const QTimeZone zone("Asia/Shanghai");
    ASSERT_TRUE(zone.isValid());
    auto at = [&](int y, int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone);
    };
    struct Case {
        QDateTime modified;
        QDateTime now;
        const char* label;
    };
    const QDateTime noon = at(2025, 3, 10, 12, 0);
    // Under 60 seconds is "just now", up to 3599 seconds counts whole minutes, and after that the
    // calendar day decides. Minutes go before the day: 23:50 seen at 00:30 is 40 minutes ago, but
    // at 01:00, 70 minutes later, it is yesterday. A time ahead of now shows its clock time, and
    // one from another year shows the date without a time.
    const Case cases[] = {
        {noon.addSecs(-59), noon, "刚刚"},
        {noon, noon, "刚刚"},
        {noon.addSecs(-60), noon, "1 分钟前"},
        {noon.addSecs(-3599), noon, "59 分钟前"},
        {noon.addSecs(-3600), noon, "今天 11:00"},
        {noon.addSecs(60), noon, "今天 12:01"},  // in the future
        {at(2025, 3, 9, 23, 50), at(2025, 3, 10, 0, 30), "40 分钟前"},
        {at(2025, 3, 9, 23, 50), at(2025, 3, 10, 1, 0), "昨天 23:50"},
        {at(2025, 1, 2, 8, 5), noon, "1月2日 08:05"},
        {at(2024, 12, 31, 22, 0), noon, "2024年12月31日"},
    };
    for (const Case& c : cases) {
        SavedScreenshotItem item;
        item.modifiedAt = c.modified;
        EXPECT_EQ(item.relativeTimeLabel(c.now, zone), QString::fromUtf8(c.label)) << c.label;
    }
}

}  // namespace
}  // namespace klipta
