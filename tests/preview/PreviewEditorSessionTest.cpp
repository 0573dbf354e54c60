/*
 * Drives preview sessions through their public calls and checks what reaches the window, the
 * clipboard, the disk and the session's signals. A shared fixture stands in for the clipboard, the
 * clock, the settings store and the render step, so a test can refuse a copy, hold a render or
 * step time by one millisecond. A test sets the behaviour and flags first, then makes and presents
 * a session, lets background jobs report through the event loop, and compares the fixture's
 * counters. Banners and the restyle delay follow the fake scheduler, while jobs, renders and
 * window expiry take real time.
 */
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationToolBar.h"
#include "core/Animations.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/SettingsStore.h"
#include "imageio/ImageExportCodec.h"
#include "preview/CapturePreviewView.h"
#include "preview/PreviewAppearancePopover.h"
#include "preview/PreviewEditorSession.h"
#include "preview/PreviewFooterBar.h"
#include "preview/PreviewWindow.h"
#include "preview/PreviewWindowShelf.h"
#include "preview/ScreenshotExportService.h"
#include "support/CapturedLog.h"
#include "support/FakeScheduler.h"
#include "support/TempDir.h"
#include "ui/ActivityIndicator.h"
#include "ui/PanelButtons.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Phase = PreviewEditorSession::OperationPhase;

// The QImage constructor leaves its pixels uninitialised, so the fill is what makes the content
// defined and two calls with equal arguments give equal pixels.
QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// ---------------------------------------------------------------------------
// Pure helpers

TEST(PreviewEditorSessionPureTest, PreferredWindowSize) {
    // An empty visible means that no usable frame is known; expected is then what the function
    // falls back to.
    struct Case {
        QSize pixels;
        double scale;
        std::optional<QSizeF> visible;
        QSize expected;
    };
    // The expected sizes allow 32 points of width and 90 of height around the picture. At scale 2,
    // 2880 × 1800 pixels are 1440 × 900 points and 1472 × 990 with that allowance; shrunk by 720 /
    // 990 the width is 1070.5, rounded to 1071. The 800 × 500 row needs no shrinking and gives 832
    // × 590, and an empty picture gets the fixed 820 × 580.
    const Case cases[] = {
        // Content 1472 × 990 limited to 1120 × 720: f = 720 / 990.
        {QSize(2880, 1800), 2, QSizeF(1440, 900), QSize(1071, 720)},
        {QSize(0, 0), 2, QSizeF(1440, 900), QSize(820, 580)},
        {QSize(2880, 1800), 2, std::nullopt, QSize(1071, 720)},
        // Small captures never enlarge, but the window keeps its minimum.
        {QSize(200, 100), 1, QSizeF(1920, 1080), QSize(680, 360)},
        // A scale below 1 counts as 1.
        {QSize(800, 500), 0.5, QSizeF(1920, 1080), QSize(832, 590)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreviewEditorSession::preferredWindowSize(c.pixels, c.scale, c.visible),
                  c.expected)
            << c.pixels.width() << "×" << c.pixels.height();
    }
}

// Small images with the same ratios stand for the huge ones, which keeps the test cheap in memory.
TEST(PreviewEditorSessionPureTest, PreviewBitmapKeepsTheLongerSideWithinTheLimit) {
    // 30000 × 10000 against 12000 is the same ratio as 300 × 100 against 120.
    const QImage wide = filled(QSize(300, 100), Qt::red);
    // The factor is 120 / 300 = 0.4, so the height becomes 100 × 0.4 = 40.
    EXPECT_EQ(PreviewEditorSession::makePreviewBitmap(wide, 120).size(), QSize(120, 40));
    const QImage tall = filled(QSize(7, 3001), Qt::red);
    // The short side is 7 × 1000 / 3001 = 2.33, rounded to 2 whole pixels.
    EXPECT_EQ(PreviewEditorSession::makePreviewBitmap(tall, 1000).size(), QSize(2, 1000));
    // Within the limit the image itself is shown, not a copy.
    const QImage small = filled(QSize(120, 40), Qt::red);
    // QImage copies share their data and cache key until one is modified or converted, so equal
    // keys show that no pixels were duplicated.
    EXPECT_EQ(PreviewEditorSession::makePreviewBitmap(small, 120).cacheKey(), small.cacheKey());
}

TEST(PreviewEditorSessionPureTest, ScaleFromTheRecordedResolution) {
    // The scale is the resolution over 72, rounded to a whole number and at least 1: 108 / 72 =
    // 1.5 gives 2, and 100 / 72 = 1.39 gives 1. A missing, zero or negative resolution also gives
    // 1.
    const std::pair<std::optional<double>, double> cases[] = {
        {144, 2}, {216, 3}, {108, 2}, {72, 1}, {100, 1}, {std::nullopt, 1}, {0, 1}, {-72, 1}};
    for (const auto& [dpi, scale] : cases) {
        // The -1 appears only in the failure text, where it marks the row that has no resolution.
        EXPECT_EQ(PreviewEditorSession::scaleForResolution(dpi), scale) << dpi.value_or(-1);
    }
}

// The codec's files reopen at the scale they were captured with; a file that
// records no resolution reopens at 1, a pixel a point; an unreadable one fails.
TEST(PreviewEditorSessionPureTest, SavedFilesReopenAtTheirScale) {
    QTemporaryDir dir;
    const QImage image = filled(QSize(60, 40), Qt::blue);
    // The scale goes into the encoder and reopened is what must come back out of the file, so a
    // row fails if either the writing or the reading of the resolution is wrong.
    struct Case {
        double scale;
        SaveImageFormat format;
        double reopened;
    };
    // PNG records its resolution in pixels per metre as an integer, so the value read back is
    // slightly off a multiple of 72 and reopens at the right scale thanks to the rounding tested
    // above.
    const Case cases[] = {{1, SaveImageFormat::png, 1},
                          {2, SaveImageFormat::png, 2},
                          {3, SaveImageFormat::png, 3},
                          {2, SaveImageFormat::jpeg, 2}};
    for (const Case& c : cases) {
        const auto payload = ImageExportCodec::encodeImage(image, c.scale, c.format);
        // Stops the test here when encoding failed, because the payload is dereferenced below.
        ASSERT_TRUE(payload);
        // Scale and extension together make the name, so the PNG and the JPEG at scale 2 do not
        // overwrite each other.
        const QString path =
            dir.filePath(QStringLiteral("s%1.%2").arg(c.scale).arg(payload->fileExtension));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(payload->data);
        // QFile buffers its writes; closing flushes them before the file is read again through its
        // path.
        file.close();
        const CaptureResult result = PreviewEditorSession::readExistingImage(path);
        EXPECT_EQ(result.scale, c.reopened) << path.toStdString();
        EXPECT_EQ(result.image.size(), image.size());
        EXPECT_EQ(result.strategy, CaptureStrategy::existingFile);
        // A file holds just the finished pixels, so there is no composition left from which the
        // background could be rendered again.
        EXPECT_EQ(result.composition, nullptr);
    }

    // The same PNG with its resolution chunk (length, type, 9 bytes, CRC) cut out.
    QByteArray bytes = ImageExportCodec::encodeImage(image, 2, SaveImageFormat::png)->data;
    // This finds the chunk's type field, which comes 4 bytes after the start of the chunk.
    const qsizetype chunk = bytes.indexOf("pHYs");
    // indexOf gives -1 when the chunk is absent, and the cut below starts 4 bytes before the
    // match; this guards both.
    ASSERT_GT(chunk, 4);
    // Removes 21 bytes starting at the length field. Every PNG chunk carries its own CRC, so the
    // remaining chunks stay valid and the file still decodes.
    bytes.remove(chunk - 4, 4 + 4 + 9 + 4);
    const QString plain = dir.filePath(QStringLiteral("plain.png"));
    QFile unmarked(plain);
    ASSERT_TRUE(unmarked.open(QIODevice::WriteOnly));
    unmarked.write(bytes);
    unmarked.close();
    // The image was encoded at scale 2, so a result of 1 shows that the scale came from the
    // removed chunk and from nowhere else.
    EXPECT_EQ(PreviewEditorSession::readExistingImage(plain).scale, 1);

    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes begin with a real PNG signature, so the file passes for a PNG by its first bytes
    // and fails on what follows. The literal holds no zero byte, which would end this write early.
    file.write("\x89PNG\r\n\x1a\nnot really");
    file.close();
    try {
        PreviewEditorSession::readExistingImage(broken);
        // Reached when nothing was thrown; without it, a read that wrongly succeeds would let the
        // test pass.
        FAIL() << "an unreadable file must fail";
    } catch (const CaptureError& error) {
        // The user sees this text, so the test pins the wording and not just the exception's type.
        EXPECT_EQ(error.message(), QStringLiteral("无法打开截图文件。"));
    }
}

// ---------------------------------------------------------------------------
// Sessions

