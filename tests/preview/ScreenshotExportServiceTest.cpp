/*
 * Checks how a captured image becomes a file, a clipboard image or both, and who hears about
 * failures. The fixture gives the service a clipboard made of two functions over its own fields,
 * so tests can count, refuse or outdate writes. Each call starts a job and returns; its callback
 * fills an optional while the test runs the event loop. Fields changed between the call and the
 * wait therefore play the part of a preview closing or another copy being made during the job.
 */
#include <memory>
#include <stdexcept>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/Concurrency.h"
#include "preview/ScreenshotExportService.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using Render = ScreenshotExportService::AnnotationRender;

class ScreenshotExportServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = QImage(64, 48, QImage::Format_ARGB32_Premultiplied);
        image_.fill(qRgb(20, 40, 60));
        // The first function reports the change count, by which a newer copy is noticed; the
        // second performs the write. A write is recorded and counted even when acceptCopy_ makes
        // it report failure.
        auto clipboard = std::make_shared<ScreenshotClipboard>([this] { return changeCount_; },
                                                               [this](const QByteArray& png) {
                                                                   // What the folder holds at the
                                                                   // moment of the clipboard write.
                                                                   filesAtCopy_ = files().size();
                                                                   writes_.push_back(png);
                                                                   ++changeCount_;
                                                                   return acceptCopy_;
                                                               });
        // The second argument receives errors that have no caller left to show them.
        service_ = std::make_unique<ScreenshotExportService>(
            clipboard, [this](const ExportError& error) { backgroundErrors_.push_back(error); });
    }

    // Hidden entries are included so that a leftover temporary file with a leading dot is counted
    // as well.
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }
    // The closure reads the field each time it is asked, so a test can let the caller vanish after
    // the job has started.
    ScreenshotExportService::CallerAlive alive() {
        return [this] { return callerAlive_; };
    }

    // Runs the event loop until `done` was called (a time-out fails the test).
    template <typename T>
    T wait(std::optional<T>& slot) {
        // An exception is used because ASSERT macros cannot leave a function that returns a value;
        // it ends the test body and is reported as a failure.
        if (!QTest::qWaitFor([&] { return slot.has_value(); }, 10000)) {
            throw std::runtime_error("the export did not finish");
        }
        return *slot;
    }
    template <typename T>
    auto into(std::optional<T>& slot) {
        // Keeps a reference to the slot, which must therefore live until the callback has run.
        return [&slot](T value) { slot = std::move(value); };
    }

    // QImage counts images of different formats as unequal, so both sides of a comparison are
    // brought to the same one.
    static QImage decoded(const QByteArray& bytes) {
        return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
    }

    QTemporaryDir dir_;
    QImage image_;
    qint64 changeCount_ = 0;
    bool acceptCopy_ = true;
    bool callerAlive_ = true;
    // Stays −1 until a clipboard write happens, which sets "no write" apart from "written while
    // the folder was empty".
    qsizetype filesAtCopy_ = -1;
    std::vector<QByteArray> writes_;
    std::vector<ExportError> backgroundErrors_;
    // Declared last and so destroyed first, while the fields its callbacks use still exist.
    std::unique_ptr<ScreenshotExportService> service_;
};

// Draws a red square over the image, as an annotation would.
Render redSquare() {
    // Paints on a deep copy, so the picture passed in keeps its pixels. Tests look at (2, 2)
    // inside the square and (20, 20) outside it.
    return [](const QImage& image, double) -> std::optional<QImage> {
        QImage copy = image.copy();
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the copy is returned.
        QPainter(&copy).fillRect(0, 0, 8, 8, Qt::red);
        return copy;
    };
}

Render failingRender() {
    // An empty result is how a renderer reports failure; the service must then stop and not export
    // the bare picture.
    return [](const QImage&, double) -> std::optional<QImage> { return std::nullopt; };
}

TEST_F(ScreenshotExportServiceTest, AfterCaptureWritesTheFileBeforeTheBareClipboardImage) {
    std::optional<AfterCaptureExportOutcome> outcome;
    // The two flags ask for the copy and the save, in that order.
    service_->performAfterCapture(image_, 2, true, true, dir_.path(), SaveImageFormat::jpeg,
                                  alive(), std::nullopt, into(outcome));
    // The job is counted before the call returns, not when a worker picks it up.
    EXPECT_EQ(service_->inFlightJobCount(), 1);
    const AfterCaptureExportOutcome o = wait(outcome);
    EXPECT_TRUE(o.copiedOK);
    EXPECT_FALSE(o.copyError);
    ASSERT_TRUE(o.savedPath);
    EXPECT_TRUE(o.savedPath->endsWith(".jpg"));
    EXPECT_EQ(filesAtCopy_, 1);  // the file existed when the clipboard changed
    ASSERT_EQ(writes_.size(), 1u);
    // The file is a JPEG, yet the clipboard image must match the source exactly, so it cannot be
    // made from the file's lossy data.
    EXPECT_EQ(decoded(writes_[0]), image_.convertToFormat(QImage::Format_ARGB32));
    // By the time the callback has delivered its result, the job is no longer counted.
    EXPECT_EQ(service_->inFlightJobCount(), 0);
}

