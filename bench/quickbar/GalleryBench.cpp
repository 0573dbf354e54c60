// The gallery's listing of a large save folder (first scan, with no header
// read remembered, its first step that a first opening waits for, and
// rescans that reuse them) and the road from opening the gallery to the
// first screen of thumbnails.

#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "ScreenshotLike.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/ImageLimits.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "imageio/ImageExportCodec.h"
#include "imageio/PngEncoder.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/FolderWatcher.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "quickbar/SavedScreenshotStore.h"
#include "quickbar/ThumbnailDiskCache.h"

namespace {

using namespace klipta;
using bench::screenshotLike;

QByteArray encodedPng(const QImage& image) {
    return ImageExportCodec::encodeImage(image, 1, SaveImageFormat::png)->data;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
}

// A folder of `count` screenshot PNGs (a handful of distinct pictures
// written again and again: the listing reads headers, not pixels).
QTemporaryDir& screenshotFolder(int count) {
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[count];
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        QList<QByteArray> pictures;
        for (int i = 0; i < 4; ++i) {
            pictures << encodedPng(screenshotLike(1920, 1080, i));
        }
        for (int i = 0; i < count; ++i) {
            writeFile(folder->path() +
                          QStringLiteral("/Klipta-2025-01-01-%1.png").arg(i, 6, 10, QChar('0')),
                      pictures[i % pictures.size()]);
        }
    }
    return *folder;
}

void BM_ListFolderFirstScan(benchmark::State& state) {
    QTemporaryDir& folder = screenshotFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PixelSizeCache cache;  // nothing remembered: every header is read
        auto items = SavedScreenshotScanner::scan(folder.path(), "Klipta-", &cache);
        benchmark::DoNotOptimize(items);
        if (items.size() != state.range(0)) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_ListFolderFirstScan)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a first opening waits for before it shows the list: the listing with