class PreviewEditorSessionTest : public ::testing::Test {
protected:
    // Runs before every test of the fixture, so changes a test makes to the flags and to the
    // behaviour do not carry over to the next one.
    void SetUp() override {
        // With animations off, checks made straight after a call do not meet a half-finished
        // transition.
        animations::setEnabled(false);
        // The clipboard is made of two callbacks, one that tells the current change count and one
        // that takes the PNG. A copy can tell from the count whether somebody else has written
        // since it was asked for.
        auto clipboard = std::make_shared<ScreenshotClipboard>([this] { return changeCount_; },
                                                               [this](const QByteArray& png) {
                                                                   // The bytes are recorded even when the write is
                                                                   // about to be refused, so the list counts attempts
                                                                   // and not successes.
                                                                   clipboardWrites_.push_back(png);
                                                                   // A write raises the count just as a copy by another
                                                                   // program would; tests raise it by hand to play that
                                                                   // other program.
                                                                   ++changeCount_;
                                                                   return acceptCopy_;
                                                               });
        exports_ = std::make_unique<ScreenshotExportService>(clipboard);
        // Saves land in the temporary folder, where savedFiles() counts them, unless a test points
        // this path elsewhere.
        behavior_.saveDirectoryPath = dir_.path();
    }

    // The fixture's clock and renders, counted and held as a test asks; the
    // usable frame, when one is set, is the answer for every monitor.
    class Environment final : public PreviewEditorEnvironment {
    public:
        // Keeps a reference to the fixture, whose counters and flags the const methods below read
        // and change.
        explicit Environment(PreviewEditorSessionTest& test) : test_(test) {}

        // Turns the scheduler's milliseconds into seconds: after advance(35ms) this clock has
        // moved by 0.035.
        double now() const override { return test_.scheduler_.now().count() / 1000.0; }
        // Runs away from the test's thread, which is why the test can go on while a render is held
        // here and why the counters it touches are atomic.
        QImage recompose(const CaptureComposition& composition,
                         const CaptureCompositionStyle& style) const override {
            // The count taken here includes this render, so a value of 2 means that another one
            // was already under way.
            const int running = ++test_.rendersRunning_;
            int seen = test_.maxRendersRunning_.load();
            // Raises the recorded maximum without a lock. A failed exchange reloads seen, so if
            // this render saw 2 but another has meanwhile stored 3, the loop ends and the 3 stays.
            while (running > seen &&
                   !test_.maxRendersRunning_.compare_exchange_weak(seen, running)) {
            }
            // Counted before the gate, so a test that sees renders_ reach 1 knows that a render
            // has started even though it is still held.
            ++test_.renders_;
            // The flag is looked at once per render. Clearing it lets later renders through, but
            // one already blocked below still needs a permit.
            if (test_.holdRenders_) {
                test_.renderGate_.acquire();
            }
            // Has to come before the throw below; otherwise a failing render would stay counted as
            // running and distort the maximum.
            --test_.rendersRunning_;
            if (test_.failRenders_) {
                throw CaptureError(QStringLiteral("无法生成合成后的截图。"));
            }
            // The real composition code makes the picture, so sizes and pixels checked by the
            // tests are genuine.
            return composition.render(style);
        }
        // Without a frame of its own the environment gives the ordinary answer, and that request
        // is not recorded in asked.
        std::optional<QRectF> visibleFrameNear(std::optional<QPointF> near) const override {
            if (!usableFrame) {
                return PreviewEditorEnvironment::visibleFrameNear(near);
            }
            asked << near;
            return usableFrame;
        }

        // Set this before the session is presented, because the window's first position is worked
        // out from it.
        std::optional<QRectF> usableFrame;
        // Where the usable frame was asked for.
        mutable QList<std::optional<QPointF>> asked;

    private:
        // The fixture has to outlive the environment, since renders go on using its counters.
        PreviewEditorSessionTest& test_;
    };

    // Gives the dependencies of one session. The pointers lead to members of the fixture, so they
    // are shared by all of a test's sessions; a window shelf or preferences are added by the tests
    // that need them. SetUp must have run, because it makes the export service.
    PreviewEditorServices services() {
        PreviewEditorServices services;
        services.exportService = exports_.get();
        services.defaults = &defaults_;
        services.scheduler = &scheduler_;
        // A new environment for each call, so a frame set on one does not reach sessions made from
        // another call.
        services.environment = std::make_shared<Environment>(*this);
        return services;
    }

    // Hands back a session that has not been presented yet, with the listeners already connected.
    // Signals sent from within present() are therefore counted too.
    std::unique_ptr<PreviewEditorSession> makeSession(const CaptureResult& result) {
        auto session =
            std::make_unique<PreviewEditorSession>(result, std::nullopt, behavior_, services());
        listen(*session);
        return session;
    }

    // Adds to the counters of the fixture, which all sessions of a test share. Tests with several
    // sessions compare against a value taken beforehand.
    void listen(PreviewSession& session) {
        QObject::connect(&session, &PreviewSession::errorOccurred,
                         [this](const QString& message) { errors_ << message; });
        // Counts signals instead of setting a flag, so that a session finishing twice shows up as
        // 2.
        QObject::connect(&session, &PreviewSession::finished, [this] { ++finishes_; });
        QObject::connect(&session, &PreviewSession::retakeRequested, [this] { ++retakes_; });
    }

    // A capture without a composition, which leaves nothing to restyle. Its 80 × 60 pixels at
    // scale 2 are 40 × 30 points.
    static CaptureResult plainCapture() {
        CaptureResult result;
        result.image = filled(QSize(80, 60), QColor(30, 60, 90));
        result.scale = 2;
        return result;
    }

    // A region capture on a solid background: 8 points of padding at scale 2.
    static CaptureResult composedCapture(double padding = 8) {
        // Padding is in points and lies on both sides: 8 points at scale 2 add 2 × 8 × 2 = 32
        // pixels, which makes 80 × 60 into 112 × 92. Together with the radius and the shadow
        // below, the style starts as {8, 4, 0.5}.
        BackgroundOptions background;
        background.style = BackgroundStyle::solid;
        background.color = Rgb{0.2, 0.8, 0.3, 1};
        background.padding = padding;
        background.cornerRadius = 4;
        background.shadowStrength = 0.5;
        auto composition = std::make_shared<CaptureComposition>(
            filled(QSize(80, 60), QColor(30, 60, 90)), 2, background, false, std::nullopt, false);
        // The result comes from the composition itself, which lets the session render the same
        // capture again with another style.
        CaptureResult result = composition->result(CaptureStrategy::frozenRegionCrop, std::nullopt);
        return result;
    }

    // Lists plain files directly in the folder, so subfolders do not disturb the counts.
    QStringList savedFiles() const { return QDir(dir_.path()).entryList(QDir::Files); }

    // Keeps handling events for up to 10 seconds of real time, which lets finished jobs deliver
    // their results. It does not move the fake scheduler, so waiting here cannot end a banner or
    // the restyle delay; those need advance().
    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 10000);
    }

    QTemporaryDir dir_;
    MemorySettingsStore defaults_;
    // Timed work waits until a test calls advance(), which makes limits such as 34 ms against 35
    // ms exact.
    test::FakeScheduler scheduler_;
    std::unique_ptr<ScreenshotExportService> exports_;
    PreviewEditorBehavior behavior_;
    // Stands for the system clipboard's change counter; both the fake writer and the tests raise
    // it.
    qint64 changeCount_ = 0;
    // The answer the fake clipboard gives to a write; false makes the copy fail.
    bool acceptCopy_ = true;
    QList<QByteArray> clipboardWrites_;
    // Messages in the order of their arrival, which some tests rely on.
    QStringList errors_;
    int finishes_ = 0;
    int retakes_ = 0;

    // The render side writes these counters while the test's thread reads them, hence the atomics.
    std::atomic<int> renders_{0};
    std::atomic<int> rendersRunning_{0};
    std::atomic<int> maxRendersRunning_{0};
    // Set this before the restyle is due: a render looks at it when it starts.
    std::atomic<bool> holdRenders_{false};
    std::atomic<bool> failRenders_{false};
    // Starts without permits, so the first held render blocks until a test releases it. A test
    // must release before it ends, or the render stays blocked.
    QSemaphore renderGate_;
};

