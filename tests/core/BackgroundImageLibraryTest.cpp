/*
 * Exercises the import, storage, decoding and listing of background pictures against real files in
 * a temporary folder. Sources are written beside the library folder, importImage copies them into
 * it under a new id, and the item it returns is the key for later loads and deletes. The storage
 * tests call the storage directly and see results at once. The BackgroundAssetStore tests share
 * that same storage but get futures or signals, so they must await, or let pending continuations
 * run, before checking what a load delivered. The list tests need no files and check only the JSON
 * form of the items.
 */
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"
#include "core/BackgroundAssetStore.h"
#include "core/BackgroundImageItem.h"
#include "core/BackgroundImageStorage.h"
#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "support/CraftedPng.h"
#include "support/HangGuard.h"
#include "support/PendingContinuations.h"

namespace klipta {
namespace {

using test::await;

using test::readFile;

// The library folder itself is not created here: some tests check that it stays absent, others put
// a file in its place, and those that need it beforehand call mkpath.
class BackgroundLibraryTest : public ::testing::Test {
protected:
    // Must name the same path that storage_ is built with below, or the checks would look into a
    // folder the storage never uses.
    QString folder() const { return dir_.path() + QStringLiteral("/Backgrounds"); }
    // Sources go into "in", apart from the library folder, so that folderEntries() counts only
    // what the storage put there.
    QString source(const QString& name, const QByteArray& bytes) const {
        const QString path = dir_.path() + QStringLiteral("/in/") + name;
        test::writeFile(path, bytes);
        return path;
    }
    // The default 40 x 20 is below the thumbnail limits used here, so such a picture keeps its
    // size when loaded.
    QString pngSource(const QString& name, int w = 40, int h = 20) const {
        return source(name, test::encode(test::twoColourImage(w, h), "png"));
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show up.
    // A folder that does not exist gives an empty list.
    QStringList folderEntries() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Has to stay declared before storage_, whose initializer reads dir_.path(): members are
    // initialized in the order of their declaration.
    QTemporaryDir dir_;
    std::shared_ptr<const BackgroundImageStorage> storage_ =
        std::make_shared<BackgroundImageStorage>(dir_.path() + QStringLiteral("/Backgrounds"));
};

// One source name and the extension, without its dot, that the copy must get. GoogleTest finds
// PrintTo through the argument's type and prints the case by its name.
struct ImportNameCase {
    const char* name;
    QString sourceName;
    QString extension;
    friend void PrintTo(const ImportNameCase& c, std::ostream* os) { *os << c.name; }
};

class ImportNameTest : public BackgroundLibraryTest,
                       public ::testing::WithParamInterface<ImportNameCase> {};

TEST_P(ImportNameTest, CopyIsNamedByTheNewIdAndKeepsTheBytes) {
    const ImportNameCase& c = GetParam();
    // The bytes are JPEG in all cases, even where "png" is expected: the copy's extension follows
    // the source's name, not its content.
    const QByteArray bytes = test::encode(test::twoColourImage(8, 8), "jpeg");
    const QString path = source(c.sourceName, bytes);

    const BackgroundImageItem item = storage_->importImage(path);
    EXPECT_EQ(item.fileName, backgroundimages::idString(item.id) + QLatin1Char('.') + c.extension);
    EXPECT_EQ(item.displayName, c.sourceName);
    EXPECT_EQ(readFile(folder() + QLatin1Char('/') + item.fileName), bytes);
    // Only the finished copy is in the folder: no temporary file is left.
    EXPECT_EQ(folderEntries(), QStringList{item.fileName});
}

// "Photo.JPEG" is lowered to "jpeg" and "pic. PNG " is also trimmed to "png". With no extension,
// one holding an odd character, or a name that only starts with a dot, the extension falls back to
// "png".
INSTANTIATE_TEST_SUITE_P(
    Names, ImportNameTest,
    ::testing::Values(
        ImportNameCase{"UpperCase", QStringLiteral("Photo.JPEG"), QStringLiteral("jpeg")},
        ImportNameCase{"NoExtension", QStringLiteral("scan"), QStringLiteral("png")},
        ImportNameCase{"SpacedExtension", QStringLiteral("pic. PNG "), QStringLiteral("png")},
        ImportNameCase{"OddExtension", QStringLiteral("pic.jp%g"), QStringLiteral("png")},
        ImportNameCase{"HiddenName", QStringLiteral(".wallpaper"), QStringLiteral("png")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundLibraryTest, ImportRefusesWhatIsNotARasterPictureWithoutTouchingTheFolder) {
    for (const auto& [name, bytes] :
         {std::pair{QStringLiteral("notes.txt"), QByteArray("just text")},
          std::pair{QStringLiteral("shape.svg"),
                    QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" width="9000" )"
                               R"(height="9000"><rect width="10" height="10"/></svg>)")},
          std::pair{QStringLiteral("missing.png"), QByteArray()}}) {
        // The missing picture gets a path that nothing creates, and its bytes in the table go
        // unused.
        const QString path = name == QStringLiteral("missing.png")
                                 ? dir_.path() + QStringLiteral("/nowhere/missing.png")
                                 : source(name, bytes);
        try {
            storage_->importImage(path);
            ADD_FAILURE() << name.toStdString() << " was imported";
        } catch (const CaptureError& error) {
            // The message ends with the file's name alone, not its path.
            EXPECT_EQ(error.message(), QStringLiteral("无法读取图片文件：") + name);
        }
    }
    // The folder was absent before, so this shows that a refused import does not even create it.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(BackgroundLibraryTest, ImportFailsWithItsMessageWhenTheFolderCannotBeMade) {
    // A file where the folder should be: never fall back to another folder.
    test::writeFile(folder(), "in the way");
    try {
        storage_->importImage(pngSource(QStringLiteral("a.png")));
        ADD_FAILURE() << "imported without a folder";
    } catch (const CaptureError& error) {
        // Only the start is compared, as the rest of the message depends on the path or the
        // system.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("无法创建背景图片文件夹：")));
    }
}

// Gives `path` `extra` more bytes of zeros, sparse on disk.
void growSparse(const QString& path, qint64 extra) {
    // The file is never opened: size() and resize() work by name, and growing a file this way
    // fills it with zeros without writing them.
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() + extra));
}

// A picture followed by whatever a file carries after it (a crafted file:
// kilobytes of PNG, then gigabytes of sparse zeros) keeps only its picture.
TEST_F(BackgroundLibraryTest, ImportCopiesThePictureAndNotWhatFollowsIt) {
    const QImage image = test::twoColourImage(64, 48);
    struct Case {
        const char* name;
        QByteArray picture;
        QByteArray after;  // written after the picture, then 64 MB of sparse zeros
        bool sameBytes;    // the copy is the picture's bytes, else a PNG of its pixels
    };
    // The tails are chosen to mislead a search for the end. The JPEG one holds 5000 bytes of 0xff
    // and then ff d8, the marker that starts a JPEG, and the WebP one begins with RIFF, as a WebP
    // file does.
    const Case cases[] = {
        {"Klipta-1.png", test::encode(image, "png"), {}, true},
        {"photo.jpg", test::encode(image, "jpeg"), QByteArray(5000, '\xff') + "\xff\xd8tail", true},
        {"progressive.jpg", test::encode(image, "jpeg", 90, true), "trailing", true},
        {"pic.webp", test::encode(image, "webp"), "RIFFtrailing", true},
        {"old.bmp", test::encode(image, "bmp"), "trailing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.picture.isEmpty());
        const QString path = source(QString::fromLatin1(c.name), c.picture + c.after);
        growSparse(path, 64 * 1024 * 1024);

        const BackgroundImageItem item = storage_->importImage(path);
        const QString copy = folder() + QLatin1Char('/') + item.fileName;
        if (c.sameBytes) {
            EXPECT_EQ(readFile(copy), c.picture);
            // Kept bytes keep their extension as well, while the BMP below becomes a PNG and
            // changes it.
            EXPECT_EQ(QFileInfo(copy).suffix(), QFileInfo(path).suffix());
        } else {
            EXPECT_EQ(QFileInfo(copy).suffix(), QStringLiteral("png"));
            // 64 x 48 pixels take 12288 bytes at four bytes each, so a PNG of them fits easily,
            // while a copy that took the zeros along would exceed 64 MB.
            EXPECT_LT(QFileInfo(copy).size(), 64 * 1024);
            // Both sides are brought to one format first, since a decoded PNG may use another
            // pixel format than the image it was made from.
            EXPECT_EQ(QImage(copy).convertToFormat(QImage::Format_RGB32),
                      image.convertToFormat(QImage::Format_RGB32));
        }
        EXPECT_EQ(storage_->loadThumbnail(item, 320).size(), image.size());
    }
}

TEST_F(BackgroundLibraryTest, ImportRefusesBombsBrokenStreamsAndWhatIsNotAFile) {
    const QByteArray png = test::encode(test::twoColourImage(64, 48), "png");
    struct Case {
        const char* name;
        // Makes the source at the given path. It is a function and not a byte array because a pipe
        // and a link cannot be written as content.
        std::function<void(const QString& path)> make;
    };
    // 16385 x 16384 is 268,451,840 pixels, just one column more than a square of 16384, while
    // 30000 x 30000 is 900 million. Only the declared size is large, so the refusal has to come
    // from the header and not from the file's length.
    const Case cases[] = {
        // Beyond the shared pixel limit, in a few bytes.
        {"Klipta-bomb.png",
         [](const QString& p) { test::writeFile(p, test::pngDeclaring(30000, 30000)); }},
        {"wide.png",
         [](const QString& p) { test::writeFile(p, test::pngDeclaring(16385, 16384)); }},
        // So tall that the decoder will not even tell its size.
        {"tall.png",
         [](const QString& p) { test::writeFile(p, test::pngDeclaring(2, 268435456)); }},
        // A PNG cut before its end, then zeros.
        {"Klipta-cut.png",
         [&png](const QString& p) {
             // The last 12 bytes of a PNG are its IEND chunk: four of length, four of type, no
             // data and four of checksum. Without them the stream has no end, and the zeros after
             // it must not pass for one.
             test::writeFile(p, png.left(png.size() - 12));
             growSparse(p, 64 * 1024 * 1024);
         }},
        {"fifo.png",
         [](const QString& p) {
             QDir().mkpath(QFileInfo(p).absolutePath());
             // Opening a pipe for reading normally blocks until somebody opens it for writing,
             // which nobody does here. A plain open in the import would hang.
             ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         }},
        {"zero.png",
         [](const QString& p) {
             QDir().mkpath(QFileInfo(p).absolutePath());
             // The link leads to a device that never reports an end, so reading until the end of
             // the file would not return.
             ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(p).constData()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.path() + QStringLiteral("/in/") + QString::fromLatin1(c.name);
        c.make(path);
        // The time limit turns an import that blocks or reads forever into a failure of this case
        // instead of a stuck test run.
        test::finishesWithin(std::chrono::seconds(20), c.name, [&] {
            try {
                storage_->importImage(path);
                ADD_FAILURE() << "imported";
            } catch (const CaptureError& error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("无法读取图片文件：") + QString::fromLatin1(c.name));
            }
        });
    }
    EXPECT_TRUE(folderEntries().isEmpty());
    // A copy that is a bomb (put there by hand, or by an older version) is
    // never decoded.
    ASSERT_TRUE(QDir().mkpath(folder()));
    // The file name is left empty at first because it has to contain the id created in the same
    // line.
    BackgroundImageItem stored{QUuid::createUuid(), {}, QStringLiteral("bomb.png")};
    stored.fileName = backgroundimages::idString(stored.id) + QStringLiteral(".png");
    test::writeFile(folder() + QLatin1Char('/') + stored.fileName,
                    test::pngDeclaring(30000, 30000));
    EXPECT_TRUE(storage_->loadThumbnail(stored, 320).isNull());
    EXPECT_FALSE(storage_->loadFullImage(stored, 4096).has_value());
}

// A file name as it might stand in a stored list. The test also replaces "$DIR" with its own
// temporary folder, which allows an absolute path to a file that exists.
struct StoredNameCase {
    const char* name;
    QString fileName;  // "$ID" stands for the item's own id
    friend void PrintTo(const StoredNameCase& c, std::ostream* os) { *os << c.name; }
};

class StoredNameTest : public BackgroundLibraryTest,
                       public ::testing::WithParamInterface<StoredNameCase> {};

TEST_P(StoredNameTest, AStoredNameNeverReachesOutsideTheFolder) {
    // The sentinel lies right beside the library folder, where "../sentinel.png" would lead. It is
    // a valid picture, so a load that reached it would return an image and fail the test.
    const QString sentinel = dir_.path() + QStringLiteral("/sentinel.png");
    test::writeFile(sentinel, test::encode(test::twoColourImage(8, 8), "png"));
    // With the folder present, the refusals below cannot come merely from its absence.
    ASSERT_TRUE(QDir().mkpath(folder()));

    BackgroundImageItem item{QUuid::createUuid(), {}, QStringLiteral("x")};
    // Works on a copy, as replace() changes the string in place and the parameter is const.
    item.fileName = QString(GetParam().fileName)
                        .replace(QStringLiteral("$ID"), backgroundimages::idString(item.id))
                        .replace(QStringLiteral("$DIR"), dir_.path());

    EXPECT_FALSE(storage_->filePath(item).has_value());
    EXPECT_FALSE(storage_->fileExists(item));
    EXPECT_TRUE(storage_->loadThumbnail(item, 320).isNull());
    EXPECT_FALSE(storage_->loadFullImage(item, 4096).has_value());
    // Deleting has no result to check, so the sentinel's survival is the proof for the names that
    // lead to it.
    storage_->deleteFile(item);
    EXPECT_TRUE(QFileInfo::exists(sentinel));
}

// Not only paths that leave the folder are refused. Another item's id and an upper-case extension
// would stay inside it, yet a name has to be the item's own id with a lower-case extension.
INSTANTIATE_TEST_SUITE_P(
    Names, StoredNameTest,
    ::testing::Values(
        StoredNameCase{"ParentFolder", QStringLiteral("../sentinel.png")},
        StoredNameCase{"AbsolutePath", QStringLiteral("$DIR/sentinel.png")},
        StoredNameCase{"IdThenTraversal", QStringLiteral("$ID.png/../../sentinel.png")},
        StoredNameCase{"AnotherId", QStringLiteral("00000000-0000-0000-0000-000000000001.png")},
        StoredNameCase{"UpperCaseExtension", QStringLiteral("$ID.PNG")},
        StoredNameCase{"Empty", QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundLibraryTest, DecodesAtTheThreeSizesWithHalfSizePoints) {
    const BackgroundImageItem big = storage_->importImage(source(
        QStringLiteral("big.jpg"), test::encode(test::twoColourImage(6000, 4000), "jpeg", 30)));
    const BackgroundImageItem wide =
        storage_->importImage(pngSource(QStringLiteral("wide.png"), 4096, 100));

    const auto full = storage_->loadFullImage(big, 4096);
    ASSERT_TRUE(full.has_value());
    // The longer side is brought to the limit and the other follows: 4000 * 4096 / 6000 = 2730.67,
    // rounded to 2731. In points that is half, hence 1365.5.
    EXPECT_EQ(full->image.size(), QSize(4096, 2731));
    EXPECT_EQ(full->pointSize(), QSizeF(2048, 1365.5));
    EXPECT_EQ(full->image.format(), QImage::Format_ARGB32_Premultiplied);

    // A side of exactly 4096 is within the limit, so the picture is not scaled.
    EXPECT_EQ(storage_->loadFullImage(wide, 4096)->image.size(), QSize(4096, 100));
    // 320 * 4000 / 6000 = 213.3 gives 213, and for 960 the same ratio gives exactly 640.
    EXPECT_EQ(storage_->loadThumbnail(big, 320).size(), QSize(320, 213));
    EXPECT_EQ(storage_->loadThumbnail(big, 960).size(), QSize(960, 640));
    const QImage small =
        storage_->loadThumbnail(storage_->importImage(pngSource(QStringLiteral("s.png"))), 320);
    EXPECT_EQ(small.size(), QSize(40, 20));  // smaller pictures keep their size
    // Two pixels per point, so this picture of 40 x 20 pixels covers 20 x 10 points.
    EXPECT_EQ(small.devicePixelRatio(), 2.0);
}

TEST_F(BackgroundLibraryTest, EveryDecodeTurnsAnExifRotatedPhotoUpright) {
    // Stored 800 x 400, red left and blue right; orientation 6 turns it 90°
    // clockwise, so upright it is 400 x 800 with red on top.
    const QByteArray jpeg =
        test::withExifOrientation(test::encode(test::twoColourImage(800, 400), "jpeg"), 6);
    const BackgroundImageItem item =
        storage_->importImage(source(QStringLiteral("phone.jpg"), jpeg));

    struct Decode {
        const char* name;
        QImage image;
        QSize size;
    };
    // Covers a decode at full size and two reduced ones, as scaling and turning have to work
    // together. The limit holds for the longer side: 400 x 800 becomes 300 x 600 under 600 and 160
    // x 320 under 320.
    for (const Decode& d :
         {Decode{"full", storage_->loadFullImage(item, 4096)->image, {400, 800}},
          Decode{"reduced full", storage_->loadFullImage(item, 600)->image, {300, 600}},
          Decode{"thumbnail", storage_->loadThumbnail(item, 320), {160, 320}}}) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(d.image.size(), d.size);
        // Samples the middle column at one eighth and seven eighths of the height, far from the
        // border between the colours. The bounds are loose because JPEG and scaling shift the
        // values a little.
        const QColor top = d.image.pixelColor(d.size.width() / 2, d.size.height() / 8);
        const QColor bottom = d.image.pixelColor(d.size.width() / 2, d.size.height() * 7 / 8);
        EXPECT_GT(top.red(), 200);
        EXPECT_LT(top.blue(), 60);
        EXPECT_GT(bottom.blue(), 200);
        EXPECT_LT(bottom.red(), 60);
    }
}

TEST_F(BackgroundLibraryTest, BatchImportFollowsTheLimitInOrder) {
    BackgroundAssetStore store(storage_);
    const QStringList paths = {
        pngSource(QStringLiteral("1.png")), source(QStringLiteral("2.png"), "broken"),
        pngSource(QStringLiteral("3.png")), pngSource(QStringLiteral("4.png")),
        pngSource(QStringLiteral("5.png"))};

    // With 8 items present and a limit of 10, two places are free. 1.png takes one, the broken
    // 2.png fails without using any, 3.png takes the last, and 4.png and 5.png are skipped. The
    // summary therefore reads two added, two skipped, one failed.
    const BackgroundImageImportResult result = await(store.importImages(paths, 8, 10));
    EXPECT_EQ(result.summary, (BackgroundImageImportSummary{2, 2, 1}));
    ASSERT_EQ(result.added.size(), 2);
    EXPECT_EQ(result.added[0].displayName, QStringLiteral("1.png"));
    EXPECT_EQ(result.added[1].displayName, QStringLiteral("3.png"));
    EXPECT_EQ(folderEntries().size(), 2);

    // A full library reads nothing: even missing files are only skipped.
    const BackgroundImageImportResult full =
        await(store.importImages({QStringLiteral("/nonexistent/a.png"), paths[0]}, 10, 10));
    EXPECT_EQ(full.summary, (BackgroundImageImportSummary{0, 2, 0}));
}

TEST_F(BackgroundLibraryTest, PruningKeepsTheItemsWhoseCopiesExistInOrder) {
    BackgroundAssetStore store(storage_);
    QList<BackgroundImageItem> items;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        items.append(storage_->importImage(pngSource(QString::fromLatin1(name))));
    }
    // Removes the copy behind the store's back, so that the item in the middle of the list has no
    // file.
    QFile::remove(folder() + QLatin1Char('/') + items[1].fileName);
    EXPECT_EQ(await(store.pruneMissingItems(items)), (QList{items[0], items[2]}));
}

TEST_F(BackgroundLibraryTest, FullImageCacheKeepsOnlyTheLatestItem) {
    BackgroundAssetStore store(storage_);
    const BackgroundImageItem a = storage_->importImage(pngSource(QStringLiteral("a.png"), 30, 10));
    const BackgroundImageItem b = storage_->importImage(pngSource(QStringLiteral("b.png"), 50, 10));

    // All three requests are made before any is awaited, so the later ones meet loads that have
    // not been delivered yet. A superseded load must still answer those who wait for it.
    auto a1 = store.prepareFullImage(a);
    auto a2 = store.prepareFullImage(a);  // shares the first load
    auto b1 = store.prepareFullImage(b);  // supersedes it
    EXPECT_EQ(await(a1)->image.width(), 30);
    EXPECT_EQ(await(a2)->image.width(), 30);
    EXPECT_EQ(await(b1)->image.width(), 50);

    // With the copies gone, only the cached item still comes back.
    storage_->deleteFile(a);
    // Deletes through the storage and not through removeAsset, so the store is not told and keeps
    // its cached picture.
    storage_->deleteFile(b);
    auto bCached = store.prepareFullImage(b);
    // Checked before any await: a cached picture comes as a finished future, with no turn of the
    // event loop.
    EXPECT_TRUE(bCached.isFinished());
    EXPECT_EQ(await(bCached)->image.width(), 50);
    EXPECT_FALSE(await(store.prepareFullImage(a)).has_value());

    store.releaseFullImageCache();
    // The copy is gone, so once the cache is released nothing is left to load from.
    EXPECT_FALSE(await(store.prepareFullImage(b)).has_value());
}

TEST_F(BackgroundLibraryTest, PreviewFollowsTheLatestRequestAndDropsLateResults) {
    BackgroundAssetStore store(storage_);
    const BackgroundImageItem a = storage_->importImage(pngSource(QStringLiteral("a.png"), 30, 10));
    const BackgroundImageItem b = storage_->importImage(pngSource(QStringLiteral("b.png"), 50, 10));

    store.updatePreview(a, true);
    store.updatePreview(b, true);
    // Waits for both loads and not just for a picture to appear, as a late result for the first
    // item could otherwise overwrite the second unnoticed. The width tells them apart: 30 for a,
    // 50 for b.
    ASSERT_TRUE(test::waitForContinuations(store)) << "both loads came back";
    EXPECT_EQ(store.previewImage().width(), 50);

    // The item already previewed: nothing is loaded again.
    QSignalSpy previewChanged(&store, &BackgroundAssetStore::previewImageChanged);
    store.updatePreview(b, true);
    ASSERT_TRUE(test::waitForContinuations(store));
    EXPECT_EQ(previewChanged.size(), 0);

    // Turning the preview off while a load runs: the late picture is dropped.
    store.updatePreview(a, true);
    store.updatePreview(a, false);
    // Turning off clears the shown picture at once. The second check, after the pending load has
    // come back, shows that it does not return.
    EXPECT_TRUE(store.previewImage().isNull());
    ASSERT_TRUE(test::waitForContinuations(store));
    EXPECT_TRUE(store.previewImage().isNull());
}

TEST_F(BackgroundLibraryTest, RemovingAnAssetForgetsItsTileAndPreviewAndDeletesTheCopy) {
    BackgroundAssetStore store(storage_);
    const BackgroundImageItem a = storage_->importImage(pngSource(QStringLiteral("a.png")));
    store.scheduleThumbnailLoad(a);
    store.updatePreview(a, true);
    // Both loads must have arrived first, or the checks after the removal would pass without
    // anything having been forgotten.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return store.thumbnails().contains(a.id) && !store.previewImage().isNull(); }));
    EXPECT_EQ(store.thumbnails().value(a.id).size(), QSize(40, 20));

    // Created only after the preview has loaded, so that it counts just the signal of the removal.
    QSignalSpy previewChanged(&store, &BackgroundAssetStore::previewImageChanged);
    store.removeAsset(a);
    EXPECT_FALSE(store.thumbnails().contains(a.id));
    EXPECT_TRUE(store.previewImage().isNull());
    EXPECT_EQ(previewChanged.size(), 1);
    // The tile and the preview are gone when removeAsset returns, but the file may be deleted
    // later, so this check waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return folderEntries().isEmpty(); }));
}

TEST_F(BackgroundLibraryTest, AStoreDestroyedWithLoadsInFlightDropsThemAndCancelsWaiters) {
    // A larger picture than in the other store tests makes it likely that the loads are still
    // running when the store goes out of scope.
    const BackgroundImageItem a =
        storage_->importImage(pngSource(QStringLiteral("a.png"), 2000, 1500));
    // Declared outside the block so that the waiter's future outlives the store.
    QFuture<std::optional<PreparedBackgroundImage>> full;
    {
        BackgroundAssetStore store(storage_);
        store.scheduleThumbnailLoad(a);
        store.updatePreview(a, true);
        full = store.prepareFullImage(a);
    }
    // First lets the workers end, then runs whatever they queued for the main thread. A result
    // delivered to the destroyed store would show up here.
    pools::io().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(full.isFinished());
    // Being canceled as well as finished means that a waiter is released and can tell this from a
    // picture that could not be loaded.
    EXPECT_TRUE(full.isCanceled());
}

TEST(BackgroundImageListTest, EncodesUpperCaseIdsInMemberOrder) {
    // Given in lower case on purpose: the list must hold it in upper case, while QUuid's own text
    // form is lower case.
    const QUuid id = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    const BackgroundImageItem item{id, QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427.png"),
                                   QStringLiteral("海边.png")};
    // Compared byte for byte, so the member order, the lack of spaces and the unescaped UTF-8 of
    // the display name are all part of the format.
    EXPECT_EQ(backgroundimages::encodeList({item}),
              QByteArray(R"([{"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427",)"
                         R"("fileName":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427.png",)"
                         R"("displayName":"海边.png"}])"));
    EXPECT_EQ(backgroundimages::encodeList({}), QByteArray("[]"));
    const auto decoded = backgroundimages::decodeList(backgroundimages::encodeList({item}));
    EXPECT_TRUE(decoded.complete);
    EXPECT_EQ(decoded.items, QList{item});
}

TEST(BackgroundImageListTest, OneDamagedElementCostsOnlyItself) {
    // The first and last elements survive: an unknown member, another member order and a
    // lower-case id do no harm. The three between them are dropped for an invalid id, a missing
    // displayName and not being an object.
    const QByteArray data = R"([
        {"id": "1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "fileName": "a.png", "displayName": "A", "x": 1},
        {"id": "not-a-uuid", "fileName": "b.png", "displayName": "B"},
        {"id": "2B4E28BA-2FA1-11D2-883F-0016D3CCA427", "fileName": "c.png"},
        42,
        {"displayName": "D", "fileName": "d.png", "id": "3b4e28ba-2fa1-11d2-883f-0016d3cca427"}
    ])";
    const auto decoded = backgroundimages::decodeList(data);
    // Not complete means that something was dropped, so a caller can tell a damaged list from a
    // shorter one.
    EXPECT_FALSE(decoded.complete);
    ASSERT_EQ(decoded.items.size(), 2);
    EXPECT_EQ(decoded.items[0].displayName, QStringLiteral("A"));
    EXPECT_EQ(decoded.items[1].displayName, QStringLiteral("D"));

    // Valid JSON that is not an array counts as damaged too, and yields no items.
    EXPECT_FALSE(backgroundimages::decodeList("{}").complete);
    EXPECT_TRUE(backgroundimages::decodeList("{}").items.isEmpty());
}

}  // namespace
}  // namespace klipta
