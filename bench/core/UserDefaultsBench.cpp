#include <benchmark/benchmark.h>

#include "core/UserDefaults.h"

namespace {

// Settings are read at start-up through the converting readers; keep them cheap.
void BM_UserDefaultsDoubleFromString(benchmark::State& state) {
    klipta::MemoryUserDefaults defaults;
    defaults.setValue(QStringLiteral("capture.padding"), QStringLiteral("64.5"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults.doubleValue(QStringLiteral("capture.padding")));
    }
}
BENCHMARK(BM_UserDefaultsDoubleFromString);

}  // namespace

BENCHMARK_MAIN();
