# Needs an X server: scripts/with-x11 build-dev/bench/bin/klipta_screen_bench
klipta_benchmark(klipta_screen_bench SOURCES ScreenBench.cpp LIBS klipta_platform)
