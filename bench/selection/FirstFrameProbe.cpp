// Times the global shortcut to the selection overlay's first frame on screen,
// from outside the application, as a person would see it: the region
// shortcut is pressed through XTest and the screen is read until a pixel away
// from the pointer shows the overlay's dimming.
//
//   klipta_overlay_first_frame APP [RUNS [PAUSE_MS]]
//   klipta_overlay_first_frame --peer DAEMON [RUNS]
//   klipta_overlay_first_frame --cold IDLE_S APP [ROUNDS [PEER_DAEMON]]
//
// Run inside scripts/with-x11 (see first-frame.sh). Prints one line per run
// and the median and 90th percentile of the runs after the first. PAUSE_MS
// (default 300) is how long the screen stays idle before each press.
//
// --peer times another screenshot program the same way: DAEMON is started
// and left running, then each run starts `DAEMON gui` and waits until the
// pixel shows any overlay (its dimming is not ours).
//
// --cold times the press after a real pause against the warm press and the
// peer in the same session, alternating: the application and PEER_DAEMON
// (default flameshot, when installed) are started side by side; the first
// press 4 s after start is timed, then each round waits IDLE_S seconds with
// nothing pressed (the application lets its buffers go after 30 s idle),
// times that cold press, three warm presses after it, and one press of the
// peer. Each press of the application also gives its CPU time and page
// faults (from /proc). A summary line gives the medians and the ratios.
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
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

// CPU time (ms) and page faults so far of process `pid`, from /proc.
struct Usage {
    double cpuMs = 0;
    long faults = 0;
};

