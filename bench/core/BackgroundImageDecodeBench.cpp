#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/BackgroundImageStorage.h"

namespace {

// One 24-megapixel photo-like JPEG (6000 x 4000) in a library folder, made once.
struct Library {
    Library() {
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, QColor(255, 184, 108));
        gradient.setColorAt(0.5, QColor(65, 176, 222));
        gradient.setColorAt(1, QColor(145, 104, 211));
        painter.fillRect(image.rect(), gradient);
        // Detail, so the encoder has real work and the file a realistic size.
        for (int i = 0; i < 4000; i += 7) {
            painter.setPen(QColor::fromHsv((i * 13) % 360, 200, 200));
            painter.drawLine(0, i, 6000, (i * 31) % 4000);
        }
        painter.end();
        const QString source = dir.path() + QStringLiteral("/photo.jpg");
        QImageWriter writer(source, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        item = storage.importImage(source);
    }

    QTemporaryDir dir;
    klipta::BackgroundImageStorage storage{dir.path() + QStringLiteral("/Backgrounds")};
    klipta::BackgroundImageItem item;
};

Library& library() {
    static Library instance;
    return instance;
}

// The tile of the picker grids: decoded at a reduced size, never in full.
void BM_Thumbnail320(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        QImage tile = lib.storage.loadThumbnail(
            lib.item, klipta::BackgroundImageStorage::kThumbnailPixelSize);
        benchmark::DoNotOptimize(tile.constBits());
    }
}
BENCHMARK(BM_Thumbnail320)->Unit(benchmark::kMillisecond);

// The picture a composition draws: 4096 pixels on the longer side.
void BM_FullImage4096(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        auto full = lib.storage.loadFullImage(lib.item,
                                              klipta::BackgroundImageStorage::kFullImagePixelSize);
        benchmark::DoNotOptimize(full->image.constBits());
    }
}
BENCHMARK(BM_FullImage4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
