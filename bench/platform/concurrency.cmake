# The parallel loop against starting threads for every call.
klipta_benchmark(klipta_concurrency_bench SOURCES ConcurrencyBench.cpp LIBS klipta_platform)
