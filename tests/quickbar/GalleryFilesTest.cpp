// What the gallery does with the files it is given: names that are no UTF-8,
// files much larger than their picture, pictures over the app's pixel limit,
// and large pictures that are within it.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include "QuickBarTestSupport.h"
#include "core/ImageLimits.h"
#include "imageio/ImageHeader.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "quickbar/SavedScreenshotsView.h"

namespace klipta {
namespace {

using test::StoreHarness;

// Passes the path to the system as raw bytes; a trip through QString would replace those that are
// not valid UTF-8.
void writeNative(const QByteArray& path, const QByteArray& contents) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, contents.constData(), static_cast<size_t>(contents.size())),
              contents.size());
    ::close(fd);
}

// Returns an empty array when the file cannot be opened.
QByteArray readNative(const QByteArray& path) {
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // AutoCloseHandle gives the descriptor to the QFile, which closes it when it goes out of
    // scope.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return {};
    }
    return file.readAll();
}

// Bytes this process has read from files and pipes so far.
qint64 bytesRead() {
    // Linux keeps this count per process. It grows with each read call, even when the data comes
    // from the cache, so callers compare two readings rather than look at one.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

QSize pngSize(const QByteArray& png) {
    // Feeds the header parser from memory through a callback that behaves like a positioned read:
    // it returns the bytes copied, and 0 at the end.
    const auto size = imageheader::readPixelSize(
        [&](std::uint64_t offset, unsigned char* buffer, std::size_t length) -> long {
            // Checked first because the subtraction below is unsigned and would wrap around for an
            // offset past the end.
            if (offset >= static_cast<std::uint64_t>(png.size())) {
                return 0;
            }
            const std::size_t n = std::min<std::uint64_t>(length, png.size() - offset);
            std::memcpy(buffer, png.constData() + offset, n);
            return static_cast<long>(n);
        });
    // A header that cannot be read gives an invalid QSize, which equals no real picture size.
    return size ? QSize(static_cast<int>(size->width), static_cast<int>(size->height)) : QSize();
}

// The banner appears for success and failure alike, so callers check its text afterwards. The long
// limit leaves room for converting very large pictures.
bool waitForBanner(StoreHarness& h) {
    return QTest::qWaitFor([&] { return h.store->statusBanner().has_value(); }, 60000);
}

TEST(GalleryFilesTest, NamesThatAreNotUtf8KeepTheirBytesThroughEveryAction) {
    StoreHarness h;
    ASSERT_TRUE(QDir().mkpath(h.saveFolder()));
    const QByteArray folder = QFile::encodeName(h.saveFolder());
    // Two names that differ only in bytes that are no UTF-8: as text both
    // read "Klipta-\uFFFD.png".
    const QByteArray red = folder + "/Klipta-\xff.png";
    const QByteArray blue = folder + "/Klipta-\xfe.png";
    // Size and colour differ between the two files, so a mix-up shows in the listed size, the
    // thumbnail or the copied bytes.
    writeNative(red, test::pngBytes(40, 30, Qt::red));
    writeNative(blue, test::pngBytes(20, 10, Qt::blue));
    h.refreshAndSettle();

    ASSERT_EQ(h.store->items().size(), 2);
    // Keyed by the path's bytes; as text the two names would be equal and one item would replace
    // the other.
    QHash<QByteArray, SavedScreenshotItem> byPath;
    for (const SavedScreenshotItem& item : h.store->items()) {
        byPath.insert(item.path, item);
    }
    ASSERT_TRUE(byPath.contains(red) && byPath.contains(blue));
    // The ids have to differ as well, since thumbnails and the selection are looked up by them.
    EXPECT_NE(byPath[red].id, byPath[blue].id);
    EXPECT_EQ(byPath[red].pixelSize, QSizeF(40, 30));
    EXPECT_EQ(byPath[red].fileName, QStringLiteral("Klipta-\uFFFD.png"));

    for (const QByteArray& path : {red, blue}) {
        const SavedScreenshotItem& item = byPath[path];
        h.store->ensureThumbnail(item);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return h.store->thumbnails().contains(item.id); }, 10000));
        // Pictures this small keep their own size as thumbnails and are not enlarged.
        EXPECT_EQ(h.store->thumbnails()[item.id].size(), item.pixelSize.toSize());
    }
    EXPECT_EQ(h.store->thumbnails()[byPath[blue].id].pixelColor(5, 5), QColor(Qt::blue));

    // Dragged out, the card names the file by its bytes.
    std::unique_ptr<QMimeData> drag(SavedScreenshotGridView::dragData(byPath[blue]));
    ASSERT_EQ(drag->urls().size(), 1);
    // Byte FE must appear as %FE. Had the name passed through text, the replacement character
    // would be encoded as %EF%BF%BD, which names no file.
    EXPECT_TRUE(drag->urls()[0].toEncoded().endsWith("/Klipta-%FE.png"));

    h.preferences().setAutoCloseAfterCopy(false);
    h.store->setSelectedID(byPath[blue].id);
    h.store->copySelected({});
    ASSERT_TRUE(waitForBanner(h));
    EXPECT_EQ(h.store->statusBanner()->text, "已复制到剪贴板");
    ASSERT_EQ(h.pasteboard.writes.size(), 1u);
    // A PNG goes to the clipboard as the file's own bytes, not decoded and encoded again.
    EXPECT_EQ(h.pasteboard.writes[0], readNative(blue));

    h.store->trashSelected();
    EXPECT_EQ(h.trashed, QList<QByteArray>{blue});
    // The selected file has left the folder, while its neighbour with the same visible name stays.
    EXPECT_NE(::access(blue.constData(), F_OK), 0);
    EXPECT_EQ(::access(red.constData(), F_OK), 0);
    EXPECT_EQ(h.store->statusBanner()->text, "已移到回收站");
    ::unlink(red.constData());  // the toolkit cannot remove what it cannot name
}