// Preview on or off × copy and save × something interfering while the job
// runs: what shows, what reaches onError (copy first), and that the session
// finishes exactly once when it has no window.
TEST_F(PreviewEditorSessionTest, AfterCaptureActions) {
    enum class Interference { none, otherCopy, windowClosed, bothFail };
    struct Case {
        const char* name;
        bool preview;
        bool copy;
        bool save;
        Interference interference;
        // Empty means that no banner may be showing at the end, whether because there is no window
        // or because there is nothing to tell.
        std::optional<QString> banner;
        int copies;
        int files;
        QStringList errors;
        int finishes;
    };
    const QString copyFailed = QStringLiteral("无法写入剪贴板。");
    const Case cases[] = {
        {"copy",
         true,
         true,
         false,
         Interference::none,
         QStringLiteral("已自动复制到剪贴板"),
         1,
         0,
         {},
         0},
        {"copy and save",
         true,
         true,
         true,
         Interference::none,
         QStringLiteral("已复制并自动保存"),
         1,
         1,
         {},
         0},
        {"save", true, false, true, Interference::none, QStringLiteral("已自动保存"), 0, 1, {}, 0},
        {"copy, no window", false, true, false, Interference::none, std::nullopt, 1, 0, {}, 1},
        {"save, no window", false, false, true, Interference::none, std::nullopt, 0, 1, {}, 1},
        {"clipboard taken meanwhile",
         true,
         true,
         false,
         Interference::otherCopy,
         std::nullopt,
         0,
         0,
         {},
         0},
        {"window closed while saving",
         true,
         false,
         true,
         Interference::windowClosed,
         std::nullopt,
         0,
         1,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        behavior_.afterCaptureShowPreview = c.preview;
        behavior_.afterCaptureCopy = c.copy;
        behavior_.afterCaptureSave = c.save;
        // The rows share one fixture, so counters are compared with their values at the start of
        // the row.
        const int finishesBefore = finishes_;
        const qsizetype filesBefore = savedFiles().size();
        const qsizetype copiesBefore = clipboardWrites_.size();
        errors_.clear();

        auto session = makeSession(plainCapture());
        // Returns while the copy or save is still in progress; the checks and the interference
        // that follow rely on that gap.
        session->present(true, true, std::nullopt);
        // The window is there at once or not at all; it does not wait for the actions to end.
        EXPECT_EQ(session->window() != nullptr, c.preview);
        EXPECT_EQ(session->operationPhase(), Phase::exporting);
        // While the export runs the annotations cannot be changed, so the picture on screen stays
        // the one being written.
        EXPECT_TRUE(session->annotations().isInteractionLocked());
        if (c.interference == Interference::otherCopy) {
            // Raised between the request and its end, as if another program had copied. The copy
            // then gives way: nothing is written, and neither a banner nor an error appears.
            ++changeCount_;
        } else if (c.interference == Interference::windowClosed) {
            // Closing does not cancel the save. The session is closed at once, yet the row still
            // expects one new file and one finish.
            session->window()->close();
            EXPECT_EQ(session->operationPhase(), Phase::closed);
        }
        ASSERT_TRUE(waitFor([&] { return exports_->inFlightJobCount() == 0; }));
        // The job count can reach zero before its last notifications are handled, so the remaining
        // events are run before the checks.
        QCoreApplication::processEvents();

        EXPECT_EQ(
            session->statusBanner() ? std::optional(session->statusBanner()->text) : std::nullopt,
            c.banner);
        EXPECT_EQ(clipboardWrites_.size() - copiesBefore, c.copies);
        EXPECT_EQ(savedFiles().size() - filesBefore, c.files);
        EXPECT_EQ(errors_, c.errors);
        EXPECT_EQ(finishes_ - finishesBefore, c.finishes);
        // No finish so far means that the session is still open in its window. It must be back to
        // editing, with the lock lifted, before the test closes it.
        if (c.finishes == 0) {
            EXPECT_EQ(session->operationPhase(), Phase::editing);
            EXPECT_FALSE(session->annotations().isInteractionLocked());
            session->finishClosing(true);
            // The repeated call must not send a second finished signal, as the owner may let go of
            // the session on the first one.
            session->finishClosing(true);
            EXPECT_EQ(finishes_ - finishesBefore, 1) << "teardown runs once";
        }
    }
}

// Makes both actions of one capture fail and checks that the two errors are reported separately,
// the copy's before the save's.
TEST_F(PreviewEditorSessionTest, AfterCaptureErrorsArriveCopyFirst) {
    behavior_.afterCaptureCopy = true;
    behavior_.afterCaptureSave = true;
    acceptCopy_ = false;
    // The save folder lies under a file, so it cannot be made.
    QFile blocker(dir_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    behavior_.saveDirectoryPath = dir_.filePath(QStringLiteral("file/sub"));
    auto session = makeSession(plainCapture());
    session->present(true, true, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::editing; }));
    // Stops the test on another count, since both entries are indexed below.
    ASSERT_EQ(errors_.size(), 2);
    EXPECT_TRUE(errors_[0].contains(QStringLiteral("剪贴板"))) << errors_[0].toStdString();
    // The second message does not mention the clipboard, which tells it apart as the save's.
    EXPECT_FALSE(errors_[1].contains(QStringLiteral("剪贴板"))) << errors_[1].toStdString();
    EXPECT_FALSE(session->statusBanner().has_value()) << "nothing succeeded";
}

