#include <QDir>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "preview/ScreenshotExportService.h"
#include "shell/AppDelegate.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// Quitting while a save is still being written must not leave a half-written
// file: the quit path lets the running export finish first.
TEST(QuitTest, ASaveStillRunningAtQuitFinishesIntoAWholeFile) {
    QTemporaryDir dir;
    ScreenshotExportService service(std::make_shared<ScreenshotClipboard>(
        [] { return qint64(0); }, [](const QByteArray&) { return true; }));
    // Noise compresses badly, so the save takes a noticeable moment.
    QImage image(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = random->generate() | 0xff000000u;
        }
    }
    std::optional<QString> saved;
    service.saveToDefaultDirectory(
        image, 1, {}, dir.path(), SaveImageFormat::png, [] { return true; },
        [&](ExportResult<QString> result) {
            if (result.ok()) {
                saved = result.value();
            }
        });
    ASSERT_EQ(service.inFlightJobCount(), 1);

    EXPECT_TRUE(finishInFlightExports(service, AppDelegate::kExportGracePeriod * 5));
    ASSERT_TRUE(saved.has_value());
    QImageReader reader(*saved);
    EXPECT_EQ(reader.size(), image.size());
    EXPECT_FALSE(reader.read().isNull()) << "the file is complete";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(QuitTest, WithNothingRunningQuitDoesNotWait) {
    ScreenshotExportService service(std::make_shared<ScreenshotClipboard>(
        [] { return qint64(0); }, [](const QByteArray&) { return true; }));
    EXPECT_TRUE(finishInFlightExports(service, 0ms));
}

}  // namespace
}  // namespace klipta
