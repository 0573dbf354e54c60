// Screenshot PNG encoders compared on generated screenshots (interface, text,
// photo) at 1920×1080 and 3840×2160. Counters: the file size in bytes and its
// size relative to QImageWriter's default PNG file of the same image.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include "imageio/PngEncoder.h"
#include "imageio/ScreenshotFixtures.h"

namespace {

using klipta::PngEncoder::Deflater;
using klipta::PngEncoder::Filter;
using klipta::test::ScreenshotKind;

// A picture and the cached size of its default PNG, where 0 means not measured yet; qtSize() fills
// it in on first use, so a Fixture has to be reachable through a non-const reference.
struct Fixture {
    QImage image;
    double qtSize = 0;
};

// The pictures by name: the generated screenshots ("interface/1920x1080")
// and any files named in KLIPTA_BENCH_PICTURES ("file/NAME"), which give
// real desktop content beside the generated kinds.
std::map<std::string, Fixture>& fixtures() {
    // The registered benchmarks keep pointers to the elements until they run, so the container
    // must not move its elements when it grows. std::map guarantees that; a std::vector would
    // leave the pointers dangling.
    static std::map<std::string, Fixture> all;
    return all;
}

// Encodes into memory, so no disk time enters the measurement. A quality of -1 leaves the choice
// to Qt's format handler.
QByteArray qtEncode(const QImage& image, const char* format = "png", int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Encodes the picture with Qt on the first call and reuses the size after that, so the reference
// is not encoded again for each candidate.
double qtSize(Fixture& f) {
    if (f.qtSize == 0) {
        f.qtSize = static_cast<double>(qtEncode(f.image).size());
    }
    return f.qtSize;
}

// CPU time of every thread of the process, in milliseconds.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    // For example, 2 s and 500,000,000 ns give 2000 + 500 = 2500 ms.
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Fills in the counters once the timed loop has ended. `cpuStart` has to be read right before that
// loop, since everything the process does in between is charged to the encodings. Four threads
// busy for 10 ms each show up as about 40 ms of cpu_ms against about 10 ms of wall time.
void report(benchmark::State& state, Fixture& f, qsizetype bytes, double cpuStart) {
    // All threads' CPU time per encoding: the wall time on a machine with
    // fewer free cores tends towards it.
    state.counters["cpu_ms"] =
        (processCpuMs() - cpuStart) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The size of one file, the last one encoded, not a sum over the iterations.
    state.counters["bytes"] = static_cast<double>(bytes);
    // Has to come after cpu_ms is computed: the first call for a picture runs a whole Qt encoding,
    // which would otherwise count as the candidate's CPU time. A file of 1.2 MB against Qt's 1.0
    // MB gives 1.2.
    state.counters["vs_qt"] = static_cast<double>(bytes) / qtSize(f);
}

// One row of the table in main(). It stays an aggregate with its optional fields last, so that
// rows can leave them out; a row that sets only noisyLiterals still has to spell out -1 for
// noisyLevel.
struct Candidate {
    const char* name;
    Filter filter;
    Deflater deflater;
    int level;
    int threads;  // 0: the machine's thread count
    int noisyLevel = -1;
    bool noisyLiterals = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this has to be
    // set before it. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Takes the benchmark library's own flags out of argv.
    benchmark::Initialize(&argc, argv);

    // Names: deflater and level, filter, threads ("all": the machine's).
    // "klipta_default" is what the application saves and copies with,
    // "klipta_quick" what the agent's captures are written with.
    const klipta::PngEncoder::Options defaults;
    // The klipta rows below copy their settings from these two objects, so they follow any change
    // to the encoder's defaults, while the other rows stay fixed.
    const klipta::PngEncoder::Options quick = klipta::PngEncoder::quickOptions();
    const Candidate candidates[] = {
        {"zlib1_up_1t", Filter::Up, Deflater::ZlibDefault, 1, 1},
        {"zlib1_up_all", Filter::Up, Deflater::ZlibDefault, 1, 0},
        {"zlib1_adaptive_all", Filter::Adaptive, Deflater::ZlibDefault, 1, 0},
        {"zlib3_adaptive_all", Filter::Adaptive, Deflater::ZlibDefault, 3, 0},
        {"zlib6_adaptive_all", Filter::Adaptive, Deflater::ZlibDefault, 6, 0},
        {"isal1_adaptive_1t", Filter::Adaptive, Deflater::Isal, 1, 1},
        {"isal1_adaptive_all", Filter::Adaptive, Deflater::Isal, 1, 0},
        {"isal2_adaptive_all", Filter::Adaptive, Deflater::Isal, 2, 0},
        {"zlib6_noisy1_adaptive_all", Filter::Adaptive, Deflater::ZlibDefault, 6, 0, 1},
        {"libdeflate5_noisy1_adaptive_all", Filter::Adaptive, Deflater::Libdeflate, 5, 0, 1},
        {"libdeflate7_noisy1_adaptive_all", Filter::Adaptive, Deflater::Libdeflate, 7, 0, 1},
        {"isal1_up_all", Filter::Up, Deflater::Isal, 1, 0},
        {"isal1_adaptive_literals_all", Filter::Adaptive, Deflater::Isal, 1, 0, -1, true},
        {"klipta_default_all", defaults.filter, defaults.deflater, defaults.level, 0,
         defaults.noisyLevel, defaults.noisyLiterals},
        {"klipta_default_2t", defaults.filter, defaults.deflater, defaults.level, 2,
         defaults.noisyLevel, defaults.noisyLiterals},
        {"klipta_default_1t", defaults.filter, defaults.deflater, defaults.level, 1,
         defaults.noisyLevel, defaults.noisyLiterals},
        {"klipta_quick_all", quick.filter, quick.deflater, quick.level, 0, quick.noisyLevel,
         quick.noisyLiterals},
        {"klipta_quick_1t", quick.filter, quick.deflater, quick.level, 1, quick.noisyLevel,
         quick.noisyLiterals},
    };
    const QSize sizes[] = {{1920, 1080}, {3840, 2160}};
    const ScreenshotKind kinds[] = {ScreenshotKind::Interface, ScreenshotKind::Text,
                                    ScreenshotKind::Photo};
    // Two sizes times three kinds make six pictures. With 18 candidates and the two Qt writers,
    // that registers 120 benchmarks before any files are added.
    for (QSize size : sizes) {
        for (ScreenshotKind kind : kinds) {
            fixtures()[std::string(klipta::test::screenshotKindName(kind)) + "/" +
                       std::to_string(size.width()) + "x" + std::to_string(size.height())]
                .image = klipta::test::makeScreenshot(kind, size);
        }
    }
    // Paths are separated by colons, so a path cannot contain one. An unset variable yields an
    // empty list and adds nothing.
    for (const QString& path :
         QString::fromLocal8Bit(qgetenv("KLIPTA_BENCH_PICTURES")).split(u':', Qt::SkipEmptyParts)) {
        QImage image(path);
        // One unreadable file ends the run before anything is measured.
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        // The key drops the folder and the last suffix: "/tmp/desk.v2.png" becomes "file/desk.v2".
        // Of two files with the same key, the later one replaces the earlier.
        fixtures()["file/" + QFileInfo(path).completeBaseName().toStdString()].image =
            std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    for (auto& [name, fixture] : fixtures()) {
        // The lambdas run long after this loop has moved on, so they capture this pointer by value
        // rather than the loop's reference.
        Fixture* f = &fixture;
        const std::string suffix = "/" + name;
        // Fixed at two iterations instead of letting the library choose the count.
        benchmark::RegisterBenchmark(("qimagewriter_default" + suffix).c_str(),
                                     [f](benchmark::State& state) {
                                         qsizetype bytes = 0;
                                         const double cpu = processCpuMs();
                                         for (auto _ : state) {
                                             bytes = qtEncode(f->image).size();
                                         }
                                         report(state, *f, bytes, cpu);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(2);
        // The JPEG the automatic format picks for large opaque captures, for
        // comparison (its size is not comparable).
        benchmark::RegisterBenchmark(("qimagewriter_jpeg92" + suffix).c_str(),
                                     [f](benchmark::State& state) {
                                         qsizetype bytes = 0;
                                         const double cpu = processCpuMs();
                                         for (auto _ : state) {
                                             bytes = qtEncode(f->image, "jpeg", 92).size();
                                         }
                                         report(state, *f, bytes, cpu);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const Candidate& c : candidates) {
            benchmark::RegisterBenchmark(
                (std::string(c.name) + suffix).c_str(),
                [f, c](benchmark::State& state) {
                    // Built outside the timed loop, from a copy of the candidate held by the
                    // lambda.
                    klipta::PngEncoder::Options options;
                    options.filter = c.filter;
                    options.deflater = c.deflater;
                    options.level = c.level;
                    options.noisyLevel = c.noisyLevel;
                    options.noisyLiterals = c.noisyLiterals;
                    options.dotsPerInch = 72;
                    // With 0, maxThreads keeps the default that Options gives it;
                    // "klipta_default_2t" sets it to 2.
                    if (c.threads > 0) {
                        options.maxThreads = c.threads;
                    }
                    qsizetype bytes = 0;
                    const double cpu = processCpuMs();
                    for (auto _ : state) {
                        bytes = klipta::PngEncoder::encode(f->image, options).size();
                    }
                    report(state, *f, bytes, cpu);
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // Only here do the registered lambdas run, so all the pictures must be in place by now.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