Usage usageOf(qint64 pid) {
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return usage;
    }
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 13) {
        const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        usage.faults = fields[7].toLong() + fields[9].toLong();  // minflt, majflt
        usage.cpuMs = (fields[11].toDouble() + fields[12].toDouble()) * tick;
    }
    return usage;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One shortcut press (or the peer's `gui`) until the probe pixel shows the
// overlay, then Escape and the screen back to the plain background. The
// wall time of the press in ms, or -1.
class Presser {
public:
    Presser(XcbConnection& x, Probe& probe) : x_(x), probe_(probe) {
        px_ = x.screen()->width_in_pixels / 4;
        py_ = x.screen()->height_in_pixels * 3 / 4;
    }

    double press(const QString& peer, const QProcessEnvironment& environment) {
        if (waitFor(probe_, px_, py_, kBackground, true, 5000) < 0) {
            std::fprintf(stderr, "the screen did not come back\n");
            return -1;
        }
        Clock::time_point pressed;
        if (!peer.isEmpty()) {
            pressed = Clock::now();
            QProcess gui;
            gui.setProgram(peer);
            gui.setArguments({QStringLiteral("gui")});
            gui.setProcessEnvironment(environment);
            gui.startDetached();
        } else {
            probe_.key(0xffe3, true);  // Control
            probe_.key(0xffe9, true);  // Alt
            x_.flush();
            probe_.pixel(0, 0);  // the modifiers are down before the clock starts
            pressed = Clock::now();
            probe_.key('a', true);
            probe_.key('a', false);
            probe_.key(0xffe9, false);
            probe_.key(0xffe3, false);
            x_.flush();
        }
        if ((!peer.isEmpty() ? waitFor(probe_, px_, py_, kBackground, false, 20000)
                             : waitFor(probe_, px_, py_, kDimmed, true, 20000)) < 0) {
            std::fprintf(stderr, "no overlay after the shortcut (pixel %06x)\n",
                         probe_.pixel(px_, py_));
            return -1;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        probe_.key(0xff1b, true);  // Escape
        probe_.key(0xff1b, false);
        x_.flush();
        return ms;
    }

private:
    XcbConnection& x_;
    Probe& probe_;
    int px_ = 0;
    int py_ = 0;
};

// The press after IDLE_S seconds of idle, the warm press and the peer's, in
// one session (see the head of this file).
int runCold(XcbConnection& x, Probe& probe, const QProcessEnvironment& environment,
            QProcess& klipta, const QString& peer, int idleSeconds, int rounds) {
    Presser presser(x, probe);
    const qint64 pid = klipta.processId();
    // One press of the application with its CPU time and faults.
    auto timed = [&](const char* label) {
        const Usage before = usageOf(pid);
        const double ms = presser.press({}, environment);
        // The work that follows the first frame (the panel's own paint) too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Usage after = usageOf(pid);
        if (ms >= 0) {
            std::printf("%-28s %8.1f ms  cpu %6.1f ms  faults %6ld\n", label, ms,
                        after.cpuMs - before.cpuMs, after.faults - before.faults);
            std::fflush(stdout);
        }
        return ms;
    };
    auto peerPress = [&] {
        const double ms = presser.press(peer, environment);
        if (ms >= 0) {
            std::printf("%-28s %8.1f ms\n", "peer", ms);
            std::fflush(stdout);
        }
        return ms;
    };
    const double first = timed("first after start");
    if (first < 0) {
        return 1;
    }
    double firstPeer = -1;
    if (!peer.isEmpty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        firstPeer = peerPress();
    }
    std::vector<double> colds;
    std::vector<double> warms;
    std::vector<double> peers;
    char label[64];
    for (int round = 0; round < rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        std::snprintf(label, sizeof label, "cold after %d s idle", idleSeconds);
        const double cold = timed(label);
        if (cold < 0) {
            return 1;
        }
        colds.push_back(cold);
        for (int warm = 0; warm < 3; ++warm) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const double ms = timed("warm");
            if (ms < 0) {
                return 1;
            }
            warms.push_back(ms);
        }
        if (!peer.isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            const double ms = peerPress();
            if (ms >= 0) {
                peers.push_back(ms);
            }
        }
    }
    const double warm = median(warms);
    const double cold = median(colds);
    std::printf(
        "%dx%d, idle %d s, %d rounds: first %.1f ms, cold median %.1f ms, warm median "
        "%.1f ms; cold/warm %.2f, first/warm %.2f",
        x.screen()->width_in_pixels, x.screen()->height_in_pixels, idleSeconds, rounds, first, cold,
        warm, cold / warm, first / warm);
    if (!peers.empty()) {
        peers.push_back(firstPeer);
        const double peerMs = median(peers);
        std::printf("; peer median %.1f ms, cold/peer %.3f, first/peer %.3f", peerMs, cold / peerMs,
                    first / peerMs);
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool peer = argc > 1 && std::string_view(argv[1]) == "--peer";
    const bool cold = argc > 1 && std::string_view(argv[1]) == "--cold";
    const int first = peer ? 2 : cold ? 3 : 1;
    if (argc < first + 1) {
        std::fprintf(stderr,
                     "usage: %s APP [RUNS [PAUSE_MS]] | --peer DAEMON [RUNS] | "
                     "--cold IDLE_S APP [ROUNDS [PEER_DAEMON]]\n",
                     argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[first]);
    const int idleSeconds = cold ? std::max(0, std::atoi(argv[2])) : 0;
    const int runs = argc > first + 1 ? std::max(cold ? 1 : 2, std::atoi(argv[first + 1]))
                     : cold           ? 3
                                      : 11;
    const int pauseMs =
        !peer && !cold && argc > first + 2 ? std::max(0, std::atoi(argv[first + 2])) : 300;
    QString coldPeer;
    if (cold) {
        coldPeer = argc > first + 2 ? QString::fromLocal8Bit(argv[first + 2])
                                    : QStandardPaths::findExecutable(QStringLiteral("flameshot"));
    }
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
    {
        // No welcome text over the screen and no notifications.
        QDir().mkpath(home.path() + "/.config/flameshot");
        QFile settings(home.path() + "/.config/flameshot/flameshot.ini");
        settings.open(QIODevice::WriteOnly);
        settings.write(
            "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\n"
            "showDesktopNotification=false\nshowSidePanelButton=false\n");
        settings.close();
    }
    {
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
    // The peer's daemon runs beside the application in the cold runs.
    QProcess peerDaemon;
    if (cold && !coldPeer.isEmpty()) {
        peerDaemon.setProcessEnvironment(environment);
        peerDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
        peerDaemon.start(coldPeer, {});
    }
    // The application takes its shortcuts during start-up and warms its
    // overlay up a second later; a person does not press the shortcut sooner.
    // (Asking the server whether the keys are grabbed would mean grabbing
    // them, which could take them from the application.)
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));

    if (cold) {
        probe.pointer(width / 2, height / 2);
        x->flush();
        const int status = runCold(*x, probe, environment, klipta, coldPeer, idleSeconds, runs);
        klipta.terminate();
        klipta.waitForFinished(5000);
        if (peerDaemon.state() != QProcess::NotRunning) {
            peerDaemon.terminate();
            peerDaemon.waitForFinished(5000);
        }
        return status;
    }

    // The probe pixel (Presser) lies away from the pointer's guides and badge
    // and the HUD.
    probe.pointer(width / 2, height / 2);
    x->flush();
    Presser presser(*x, probe);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double ms = presser.press(peer ? program : QString(), environment);
        if (ms < 0) {
            return 1;
        }
        times.push_back(ms);
        std::printf("run %2d: %7.1f ms%s\n", run + 1, ms, run == 0 ? " (first after start)" : "");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::vector<double> steady(times.begin() + 1, times.end());
    std::sort(steady.begin(), steady.end());
    const double p90 = steady[std::min(steady.size() - 1, steady.size() * 9 / 10)];
    std::printf("%dx%d: first %.1f ms; then median %.1f ms, p90 %.1f ms over %zu runs\n", width,
                height, times.front(), median(steady), p90, steady.size());
    klipta.terminate();
    klipta.waitForFinished(5000);
    if (under.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(under.processId()), SIGCONT);
        under.kill();
        under.waitForFinished(5000);
    }
    return 0;
}
