# Needs an X server: scripts/with-x11 build-dev/bench/bin/klipta_screen_bench
pkg_check_modules(XCB_COMPOSITE_BENCH REQUIRED IMPORTED_TARGET xcb-composite)
klipta_benchmark(klipta_screen_bench SOURCES ScreenBench.cpp
    LIBS klipta_platform PkgConfig::XCB_COMPOSITE_BENCH)
