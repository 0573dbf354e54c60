// Times the global shortcut to the selection overlay's first frame on screen,
// from outside the application, as a person would see it: the region
// shortcut is pressed through XTest and the screen is read until a pixel away
// from the pointer shows the overlay's dimming.
//
//   klipta_overlay_first_frame APP [RUNS [PAUSE_MS]]
//   klipta_overlay_first_frame --peer DAEMON [RUNS]
//
// Run inside scripts/with-x11 (see first-frame.sh). Prints one line per run
// and the median and 90th percentile of the runs after the first. PAUSE_MS
// (default 300) is how long the screen stays idle before each press.
//
// --peer times another screenshot program the same way: DAEMON is started
// and left running, then each run starts `DAEMON gui` and waits until the
// pixel shows any overlay (its dimming is not ours).
//
// UNDER_MENU=1 opens a terminal across the top right of the screen before the
// application starts, where its menu window opens when there is no tray: the
// overlay's picture then has to show what that window covers of another
// program's. UNDER_MENU=stopped also stops the terminal (SIGSTOP), as a busy
// or hung program that paints nothing while the overlay freezes the screen.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/XcbConnection.h"

namespace {

using Clock = std::chrono::steady_clock;
using klipta::XcbConnection;
using klipta::XcbReply;

constexpr uint32_t kBackground = 0x336699;
// The background under black at 0.2.
constexpr uint32_t kDimmed = 0x29527a;

class Probe {
public:
    explicit Probe(XcbConnection& x) : x_(x), symbols_(xcb_key_symbols_alloc(x.get())) {}
    ~Probe() { xcb_key_symbols_free(symbols_); }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
        return codes ? codes.get()[0] : 0;
    }

    void key(xcb_keysym_t keysym, bool down) {
        xcb_test_fake_input(x_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym),
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }

    void pointer(int x, int y) {
        xcb_test_fake_input(x_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(), x, y, 0);
    }

    uint32_t pixel(int x, int y) {
        xcb_connection_t* c = x_.get();
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), x, y, 1, 1, ~0u), nullptr));
        if (!reply || xcb_get_image_data_length(reply.get()) < 4) {
            return 0;
        }
        return *reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get())) & 0xffffff;
    }

private:
    XcbConnection& x_;
    xcb_key_symbols_t* symbols_;
};

bool near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
        if (d < -2 || d > 2) {
            return false;
        }
    }
    return true;
}

