#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <xcb/composite.h>

#include <QRect>
#include <QString>

#include <benchmark/benchmark.h>

#include "platform/X11FrozenScreen.h"
#include "platform/X11PixelReader.h"
#include "platform/X11ScreenService.h"
#include "platform/XcbConnection.h"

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

// The same while the previous picture is still held, as the overlay holds
// its frozen pictures until the next capture: reads must not wait for it.
void BM_FreezeDisplayWhileHoldingThePrevious(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open();
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    const auto display = screen->displays().front();
    // Segments are made once per service; measure the steady state.
    QImage previous = screen->captureRegion(display, display.frame, 1.0, {});
    (void)screen->captureRegion(display, display.frame, 1.0, {});
    for (auto _ : state) {
        QImage next = screen->captureRegion(display, display.frame, 1.0, {});
        benchmark::DoNotOptimize(next);
        previous = std::move(next);
    }
}
BENCHMARK(BM_FreezeDisplayWhileHoldingThePrevious)->Unit(benchmark::kMillisecond);

// Freezing a display on the server as the overlay does: the root copied into
// a pixmap there, then read. With Arg(1) each picture goes before the next,
// whose freeze takes the same pixmaps again; with Arg(0) the previous picture
// is still held, so every freeze makes fresh pixmaps (fresh server memory).
void BM_FreezeDisplayOnTheServer(benchmark::State& state) {
    auto screen = klipta::X11ScreenService::open();
    if (!screen) {
        state.SkipWithError("no X server");
        return;
    }
    const auto display = screen->displays().front();
    klipta::FrozenDisplayPicture previous = screen->freezeDisplay(display, 1.0, {});
    if (previous.server == nullptr) {
        state.SkipWithError("no Render: not frozen on the server");
        return;
    }
    const bool reuse = state.range(0) != 0;
    for (auto _ : state) {
        if (reuse) {
            previous = {};
        }
        klipta::FrozenDisplayPicture next = screen->freezeDisplay(display, 1.0, {});
        benchmark::DoNotOptimize(next.image);
        previous = std::move(next);
    }
    state.SetLabel(reuse ? "pixmaps reused" : "fresh pixmaps");
}
BENCHMARK(BM_FreezeDisplayOnTheServer)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The frozen screen alone, over the whole root: with Arg(1) its pixmaps are
// a shared-memory segment of this process, whose pixels are there once the
// server's copy is done; with Arg(0) they are the server's own, copied into
// and then read through the reader's shared memory (what every freeze did
// before shared pixmaps). Each picture goes before the next freeze, which
// takes the same pixmaps again.
void BM_FreezeIntoPixmaps(benchmark::State& state) {
    const bool shared = state.range(0) != 0;
    std::shared_ptr<klipta::XcbConnection> x = klipta::XcbConnection::open();
    if (!x) {
        state.SkipWithError("no X server");
        return;
    }
    klipta::X11PixelReader reader(x, {});
    auto frozen = klipta::X11FrozenScreen::open(x, {std::chrono::seconds(30), shared});
    if (!frozen || frozen->usesSharedPixmaps() != shared) {
        state.SkipWithError("no Render or no shared pixmaps");
        return;
    }
    const QRect area(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
    // Fresh pixmaps (and the reader's segment) cost a screen's worth of new
    // memory: made once here, they are the steady state measured.
    (void)frozen->freeze(area, reader);
    for (auto _ : state) {
        const klipta::X11FrozenScreen::Frozen picture = frozen->freeze(area, reader);
        benchmark::DoNotOptimize(picture.image.constBits());
    }
    state.SetLabel(shared ? "shared pixmaps" : "server pixmaps, read");
}
BENCHMARK(BM_FreezeIntoPixmaps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first freeze of a newly opened service, which also makes and attaches
// its shared-memory segment (the cost the pool saves on every later read).
void BM_FirstFreezeOfANewService(benchmark::State& state) {
    for (auto _ : state) {
        auto screen = klipta::X11ScreenService::open();
        if (!screen) {
            state.SkipWithError("no X server");
            return;
        }
        const auto display = screen->displays().front();
        benchmark::DoNotOptimize(screen->captureRegion(display, display.frame, 1.0, {}));
    }
}
BENCHMARK(BM_FirstFreezeOfANewService)->Unit(benchmark::kMillisecond);

// A client of its own that keeps windows and paints them whenever the server
// asks (as every toolkit does on Expose), on a thread of its own.
class PaintingClient {
public:
    PaintingClient() : x_(klipta::XcbConnection::open()) {
        if (x_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~PaintingClient() {
        if (!x_) {
            return;
        }
        stop_ = true;
        // Any event wakes the thread up.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = windows_.empty() ? x_->root() : windows_.front();
        xcb_send_event(x_->get(), 0, wake.window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&wake));
        x_->flush();
        thread_.join();
    }
    bool ok() const { return x_ != nullptr; }

    // An opaque window filled with `colour`, mapped and painted.
    xcb_window_t show(const QRect& rect, std::uint32_t colour) {
        xcb_connection_t* c = x_->get();
        const xcb_window_t window = xcb_generate_id(c);
        // No background: like a toolkit's window, only the client paints it.
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(
            c, XCB_COPY_FROM_PARENT, window, x_->root(), std::int16_t(rect.x()),
            std::int16_t(rect.y()), std::uint16_t(rect.width()), std::uint16_t(rect.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
            XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
        {
            std::lock_guard lock(mutex_);
            windows_.push_back(window);
            gcs_[window] = gc;
        }
        xcb_map_window(c, window);
        x_->flush();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return window;
    }

private:
    void serve() {
        xcb_connection_t* c = x_->get();
        while (!stop_) {
            klipta::XcbReply<xcb_generic_event_t> event(xcb_wait_for_event(c));
            if (!event) {
                return;
            }
            if ((event->response_type & 0x7F) != XCB_EXPOSE) {
                continue;
            }
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
            std::lock_guard lock(mutex_);
            const auto gc = gcs_.find(expose->window);
            if (gc == gcs_.end()) {
                continue;
            }
            const xcb_rectangle_t area{std::int16_t(expose->x), std::int16_t(expose->y),
                                       expose->width, expose->height};
            xcb_poly_fill_rectangle(c, expose->window, gc->second, 1, &area);
            x_->flush();
        }
    }

    std::unique_ptr<klipta::XcbConnection> x_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<xcb_window_t> windows_;
    std::map<xcb_window_t, xcb_gcontext_t> gcs_;
};

// Arg 1: another client keeps every top-level window redirected, as this
// application used to from its start (and as a compositing manager does), so
// nothing has to be redirected or painted again for the capture.
std::unique_ptr<klipta::XcbConnection> keepEverythingRedirected(bool on) {
    if (!on) {
        return nullptr;
    }
    auto keeper = klipta::XcbConnection::open();
    xcb_composite_redirect_subwindows(keeper->get(), keeper->root(),
                                      XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    std::free(
        xcb_get_input_focus_reply(keeper->get(), xcb_get_input_focus(keeper->get()), nullptr));
    return keeper;
}

// A display frozen with this process's windows left out while one of them
// (400 × 300) lies over another program's window: what is under it is
// painted in from that window, which has to paint it again first.
void BM_FreezeDisplayExcludingOwnWindows(benchmark::State& state) {
    const auto keeper = keepEverythingRedirected(state.range(0) != 0);
    auto screen = klipta::X11ScreenService::open();
    auto own = klipta::XcbConnection::open();
    PaintingClient other;
    if (!screen || !own || !other.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    other.show(QRect(100, 100, 1200, 800), 0x3366aa);
    xcb_connection_t* c = own->get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0xcc2222, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, own->root(), 300, 300, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const auto display = screen->displays().front();
    // Left out by its id: every window of this benchmark is its process's own.
    klipta::WindowExclusion exclusion;
    exclusion.windowIDs = {window};
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->captureRegion(display, display.frame, 1.0, exclusion));
    }
    state.SetLabel(state.range(0) != 0 ? "always redirected" : "redirected on demand");
}
BENCHMARK(BM_FreezeDisplayExcludingOwnWindows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 1200 × 800 window of another program read alone, its right half
// covered by another window.
void BM_CoveredWindowAlone(benchmark::State& state) {
    const auto keeper = keepEverythingRedirected(state.range(0) != 0);
    auto screen = klipta::X11ScreenService::open();
    PaintingClient other;
    if (!screen || !other.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    const xcb_window_t window = other.show(QRect(50, 50, 1200, 800), 0x22aa66);
    other.show(QRect(650, 50, 1200, 800), 0x2244cc);
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen->captureWindow(window, 1.0, false));
    }
    state.SetLabel(state.range(0) != 0 ? "always redirected" : "redirected on demand");
}
BENCHMARK(BM_CoveredWindowAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Another program maps a window over the whole screen, fills it and waits
// until the server has done so, then takes it away: what every program pays
// while top-level windows are redirected (arg 1, as this application did for
// as long as it ran) or not (arg 0).
void BM_OtherProgramFullScreenMapAndDraw(benchmark::State& state) {
    const auto keeper = keepEverythingRedirected(state.range(0) != 0);
    auto x = klipta::XcbConnection::open();
    if (!x) {
        state.SkipWithError("no X server");
        return;
    }
    xcb_connection_t* c = x->get();
    const int width = x->screen()->width_in_pixels;
    const int height = x->screen()->height_in_pixels;
    std::uint32_t colour = 0x101010;
    for (auto _ : state) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, std::uint16_t(width),
                          std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        colour ^= 0x204060;
        xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
        xcb_map_window(c, window);
        const xcb_rectangle_t all{0, 0, std::uint16_t(width), std::uint16_t(height)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &all);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        state.PauseTiming();
        xcb_free_gc(c, gc);
        xcb_destroy_window(c, window);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) != 0 ? "top-level windows redirected" : "nothing redirected");
}
BENCHMARK(BM_OtherProgramFullScreenMapAndDraw)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
