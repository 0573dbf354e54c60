#include <benchmark/benchmark.h>

#include "platform/X11ScreenService.h"

namespace {

// Freezing a whole display, as the overlay does before every capture. Run
// with KLIPTA_XVFB_SCREEN=3840x2160x24 for the 4K figure.
void BM_FreezeDisplay(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open(nullptr, {.useSharedMemory = state.range(0) != 0});
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    const auto display = screen->displays().front();
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->captureRegion(display, display.frame, 1.0, {}));
    }
    state.SetLabel(QStringLiteral("%1x%2 %3")
                       .arg(display.frame.width())
                       .arg(display.frame.height())
                       .arg(screen->usesSharedMemory() ? "shm" : "plain")
                       .toStdString());
}
BENCHMARK(BM_FreezeDisplay)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A display frozen with this process's windows left out, which rebuilds the
// scene from window pixmaps when one of them is on screen.
void BM_FreezeDisplayExcludingOwnWindows(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open();
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    const auto display = screen->displays().front();
    klipta::WindowExclusion exclusion;
    exclusion.ownProcess = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->captureRegion(display, display.frame, 1.0, exclusion));
    }
}
BENCHMARK(BM_FreezeDisplayExcludingOwnWindows)->Unit(benchmark::kMillisecond);

// One 1200 × 800 window read alone from its Composite pixmap.
void BM_WindowAlone(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open();
    auto x = klipta::XcbConnection::open();
    if (!screen || !x) {
        state.SkipWithError("no X server");
        return;
    }
    xcb_connection_t* c = x->get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {x->screen()->white_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 50, 50, 1200, 800, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    x->flush();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->captureWindow(window, 1.0, false));
    }
    xcb_destroy_window(c, window);
    x->flush();
}
BENCHMARK(BM_WindowAlone)->Unit(benchmark::kMillisecond);

void BM_WindowList(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open();
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->onScreenWindows());
    }
}
BENCHMARK(BM_WindowList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
