/*
 * Checks how images become files: which format is chosen, what the encoded bytes contain, and how
 * those bytes reach a folder under a name nobody else holds. The first tests look only at data in
 * memory, reading it back with a second decoder, with Qt and by hand. The file tests share a
 * fixture with a temporary folder and a fixed date, so the expected names are known in advance and
 * a directory listing shows any stray file. Several tests change state of the whole process, such
 * as the default locale, the umask, a signal handler or the file size limit, and put it back
 * before they end.
 */
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"
#include "imageio/ImageExportCodec.h"
#include "imageio/PngReadBack.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// The integer overload of fill stores the value as a raw pixel, so the colour must already be in
// the layout of the format. For an opaque colour the premultiplied and the plain value are the
// same.
QImage filled(QSize size, QImage::Format format, QRgb colour) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

QString labelFor(const QImage& image, SaveImageFormat preference) {
    return ImageExportCodec::resolveFormat(image, preference).label;
}

TEST(ImageExportCodecTest, AutomaticFormatRule) {
    const QImage::Format premultiplied = QImage::Format_ARGB32_Premultiplied;
    const QRgb opaque = qRgba(10, 20, 30, 255);
    struct Case {
        const char* name;
        QImage image;
        const char* expected;
    };
    // Starts from exactly 1000 x 1200 = 1,200,000 pixels, enough for JPEG, so the alpha of the one
    // changed pixel alone decides the result. setPixel stores the value as it is in this format,
    // hence the qPremultiply. The point need not be a corner: one case passes the centre.
    auto withCorner = [&](QPoint corner, int alpha) {
        QImage image = filled({1000, 1200}, premultiplied, opaque);
        image.setPixel(corner, qPremultiply(qRgba(10, 20, 30, alpha)));
        return image;
    };
    // A format without alpha whose unused bytes are 0: still opaque.
    QImage noAlpha(1000, 1200, QImage::Format_RGB32);
    // A rule that looked at the raw fourth byte would see alpha 0 in every corner here and pick
    // PNG. The memset also gives defined content to a QImage that starts out uninitialised.
    std::memset(noAlpha.bits(), 0, static_cast<std::size_t>(noAlpha.sizeInBytes()));
    // With 1,500,000 pixels the size speaks for JPEG, so PNG can only come from the four
    // transparent corners.
    QImage roundedWindow = filled({1500, 1000}, premultiplied, opaque);
    for (QPoint p : {QPoint(0, 0), QPoint(1499, 0), QPoint(0, 999), QPoint(1499, 999)}) {
        roundedWindow.setPixel(p, 0);
    }
    // The cases bracket both limits. 1000 x 1199 = 1,199,000 pixels stays PNG while 1,200,000
    // becomes JPEG, and a corner at alpha 249 keeps PNG while 250 counts as opaque. Only corners
    // are looked at: a fully transparent pixel in the centre still gives JPEG. A null image has no
    // pixels to inspect and falls back to PNG.
    const Case cases[] = {
        {"just under the pixel threshold", filled({1000, 1199}, premultiplied, opaque), "PNG"},
        {"exactly the pixel threshold", filled({1000, 1200}, premultiplied, opaque), "JPEG"},
        {"top-right corner alpha 249", withCorner({999, 0}, 249), "PNG"},
        {"bottom-left corner alpha 249", withCorner({0, 1199}, 249), "PNG"},
        {"every corner alpha 250", withCorner({999, 1199}, 250), "JPEG"},
        {"transparent centre, opaque corners", withCorner({500, 600}, 0), "JPEG"},
        {"format without alpha", noAlpha, "JPEG"},
        {"alpha below 32 bits per pixel",
         filled({1000, 1200}, QImage::Format_ARGB4444_Premultiplied, opaque), "PNG"},
        {"window with transparent rounded corners", roundedWindow, "PNG"},
        {"null image", QImage(), "PNG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(labelFor(c.image, SaveImageFormat::automatic), QString::fromLatin1(c.expected))
            << c.name;
    }
    // Explicit preferences ignore the image.
    EXPECT_EQ(labelFor(roundedWindow, SaveImageFormat::jpeg), "JPEG");
    // At 4,000,000 opaque pixels the automatic rule would give JPEG, so this shows that the
    // preference wins in the other direction too.
    EXPECT_EQ(labelFor(filled({2000, 2000}, premultiplied, opaque), SaveImageFormat::png), "PNG");
}

TEST(ImageExportCodecTest, PayloadNamesItsFormat) {
    const QImage image = filled({40, 30}, QImage::Format_ARGB32_Premultiplied, 0xff336699);
    const auto png = ImageExportCodec::encodeImage(image, 1, SaveImageFormat::png);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->fileExtension, "png");
    EXPECT_EQ(png->formatLabel, "PNG");
    EXPECT_EQ(png->contentType, "image/png");
    // The signature holds no zero byte, so the C string compares all eight bytes.
    EXPECT_TRUE(png->data.startsWith("\x89PNG\r\n\x1a\n"));

    const auto jpeg = ImageExportCodec::encodeImage(image, 1, SaveImageFormat::jpeg);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->fileExtension, "jpg");
    EXPECT_EQ(jpeg->formatLabel, "JPEG");
    EXPECT_EQ(jpeg->contentType, "image/jpeg");
    EXPECT_TRUE(jpeg->data.startsWith("\xff\xd8"));

    // A null image yields no payload at all, even with an explicit format, so callers have to test
    // the optional before using it.
    EXPECT_FALSE(ImageExportCodec::encodeImage(QImage(), 1, SaveImageFormat::png).has_value());
}