// With the preview off, a capture that no after-capture action kept (the
// save failed, the copy failed or was not asked for) is never dropped: the
// session opens its window with the errors in its banner, where the capture
// can still be saved or copied. One that reached the clipboard or a file
// ends as before, its other error going to the error banner.
TEST_F(PreviewEditorSessionTest, ACaptureThatNothingKeptOpensThePreview) {
    // A plain file where a folder is expected: making file/sub below it fails with ENOTDIR. This
    // works whatever the permissions of the user who runs the tests.
    QFile blocker(dir_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unmakeable = dir_.filePath(QStringLiteral("file/sub"));
    // Puts the message together from the path and the system's own text for ENOTDIR, so that it
    // matches in whatever language that text comes.
    const QString saveFailed = QStringLiteral("无法创建文件夹 ") + unmakeable +
                               QStringLiteral("：") + qt_error_string(ENOTDIR);
    const QString copyFailed = QStringLiteral("无法自动写入剪贴板。");
    // The banner and the errors are two separate ways of telling the user. In these rows a message
    // takes one or the other: the banner when the window opens, the signal when the session ends
    // without one.
    struct Case {
        const char* name;
        bool copy;
        bool acceptCopy;
        bool save;
        bool saveFails;
        std::optional<QString> banner;  // shown in an opened window
        QStringList errors;             // reported through onError
    };
    const Case cases[] = {
        {"save fails", false, true, true, true, saveFailed, {}},
        {"copy refused, save fails", true, false, true, true, copyFailed + " " + saveFailed, {}},
        {"copy refused", true, false, false, false, copyFailed, {}},
        {"copied, save fails", true, true, true, true, std::nullopt, {saveFailed}},
        {"saved, copy refused", true, false, true, false, std::nullopt, {copyFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        behavior_.afterCaptureShowPreview = false;
        behavior_.afterCaptureCopy = c.copy;
        behavior_.afterCaptureSave = c.save;
        behavior_.saveDirectoryPath = c.saveFails ? unmakeable : dir_.path();
        acceptCopy_ = c.acceptCopy;
        errors_.clear();
        const int finishesBefore = finishes_;
        int windowsShown = 0;
        // The same session that makeSession would give, with one more signal connected before it
        // is presented.
        auto session = std::make_unique<PreviewEditorSession>(plainCapture(), std::nullopt,
                                                              behavior_, services());
        listen(*session);
        QObject::connect(session.get(), &PreviewSession::windowShownAfterAll,
                         [&windowsShown] { ++windowsShown; });
        session->present(true, true, std::nullopt);
        // Whether a window is needed is known only after the actions have ended, so none may exist
        // yet.
        EXPECT_EQ(session->window(), nullptr);
        ASSERT_TRUE(waitFor([&] { return exports_->inFlightJobCount() == 0; }));
        QCoreApplication::processEvents();

        EXPECT_EQ(errors_, c.errors);
        if (c.banner) {
            // Must hold before the window is used on the next line, and shows that the capture was
            // not dropped.
            ASSERT_NE(session->window(), nullptr);
            EXPECT_TRUE(session->window()->isVisible());
            EXPECT_EQ(windowsShown, 1);
            // Compares the text and the kind together. When both actions failed, the text is the
            // two messages joined by a space, the copy's first.
            EXPECT_EQ(session->statusBanner(),
                      (StatusBannerMessage{*c.banner, StatusBannerKind::error}));
            // The picture is still held and can be exported, which is the reason for opening the
            // window.
            EXPECT_TRUE(session->canExport());
            EXPECT_FALSE(session->preview().isNull());
            EXPECT_EQ(finishes_, finishesBefore);
            session->finishClosing(true);
        } else {
            EXPECT_EQ(windowsShown, 0);
            // Here one of the actions kept the capture, so the session ends by itself without a
            // window.
            EXPECT_EQ(finishes_ - finishesBefore, 1);
        }
    }
    acceptCopy_ = true;
}

// With neither preview nor actions the session closes within present(), so no wait is needed. The
// second half presents a session twice and follows the lifetimes of two banners.
TEST_F(PreviewEditorSessionTest, PresentShowsOnceAndNothingAtAllClosesAtOnce) {
    behavior_.afterCaptureShowPreview = false;
    auto quiet = makeSession(plainCapture());
    quiet->present(true, true, std::nullopt);
    EXPECT_EQ(quiet->operationPhase(), Phase::closed);
    EXPECT_EQ(finishes_, 1);

    behavior_.afterCaptureShowPreview = true;
    auto session = makeSession(plainCapture());
    const CaptureFallbackReason reason = CaptureFallbackReason::frozenSnapshotUnavailable();
    session->present(false, true, reason);
    QWidget* window = session->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(session->statusBanner(),
              (StatusBannerMessage{reason.userNotice(), StatusBannerKind::info}));
    // A second call keeps the existing window instead of opening another one.
    session->present(false, true, std::nullopt);
    EXPECT_EQ(session->window(), window);
    // A banner lasts 1.8 s; a newer one starts its own 1.8 s.
    scheduler_.advance(1000ms);
    session->toggleZoom();
    session->copyToClipboard();
    ASSERT_TRUE(waitFor([&] {
        return session->statusBanner() && session->statusBanner()->text == "已复制到剪贴板";
    }));
    // On the scheduler's clock the copy's banner appeared at 1000 ms and this step reaches 2000
    // ms. The first banner's timer would have ended at 1800 ms, so a banner still showing proves
    // that the old timer does not clear the new one.
    scheduler_.advance(1000ms);
    EXPECT_TRUE(session->statusBanner().has_value());
    // Reaches 2800 ms, exactly 1800 ms after the copy's banner appeared.
    scheduler_.advance(800ms);
    EXPECT_FALSE(session->statusBanner().has_value());
}

// A scrolling capture that could not align every frame is not the whole
// content: the notice stays until the user closes it, also over the banners
// of copies and saves, and with the preview off the window opens to say so.
TEST_F(PreviewEditorSessionTest, AnIncompleteImageSaysSoUntilTheUserClosesTheNotice) {
    const CaptureFallbackReason reason = CaptureFallbackReason::scrollingFramesUnaligned();
    // The third field marks a notice that stays until it is dismissed; the banners compared
    // elsewhere in these tests leave it out.
    const StatusBannerMessage notice{reason.userNotice(), StatusBannerKind::info, true};
    ASSERT_EQ(notice.text, QStringLiteral("部分画面无法对齐，长图可能不完整。"));

    behavior_.afterCaptureShowPreview = true;
    behavior_.afterCaptureCopy = true;
    auto session = makeSession(plainCapture());
    session->present(true, true, reason);
    // The notice is there straight away, while the automatic copy is still running.
    EXPECT_EQ(session->statusBanner(), notice);
    ASSERT_TRUE(waitFor([&] { return exports_->inFlightJobCount() == 0; }));
    QCoreApplication::processEvents();
    // The copy's banner covers the notice for a time but does not replace it for good.
    EXPECT_EQ(session->statusBanner()->text, QStringLiteral("已自动复制到剪贴板"));
    scheduler_.advance(PreviewEditorSession::kBannerDuration);
    EXPECT_EQ(session->statusBanner(), notice) << "back once the copy's banner is gone";
    // Far longer than an ordinary banner lasts, so no timer can be attached to the notice.
    scheduler_.advance(60s);
    EXPECT_EQ(session->statusBanner(), notice);
    session->dismissStatusBanner();
    EXPECT_FALSE(session->statusBanner().has_value());
    session->finishClosing(true);

    // The preview off, the image saved: the window opens after all.
    behavior_.afterCaptureShowPreview = false;
    behavior_.afterCaptureCopy = false;
    behavior_.afterCaptureSave = true;
    const int finishesBefore = finishes_;
    auto quiet = makeSession(plainCapture());
    int windowsShown = 0;
    QObject::connect(quiet.get(), &PreviewSession::windowShownAfterAll,
                     [&windowsShown] { ++windowsShown; });
    quiet->present(true, true, reason);
    // The window waits for the save to end, even though the reason for opening it is already
    // known.
    EXPECT_EQ(quiet->window(), nullptr);
    ASSERT_TRUE(waitFor([&] { return exports_->inFlightJobCount() == 0; }));
    QCoreApplication::processEvents();
    ASSERT_NE(quiet->window(), nullptr);
    EXPECT_EQ(windowsShown, 1);
    EXPECT_EQ(quiet->statusBanner(), notice);
    EXPECT_EQ(finishes_, finishesBefore);
    // The first session only copied, so this one file comes from the save made without a preview.
    EXPECT_EQ(savedFiles().size(), 1) << "saved as asked";

    // Any other fallback notice leaves by itself, and so does the window.
    auto plain = makeSession(plainCapture());
    plain->present(true, true, CaptureFallbackReason::frozenSnapshotUnavailable());
    ASSERT_TRUE(waitFor([&] { return exports_->inFlightJobCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(plain->window(), nullptr);
    // The one additional finish is this last session's; the one before it is still open with its
    // notice.
    EXPECT_EQ(finishes_, finishesBefore + 1);
}

// The window is sized and centred in the usable frame of its monitor (what
// dock panels leave), not the toolkit's work area, and grows for the toolbar
// within that frame.
TEST_F(PreviewEditorSessionTest, TheWindowUsesTheUsableFrameOfItsMonitor) {
    // The frame reaches from 40 to 420 downwards and leaves just 20 points beyond the smallest
    // window height, which forces the toolbar case below.
    const QRectF usable(100, 40, 1000, 380);
    auto environment = std::make_shared<Environment>(*this);
    environment->usableFrame = usable;
    // Refers to the list inside the environment, so entries added later are visible here.
    const QList<std::optional<QPointF>>& asked = environment->asked;
    PreviewEditorServices withFrame = services();
    withFrame.environment = environment;
    auto session = std::make_unique<PreviewEditorSession>(plainCapture(), QPointF(500, 200),
                                                          behavior_, withFrame);
    session->present(false, false, std::nullopt);
    QWidget* window = session->window();
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.first(), QPointF(500, 200)) << "the monitor of the capture";
    // 680 × 360, the smallest window, centred in the usable frame.
    EXPECT_EQ(window->geometry(), QRect(260, 50, 680, 360));

    // The toolbar takes what is left below (20 points) and moves the window
    // up to the frame's top for the rest.
    session->setAnnotationEnabled(true);
    // Brings the layout change to its end, so that the geometry checked next is the final one.
    session->windowLayout().finishTransition();
    // The height grows from 360 to the frame's full 380. Starting at 40 the window then ends at
    // 420, the lower edge of the frame.
    EXPECT_EQ(window->geometry(), QRect(260, 40, 680, 380));
    session->finishClosing(true);
}

// The stored tool is the spotlight, which is not offered here, so the session starts with the pen.
// Asking for the spotlight must not switch annotation on either.
TEST_F(PreviewEditorSessionTest, ToolsFollowTheSmartSelectionSwitch) {
    defaults_.setValue(QStringLiteral("annotation.tool"), QStringLiteral("spotlight"));
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    EXPECT_EQ(session->availableAnnotationTools().size(), 5);
    EXPECT_EQ(session->annotations().tool(), AnnotationToolKind::Pen);
    session->toggleAnnotationTool(AnnotationToolKind::Spotlight);
    EXPECT_FALSE(session->annotations().isEnabled());

    session->toggleAnnotationTool(AnnotationToolKind::Rectangle);
    EXPECT_TRUE(session->annotations().isEnabled());
    EXPECT_EQ(session->annotations().tool(), AnnotationToolKind::Rectangle);
    EXPECT_TRUE(session->windowLayout().toolbarVisible());
    // The active tool again turns annotation off.
    session->toggleAnnotationTool(AnnotationToolKind::Rectangle);
    EXPECT_FALSE(session->annotations().isEnabled());
    EXPECT_FALSE(session->windowLayout().toolbarVisible());
}

// An open preview follows the smart-selection switch of the settings: the
// spotlight tool comes with it, and goes with it (the pen takes its place).
TEST_F(PreviewEditorSessionTest, AnOpenPreviewFollowsTheSmartSelectionSwitch) {
    // A folder of its own for the background images, so they do not get in among the saved files
    // that the fixture counts.
    QTemporaryDir storage;
    CapturePreferences preferences(defaults_,
                                   std::make_shared<BackgroundImageStorage>(storage.path()));
    preferences.setEnableSmartSelection(false);
    PreviewEditorServices following = services();
    // The preferences are declared before the session and so outlive it, as this plain pointer
    // requires.
    following.preferences = &preferences;
    auto session =
        std::make_unique<PreviewEditorSession>(plainCapture(), std::nullopt, behavior_, following);
    session->present(false, false, std::nullopt);
    int changes = 0;
    // Connected after present(), so changes from opening the window are not counted.
    QObject::connect(session.get(), &PreviewEditorSession::changed, [&] { ++changes; });

    preferences.setEnableSmartSelection(true);
    // The session's own behaviour takes over the new value, although it was made with behavior_.
    EXPECT_TRUE(session->behavior().enableSmartSelection);
    EXPECT_TRUE(session->availableAnnotationTools().contains(AnnotationToolKind::Spotlight));
    EXPECT_GT(changes, 0) << "the view rebuilds its tool buttons";
    session->toggleAnnotationTool(AnnotationToolKind::Spotlight);
    EXPECT_EQ(session->annotations().tool(), AnnotationToolKind::Spotlight);
    EXPECT_TRUE(session->annotations().isEnabled());

    // Switched off while the spotlight is the current tool, which is the case where the session
    // has to choose another one.
    preferences.setEnableSmartSelection(false);
    EXPECT_FALSE(session->availableAnnotationTools().contains(AnnotationToolKind::Spotlight));
    EXPECT_EQ(session->annotations().tool(), AnnotationToolKind::Pen);

    // A closed preview follows nothing any more.
    session->finishClosing(true);
    preferences.setEnableSmartSelection(true);
    // The setting is on again, but the closed session still reports the value it had when it
    // closed.
    EXPECT_FALSE(session->behavior().enableSmartSelection);
}

// Checks the limits of a style and the 35 ms delay before a render, which starts again with every
// new request.
TEST_F(PreviewEditorSessionTest, StylesAreClampedAndQuickRequestsRenderOnce) {
    auto session = makeSession(composedCapture());
    session->present(false, false, std::nullopt);
    ASSERT_EQ(session->compositionStyle(), (CaptureCompositionStyle{8, 4, 0.5}));
    const QSize before = session->pixelSize();

    // Every value is out of range: 200 is cut to 160, −5 raised to 0 and 3 cut to 1.
    session->setCompositionStyle({200, -5, 3});
    EXPECT_EQ(session->compositionStyle(), (CaptureCompositionStyle{160, 0, 1}));
    // True from the request onwards, before any render has started, so the lock also covers the
    // delay.
    EXPECT_TRUE(session->isComposing());
    EXPECT_TRUE(session->annotations().isInteractionLocked());
    scheduler_.advance(20ms);
    session->setCompositionStyle({16, 4, 0.5});
    // The second request came at 20 ms, so this is 54 ms. The first request's 35 ms have long
    // passed, and no render shows that the second one replaced it.
    scheduler_.advance(34ms);
    EXPECT_EQ(renders_, 0) << "still within the debounce";
    // At 55 ms, 35 ms after the second request, the render is due.
    scheduler_.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !session->isComposing(); }));
    // One render for two requests: the limited values from the first were never drawn.
    EXPECT_EQ(renders_, 1);
    EXPECT_EQ(session->appliedCompositionStyle(), (CaptureCompositionStyle{16, 4, 0.5}));
    // 8 more points of padding on each side at scale 2.
    EXPECT_EQ(session->pixelSize(), before + QSize(32, 32));
    EXPECT_FALSE(session->annotations().isInteractionLocked());

    // The style already shown does nothing.
    session->setCompositionStyle({16, 4, 0.5});
    // No delay is started for an unchanged style, so the annotations are not locked for nothing.
    EXPECT_FALSE(session->isComposing());
}

TEST_F(PreviewEditorSessionTest, APaddingChangeMovesTheAnnotationsWithTheCapture) {
    auto session = makeSession(composedCapture(64));
    session->present(true, false, std::nullopt);
    AnnotationStore& store = session->annotations();
    store.setTool(AnnotationToolKind::Rectangle);
    // Stroke positions are in points and measured from the corner of the whole picture, padding
    // included.
    store.beginStroke(QPointF(100, 100), false, false);
    store.updateStroke(QPointF(120, 110), false, true);
    store.commitStroke();
    ASSERT_EQ(store.strokes().size(), 1);

    session->setCompositionStyle({32, 4, 0.5});
    // Passes the delay of 35 ms; without this step the render would not start and the wait below
    // would run out.
    scheduler_.advance(35ms);
    ASSERT_TRUE(waitFor([&] { return !session->isComposing(); }));
    // With the padding going from 64 to 32 points the capture moves by −32 both ways, so 100
    // becomes 68.
    EXPECT_EQ(store.strokes().first().points.first(), QPointF(68, 68));
}

// A mosaic or a spotlight drawn in the padding falls off the picture when the
// padding shrinks to nothing: the preview, copies and saves still work.
TEST_F(PreviewEditorSessionTest, MarksMovedOffThePictureByARestyleDrawNothing) {
    // Both kinds are drawn from the pixels beneath them, so a mark with no picture left under it
    // is the hard case.
    for (const AnnotationToolKind tool :
         {AnnotationToolKind::Mosaic, AnnotationToolKind::Spotlight}) {
        SCOPED_TRACE(tool == AnnotationToolKind::Mosaic ? "mosaic" : "spotlight");
        errors_.clear();
        const qsizetype filesBefore = savedFiles().size();
        auto session = makeSession(composedCapture(64));
        session->present(true, false, std::nullopt);
        AnnotationStore& store = session->annotations();
        if (tool == AnnotationToolKind::Mosaic) {
            store.setTool(AnnotationToolKind::Mosaic);
            // The mark covers 10 to 40 in the padding. Taking away all 64 points moves it to −54
            // to −24, wholly outside the picture.
            store.beginStroke(QPointF(10, 10), false, false);
            store.updateStroke(QPointF(40, 40), false, true);
            store.commitStroke();
        } else {
            // The spotlight is committed directly as a rectangle covering the same area as the
            // mosaic stroke.
            store.commitSpotlight(QRectF(10, 10, 30, 30), smartselection::Corners{});
        }
        ASSERT_EQ(store.strokes().size(), 1);

        session->setCompositionStyle({0, 4, 0.5});
        scheduler_.advance(35ms);
        ASSERT_TRUE(waitFor([&] { return !session->isComposing(); }));
        // Composing the background and drawing the annotations for the preview are separate steps,
        // so the second one needs its own wait.
        ASSERT_TRUE(waitFor([&] {
            return session->rendering().phase() != PreviewRenderController::Phase::Rendering;
        }));
        // Tells a finished rendering from one that ended in another phase, which the wait above
        // would also accept.
        EXPECT_EQ(session->rendering().phase(), PreviewRenderController::Phase::Ready);

        session->copyToClipboard();
        ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::editing; }));
        EXPECT_EQ(session->statusBanner(), (StatusBannerMessage{QStringLiteral("已复制到剪贴板"),
                                                                StatusBannerKind::success}));
        // Comes last because a successful save closes the session.
        session->save();
        ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::closed; }));
        EXPECT_EQ(savedFiles().size(), filesBefore + 1);
        EXPECT_EQ(errors_, QStringList());
    }
}