TEST_F(ScreenshotExportServiceTest, AfterCaptureWithTheCallerGoneSavesButDoesNotCopy) {
    std::optional<AfterCaptureExportOutcome> outcome;
    service_->performAfterCapture(image_, 1, true, true, dir_.path(), SaveImageFormat::png, alive(),
                                  std::nullopt, into(outcome));
    callerAlive_ = false;  // the preview closes while the job runs
    const AfterCaptureExportOutcome o = wait(outcome);
    EXPECT_FALSE(o.copiedOK);
    // A copy dropped because the caller left is neither a success nor an error, so both fields
    // stay unset.
    EXPECT_FALSE(o.copyError);
    EXPECT_TRUE(o.savedPath);
    EXPECT_EQ(files().size(), 1);
    EXPECT_TRUE(writes_.empty());
    EXPECT_TRUE(backgroundErrors_.empty());
}

TEST_F(ScreenshotExportServiceTest, AfterCaptureSaveErrorGoesToTheBannerOnlyWhenTheCallerIsGone) {
    // A plain file stands where a folder would have to be, so creating anything below it fails
    // with ENOTDIR, whatever the user's rights.
    test::writeFile(dir_.filePath("blocker"), "x");
    const QString impossible = dir_.filePath("blocker/shots");
    for (bool gone : {false, true}) {
        callerAlive_ = !gone;
        backgroundErrors_.clear();
        std::optional<AfterCaptureExportOutcome> outcome;
        service_->performAfterCapture(image_, 1, false, true, impossible, SaveImageFormat::png,
                                      alive(), std::nullopt, into(outcome));
        const AfterCaptureExportOutcome o = wait(outcome);
        // The outcome carries the error in both rounds; what differs is whether the background
        // handler hears of it too.
        ASSERT_TRUE(o.saveError);
        EXPECT_EQ(o.saveError->posixCode(), ENOTDIR);
        EXPECT_EQ(backgroundErrors_.size(), gone ? 1u : 0u);
        // A failed EXPECT does not stop the test, so the index is guarded against an empty list.
        if (gone && !backgroundErrors_.empty()) {
            EXPECT_EQ(backgroundErrors_[0], *o.saveError);
        }
    }
}

// A save without a copy is encoded while it is written: the file under its
// timestamped name holds the whole picture, a second one takes the next
// name, and nothing else is left in the folder.
TEST_F(ScreenshotExportServiceTest, AfterCaptureSaveAloneWritesTheWholePictureUnderItsName) {
    // Large enough to be encoded in several strips.
    QImage picture(900, 700, QImage::Format_RGB32);
    // The three channels follow different patterns, so a strip that is lost, repeated or shifted
    // changes the picture.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(x % 251, (y * 3) % 256, (x ^ y) % 256));
        }
    }
    struct Case {
        SaveImageFormat format;
        const char* extension;
    };
    for (const Case& c : {Case{SaveImageFormat::png, "png"}, Case{SaveImageFormat::jpeg, "jpg"}}) {
        QTemporaryDir folder;
        std::optional<AfterCaptureExportOutcome> first, second;
        service_->performAfterCapture(picture, 1, false, true, folder.path(), c.format, alive(),
                                      std::nullopt, into(first));
        // Started before the first has been waited for, so two saves are under way for the same
        // folder and usually the same second.
        service_->performAfterCapture(picture, 1, false, true, folder.path(), c.format, alive(),
                                      std::nullopt, into(second));
        const AfterCaptureExportOutcome a = wait(first), b = wait(second);
        ASSERT_TRUE(a.savedPath && b.savedPath) << c.extension;
        // The suffix is optional because the clock may reach the next second between the two
        // saves, and then neither name needs "-2".
        const QRegularExpression name(
            QStringLiteral("^Klipta-\\d{4}-\\d{2}-\\d{2}-\\d{6}(-2)?\\.") + c.extension + '$');
        QStringList names = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(names.size(), 2) << "a temporary file was left behind";
        for (const QString& path : {*a.savedPath, *b.savedPath}) {
            EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
            const QImage saved(path);
            ASSERT_EQ(saved.size(), picture.size()) << path.toStdString();
            // Only PNG is lossless; for JPEG the right dimensions are all that can be compared
            // exactly.
            if (c.format == SaveImageFormat::png) {
                EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), picture);
            }
        }
        EXPECT_NE(*a.savedPath, *b.savedPath);
    }
}