// The JFIF density of a JPEG file: unit (1 = dots per inch), x, y.
std::tuple<int, int, int> jfifDensity(const QByteArray& jpeg) {
    // The explicit length 5 keeps the terminating zero of the identifier in the search; a plain C
    // string would stop at four letters.
    const int app0 = static_cast<int>(jpeg.indexOf(QByteArray("JFIF\0", 5)));
    // Offsets count from the J: identifier 0 to 4, version 5 and 6, unit 7, x density 8 and 9, y
    // density 10 and 11. Twelve bytes must therefore be present before any of them is read.
    if (app0 < 0 || app0 + 12 > jpeg.size()) {
        return {-1, -1, -1};
    }
    // Where char is signed, a density byte of 216 would come out as -40 and spoil the shifts. With
    // the cast, 216 dpi is stored as 0 and 216 and gives 0 << 8 | 216 = 216.
    auto byte = [&](int i) { return static_cast<unsigned char>(jpeg[app0 + i]); };
    return {byte(7), byte(8) << 8 | byte(9), byte(10) << 8 | byte(11)};
}

TEST(ImageExportCodecTest, ResolutionFollowsTheScale) {
    const QImage image = filled({64, 48}, QImage::Format_ARGB32_Premultiplied, 0xff808080);
    // The expected value is 72 dpi times the scale, but not less than 72: scale 3 gives 216, while
    // 0.5 stays at 72 instead of dropping to 36.
    const struct {
        double scale;
        int dpi;
    } cases[] = {{2, 144}, {1, 72}, {0.5, 72}, {3, 216}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const auto png = ImageExportCodec::encodeImage(image, c.scale, SaveImageFormat::png);
        ASSERT_TRUE(png.has_value());
        const auto decoded = test::decodePng(png->data);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_TRUE(decoded->hasPhys);
        EXPECT_EQ(decoded->physUnit, PNG_RESOLUTION_METER);
        // PNG counts pixels per metre in whole numbers, so the value is rounded: 144 / 0.0254 =
        // 5669.29 is stored as 5669, and 72 dpi as 2835.
        EXPECT_EQ(decoded->physX, static_cast<png_uint_32>(std::round(c.dpi / 0.0254)));
        EXPECT_EQ(decoded->physY, decoded->physX);

        const auto jpeg = ImageExportCodec::encodeImage(image, c.scale, SaveImageFormat::jpeg);
        ASSERT_TRUE(jpeg.has_value());
        EXPECT_EQ(jfifDensity(jpeg->data), std::make_tuple(1, c.dpi, c.dpi));

        // Other readers see the same resolution.
        for (const QByteArray& data : {png->data, jpeg->data}) {
            const QImage back = QImage::fromData(data);
            // Rounding on the way back absorbs what the whole number lost: 5669 * 0.0254 = 143.99,
            // which is 144 again.
            EXPECT_EQ(std::round(back.dotsPerMeterX() * 0.0254), c.dpi);
            EXPECT_EQ(std::round(back.dotsPerMeterY() * 0.0254), c.dpi);
        }
    }
}