// the sizes of its first rows only (the others follow off the way).
void BM_ListFolderFirstRows(benchmark::State& state) {
    QTemporaryDir& folder = screenshotFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        PixelSizeCache cache;
        auto listing = SavedScreenshotScanner::listFirstRows(folder.path(), "Klipta-", &cache,
                                                             SavedScreenshotStore::kFirstSizedRows);
        benchmark::DoNotOptimize(listing);
        if (listing.items.size() != state.range(0)) {
            state.SkipWithError("wrong count");
        }
    }
}
BENCHMARK(BM_ListFolderFirstRows)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// How long the decodes of an opening gallery's first cards wait for the
// listing: until it tells its newest rows (the time measured), against the
// whole first step ("first_step_ms", what they waited for before).
void BM_ListFolderToNewestRows(benchmark::State& state) {
    QTemporaryDir& folder = screenshotFolder(static_cast<int>(state.range(0)));
    double wholeMs = 0;
    for (auto _ : state) {
        PixelSizeCache cache;
        QElapsedTimer timer;
        double newestSeconds = 0;
        SavedScreenshotScanner::NewestRows newest{
            SavedScreenshotStore::kFirstSizedRows,
            [&](const QList<SavedScreenshotItem>&) { newestSeconds = timer.nsecsElapsed() / 1e9; }};
        timer.start();
        auto listing = SavedScreenshotScanner::listFirstRows(
            folder.path(), "Klipta-", &cache, SavedScreenshotStore::kFirstSizedRows, newest);
        wholeMs += timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(listing);
        state.SetIterationTime(newestSeconds);
    }
    state.counters["first_step_ms"] =
        benchmark::Counter(wholeMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ListFolderToNewestRows)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ListFolderRescan(benchmark::State& state) {
    QTemporaryDir& folder = screenshotFolder(static_cast<int>(state.range(0)));
    PixelSizeCache cache;
    SavedScreenshotScanner::scan(folder.path(), "Klipta-", &cache);
    for (auto _ : state) {
        auto items = SavedScreenshotScanner::scan(folder.path(), "Klipta-", &cache);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_ListFolderRescan)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the gallery on 24 1920 × 1080 desktop screenshots of real size
// (about 2 MB each): the listing, then the 24 thumbnails a first screen asks
// for, until all are stored. Every iteration starts with a loader that keeps
// nothing in memory (an application just started): `diskCache` null decodes
// every file (fresh screenshots), else the thumbnails kept there by an
// earlier run are read.
void openGalleryTo24Thumbnails(benchmark::State& state,
                               const std::shared_ptr<ThumbnailDiskCache>& diskCache) {
    QTemporaryDir folder;
    for (int i = 0; i < 24; ++i) {
        writeFile(
            folder.path() + QStringLiteral("/Klipta-2025-01-01-%1.png").arg(i, 2, 10, QChar('0')),
            encodedPng(bench::desktopLike(1920, 1080, i)));
    }
    MemorySettingsStore defaults;
    CapturePreferences preferences(
        defaults, std::make_shared<BackgroundImageStorage>(folder.path() + "/Backgrounds"));
    preferences.setSaveDirectoryPath(folder.path());
    ScreenshotClipboard clipboard([] { return qint64(0); }, [](const QByteArray&) { return true; });

    QtScheduler scheduler;
    auto open = [&](bool timed) {
        SavedScreenshotStoreServices services;
        services.scheduler = &scheduler;
        services.clipboard = &clipboard;
        services.thumbnailLoader = std::make_shared<ThumbnailLoader>(
            ThumbnailLoader::defaultThreadCount(), ThumbnailLoader::Decode(), 0, diskCache);
        auto store = std::make_unique<SavedScreenshotStore>(preferences, services);
        QEventLoop loop;
        QObject::connect(store.get(), &SavedScreenshotStore::itemsChanged, store.get(), [&] {
            for (const SavedScreenshotItem& item : store->items()) {
                store->ensureThumbnail(item);
            }
        });
        QObject::connect(store.get(), &SavedScreenshotStore::thumbnailsChanged, &loop, [&] {
            if (store->thumbnails().size() == 24) {
                loop.quit();
            }
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        store->refresh();
        loop.exec();
        if (store->thumbnails().size() != 24) {
            state.SkipWithError("thumbnails missing");
        }
        if (timed) {
            state.PauseTiming();
        }
        store->stopObserving();
        // The loader ends with the store, once its disk writes are done.
        store.reset();
        services.thumbnailLoader.reset();
        if (timed) {
            state.ResumeTiming();
        }
    };
    if (diskCache) {
        open(false);  // the earlier run
    }
    for (auto _ : state) {
        open(true);
    }
}

void BM_OpenGalleryTo24Thumbnails(benchmark::State& state) {
    openGalleryTo24Thumbnails(state, nullptr);
}
BENCHMARK(BM_OpenGalleryTo24Thumbnails)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_OpenGalleryTo24ThumbnailsKeptOnDisk(benchmark::State& state) {
    QTemporaryDir cache;
    openGalleryTo24Thumbnails(state,
                              std::make_shared<ThumbnailDiskCache>(cache.path() + "/Thumbnails"));
}
BENCHMARK(BM_OpenGalleryTo24ThumbnailsKeptOnDisk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One thumbnail's decode and downsampling, for the breakdown: of a window's
// screenshot (/0) and of a whole desktop's of about 2 MB (/1).
void BM_DecodeOneThumbnail(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/Klipta-one.png";
    const QImage picture =
        state.range(0) == 0 ? screenshotLike(1920, 1080, 3) : bench::desktopLike(1920, 1080, 3);
    const QByteArray png = encodedPng(picture);
    writeFile(path, png);
    state.counters["file_kB"] = static_cast<double>(png.size()) / 1024.0;
    const QByteArray nativePath = QFile::encodeName(path);
    for (auto _ : state) {
        QImage image = SavedScreenshotScanner::loadDownsampledImage(nativePath, 520);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodeOneThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What keeping one new thumbnail costs (compressing it, writing its record),
// work a first opening does once its cards have their pictures.
void BM_KeepOneThumbnail(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/Klipta-one.png";
    writeFile(path, encodedPng(bench::desktopLike(1920, 1080, 3)));
    const QByteArray nativePath = QFile::encodeName(path);
    const QImage thumbnail = SavedScreenshotScanner::loadDownsampledImage(
        nativePath, SavedScreenshotStore::kThumbnailPixelSize);
    ThumbnailDiskCache disk(folder.path() + "/Thumbnails");
    PngEncoder::Options options = PngEncoder::quickOptions();
    options.maxThreads = 1;
    std::uint64_t version = 0;
    for (auto _ : state) {
        const QByteArray png = PngEncoder::encode(thumbnail, options);
        const std::string_view key(nativePath.constData(),
                                   static_cast<std::size_t>(nativePath.size()));
        disk.write({key, static_cast<std::uint64_t>(png.size()), static_cast<qint64>(++version),
                    static_cast<std::uint32_t>(SavedScreenshotStore::kThumbnailPixelSize)},
                   png);
        state.counters["png_kB"] = static_cast<double>(png.size()) / 1024.0;
    }
}
BENCHMARK(BM_KeepOneThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One thumbnail kept compressed, made an image again (what a reopened
// gallery does for each card in view), through the loader's threads.
void BM_DecodeKeptThumbnail(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/Klipta-one.png";
    writeFile(path, encodedPng(screenshotLike(1920, 1080, 3)));
    const QByteArray nativePath = QFile::encodeName(path);
    const ThumbnailLoader::FileVersion version{QFileInfo(path).size(), 0};
    ThumbnailLoader loader(1);
    loader.load(nativePath, version, SavedScreenshotStore::kThumbnailPixelSize).waitForFinished();
    if (!loader.holds(nativePath, version, SavedScreenshotStore::kThumbnailPixelSize)) {
        state.SkipWithError("not kept");
        return;
    }
    for (auto _ : state) {
        QFuture<QImage> image =
            loader.load(nativePath, version, SavedScreenshotStore::kThumbnailPixelSize);
        image.waitForFinished();
        benchmark::DoNotOptimize(image.result());
    }
}
BENCHMARK(BM_DecodeKeptThumbnail)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    imagelimits::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