// A held stepper on a tall capture: never two renders at once, and only the
// newest request waits for the running one.
TEST_F(PreviewEditorSessionTest, NeverTwoRendersAtOnce) {
    auto session = makeSession(composedCapture());
    session->present(false, false, std::nullopt);
    // The first render now blocks at the gate, like one that takes a long time.
    holdRenders_ = true;
    // The request for 16 starts rendering and is held. Those for 24, 32 and 40 arrive meanwhile,
    // each taking the place of the one waiting, so just 40 is left.
    for (double padding : {16.0, 24.0, 32.0, 40.0}) {
        session->setCompositionStyle({padding, 4, 0.5});
        scheduler_.advance(35ms);
        // Real time for a wrongly started second render to reach the counter.
        QTest::qWait(20);
    }
    EXPECT_EQ(renders_, 1) << "the others wait";
    // Cleared before the release, so the render for 40 passes without a permit. The blocked one
    // takes one of the ten.
    holdRenders_ = false;
    renderGate_.release(10);
    ASSERT_TRUE(waitFor([&] { return !session->isComposing(); }));
    EXPECT_EQ(renders_, 2) << "the first, then only the newest";
    EXPECT_EQ(maxRendersRunning_, 1);
    EXPECT_EQ(session->appliedCompositionStyle(), (CaptureCompositionStyle{40, 4, 0.5}));
}

// A render that throws must leave both the controls and the picture as they were, and tell the
// user.
TEST_F(PreviewEditorSessionTest, AFailedRestyleRevertsTheControls) {
    auto session = makeSession(composedCapture());
    session->present(false, false, std::nullopt);
    // The cache key identifies the pixels, so the comparison below shows that the picture was not
    // replaced, not even by an equal one.
    const qint64 shown = session->image().cacheKey();
    failRenders_ = true;
    session->setCompositionStyle({24, 4, 0.5});
    scheduler_.advance(35ms);
    ASSERT_TRUE(waitFor([&] { return !session->isComposing(); }));
    EXPECT_EQ(session->compositionStyle(), (CaptureCompositionStyle{8, 4, 0.5}));
    EXPECT_EQ(session->image().cacheKey(), shown);
    EXPECT_EQ(session->statusBanner(),
              (StatusBannerMessage{QStringLiteral("无法更新截图外观，请重试。"),
                                   StatusBannerKind::error}));
}