TEST_F(ScreenshotExportServiceTest, AfterCaptureCopyYieldsToANewerClipboard) {
    std::optional<AfterCaptureExportOutcome> outcome;
    service_->performAfterCapture(image_, 1, true, false, dir_.path(), SaveImageFormat::png,
                                  alive(), std::nullopt, into(outcome));
    // The job took its view of the clipboard at count 0. It finds 1 when it is ready to write, and
    // must leave the newer content alone.
    ++changeCount_;  // the user copies something else meanwhile
    const AfterCaptureExportOutcome o = wait(outcome);
    EXPECT_FALSE(o.copiedOK);
    EXPECT_FALSE(o.copyError);
    EXPECT_TRUE(writes_.empty());
    // Only a copy was asked for, so the folder passed along must stay untouched.
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ScreenshotExportServiceTest, AfterCaptureCopyRefusedIsAnError) {
    // The write function still runs and records the bytes, but reports failure.
    acceptCopy_ = false;
    std::optional<AfterCaptureExportOutcome> outcome;
    service_->performAfterCapture(image_, 1, true, false, dir_.path(), SaveImageFormat::png,
                                  alive(), std::nullopt, into(outcome));
    const AfterCaptureExportOutcome o = wait(outcome);
    EXPECT_FALSE(o.copiedOK);
    ASSERT_TRUE(o.copyError);
    // An automatic copy has its own wording, different from that of a refused explicit copy.
    EXPECT_EQ(o.copyError->errorDescription(), "无法自动写入剪贴板。");
}

TEST_F(ScreenshotExportServiceTest, ExplicitCopyOutcomes) {
    struct Case {
        const char* name;
        Render render;
        bool accept;
        bool callerAlive;
        bool otherCopyMeanwhile;
        std::optional<ClipboardCopyOutcome> outcome;
        const char* error;
    };
    // A stale copy is a successful result with its own value, not an error. An entry with no
    // outcome expects the error text instead.
    const Case cases[] = {
        {"copied with annotations", redSquare(), true, true, false, ClipboardCopyOutcome::copied,
         nullptr},
        {"caller gone", redSquare(), true, false, false, ClipboardCopyOutcome::stale, nullptr},
        {"clipboard changed", redSquare(), true, true, true, ClipboardCopyOutcome::stale, nullptr},
        {"rendering failed", failingRender(), true, true, false, std::nullopt,
         "无法生成剪贴板图片。"},
        {"clipboard refused", redSquare(), false, true, false, std::nullopt,
         "无法写入剪贴板，请重试。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The change count is not reset between cases; only a change after a copy was asked for
        // matters.
        writes_.clear();
        acceptCopy_ = c.accept;
        callerAlive_ = true;
        std::optional<ExportResult<ClipboardCopyOutcome>> result;
        service_->copy(image_, 1, c.render, alive(), std::nullopt, into(result));
        // Set after the call, so the caller is present when the copy is requested and gone when
        // its result is ready.
        callerAlive_ = c.callerAlive;
        if (c.otherCopyMeanwhile) {
            ++changeCount_;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        if (c.outcome) {
            ASSERT_TRUE(result->ok());
            EXPECT_EQ(result->value(), *c.outcome);
        } else {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error().errorDescription(), QString::fromUtf8(c.error));
        }
        const bool written = c.outcome == ClipboardCopyOutcome::copied;
        // The condition reads as "written or refused": a refused write still reached the clipboard
        // function and was recorded, while stale and unrendered copies never get there.
        ASSERT_EQ(writes_.size(), written || !c.accept ? 1u : 0u);
        if (written) {
            EXPECT_EQ(decoded(writes_[0]).pixel(2, 2), qRgb(255, 0, 0));
            EXPECT_EQ(decoded(writes_[0]).pixel(20, 20), qRgb(20, 40, 60));
        }
    }
}

TEST_F(ScreenshotExportServiceTest, ExplicitCopyUsesTheRequestTakenWhenAsked) {
    // Taking a second request is enough to outdate the first; nothing is written and the change
    // count does not move.
    const auto request = service_->clipboard().makeRequest();
    const auto newer = service_->clipboard().makeRequest();
    std::optional<ExportResult<ClipboardCopyOutcome>> result;
    // An empty renderer means the picture is exported as it is, without annotations.
    service_->copy(image_, 1, {}, alive(), request, into(result));
    const auto r = wait(result);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), ClipboardCopyOutcome::stale);
    EXPECT_TRUE(writes_.empty());
    Q_UNUSED(newer);
}