TEST(ImageExportCodecTest, TimestampIsLocalTimeInAsciiDigits) {
    // A locale with its own digits must not leak into file names.
    const QLocale previous;
    // The default locale belongs to the whole process. The checks below are EXPECT and not ASSERT,
    // so a failure still reaches the line that restores it.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    const QDateTime local(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::LocalTime);
    EXPECT_EQ(ImageExportCodec::formattedTimestamp(local), "2024-03-05-070809");
    // A UTC time must be converted to local time first. The expected text is computed in the C
    // locale, so the check holds in whatever time zone the machine runs.
    const QDateTime utc = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58), Qt::UTC);
    EXPECT_EQ(ImageExportCodec::formattedTimestamp(utc),
              QLocale::c().toString(utc.toLocalTime(), "yyyy-MM-dd-HHmmss"));
    QLocale::setDefault(previous);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own empty
// folder, which QTemporaryDir deletes afterwards.
class UniqueFileTest : public ::testing::Test {
protected:
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    // Comparisons with the result therefore need non-empty contents to prove anything.
    QString read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Hidden files are included so that a forgotten temporary file with a leading dot shows up.
    // Folders are not listed.
    QStringList names() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QTemporaryDir dir_;
    const QDateTime date_{QDate(2025, 1, 2), QTime(3, 4, 5), Qt::LocalTime};
    // Has to be kept in step with date_ by hand: 2025-01-02 at 03:04:05 becomes 2025-01-02-030405.
    const QString base_ = QStringLiteral("Klipta-2025-01-02-030405");
};

// All three calls pass the same date, so they compete for one name. The first gets it bare and the
// numbering starts at 2, not 1.
TEST_F(UniqueFileTest, NumbersTakenNamesAndKeepsTheTimestamp) {
    QStringList written;
    for (int i = 0; i < 3; ++i) {
        const QString path = ImageExportCodec::writeUniqueFile("x", dir_.path(), "png", date_);
        written << QFileInfo(path).fileName();
    }
    EXPECT_EQ(written, QStringList({base_ + ".png", base_ + "-2.png", base_ + "-3.png"}));
}

TEST_F(UniqueFileTest, SwitchesToAUuidAfterTheNineHundredNinetyNinthName) {
    test::writeFile(dir_.filePath(base_ + ".jpg"), "taken");
    // Together with the bare name this fills 999 names, 1 + 998, which uses up the whole numbered
    // range.
    for (int n = 2; n <= 999; ++n) {
        test::writeFile(dir_.filePath(base_ + "-" + QString::number(n) + ".jpg"), "taken");
    }
    const QString path = ImageExportCodec::writeUniqueFile("new", dir_.path(), "jpg", date_);
    const QRegularExpression uuidName(
        "^" + base_ + "-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.jpg$");
    EXPECT_TRUE(uuidName.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(read(path), "new");
    // 999 taken names plus the new file: nothing was replaced and no temporary file is left.
    EXPECT_EQ(names().size(), 1000);
}

TEST_F(UniqueFileTest, NeverTouchesAnExistingFile) {
    test::writeFile(dir_.filePath(base_ + ".png"), "keep me");
    // The owner may write to this file, so permissions would not stop an overwrite; only the
    // handling of taken names keeps its content.
    QFile::setPermissions(dir_.filePath(base_ + ".png"), QFile::ReadOwner | QFile::WriteOwner);
    const QString path = ImageExportCodec::writeUniqueFile("new", dir_.path(), "png", date_);
    EXPECT_EQ(QFileInfo(path).fileName(), base_ + "-2.png");
    EXPECT_EQ(read(dir_.filePath(base_ + ".png")), "keep me");
    EXPECT_EQ(read(path), "new");
}

TEST_F(UniqueFileTest, NewFilesAreReadableByOthers) {
    // The umask belongs to the process and may differ between machines. With 022, a file created
    // with mode 0666 ends up as 0644.
    const mode_t oldMask = ::umask(022);
    const QString path = ImageExportCodec::writeUniqueFile("x", dir_.path(), "png", date_);
    ::umask(oldMask);
    // Qt reports the rights of the owner and of the current user separately. Here both are the
    // same account, so 0644 appears as 0x6644.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadUser | QFile::WriteUser |
                                                          QFile::ReadGroup | QFile::ReadOther);
}