// A copy clicked during a restyle waits for it; it goes ahead with the new
// picture, or is dropped when the picture is not the one that was asked for.
TEST_F(PreviewEditorSessionTest, ACopyDuringARestyleWaitsForIt) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "restyle fails" : "restyle succeeds");
        // Set in both directions, because the flag would otherwise keep the value from the
        // previous round.
        failRenders_ = fail;
        const qsizetype copiesBefore = clipboardWrites_.size();
        auto session = makeSession(composedCapture());
        session->present(false, false, std::nullopt);
        session->setCompositionStyle({24, 4, 0.5});
        // The delay has not passed yet, so the copy is asked for before the render has even begun.
        session->copyToClipboard();
        // The session is already exporting while the copy waits, and this is what makes it ignore
        // the second request below.
        EXPECT_EQ(session->operationPhase(), Phase::exporting);
        session->copyToClipboard();  // ignored: already exporting
        scheduler_.advance(35ms);
        ASSERT_TRUE(waitFor([&] {
            // Both conditions are needed: the phase shows that the session is done with the
            // request, the count that no job is left behind.
            return session->operationPhase() == Phase::editing && exports_->inFlightJobCount() == 0;
        }));
        QCoreApplication::processEvents();
        if (fail) {
            EXPECT_EQ(clipboardWrites_.size(), copiesBefore);
        } else {
            ASSERT_EQ(clipboardWrites_.size(), copiesBefore + 1);
            // Decodes what was copied and compares its size with the new picture, which the old
            // one of 112 × 92 would not match.
            EXPECT_EQ(QImage::fromData(clipboardWrites_.last()).size(), session->pixelSize());
            // 24 points of padding at scale 2 on both sides add 2 × 24 × 2 = 96 pixels.
            EXPECT_EQ(session->pixelSize(), QSize(80 + 96, 60 + 96));
        }
    }
}

// Runs the same copy with and without closing afterwards, and with a stroke that has not been
// committed.
TEST_F(PreviewEditorSessionTest, CopyShowsItsBannerOrClosesAfterCopy) {
    for (const bool autoClose : {false, true}) {
        SCOPED_TRACE(autoClose ? "close after copy" : "stay open");
        behavior_.autoCloseAfterCopy = autoClose;
        const int finishesBefore = finishes_;
        auto session = makeSession(plainCapture());
        session->present(true, false, std::nullopt);
        AnnotationStore& store = session->annotations();
        store.setTool(AnnotationToolKind::Rectangle);
        store.beginStroke(QPointF(5, 5), false, false);
        store.updateStroke(QPointF(30, 20), false, true);
        // The stroke still being drawn is part of the copy.
        session->copyToClipboard();
        // Accepts editing as well as closed, since the two rounds end in different phases.
        ASSERT_TRUE(waitFor([&] { return session->operationPhase() != Phase::exporting; }));
        const QImage copied = QImage::fromData(clipboardWrites_.last());
        // Pixel (10, 10) is the point (5, 5) at scale 2, where the stroke begins; it has to differ
        // from the plain capture.
        EXPECT_NE(copied.pixel(10, 10), plainCapture().image.pixel(10, 10))
            << "the rectangle's edge at (5, 5) points is in the copied pixels";
        if (autoClose) {
            EXPECT_EQ(finishes_ - finishesBefore, 1);
        } else {
            EXPECT_EQ(session->statusBanner()->text, QStringLiteral("已复制到剪贴板"));
        }
    }
}

TEST_F(PreviewEditorSessionTest, ACopyOvertakenByAnotherShowsInformation) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->copyToClipboard();
    // Raised after the copy was asked for and before its job has ended. A copy the user asked for
    // gives way like an automatic one, but says so with a banner.
    ++changeCount_;  // another program copied meanwhile
    ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::editing; }));
    // The fake writer records every attempt, so an empty list means that no write was tried at
    // all.
    EXPECT_TRUE(clipboardWrites_.isEmpty());
    EXPECT_EQ(session->statusBanner(),
              (StatusBannerMessage{QStringLiteral("剪贴板已更新，本次复制未覆盖。"),
                                   StatusBannerKind::info}));
}

// The file gets a name of its own making and a successful save ends the session exactly once.
TEST_F(PreviewEditorSessionTest, SaveWritesANewFileAndCloses) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->save();
    ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::closed; }));
    ASSERT_EQ(savedFiles().size(), 1);
    EXPECT_TRUE(savedFiles().first().startsWith(QStringLiteral("Klipta-")));
    EXPECT_EQ(finishes_, 1);
}

// A saved screenshot that cannot be opened is told to the user by name in
// the words of the application, never in a library's ("std::exception"), opens
// no window and leaves one line in the log, whatever the decoder would have
// had to say about it.
TEST_F(PreviewEditorSessionTest, ADamagedSavedScreenshotIsReportedByName) {
    // A valid picture serves two rows: cut in half as the damaged file, and whole under a name
    // that cannot be read back.
    const QByteArray whole =
        ImageExportCodec::encodeImage(filled(QSize(200, 150), Qt::blue), 1, SaveImageFormat::png)
            ->data;
    struct Case {
        const char* what;
        QByteArray name;  // the file system's bytes
        QByteArray contents;
    };
    const Case cases[] = {
        {"empty", "Klipta-2026-01-02 at 03.04.05.png", {}},
        {"truncated", "Klipta-2026-01-02 at 03.04.06.png", whole.left(whole.size() / 2)},
        {"text", "Klipta-2026-01-02 at 03.04.07.png", "not a picture at all\n"},
        // A whole picture, but its name does not survive as text: the
        // gallery hands over a path that names no file.
        {"name not UTF-8", "Klipta-\xff\xfe.png", whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is put together from bytes, since a name that is not valid UTF-8 would not
        // survive as a QString.
        const QByteArray native = QFile::encodeName(dir_.path()) + '/' + c.name;
        // Plain system calls take these bytes as they are, while QFile would encode the name from
        // text.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.contents.constData(), static_cast<size_t>(c.contents.size())),
                  c.contents.size());
        ::close(fd);
        // For the last row this conversion loses information, so turning the path back into bytes
        // gives another name, which does not exist.
        const QString path = QFile::decodeName(native);

        errors_.clear();
        finishes_ = 0;
        // Declared outside the recorded part because its phase and window are checked after it.
        std::unique_ptr<PreviewEditorSession> session;
        const QStringList log = test::logOf([&] {
            session = PreviewEditorSession::openingSavedScreenshot(path, std::nullopt, behavior_,
                                                                   services());
            listen(*session);
            session->present(false, false, std::nullopt);
            // Waits for the finish and not for the error, so everything the session logs on its
            // way out falls within the recording.
            ASSERT_TRUE(waitFor([&] { return finishes_ > 0; }));
            QCoreApplication::processEvents();
        });
        // The message is the general text with the file's name in full-width brackets; for the
        // unreadable name, it is the decoded form.
        EXPECT_EQ(errors_, QStringList{QStringLiteral("无法打开截图文件。（") +
                                       QFileInfo(path).fileName() + QStringLiteral("）")});
        EXPECT_EQ(finishes_, 1);
        EXPECT_EQ(session->operationPhase(), Phase::closed);
        EXPECT_EQ(session->window(), nullptr) << "refused before any window opens";
        EXPECT_EQ(log.size(), 1) << log.join(QLatin1Char('|')).toStdString();
        ::unlink(native.constData());  // a name the temporary folder cannot remove itself
    }
}

// A large file takes seconds to decode: its window opens as soon as the
// header is read, sized for the picture, with the progress indicator where
// the picture goes, and the picture follows. A file without a resolution is
// shown a pixel a point.
TEST_F(PreviewEditorSessionTest, ASavedScreenshotOpensItsWindowBeforeItsPicture) {
    // Encoded at scale 2 and then stripped of its resolution, so a scale of 1 further down cannot
    // come from the file.
    QByteArray bytes = ImageExportCodec::encodeImage(filled(QSize(900, 600), Qt::darkGreen), 2,
                                                     SaveImageFormat::png)
                           ->data;
    const qsizetype chunk = bytes.indexOf("pHYs");
    ASSERT_GT(chunk, 4);
    bytes.remove(chunk - 4, 4 + 4 + 9 + 4);
    const QString path = dir_.filePath(QStringLiteral("Klipta-large.png"));
    test::writeFile(path, bytes);

    auto session =
        PreviewEditorSession::openingSavedScreenshot(path, std::nullopt, behavior_, services());
    listen(*session);
    int loaded = 0;
    QObject::connect(session.get(), &PreviewSession::imageLoaded, [&] { ++loaded; });
    // Shows that the checks inside the handler below really ran; without it they could be skipped
    // unnoticed.
    bool shownWhileLoading = false;
    // Looks at the session in the middle of loading, a state that may be over by the time a wait
    // in the test returns.
    QObject::connect(session.get(), &PreviewEditorSession::changed, [&] {
        if (session->isLoading() && session->window() != nullptr) {
            shownWhileLoading = true;
            auto* window = static_cast<PreviewWindow*>(session->window());
            // Brings the view up to date with the session before its parts are looked at.
            window->view()->sync();
            // Asks about visibility relative to the window, so the answer does not depend on
            // whether the window itself is already shown.
            EXPECT_TRUE(window->view()->loadingIndicator()->isVisibleTo(window));
            EXPECT_EQ(session->pixelSize(), QSize(900, 600)) << "sized from the header";
            EXPECT_TRUE(session->preview().isNull());
            // The size is known but there are no pixels yet, so nothing can be copied or saved.
            EXPECT_FALSE(session->canExport());
        }
    });
    // Loading counts from the making of the session, before it is presented.
    EXPECT_TRUE(session->isLoading());
    session->present(false, false, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return loaded == 1; }));
    EXPECT_TRUE(shownWhileLoading);

    EXPECT_FALSE(session->isLoading());
    EXPECT_EQ(session->scaleFactor(), 1);
    EXPECT_EQ(session->pixelSize(), QSize(900, 600));
    EXPECT_FALSE(session->preview().isNull());
    EXPECT_TRUE(session->canExport());
    auto* window = static_cast<PreviewWindow*>(session->window());
    ASSERT_NE(window, nullptr);
    window->view()->sync();
    EXPECT_FALSE(window->view()->loadingIndicator()->isVisibleTo(window));
    // The label has to show the scale of 1 and the size read from the file.
    EXPECT_EQ(PreviewFooterBar::dimensionsLabel(session->pixelSize(), session->scaleFactor()),
              QStringLiteral("900 × 600 px · 1x"));
    EXPECT_TRUE(errors_.isEmpty());
    session->finishClosing(true);
}