TEST(GalleryFilesTest, ReadsNoMoreThanThePictureOfAFileThatGoesOnLongAfterIt) {
    QTemporaryDir dir;
    const QByteArray png = test::pngBytes(64, 48);
    const QByteArray path = QFile::encodeName(dir.path() + "/Klipta-padded.png");
    writeNative(path, png);
    // Half a gigabyte of zeros after the end chunk, taking no room on disk.
    ASSERT_EQ(::truncate(path.constData(), png.size() + (qint64{512} << 20)), 0);
    // One mebibyte, against a file of more than 512: ample for a tiny picture and the reading of
    // the counter itself, yet far too little for reading the padding.
    constexpr qint64 kAllowed = 1 << 20;

    // The counter is read again before each of the three steps, so a failure points to the step
    // that read too much.
    qint64 before = bytesRead();
    const QList<SavedScreenshotItem> items = SavedScreenshotScanner::scan(dir.path(), "Klipta-");
    EXPECT_LT(bytesRead() - before, kAllowed) << "listing";
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].pixelSize, QSizeF(64, 48));

    before = bytesRead();
    const QImage thumbnail = SavedScreenshotScanner::loadDownsampledImage(path, 520);
    EXPECT_LT(bytesRead() - before, kAllowed) << "thumbnail";
    // Neither side reaches 520, so the picture keeps its size.
    EXPECT_EQ(thumbnail.size(), QSize(64, 48));

    before = bytesRead();
    const std::optional<QByteArray> copied = pngDataForCopy(path);
    EXPECT_LT(bytesRead() - before, kAllowed) << "copy";
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, png) << "the picture's bytes, without what follows its end";
}

