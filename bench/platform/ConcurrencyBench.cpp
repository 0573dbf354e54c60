// What a parallel pass costs on the parallel loop's persistent pool against
// starting a thread per share for every call, as the blur, the screen read
// and the scan glow did: a 4-way pass over frames of several sizes, each
// share or-ing the alpha byte into its pixels.
//
//   build/bench/bin/klipta_concurrency_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one line)

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/Concurrency.h"

namespace {

constexpr int kShares = 4;

void opaque(std::uint32_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i] |= 0xFF000000u;
    }
}

void share(std::vector<std::uint32_t>& frame, int part) {
    const std::size_t per = (frame.size() + kShares - 1) / kShares;
    const std::size_t first = static_cast<std::size_t>(part) * per;
    if (first < frame.size()) {
        opaque(frame.data() + first, std::min(per, frame.size() - first));
    }
}

void BM_ParallelLoop(benchmark::State& state) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        klipta::parallelFor(0, kShares, 1,
                            [&](std::int64_t part) { share(frame, static_cast<int>(part)); });
        benchmark::ClobberMemory();
    }
}

void BM_ThreadPerCall(benchmark::State& state) {
    std::vector<std::uint32_t> frame(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::thread> helpers;
        for (int part = 1; part < kShares; ++part) {
            helpers.emplace_back([&frame, part] { share(frame, part); });
        }
        share(frame, 0);
        for (std::thread& helper : helpers) {
            helper.join();
        }
        benchmark::ClobberMemory();
    }
}

// A 256×256 glow band, a 1080p frame, a 4K frame (pixels).
BENCHMARK(BM_ParallelLoop)->Arg(1 << 16)->Arg(1920 * 1080)->Arg(3840 * 2160)->UseRealTime();
BENCHMARK(BM_ThreadPerCall)->Arg(1 << 16)->Arg(1920 * 1080)->Arg(3840 * 2160)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