TEST_F(PreviewEditorSessionTest, SaveAsThenEscapeWritesNothing) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->saveAs();
    // saveAs() returns while the dialog is still open, so the test can look at it and act on it.
    EXPECT_EQ(session->operationPhase(), Phase::choosingSaveLocation);
    QFileDialog* panel = session->savePanel();
    ASSERT_NE(panel, nullptr);
    // Both sides go through QDir, so a difference in how the path is written does not matter.
    EXPECT_EQ(panel->directory().absolutePath(), QDir(dir_.path()).absolutePath());
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QStringLiteral(".png")));
    // The picture must not change while the user is choosing a place for it.
    EXPECT_TRUE(session->annotations().isInteractionLocked());

    session->handleEscape();
    EXPECT_EQ(session->operationPhase(), Phase::editing);
    EXPECT_EQ(session->savePanel(), nullptr);
    EXPECT_FALSE(session->annotations().isInteractionLocked());
    // Some real time in which a file written by mistake would appear.
    QTest::qWait(50);
    EXPECT_TRUE(savedFiles().isEmpty());
    // Escape closes the dialog here and leaves the preview open.
    EXPECT_EQ(finishes_, 0);
}

TEST_F(PreviewEditorSessionTest, SaveAsWritesTheChosenFile) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->saveAs();
    QFileDialog* panel = session->savePanel();
    ASSERT_NE(panel, nullptr);
    // A different extension from the proposed one, so the format has to follow the chosen name.
    const QString target = dir_.filePath(QStringLiteral("chosen.jpg"));
    panel->selectFile(target);
    // QFileDialog makes accept() protected, while it is public in QDialog; the call is virtual and
    // still reaches the file dialog's version.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::closed; }));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // FF D8 are the bytes that begin every JPEG file.
    EXPECT_TRUE(file.read(2).startsWith("\xFF\xD8")) << "the extension picks JPEG";
}

// Save-as is the desktop's dialog where there is one, and offers both kinds:
// the one a save would write is chosen, and choosing the other gives the
// proposed name that extension, which decides what is written.
TEST_F(PreviewEditorSessionTest, SaveAsOffersPngAndJpeg) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->saveAs();
    QFileDialog* panel = session->savePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->testOption(QFileDialog::DontUseNativeDialog));
    const QString png = QStringLiteral("PNG 图片 (*.png)");
    const QString jpeg = QStringLiteral("JPEG 图片 (*.jpg *.jpeg)");
    EXPECT_EQ(panel->nameFilters(), QStringList({png, jpeg}));
    EXPECT_EQ(panel->selectedNameFilter(), png);
    // Cuts at the last dot only. Names such as "Klipta-2026-01-02 at 03.04.05.png" contain more
    // dots, and baseName() would stop at the first.
    const QString proposed = QFileInfo(panel->selectedFiles().value(0)).completeBaseName();
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("Klipta-")));

    panel->selectNameFilter(jpeg);
    // Sends the signal by hand to play the user picking the entry in the dialog.
    Q_EMIT panel->filterSelected(jpeg);
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), proposed + ".jpg");
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("jpg"));
    Q_EMIT panel->filterSelected(png);
    // Going back replaces the extension instead of adding a second one, so .jpg.png must not come
    // out.
    EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), proposed + ".png");
    // Leaves JPEG as the last choice, which the file written below must follow.
    Q_EMIT panel->filterSelected(jpeg);

    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(waitFor([&] { return session->operationPhase() == Phase::closed; }));
    // The folder was not changed in the dialog, so the file lies in the save folder under the
    // proposed name.
    QFile file(dir_.filePath(proposed + ".jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(2).startsWith("\xFF\xD8"));
}

// A closed preview's window is kept hidden for the next preview, which
// shows in it with content of its own only; the window goes once unused for
// the keeping time, and a session that is let go unclosed takes its window
// with it.
TEST_F(PreviewEditorSessionTest, AKeptWindowShowsTheNextPreviewOnlyAndGoesWhenUnused) {
    // Real time: the window expires with the application's other caches.
    const auto keep = 1000ms;
    // Declared before the sessions that point to it, so it is destroyed after them.
    PreviewWindowShelf shelf(keep);
    // Does what makeSession does, but with the shelf among the services, so the sessions made here
    // can share a window.
    auto withShelf = [&](const CaptureResult& result) {
        PreviewEditorServices kept = services();
        kept.windowShelf = &shelf;
        auto session =
            std::make_unique<PreviewEditorSession>(result, std::nullopt, behavior_, kept);
        listen(*session);
        return session;
    };
    // Carries out pending deleteLater() calls now, so what was meant to go is gone before the
    // checks.
    const auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };

    auto first = withShelf(plainCapture());
    first->present(false, false, std::nullopt);
    // Becomes null when the window is destroyed, which lets the test tell a hidden window from a
    // deleted one.
    QPointer<PreviewWindow> window = static_cast<PreviewWindow*>(first->window());
    ASSERT_TRUE(window);
    QPointer<CapturePreviewView> firstView = window->view();
    ASSERT_TRUE(window->isVisible());
    // The native window is what is worth keeping: a close would destroy it.
    const auto native = [&] {
        return window->windowHandle() ? window->windowHandle()->handle() : nullptr;
    };
    QPlatformWindow* const made = native();
    ASSERT_NE(made, nullptr);
    first->finishClosing(true);
    settle();
    QTest::qWait(100);  // a part of the keeping time
    ASSERT_TRUE(window) << "kept";
    EXPECT_FALSE(window->isVisible());
    // The same platform window as before means that it was hidden and not destroyed and made
    // again.
    EXPECT_EQ(native(), made);
    EXPECT_EQ(window->view(), firstView.data()) << "the view is kept with the window";
    EXPECT_FALSE(shelf.isEmpty());

    // Taken within the keeping time: the next preview's window, sized for
    // its capture, with its own controls only.
    auto second = withShelf(composedCapture());
    second->present(false, false, std::nullopt);
    ASSERT_EQ(second->window(), window.data());
    EXPECT_EQ(native(), made);
    // A window in use is no longer on the shelf, so no other session can take it.
    EXPECT_TRUE(shelf.isEmpty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), PreviewEditorSession::preferredWindowSize(
                                  second->pixelSize(), second->scaleFactor(),
                                  second->visibleFrameNear(std::nullopt)->size()));
    ASSERT_NE(window->view(), nullptr);
    // Exactly one view: the next preview must not put a second one beside the first.
    EXPECT_EQ(window->findChildren<CapturePreviewView*>().size(), 1);
    // The first capture had no composition, so this control has to come from the second one.
    EXPECT_NE(window->view()->appearanceButton(), nullptr);
    EXPECT_FALSE(window->view()->appearanceButton()->isHidden())
        << "the composed capture's appearance control";
    // Waits 1500 ms against a keeping time of 1000 ms, so the time left from the first stay on the
    // shelf would have run out.
    QTest::qWait(static_cast<int>((keep + 500ms).count()));
    EXPECT_TRUE(window) << "in use: not dropped";
    EXPECT_EQ(finishes_, 1);
    // Closes through the view's own shortcut, which shows that the kept view now acts on the
    // second session.
    Q_EMIT window->view()->command(QStringLiteral("Esc"))->activated();
    EXPECT_EQ(second->operationPhase(), Phase::closed);
    EXPECT_EQ(finishes_, 2);

    // Closed by the window manager's close this time, then not taken again.
    auto third = withShelf(plainCapture());
    third->present(false, false, std::nullopt);
    ASSERT_EQ(third->window(), window.data());
    // Goes through the window's close event instead of the session; the window must still end up
    // hidden and kept.
    window->close();
    EXPECT_EQ(third->operationPhase(), Phase::closed);
    EXPECT_EQ(finishes_, 3);
    settle();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(native(), made);
    // Emptied, it refuses no close (the application's quit closes windows).
    EXPECT_TRUE(window->close());
    // The limit of 10 seconds leaves plenty of room over the keeping time of one second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window; }, 10000)) << "unused for the keeping time";
    EXPECT_TRUE(shelf.isEmpty());

    auto fourth = withShelf(plainCapture());
    fourth->present(false, false, std::nullopt);
    QPointer<QWidget> fresh = fourth->window();
    ASSERT_TRUE(fresh);
    // Destroyed without finishClosing(): the window goes at once and is not put on the shelf.
    fourth.reset();
    EXPECT_FALSE(fresh);
    EXPECT_TRUE(shelf.isEmpty());
}

