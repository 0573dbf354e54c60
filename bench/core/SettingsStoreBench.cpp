#include <benchmark/benchmark.h>

#include "core/SettingsStore.h"

namespace {

// Settings are read at start-up through the converting readers; keep them cheap.
void BM_SettingsStoreDoubleFromString(benchmark::State& state) {
    klipta::MemorySettingsStore defaults;
    defaults.setValue(QStringLiteral("capture.padding"), QStringLiteral("64.5"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(defaults.doubleValue(QStringLiteral("capture.padding")));
    }
}
BENCHMARK(BM_SettingsStoreDoubleFromString);

}  // namespace

BENCHMARK_MAIN();