// A failed save says in Chinese what could not be written and where, with the
// system's own text after it; the error code stays the system's.
TEST_F(ScreenshotExportServiceTest, FailedSavesNameWhatAndWhere) {
    test::writeFile(dir_.filePath("blocker"), "x");
    const QString unmakeable = dir_.filePath("blocker/shots");
    const QString chosen = dir_.filePath("chosen.png");
    enum class Save { afterCapture, defaultFolder, chosenFile };
    struct Case {
        const char* name;
        Save save;
        QString folder;
        bool abandoned;  // writes fail once the service gave them up
        int code;
        QString expected;
    };
    // The expected text comes from the same system lookup, so the test does not depend on the
    // machine's language.
    const QString notADirectory = qt_error_string(ENOTDIR);
    const QString cancelled = qt_error_string(ECANCELED);
    // ENOTDIR cases fail because of the blocker file, ECANCELED cases because the service gave up
    // its writes. The message names the folder for automatic names and the full path for a chosen
    // file.
    const Case cases[] = {
        {"after capture, folder", Save::afterCapture, unmakeable, false, ENOTDIR,
         "无法创建文件夹 " + unmakeable + "：" + notADirectory},
        {"default folder, folder", Save::defaultFolder, unmakeable, false, ENOTDIR,
         "无法创建文件夹 " + unmakeable + "：" + notADirectory},
        {"after capture, file", Save::afterCapture, dir_.path(), true, ECANCELED,
         "无法在文件夹 " + dir_.path() + " 中写入截图：" + cancelled},
        {"default folder, file", Save::defaultFolder, dir_.path(), true, ECANCELED,
         "无法在文件夹 " + dir_.path() + " 中写入截图：" + cancelled},
        {"chosen file", Save::chosenFile, dir_.path(), true, ECANCELED,
         "无法写入文件 " + chosen + "：" + cancelled},
        {"chosen file in no folder", Save::chosenFile, unmakeable, false, ENOTDIR,
         "无法写入文件 " + unmakeable + "/a.png：" + notADirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, because giving up writes lasts: jobs started afterwards on
        // the same service fail as well.
        service_ = std::make_unique<ScreenshotExportService>();
        if (c.abandoned) {
            // Done before the job starts, so the failure does not depend on how fast the job runs.
            service_->abandonInFlightWrites();
        }
        std::optional<ExportError> error;
        // After-capture saves report through a field of their outcome, the other two through an
        // ExportResult; both are brought into one optional for the shared checks.
        if (c.save == Save::afterCapture) {
            std::optional<AfterCaptureExportOutcome> outcome;
            service_->performAfterCapture(image_, 1, false, true, c.folder, SaveImageFormat::png,
                                          alive(), std::nullopt, into(outcome));
            error = wait(outcome).saveError;
        } else {
            std::optional<ExportResult<QString>> result;
            if (c.save == Save::defaultFolder) {
                service_->saveToDefaultDirectory(image_, 1, {}, c.folder, SaveImageFormat::png,
                                                 alive(), into(result));
            } else {
                // A chosen file needs a full path: the usual folder gives chosen.png, the
                // impossible one a name below the blocker.
                const QString path = c.folder == dir_.path() ? chosen : c.folder + "/a.png";
                service_->saveToExplicitPath(image_, 1, {}, path, SaveImageFormat::png, alive(),
                                             into(result));
            }
            const ExportResult<QString> r = wait(result);
            ASSERT_FALSE(r.ok());
            error = r.error();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), c.expected);
        EXPECT_EQ(error->posixCode(), c.code);
    }
    // Checked after all cases: no failed save may leave a partial or temporary file behind.
    EXPECT_EQ(files(), QStringList({"blocker"}));
}