// The next preview in a kept window is shown by the view the window kept; it
// starts as a view made for it does, with nothing of the closed preview:
// not its tool, zoom, annotations and their history, appearance popover,
// banner, scroll position or picture.
TEST_F(PreviewEditorSessionTest, AKeptViewStartsTheNextPreviewAsANewViewWould) {
    // Long enough for the window not to expire in the middle of this test.
    PreviewWindowShelf shelf(30s);
    auto withShelf = [&](const CaptureResult& result) {
        PreviewEditorServices kept = services();
        kept.windowShelf = &shelf;
        auto session =
            std::make_unique<PreviewEditorSession>(result, std::nullopt, behavior_, kept);
        listen(*session);
        return session;
    };
    // Events come first, because handling them can ask for further deletions, which the second
    // call then carries out.
    const auto settle = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // What the view shows, part by part.
    const auto shown = [](const CapturePreviewView& view) {
        QStringList parts;
        const auto part = [&](const char* name, const QVariant& value) {
            parts << QStringLiteral("%1: %2").arg(QLatin1String(name), value.toString());
        };
        for (const PanelTopBarIconButton* button : view.toolButtons()) {
            part("tool button active", button->isActive());
            part("tool button enabled", button->isEnabled());
        }
        part("hovered tool", view.hoveredTool().value_or(QStringLiteral("none")));
        part("appearance shown", view.showsAppearance());
        part("popover visible", view.appearancePopover()->isVisible());
        part("toast visible", view.toast()->isVisible());
        part("toolbar slot visible", view.toolbarSlot()->isVisible());
        part("undo", view.command(QStringLiteral("Ctrl+Z"))->isEnabled());
        part("redo", view.command(QStringLiteral("Ctrl+Shift+Z"))->isEnabled());
        part("zoom", view.footerBar()->zoomText());
        part("dimensions", view.footerBar()->dimensionsText());
        part("horizontal scroll", view.scrollArea()->horizontalScrollBar()->value());
        part("vertical scroll", view.scrollArea()->verticalScrollBar()->value());
        part("canvas enabled", view.canvas()->isCanvasEnabled());
        part("canvas size",
             QStringLiteral("%1×%2").arg(view.canvas()->width()).arg(view.canvas()->height()));
        part("canvas nearest", view.canvas()->usesNearestNeighbor());
        part("canvas strokes", static_cast<int>(view.canvas()->store()->strokes().size()));
        return parts;
    };

    // Larger than the window: it zooms and scrolls.
    const auto largeCapture = [] {
        // With 32 points of padding at scale 1 the picture is 3064 × 2064 pixels.
        BackgroundOptions background;
        background.style = BackgroundStyle::solid;
        background.padding = 32;
        auto composition =
            std::make_shared<CaptureComposition>(filled(QSize(3000, 2000), QColor(30, 60, 90)), 1,
                                                 background, false, std::nullopt, false);
        return composition->result(CaptureStrategy::frozenRegionCrop, std::nullopt);
    };
    auto first = withShelf(largeCapture());
    // The fallback reason puts up a banner, one of the things the next preview must not inherit.
    first->present(true, true, CaptureFallbackReason::frozenSnapshotUnavailable());
    auto* window = static_cast<PreviewWindow*>(first->window());
    ASSERT_NE(window, nullptr);
    CapturePreviewView* view = window->view();
    // From here to the scrolling, the first preview is moved away from its starting state in each
    // of the parts compared later.
    first->toggleAnnotationTool(AnnotationToolKind::Rectangle);
    AnnotationStore& store = first->annotations();
    store.beginStroke(QPointF(100, 100), false, false);
    store.updateStroke(QPointF(160, 140), false, true);
    store.commitStroke();
    first->toggleZoom();
    view->setShowsAppearance(true);
    view->setHoveredTool(QStringLiteral("rectangle"));
    // The zoom changes the range of the scroll bars only once the layout has run; before that, the
    // value set below could be cut off.
    settle();
    view->scrollArea()->verticalScrollBar()->setValue(40);
    ASSERT_EQ(view->scrollArea()->verticalScrollBar()->value(), 40);
    // These assertions make sure the state really was changed; a view that had stayed fresh would
    // pass the comparison without proving anything.
    ASSERT_TRUE(first->actualSizeMode());
    ASSERT_TRUE(view->command(QStringLiteral("Ctrl+Z"))->isEnabled());
    ASSERT_TRUE(view->toast()->isVisible()) << "the fallback's banner";
    ASSERT_TRUE(view->appearancePopover()->isVisible());
    // Each pointer turns null when its part is destroyed, so the loop below can tell which part
    // outlived its preview.
    const QPointer<QWidget> closedParts[] = {view->canvas(), view->toolBar(), view->footerBar(),
                                             view->toast(), view->appearancePopover()};
    first->finishClosing(true);
    settle();
    // The view itself stays the same object, while the parts checked next are replaced.
    ASSERT_EQ(window->view(), view);
    for (const QPointer<QWidget>& part : closedParts) {
        EXPECT_FALSE(part) << "a part holding the closed preview stays";
    }

    auto second = withShelf(largeCapture());
    second->present(false, false, std::nullopt);
    settle();
    ASSERT_EQ(second->window(), window);
    ASSERT_EQ(window->view(), view);
    // The canvas has to draw from the new session's annotations, since the first session's are
    // finished with.
    EXPECT_EQ(view->canvas()->store(), &second->annotations());

    // This session has no shelf, so it gets a window and view made for it, the measure for the
    // kept one.
    auto fresh = makeSession(largeCapture());
    fresh->present(false, false, std::nullopt);
    settle();
    auto* freshWindow = static_cast<PreviewWindow*>(fresh->window());
    ASSERT_NE(freshWindow, window);
    // Zoom, scroll positions and canvas size depend on the window's size, so the comparison needs
    // equal windows.
    ASSERT_EQ(freshWindow->size(), window->size());
    EXPECT_EQ(shown(*view), shown(*freshWindow->view()));

    // And it still works the session it shows.
    Q_EMIT view->command(QStringLiteral("Ctrl+E"))->activated();
    EXPECT_TRUE(second->annotations().isEnabled());
    Q_EMIT view->command(QStringLiteral("Esc"))->activated();
    EXPECT_EQ(second->operationPhase(), Phase::closed);
}

// A retake also ends the session, so both counters reach 1. The repeated call finds it closed and
// does nothing.
TEST_F(PreviewEditorSessionTest, RetakeClosesFirstAndOnlyOnce) {
    auto session = makeSession(plainCapture());
    session->present(false, false, std::nullopt);
    session->retake();
    EXPECT_EQ(session->operationPhase(), Phase::closed);
    EXPECT_EQ(finishes_, 1);
    EXPECT_EQ(retakes_, 1);
    session->retake();
    EXPECT_EQ(retakes_, 1);
}

TEST_F(PreviewEditorSessionTest, ClosingDuringARestyleChangesNothingLater) {
    auto session = makeSession(composedCapture());
    session->present(false, false, std::nullopt);
    // Holds the render so that the session can be closed while it is certainly still running.
    holdRenders_ = true;
    session->setCompositionStyle({24, 4, 0.5});
    scheduler_.advance(35ms);
    // The count rises before the gate, so from here on the render has begun and can no longer be
    // called off beforehand.
    ASSERT_TRUE(waitFor([&] { return renders_ == 1; }));
    session->finishClosing(true);
    // Lets the render finish after the close, so its result arrives at a session that is already
    // closed. It also frees the blocked thread.
    renderGate_.release();
    // Handles events for a while, so a late result would have its chance to change something.
    QTest::qWait(100);
    EXPECT_EQ(session->operationPhase(), Phase::closed);
    EXPECT_FALSE(session->statusBanner().has_value());
    // Closing gave up the picture, and the late result must not bring one back.
    EXPECT_TRUE(session->image().isNull());
    EXPECT_EQ(finishes_, 1);
}

}  // namespace
}  // namespace klipta
