// The stitcher's two costs: one append of a full-resolution frame (every
// frame of a capture pays it on the stitch worker) and the final composition
// of the tallest output. Single-threaded.
//
//   klipta_scrolling_bench                      the benchmarks
//   klipta_scrolling_bench --one-append         two appends and nothing else,
//       for valgrind --tool=callgrind
//                    --toggle-collect='klipta::ScrollingStitcher::appendFrame*'
//       (see README.md)

#include <cstring>
#include <optional>
#include <sys/resource.h>
#include <vector>

#include <QImage>

#include <benchmark/benchmark.h>

#include "scrolling/ScrollingStitcher.h"
#include "scrolling/SyntheticPage.h"

namespace klipta {
namespace {

constexpr int kFrameWidth = 2880;
constexpr int kFrameHeight = 1800;
constexpr int kStep = 600;
constexpr int kFrames = 12;

// A page for `frames` frames scrolled by kStep; frames are views into it.
const QImage& retinaPage() {
    static const QImage page =
        test::syntheticPage(kFrameWidth, kFrameHeight + kStep * (kFrames + 1));
    return page;
}

QImage frameAt(const QImage& page, int offset, int height) {
    return QImage(page.constScanLine(offset), page.width(), height, page.bytesPerLine(),
                  page.format());
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// One append of a 2880 × 1800 frame that moved 600 rows: the strip, the
// search, the compaction of the previous frame. Argument 1: the stitcher is
// told how far the content was scrolled, as on every step once a wheel notch
// has been measured; 0: it is not, as on the first step, and tries every
// shift.
void BM_AppendFrame2880x1800(benchmark::State& state) {
    const QImage& page = retinaPage();
    const std::optional<int> expected =
        state.range(0) != 0 ? std::optional<int>(kStep) : std::nullopt;
    ScrollingStitcher stitcher(2, 60000, 120000000);
    int next = 0;
    for (auto _ : state) {
        if (next == kFrames) {
            state.PauseTiming();
            stitcher.reset();
            next = 0;
            state.ResumeTiming();
        }
        const ScrollingStitchAppendOutcome outcome =
            stitcher.appendFrame(frameAt(page, next * kStep, kFrameHeight), expected);
        benchmark::DoNotOptimize(outcome);
        ++next;
    }
}
BENCHMARK(BM_AppendFrame2880x1800)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What every append must do whatever the algorithm: keep the previous
// frame's new rows (600 rows of 2880 pixels) in memory of their own. The
// machine's memory speed, for reading the figure above.
void BM_KeepRowsOfOneStep(benchmark::State& state) {
    const QImage& page = retinaPage();
    const QImage frame = frameAt(page, 0, kFrameHeight);
    for (auto _ : state) {
        QImage kept = frame.copy(0, kFrameHeight - kStep, kFrameWidth, kStep);
        benchmark::DoNotOptimize(kept.constBits());
    }
}
BENCHMARK(BM_KeepRowsOfOneStep)->Unit(benchmark::kMillisecond);

// The final composition of 60,000 rows 2,000 pixels wide from 60 kept
// segments of 1,000 rows, as a long capture leaves them.
void BM_FinalComposition60000x2000(benchmark::State& state) {
    constexpr int kWidth = 2000;
    constexpr int kSegmentRows = 1000;
    const double baseline = peakResidentMegabytes();
    std::vector<ScrollingStitcher::Segment> segments;
    {
        const QImage texture = test::syntheticPage(kWidth, kSegmentRows);
        for (int i = 0; i < 60; ++i) {
            QImage rows = texture.copy();  // each segment owns its rows
            std::memset(rows.scanLine(0), i, std::size_t(kWidth) * 4);
            segments.push_back({std::move(rows), 0, kSegmentRows});
        }
    }
    for (auto _ : state) {
        QImage output = scrollingstitch::compose(segments, kWidth, 60 * kSegmentRows);
        benchmark::DoNotOptimize(output.constBits());
    }
    const double outputMegabytes = double(kWidth) * 60 * kSegmentRows * 4 / (1024 * 1024);
    state.counters["output_MB"] = outputMegabytes;
    // Run it alone (--benchmark_filter) for the peak to belong to it: the
    // growth of the peak over what the process held before the segments.
    state.counters["peak_growth_MB"] = peakResidentMegabytes() - baseline;
}
BENCHMARK(BM_FinalComposition60000x2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same bytes copied in one piece into fresh memory: the floor of the
// composition on this machine.
void BM_CopyOutputBytes(benchmark::State& state) {
    const std::size_t bytes = std::size_t(2000) * 60000 * 4;
    std::vector<char> source(bytes, 1);
    for (auto _ : state) {
        std::unique_ptr<char[]> target(new char[bytes]);
        std::memcpy(target.get(), source.data(), bytes);
        benchmark::DoNotOptimize(target.get());
    }
}
BENCHMARK(BM_CopyOutputBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace klipta

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--one-append") == 0) {
        const QImage& page = klipta::retinaPage();
        klipta::ScrollingStitcher stitcher(2, 60000, 120000000);
        stitcher.appendFrame(klipta::frameAt(page, 0, klipta::kFrameHeight));
        const auto outcome = stitcher.appendFrame(
            klipta::frameAt(page, klipta::kStep, klipta::kFrameHeight), klipta::kStep);
        return outcome.kind == klipta::ScrollingStitchAppendOutcome::Kind::appended ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
