// How long the quick bar takes to appear: from the server time of the key
// press that asks for it to its first paint, timed in-process on a real X
// server (run it through scripts/with-x11). The key is grabbed on the root
// window of an own connection and read on the event loop, as the global
// shortcuts are; XTest presses it. Prints the median, 90th percentile and
// worst of the runs.
//
//   klipta_quickbar_show_bench [runs] [--gallery]

#include <algorithm>
#include <memory>
#include <vector>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/ImageLimits.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/FolderWatcher.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/X11ActiveWindow.h"
#include "platform/X11TaskbarHint.h"
#include "platform/XcbConnection.h"
#include "quickbar/FloatingQuickBarController.h"

using namespace klipta;

namespace {

constexpr xcb_keysym_t kKeysymX = 'x';

// The server's clock now: a property changed on an own window comes back
// with the server time of the change.
class ServerClock {
public:
    ServerClock() : x_(XcbConnection::open()) {
        window_ = xcb_generate_id(x_->get());
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(x_->get(), XCB_COPY_FROM_PARENT, window_, x_->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        atom_ = x_->atom("KLIPTA_BENCH_CLOCK");
        x_->flush();
    }
    xcb_timestamp_t now() {
        const uint32_t value = 0;
        xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window_, atom_, XCB_ATOM_CARDINAL, 32,
                            1, &value);
        x_->flush();
        while (xcb_generic_event_t* event = xcb_wait_for_event(x_->get())) {
            const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            const xcb_timestamp_t time =
                property ? reinterpret_cast<xcb_property_notify_event_t*>(event)->time : 0;
            std::free(event);
            if (property) {
                return time;
            }
        }
        return 0;
    }

private:
    std::unique_ptr<XcbConnection> x_;
    xcb_window_t window_ = 0;
    xcb_atom_t atom_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    imagelimits::install();
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 30;
    const bool gallery = argc > 2 && QByteArray(argv[2]) == "--gallery";

    QTemporaryDir root;
    MemorySettingsStore defaults;
    CapturePreferences preferences(
        defaults, std::make_shared<BackgroundImageStorage>(root.path() + "/Backgrounds"));
    preferences.setSaveDirectoryPath(root.path() + "/Klipta");
    ScreenshotClipboard clipboard;
    auto active = X11ActiveWindow::open();

    QtScheduler scheduler;
    QuickBarEnvironment environment;
    environment.scheduler = &scheduler;
    environment.visibleFrameNear = [](std::optional<QPointF>) -> std::optional<QRectF> {
        return QRectF(QGuiApplication::primaryScreen()->availableGeometry());
    };
    environment.pointerLocation = [] { return QPointF(QCursor::pos()); };
    environment.requestActivation = [&active](QWidget* window) {
        active->requestActivation(static_cast<quint32>(window->winId()));
    };
    environment.keepOutOfTaskbar = [](QWidget* window) {
        requestSkipTaskbar(static_cast<quint32>(window->winId()));
    };
    environment.inputMonitor = std::make_unique<X11GlobalInputMonitor>();
    environment.gallery.makeWatcher = [] { return std::make_unique<InotifyFolderWatcher>(); };
    environment.gallery.clipboard = &clipboard;
    FloatingQuickBarController bar(preferences, std::move(environment));

    // The shortcut: Ctrl+Alt+X grabbed on the root window.
    auto grab = XcbConnection::open();
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(grab->get());
    XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, kKeysymX));
    const xcb_keycode_t keycode = codes ? codes.get()[0] : 0;
    xcb_grab_key(grab->get(), 1, grab->root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycode,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    grab->flush();
    ServerClock clock;

    xcb_timestamp_t pressTime = 0;
    bool painted = false;
    std::vector<double> latencies;
    QSocketNotifier notifier(grab->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(grab->get())) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                pressTime = reinterpret_cast<xcb_key_press_event_t*>(event)->time;
                painted = false;
                if (gallery) {
                    bar.toggleGallery();
                } else {
                    bar.toggle();
                }
            }
            std::free(event);
        }
    });

    // The first paint after a show, taken when the event loop comes back
    // from it: the paint of the panel and its children and the flush of the
    // frame to the server lie before, so the figure is an upper bound.
    struct PaintWatcher : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && onPaint) {
                QMetaObject::invokeMethod(this, onPaint, Qt::QueuedConnection);
            }
            return false;
        }
    } watcher;
    watcher.onPaint = [&] {
        if (painted || pressTime == 0) {
            return;
        }
        painted = true;
        const xcb_timestamp_t now = clock.now();
        latencies.push_back(static_cast<double>(now - pressTime));
    };

    auto xtest = XcbConnection::open();
    auto key = [&](xcb_keycode_t code, bool down) {
        xcb_test_fake_input(xtest->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    XcbReply<xcb_keycode_t> ctrl(xcb_key_symbols_get_keycode(symbols, 0xffe3));
    XcbReply<xcb_keycode_t> alt(xcb_key_symbols_get_keycode(symbols, 0xffe9));

    // The panel is built by the first show; a warm-up builds it.
    bar.show(std::nullopt);
    QTest::qWait(300);
    bar.hide(false);
    bar.panel()->installEventFilter(&watcher);

    for (int run = 0; run < runs; ++run) {
        bar.hide(false);
        QTest::qWait(250);
        const std::size_t before = latencies.size();
        pressTime = 0;
        key(ctrl.get()[0], true);
        key(alt.get()[0], true);
        key(keycode, true);
        key(keycode, false);
        key(alt.get()[0], false);
        key(ctrl.get()[0], false);
        xtest->flush();
        if (!QTest::qWaitFor([&] { return latencies.size() > before; }, 5000)) {
            std::fprintf(stderr, "run %d: no paint within 5 s\n", run);
        }
    }
    xcb_key_symbols_free(symbols);
    if (latencies.empty()) {
        std::fprintf(stderr, "no paint was seen\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * (latencies.size() - 1) + 0.5))];
    };
    std::printf(
        "quick bar %s: key press to first paint over %zu runs: median %.0f ms, "
        "p90 %.0f ms, worst %.0f ms\n",
        gallery ? "with the gallery" : "collapsed", latencies.size(), at(0.5), at(0.9),
        latencies.back());
    return 0;
}