TEST_F(UniqueFileTest, CreatesTheFolderWithItsParents) {
    const QString folder = dir_.filePath("a/b/c");
    const QString path = ImageExportCodec::writeUniqueFile("x", folder, "png", date_);
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder).absolutePath());
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(UniqueFileTest, ConcurrentWritersGetDifferentNames) {
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates.
    std::vector<QString> paths(8);
    // std::thread: its join hands the results over where the thread
    // sanitizer sees it, unlike QThread::wait.
    std::vector<std::thread> threads;
    // The threads spin until this flips, so that their calls start close together and really
    // compete for the same names.
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The rest may be
        // captured by reference, since the threads are joined before it goes out of scope.
        threads.emplace_back([&, i] {
            while (!go) {
            }
            paths[i] = ImageExportCodec::writeUniqueFile(QByteArray::number(int(i)), dir_.path(),
                                                         "png", date_);
        });
    }
    go = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(names().size(), 8);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Each file must hold the number of its own thread. Two writers sharing a name would leave
        // one of them with the other's content.
        EXPECT_EQ(read(paths[i]), QString::number(int(i)));
    }
}

// Each failure throws the system's error and leaves nothing behind.
TEST_F(UniqueFileTest, FailuresThrowTheSystemErrorAndLeaveNoFile) {
    // Returns the error code of the exception, or 0 when the call throws nothing, so a missing
    // failure shows up as a mismatch with the expected code.
    auto errorOf = [&](auto&& call) {
        try {
            call();
        } catch (const FileSystemError& e) {
            EXPECT_FALSE(e.errorDescription().isEmpty());
            return e.code();
        }
        return 0;
    };
    // The folder cannot be made: a file stands where a parent should be.
    test::writeFile(dir_.filePath("file"), "x");
    EXPECT_EQ(errorOf([&] {
                  ImageExportCodec::writeUniqueFile("x", dir_.filePath("file/sub"), "png", date_);
              }),
              ENOTDIR);
    // The open fails for another reason than a taken name.
    EXPECT_EQ(errorOf([&] {
                  // An extension of 300 characters alone exceeds the 255 bytes that common file
                  // systems allow for a name. Trying further numbers could not help, so the error
                  // must come through.
                  ImageExportCodec::writeUniqueFile("x", dir_.path(), QString(300, 'p'), date_);
              }),
              ENAMETOOLONG);
    // The write fails half-way: the file size limit stops it.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. It has to be ignored before the limit is lowered, so
    // that the write returns EFBIG instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit drops, because an unprivileged process could not raise a lowered hard
    // limit again. 16 bytes are far fewer than the 4096 to be written.
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and compared only after the limit is restored, since the limit would also
    // hit test output that goes to a regular file.
    const int writeError = errorOf([&] {
        ImageExportCodec::writeUniqueFile(QByteArray(4096, 'x'), dir_.path(), "png", date_);
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(writeError, EFBIG);
    EXPECT_EQ(names(), QStringList({"file"}));
}

// Holds a writer right after its temporary file exists, as if the process
// were about to quit while the bytes are still going out.
class HeldWrites : public files::PendingWrites {
public:
    // The path is registered with the base class before the hold, so an abandonAll during the hold
    // already knows it. The answer handed to the writer is likewise the one from before the hold.
    bool add(const QByteArray& temporaryPath) override {
        const bool accepted = PendingWrites::add(temporaryPath);
        std::unique_lock lock(mutex_);
        held_ = temporaryPath;
        changed_.notify_all();
        // released_ is never reset, so once released, later calls pass straight through. The
        // second write of the test below relies on that.
        changed_.wait(lock, [&] { return released_; });
        return accepted;
    }
    // Blocks until a writer has called add with a non-empty path. The predicate makes it work as
    // well when the writer got there first.
    QByteArray waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_.isEmpty(); });
        return held_;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // Guards held_ and released_. One condition variable carries both signals, writer to test and
    // test to writer, which is why both sides use notify_all with their own predicate.
    std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray held_;
    bool released_ = false;
};