TEST(GalleryFilesTest, PicturesOverThePixelLimitAreNeitherThumbnailedNorCopied) {
    StoreHarness h;
    ASSERT_TRUE(QDir().mkpath(h.saveFolder()));
    // One pixel more than the limit allows, in grey: small enough a decode
    // that a reader without the limit would go ahead.
    const quint32 width = 16385;
    // At this height a width of 16384 still fits the limit; the one extra column takes the picture
    // over it.
    const quint32 height = static_cast<quint32>(imagelimits::kMaxPixels / 16384);
    test::writeFile(h.saveFolder() + "/Klipta-huge.png",
                    test::solidPng(width, height, 0, QByteArray(1, '\x80')));
    h.refreshAndSettle();
    ASSERT_EQ(h.store->items().size(), 1);
    const SavedScreenshotItem item = h.store->items()[0];
    // The size comes from the header, so it can be listed although the pixels may not be decoded.
    EXPECT_EQ(item.pixelSize, QSizeF(width, height)) << "its size is still listed";

    EXPECT_TRUE(SavedScreenshotScanner::loadDownsampledImage(item.path, 520).isNull());
    h.store->ensureThumbnail(item);
    // A refused thumbnail sends no signal to wait for, so the test allows a fixed time and then
    // looks.
    QTest::qWait(200);
    EXPECT_FALSE(h.store->thumbnails().contains(item.id)) << "the card keeps its placeholder";

    h.preferences().setAutoCloseAfterCopy(false);
    h.store->copySelected({});
    ASSERT_TRUE(waitForBanner(h));
    EXPECT_EQ(h.store->statusBanner()->text, "无法读取截图文件");
    EXPECT_TRUE(h.pasteboard.writes.empty());
}

TEST(GalleryFilesTest, CopiesALargeJpegAndThumbnailsALargePng) {
    StoreHarness h;
    ASSERT_TRUE(QDir().mkpath(h.saveFolder()));
    // A JPEG, so copying it means decoding 36 million pixels and encoding them as PNG.
    test::writeFile(h.saveFolder() + "/Klipta-large.jpg", test::jpegBytes(6000, 6000));
    // 10000 × 8000 with alpha: 320 MB of rows, inflated a row at a time.
    test::writeFile(h.saveFolder() + "/Klipta-wide.png",
                    test::solidPng(10000, 8000, 6, QByteArray::fromHex("c82828ff")));
    h.refreshAndSettle();
    ASSERT_EQ(h.listedNames().size(), 2);

    // Both thumbnails are requested before either is awaited, so two large decodes may be pending
    // together.
    for (const SavedScreenshotItem& item : h.store->items()) {
        h.store->ensureThumbnail(item);
    }
    // For names that are valid text the id is simply the path, so thumbnails can be looked up by
    // it.
    const QString wideID = h.saveFolder() + "/Klipta-wide.png";
    const QString jpegID = h.saveFolder() + "/Klipta-large.jpg";
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.store->thumbnails().size() == 2; }, 60000));
    const QImage wide = h.store->thumbnails()[wideID];
    // The longer side is reduced to 520, a factor of 0.052, and 8000 × 0.052 = 416.
    EXPECT_EQ(wide.size(), QSize(520, 416));
    // Sampled at the centre, away from edges; the fully opaque colour must survive the scaling
    // unchanged.
    EXPECT_EQ(wide.pixelColor(260, 208), QColor(0xc8, 0x28, 0x28));
    EXPECT_EQ(h.store->thumbnails()[jpegID].size(), QSize(520, 520));

    h.preferences().setAutoCloseAfterCopy(false);
    h.store->setSelectedID(jpegID);
    h.store->copySelected({});
    ASSERT_TRUE(waitForBanner(h));
    EXPECT_EQ(h.store->statusBanner()->text, "已复制到剪贴板");
    ASSERT_EQ(h.pasteboard.writes.size(), 1u);
    // The clipboard gets the picture at full size, not its thumbnail. Only the header is read,
    // which spares the test another large decode.
    EXPECT_EQ(pngSize(h.pasteboard.writes[0]), QSize(6000, 6000));
}

}  // namespace
}  // namespace klipta