// Waits until the pixel is (or is no longer) `colour`; milliseconds waited.
double waitFor(Probe& probe, int x, int y, uint32_t colour, bool equal, double limitMs) {
    const auto start = Clock::now();
    for (;;) {
        const double waited =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (near(probe.pixel(x, y), colour) == equal) {
            return waited;
        }
        if (waited > limitMs) {
            return -1;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool peer = argc > 1 && std::string_view(argv[1]) == "--peer";
    const int first = peer ? 2 : 1;
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: %s APP [RUNS [PAUSE_MS]] | --peer DAEMON [RUNS]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[first]);
    const int runs = argc > first + 1 ? std::max(2, std::atoi(argv[first + 1])) : 11;
    const int pauseMs = !peer && argc > first + 2 ? std::max(0, std::atoi(argv[first + 2])) : 300;
    auto x = XcbConnection::open();
    if (!x) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    Probe probe(*x);
    const int width = x->screen()->width_in_pixels;
    const int height = x->screen()->height_in_pixels;

    // A plain background to see the dimming on.
    const uint32_t background = kBackground;
    xcb_change_window_attributes(x->get(), x->root(), XCB_CW_BACK_PIXEL, &background);
    xcb_clear_area(x->get(), 0, x->root(), 0, 0, 0, 0);
    x->flush();

    QTemporaryDir home;
    if (peer) {
        // No welcome text over the screen and no notifications.
        QDir().mkpath(home.path() + "/.config/flameshot");
        QFile settings(home.path() + "/.config/flameshot/flameshot.ini");
        settings.open(QIODevice::WriteOnly);
        settings.write(
            "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\n"
            "showDesktopNotification=false\nshowSidePanelButton=false\n");
        settings.close();
    } else {
        QDir().mkpath(home.path() + "/.config/Klipta");
        QFile settings(home.path() + "/.config/Klipta/settings.json");
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"onboarding.progress": "completed", "labs.agentCLI.enabled": false})");
        settings.close();
    }
    // A program under the menu window, started first so that the window
    // opens over it.
    QProcess under;
    const char* underMenu = std::getenv("UNDER_MENU");
    if (!peer && underMenu != nullptr && *underMenu != '\0' && std::string_view(underMenu) != "0") {
        under.start(
            QStringLiteral("xterm"),
            {QStringLiteral("-geometry"), QStringLiteral("100x25-0+0"), QStringLiteral("-bg"),
             QStringLiteral("white"), QStringLiteral("-e"), QStringLiteral("sh"),
             QStringLiteral("-c"), QStringLiteral("ls -lR /usr/include | head -40; sleep 600")});
        if (!under.waitForStarted(5000)) {
            std::fprintf(stderr, "no terminal to put under the menu window\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (std::string_view(underMenu) == "stopped") {
            ::kill(static_cast<pid_t>(under.processId()), SIGSTOP);
        }
    }
    QProcess klipta;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    environment.insert("KLIPTA_DISABLE_AGENT_IPC", "1");
    klipta.setProcessEnvironment(environment);
    klipta.setProcessChannelMode(QProcess::ForwardedChannels);
    klipta.start(program, {});
    // The application takes its shortcuts during start-up and warms its
    // overlay up a second later; a person does not press the shortcut sooner.
    // (Asking the server whether the keys are grabbed would mean grabbing
    // them, which could take them from the application.)
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));

    // The probe pixel: away from the pointer's guides and badge and the HUD.
    const int px = width / 4;
    const int py = height * 3 / 4;
    probe.pointer(width / 2, height / 2);
    x->flush();
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        if (waitFor(probe, px, py, kBackground, true, 5000) < 0) {
            std::fprintf(stderr, "the screen did not come back\n");
            return 1;
        }
        Clock::time_point pressed;
        if (peer) {
            pressed = Clock::now();
            QProcess gui;
            gui.setProgram(program);
            gui.setArguments({QStringLiteral("gui")});
            gui.setProcessEnvironment(environment);
            gui.startDetached();
        } else {
            probe.key(0xffe3, true);  // Control
            probe.key(0xffe9, true);  // Alt
            x->flush();
            probe.pixel(0, 0);  // the modifiers are down before the clock starts
            pressed = Clock::now();
            probe.key('a', true);
            probe.key('a', false);
            probe.key(0xffe9, false);
            probe.key(0xffe3, false);
            x->flush();
        }
        if ((peer ? waitFor(probe, px, py, kBackground, false, 10000)
                  : waitFor(probe, px, py, kDimmed, true, 10000)) < 0) {
            std::fprintf(stderr, "no overlay after the shortcut (pixel %06x)\n",
                         probe.pixel(px, py));
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        times.push_back(ms);
        std::printf("run %2d: %7.1f ms%s\n", run + 1, ms, run == 0 ? " (first after start)" : "");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        probe.key(0xff1b, true);  // Escape
        probe.key(0xff1b, false);
        x->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::vector<double> steady(times.begin() + 1, times.end());
    std::sort(steady.begin(), steady.end());
    const double median = steady[steady.size() / 2];
    const double p90 = steady[std::min(steady.size() - 1, steady.size() * 9 / 10)];
    std::printf("%dx%d: first %.1f ms; then median %.1f ms, p90 %.1f ms over %zu runs\n", width,
                height, times.front(), median, p90, steady.size());
    klipta.terminate();
    klipta.waitForFinished(5000);
    if (under.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(under.processId()), SIGCONT);
        under.kill();
        under.waitForFinished(5000);
    }
    return 0;
}