TEST_F(UniqueFileTest, AbandonedWritesLeaveNoFileAndLaterOnesFail) {
    HeldWrites pending;
    // Written by the writer thread and read only after join, so it needs no lock.
    int code = 0;
    std::thread writer([&] {
        try {
            ImageExportCodec::writeUniqueFile(QByteArray(100000, 'x'), dir_.path(), "png", date_,
                                              &pending);
        } catch (const FileSystemError& e) {
            code = e.code();
        }
    });
    pending.waitUntilHeld();
    // The file has no name while it is written: a process killed now would
    // leave nothing in the folder.
    EXPECT_TRUE(names().isEmpty()) << "a file in the folder while writing";

    // The order matters: abandon while the writer is held, then release it, then join. Joining
    // before the release would wait forever.
    pending.abandonAll();
    EXPECT_TRUE(names().isEmpty());
    pending.release();
    writer.join();
    EXPECT_EQ(code, ECANCELED);
    EXPECT_TRUE(names().isEmpty()) << "the writer's move found nothing to move";

    code = 0;
    try {
        // Uses the same object again: once abandonAll has run, new writes are refused with
        // ECANCELED as well, not only those under way at the time.
        ImageExportCodec::writeUniqueFile("x", dir_.path(), "png", date_, &pending);
    } catch (const FileSystemError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, ECANCELED);
    EXPECT_TRUE(names().isEmpty());
}

// A tracked write that meets a taken name goes on to the next one, and once
// moved into place it is no longer the clean-up's to remove.
TEST_F(UniqueFileTest, TrackedWritesSkipTakenNamesAndAreForgottenOnceWhole) {
    test::writeFile(dir_.filePath(base_ + ".png"), "taken");
    files::PendingWrites pending;
    const QString path =
        ImageExportCodec::writeUniqueFile("whole", dir_.path(), "png", date_, &pending);
    EXPECT_EQ(QFileInfo(path).fileName(), base_ + "-2.png");
    // The finished file is no longer tracked, so there is nothing to abandon and the next line
    // still finds its content.
    EXPECT_EQ(pending.abandonAll(), 0);
    EXPECT_EQ(read(path), "whole");
    // The numbered name sorts first because '-' comes before '.' in ASCII.
    EXPECT_EQ(names(), QStringList({base_ + "-2.png", base_ + ".png"}));
}

TEST_F(UniqueFileTest, UnwritableFolderThrowsPermissionDenied) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the super-user";
    }
    // Read and execute without write: the folder can still be listed and entered, but no file can
    // be created in it.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::ExeOwner);
    int code = 0;
    try {
        ImageExportCodec::writeUniqueFile("x", dir_.path(), "png", date_);
    } catch (const FileSystemError& e) {
        code = e.code();
    }
    // Restored before the checks, so that the temporary folder can be used and cleaned up again
    // whatever they find.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(code, EACCES);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(UniqueFileTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const QString target = dir_.filePath("chosen.png");
    // The old content is far longer than the nine new bytes, so overwriting in place without
    // truncating would leave a visible tail.
    test::writeFile(target, QByteArray(10000, 'o'));
    files::writeAtomically("new bytes", target);
    EXPECT_EQ(read(target), "new bytes");
    EXPECT_EQ(names(), QStringList({"chosen.png"}));

    int code = 0;
    try {
        // Unlike writeUniqueFile, this call does not create missing folders and reports ENOENT.
        files::writeAtomically("x", dir_.filePath("missing/chosen.png"));
    } catch (const FileSystemError& e) {
        code = e.code();
    }
    EXPECT_EQ(code, ENOENT);
}

