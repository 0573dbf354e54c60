#include <cerrno>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "core/AtomicFiles.h"
#include "preview/ScreenshotExportService.h"
#include "shell/Application.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// Noise compresses badly, so a save of it takes a noticeable moment.
QImage noise() {
    QImage image(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = random->generate() | 0xff000000u;
        }
    }
    return image;
}

std::shared_ptr<ScreenshotClipboard> quietClipboard() {
    return std::make_shared<ScreenshotClipboard>([] { return qint64(0); },
                                                 [](const QByteArray&) { return true; });
}

// Quitting while a save is still being written must not leave a half-written
// file: the quit path lets the running export finish first.
TEST(QuitTest, ASaveStillRunningAtQuitFinishesIntoAWholeFile) {
    QTemporaryDir dir;
    ScreenshotExportService service(quietClipboard());
    const QImage image = noise();
    std::optional<QString> saved;
    service.saveToDefaultDirectory(
        image, 1, {}, dir.path(), SaveImageFormat::png, [] { return true; },
        [&](ExportResult<QString> result) {
            if (result.ok()) {
                saved = result.value();
            }
        });
    ASSERT_EQ(service.inFlightJobCount(), 1);

    EXPECT_TRUE(finishInFlightExports(service, Application::kExportGracePeriod * 5));
    ASSERT_TRUE(saved.has_value());
    QImageReader reader(*saved);
    EXPECT_EQ(reader.size(), image.size());
    EXPECT_FALSE(reader.read().isNull()) << "the file is complete";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A save that outlasts the grace period is given up: whatever it wrote is
// removed, and the rest of its work lands nowhere.
TEST(QuitTest, ASaveOutlastingTheGracePeriodLeavesNoFile) {
    QTemporaryDir dir;
    ScreenshotExportService service(quietClipboard());
    std::optional<ExportResult<QString>> outcome;
    service.saveToDefaultDirectory(
        noise(), 1, {}, dir.path(), SaveImageFormat::png, [] { return true; },
        [&](ExportResult<QString> result) { outcome = std::move(result); });

    EXPECT_FALSE(finishInFlightExports(service, 0ms));
    // The process would end here; let the worker run to its end instead.
    EXPECT_TRUE(finishInFlightExports(service, Application::kExportGracePeriod * 5));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().posixCode(), ECANCELED);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST(QuitTest, WithNothingRunningQuitDoesNotWait) {
    ScreenshotExportService service(quietClipboard());
    EXPECT_TRUE(finishInFlightExports(service, 0ms));
    files::WriteJobs jobs;
    EXPECT_TRUE(finishInFlightWrites(jobs, 0ms));
}

// Other background writes (the agent captures) get the same wait: a job that
// ends in time is waited for; one that does not loses its temporary file,
// and its later writes are refused.
TEST(QuitTest, BackgroundWritesAreWaitedForThenGivenUp) {
    QTemporaryDir dir;
    files::WriteJobs jobs;
    jobs.begin();
    QTimer::singleShot(30ms, [&jobs] { jobs.end(); });
    EXPECT_TRUE(finishInFlightWrites(jobs, Application::kExportGracePeriod * 5));

    jobs.begin();
    const QString temporary = dir.filePath(QStringLiteral(".klipta-a1b2c3"));
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(jobs.pending().add(QFile::encodeName(temporary)));
    EXPECT_FALSE(finishInFlightWrites(jobs, 0ms));
    EXPECT_FALSE(QFile::exists(temporary));
    EXPECT_FALSE(jobs.pending().add(QFile::encodeName(temporary)));
    jobs.end();
}

}  // namespace
}  // namespace klipta