TEST_F(ScreenshotExportServiceTest, DefaultFolderSavesGetTheirOwnNames) {
    std::optional<ExportResult<QString>> first, second;
    service_->saveToDefaultDirectory(image_, 1, redSquare(), dir_.path(), SaveImageFormat::png,
                                     alive(), into(first));
    // Asked for while the first save may still be running, so the two must not settle on the same
    // name.
    service_->saveToDefaultDirectory(image_, 1, redSquare(), dir_.path(), SaveImageFormat::png,
                                     alive(), into(second));
    const auto a = wait(first), b = wait(second);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(files().size(), 2);
    QFile file(a.value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The saved file has to contain the annotation, not only the captured picture.
    EXPECT_EQ(decoded(file.readAll()).pixel(2, 2), qRgb(255, 0, 0));
}

TEST_F(ScreenshotExportServiceTest, FailedRenderingSavesNothing) {
    // With the caller present the result alone carries the error; with the caller gone it also
    // goes to the background handler.
    for (bool gone : {false, true}) {
        callerAlive_ = !gone;
        backgroundErrors_.clear();
        std::optional<ExportResult<QString>> result;
        service_->saveToDefaultDirectory(image_, 1, failingRender(), dir_.path(),
                                         SaveImageFormat::png, alive(), into(result));
        const auto r = wait(result);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().errorDescription(), "无法渲染标注或马赛克，已停止保存。");
        EXPECT_EQ(backgroundErrors_.size(), gone ? 1u : 0u);
    }
    std::optional<ExportResult<QString>> chosen;
    service_->saveToExplicitPath(image_, 1, failingRender(), dir_.filePath("a.png"),
                                 SaveImageFormat::png, alive(), into(chosen));
    EXPECT_FALSE(wait(chosen).ok());
    // Covers both ways of saving: a failed rendering must not even create the file.
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ScreenshotExportServiceTest, ChosenFileFormatFollowsItsExtension) {
    // Large enough for the automatic rule to pick JPEG when opaque.
    QImage large(1200, 1000, QImage::Format_ARGB32_Premultiplied);
    large.fill(qRgb(1, 2, 3));
    struct Case {
        const char* name;
        SaveImageFormat fallback;
        bool jpeg;
    };
    // A known extension wins over the fallback, whatever its case. An unknown or absent one leaves
    // the choice to the fallback, so "shot.tiff" holds a PNG in one case and a JPEG in the other.
    // The automatic format picks JPEG for this opaque picture of 1200 × 1000.
    const Case cases[] = {
        {"shot.JPEG", SaveImageFormat::png, true},  {"shot.jpg", SaveImageFormat::png, true},
        {"shot.Png", SaveImageFormat::jpeg, false}, {"shot.tiff", SaveImageFormat::png, false},
        {"shot.tiff", SaveImageFormat::jpeg, true}, {"shot", SaveImageFormat::automatic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(c.name);
        std::optional<ExportResult<QString>> result;
        service_->saveToExplicitPath(large, 1, {}, path, c.fallback, alive(), into(result));
        const auto r = wait(result);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), path);  // never renamed
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        // The content is judged by its first bytes, FF D8 for JPEG and 89 "PNG" for PNG, since the
        // name says nothing reliable here.
        EXPECT_EQ(head.startsWith("\xff\xd8"), c.jpeg);
        EXPECT_EQ(head.startsWith("\x89PNG"), !c.jpeg);
    }
}

TEST_F(ScreenshotExportServiceTest, ChosenFileReplacesAnExistingOneWhole) {
    const QString path = dir_.filePath("existing.png");
    // One mebibyte of text, far longer than the new PNG and no picture itself, so decoding
    // succeeds only if the old content was replaced from its start.
    test::writeFile(path, QByteArray(1 << 20, 'x'));
    std::optional<ExportResult<QString>> result;
    service_->saveToExplicitPath(image_, 1, {}, path, SaveImageFormat::png, alive(), into(result));
    ASSERT_TRUE(wait(result).ok());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(decoded(file.readAll()), image_.convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(files(), QStringList({"existing.png"}));
}

TEST_F(ScreenshotExportServiceTest, ResultsOfADestroyedServiceAreDropped) {
    // Two semaphores hold the job in a known place: `started` shows that rendering has begun,
    // `release` lets it go on.
    QSemaphore started, release;
    bool called = false;
    // Captures the semaphores by reference, so the test must not return before the job has ended.
    Render blocking = [&](const QImage& image, double) -> std::optional<QImage> {
        started.release();
        release.acquire();
        return image;
    };
    service_->copy(image_, 1, blocking, alive(), std::nullopt,
                   [&](ExportResult<ClipboardCopyOutcome>) { called = true; });
    started.acquire();
    // Rendering is still blocked here, so destroying the service must not wait for the job; if it
    // did, the release below would never be reached.
    service_.reset();
    release.release();
    // Waits for the worker to finish, which keeps the captured locals valid and gives a late
    // result the chance to be posted.
    pools::io().waitForDone();
    // Runs the event loop so that a result posted to this thread would be delivered and seen.
    QTest::qWait(20);
    EXPECT_FALSE(called);
    EXPECT_TRUE(writes_.empty());
}

}  // namespace
}  // namespace klipta