// Temporary names are short: a destination may use every byte of a name.
TEST_F(UniqueFileTest, TemporaryNamesLeaveRoomForTheLongestNames) {
    // 251 + 4 = 255 bytes, the longest name common file systems accept. A temporary name made by
    // adding something to the destination's name would not fit.
    const QString longest = QString(251, 'n') + ".png";
    files::writeAtomically("atomic", dir_.filePath(longest));
    EXPECT_EQ(read(dir_.filePath(longest)), "atomic");
    const QString written =
        files::writeNewFile("new", dir_.path(), [&](int) { return QString(255, 'm'); });
    EXPECT_EQ(read(written), "new");
    EXPECT_EQ(names().size(), 2);

    // A match needs the exact lower-case prefix with its leading dot, then exactly six ASCII
    // letters or digits. The names below each break one of these rules.
    EXPECT_TRUE(files::isTemporaryFileName(".klipta-aZ09xy"));
    for (const char* other : {".klipta-aZ09x", ".klipta-aZ09xyz", "klipta-aZ09xy", ".klipta-a.09xy",
                              ".Klipta-aZ09xy"}) {
        EXPECT_FALSE(files::isTemporaryFileName(other)) << other;
    }
}

// What a killed run left behind goes at the next start; anything else stays.
TEST_F(UniqueFileTest, LeftoverTemporaryFilesOfEarlierRunsAreRemoved) {
    // Sets both the access and the modification time into the past. AT_SYMLINK_NOFOLLOW changes a
    // link itself and not the file it points to. The ASSERT leaves only this lambda, not the test.
    const auto age = [&](const QString& name, int seconds) {
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir_.filePath(name)).constData(), times,
                              AT_SYMLINK_NOFOLLOW),
                  0)
            << name.toStdString();
    };
    struct Entry {
        const char* name;
        bool removed;
    };
    // All of these are made an hour old, so the name alone decides. The four marked true account
    // for the count of 4 expected below.
    const Entry entries[] = {
        {".klipta-Ab12Cd", true},
        // Names of earlier builds: the capture writer's, the export's.
        {".Klipta-2025.png.tmp.0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {".Klipta-0123456789ab.partial", true},
        {".chosen.png.0123456789ab.tmp", true},
        {"Klipta-2025-01-02-030405.png", false},
        {".klipta-Ab12Cde", false},
        {".hidden", false},
    };
    for (const Entry& entry : entries) {
        test::writeFile(dir_.filePath(entry.name), "x");
        age(entry.name, 3600);
    }
    // Still being written by someone: too young.
    test::writeFile(dir_.filePath(".klipta-young1"), "x");
    // A link or a folder with such a name is not a file of ours.
    ASSERT_EQ(::symlink("Klipta-2025-01-02-030405.png",
                        QFile::encodeName(dir_.filePath(".klipta-link01")).constData()),
              0);
    // Without this the link would be kept for being young, and the check would say nothing about
    // links.
    age(".klipta-link01", 3600);
    QDir(dir_.path()).mkdir(".klipta-dir001");

    EXPECT_EQ(files::removeLeftoverTemporaryFiles(dir_.path(), std::chrono::seconds(60)), 4);
    // Lists folders and links too, which names() would not fully cover, so that everything left in
    // the folder is compared.
    QStringList kept =
        QDir(dir_.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected = {".klipta-young1", ".klipta-link01", ".klipta-dir001"};
    for (const Entry& entry : entries) {
        if (!entry.removed) {
            expected << entry.name;
        }
    }
    kept.sort();
    expected.sort();
    EXPECT_EQ(kept, expected);
    // A folder that does not exist counts as nothing to remove and is not an error.
    EXPECT_EQ(
        files::removeLeftoverTemporaryFiles(dir_.filePath("missing"), std::chrono::seconds(0)), 0);
}

}  // namespace
}  // namespace klipta
