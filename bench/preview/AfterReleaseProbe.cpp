// Times what follows the release of a region drag, from outside the
// application, as a person meets it:
//
//   save:   release → a whole PNG under its final name in the save folder
//   editor: release → the editor window on screen and the screen settled
//           (no drawing anywhere for KLIPTA_BENCH_QUIET_MS, default 400, and
//           at least a second watched)
//
//   klipta_after_release_probe save|editor APP [RUNS]
//   klipta_after_release_probe save|editor --peer PROGRAM [RUNS]
//
// KLIPTA_BENCH_WRAPPER is a command the application runs under (a profiler);
// KLIPTA_BENCH_VERBOSE adds each release's wall-clock time to its line and
// lists what was drawn where after it;
// KLIPTA_BENCH_START_MS is how long the application gets to start (4000).
//
// Run inside scripts/with-x11 (see after-release.sh). The root shows a
// generated desktop (KIND: interface, text or photo); each run presses the region shortcut
// (Ctrl+Alt+A) through XTest, waits for the overlay, drags over the middle of the screen and
// releases; the clock starts when the release is sent. Prints one line per run, then the first run
// and the median and 90th percentile of the runs after it. For `save` it also prints the file's
// size against what Qt's PNG writer makes of the same picture.
//
// Peers: `flameshot` (save; its daemon left running, each run starts
// `flameshot gui -p DIR -s`, which saves on release) and `ksnip` (editor;
// the first run starts `ksnip -r`, later runs start another that hands its
// capture to that instance, so they reuse its window as its users meet it).
// Klipta's editor is closed between runs, ksnip's is left open.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <string_view>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "imageio/ScreenshotFixtures.h"
#include "platform/XcbConnection.h"

namespace {

using Clock = std::chrono::steady_clock;
using klipta::XcbConnection;
using klipta::XcbReply;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class ServerSide {
public:
    explicit ServerSide(XcbConnection& x) : x_(x), symbols_(xcb_key_symbols_alloc(x.get())) {
        xcb_connection_t* c = x.get();
        XcbReply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
            c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (version && damage && damage->present) {
            damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
            damage_ = xcb_generate_id(c);
            // Every drawing on the screen, the windows' included, reported as
            // it happens.
            xcb_damage_create(c, damage_, x.root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        }
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, x.root(), XCB_CW_EVENT_MASK, &mask);
        x.flush();
    }
    ~ServerSide() { xcb_key_symbols_free(symbols_); }

    bool hasDamage() const { return damage_ != 0; }

    void key(xcb_keysym_t keysym, bool down) {
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
        xcb_test_fake_input(x_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                            codes ? codes.get()[0] : 0, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    void pointer(int x, int y) {
        xcb_test_fake_input(x_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(), x, y, 0);
    }
    void button(bool down) {
        xcb_test_fake_input(x_.get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // A round trip: everything sent before has been handled.
    void sync() {
        free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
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

    // Drains the events; true when any of them was drawing on the screen.
    bool drainDamage() {
        bool drawn = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_.get())) {
            if ((event->response_type & 0x7f) == damageEvent_) {
                drawn = true;
                if (logFrom_) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                    std::printf("    %7.1f ms: drawn %dx%d at %d,%d\n", msSince(*logFrom_),
                                damage->area.width, damage->area.height, damage->area.x,
                                damage->area.y);
                }
            }
            free(event);
        }
        return drawn;
    }

    // Prints each drawing with its time since `from` (nothing: no more).
    void logDrawingFrom(std::optional<Clock::time_point> from) { logFrom_ = from; }

    // Waits until nothing was drawn for `quietMs`, and at least `watchMs`
    // since `since` (a window that appears late still counts); the time of
    // the last drawing since `since` (0 when none), or nothing past
    // `limitMs`.
    std::optional<double> settle(Clock::time_point since, double quietMs, double limitMs,
                                 double watchMs = 0) {
        double last = drainDamage() ? msSince(since) : 0;
        double lastSeen = msSince(since);
        for (;;) {
            pollfd fd{x_.fileDescriptor(), POLLIN, 0};
            ::poll(&fd, 1, 5);
            const double now = msSince(since);
            if (drainDamage()) {
                last = now;
                lastSeen = now;
            }
            if (now - lastSeen >= quietMs && now >= watchMs) {
                return last;
            }
            if (now > limitMs) {
                return std::nullopt;
            }
        }
    }

    // The top-level windows the window manager lists.
    std::vector<xcb_window_t> clients() {
        xcb_connection_t* c = x_.get();
        XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, x_.root(), x_.atom("_NET_CLIENT_LIST"),
                                                    XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr));
        if (!reply) {
            return {};
        }
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        return {windows, windows + xcb_get_property_value_length(reply.get()) / 4};
    }

    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = x_.atom("WM_PROTOCOLS");
        event.data.data32[0] = x_.atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(x_.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        x_.flush();
    }

    // Shows `image` as the desktop.
    void setDesktop(const QImage& image) {
        xcb_connection_t* c = x_.get();
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, x_.screen()->root_depth, pixmap, x_.root(), rgb.width(), rgb.height());
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, 0, nullptr);
        const int rowsPerPut = std::max(1, (1 << 20) / int(rgb.bytesPerLine()));
        for (int y = 0; y < rgb.height(); y += rowsPerPut) {
            const int rows = std::min(rowsPerPut, rgb.height() - y);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, rgb.width(), rows, 0, y, 0,
                          x_.screen()->root_depth, rows * rgb.bytesPerLine(), rgb.constScanLine(y));
        }
        xcb_change_window_attributes(c, x_.root(), XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c, 0, x_.root(), 0, 0, 0, 0);
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, pixmap);
        sync();
    }

private:
    XcbConnection& x_;
    xcb_key_symbols_t* symbols_;
    uint8_t damageEvent_ = 0;
    std::optional<Clock::time_point> logFrom_;
    xcb_damage_damage_t damage_ = 0;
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

// Waits until the pixel differs from `colour`; false past `limitMs`.
bool waitForChange(ServerSide& display, int x, int y, uint32_t colour, double limitMs) {
    const auto start = Clock::now();
    while (near(display.pixel(x, y), colour)) {
        if (msSince(start) > limitMs) {
            return false;
        }
    }
    return true;
}

// Watches a folder for a whole PNG under a name that is not hidden.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) : folder_(folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                          IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY);
    }
    ~FolderWatch() { ::close(fd_); }

    // The path of the first whole PNG that appears, or nothing past `limitMs`.
    std::optional<QString> waitForFile(double limitMs) {
        const auto start = Clock::now();
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            pollfd fd{fd_, POLLIN, 0};
            ::poll(&fd, 1, 20);
            for (;;) {
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                for (ssize_t at = 0; at < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += ssize_t(sizeof(inotify_event) + event->len);
                    const QString name = event->len ? QFile::decodeName(event->name) : QString();
                    if (name.isEmpty() || name.startsWith('.') || seen_.contains(name)) {
                        continue;
                    }
                    const QString path = folder_ + '/' + name;
                    if (isWholePng(path)) {
                        seen_ << name;
                        return path;
                    }
                }
            }
            if (msSince(start) > limitMs) {
                return std::nullopt;
            }
        }
    }

private:
    static bool isWholePng(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() < 20) {
            return false;
        }
        file.seek(file.size() - 8);
        return file.read(8) == QByteArray("IEND\xae\x42\x60\x82", 8);
    }

    QString folder_;
    int fd_;
    QStringList seen_;
};

qint64 qtPngSize(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes.size();
}

void report(const char* what, const std::vector<double>& times) {
    if (times.size() < 2) {
        return;
    }
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::printf("%s: first %.1f ms; then median %.1f ms, p90 %.1f ms over %zu runs\n", what,
                times.front(), later[later.size() / 2],
                later[std::min(later.size() - 1, later.size() * 9 / 10)], later.size());
}

}  // namespace

int main(int argc, char** argv) {
    // The generated desktop is drawn with text; this process shows nothing.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3 ||
        (std::string_view(argv[1]) != "save" && std::string_view(argv[1]) != "editor")) {
        std::fprintf(stderr, "usage: %s save|editor APP|--peer PROGRAM [RUNS]\n", argv[0]);
        return 2;
    }
    const bool save = std::string_view(argv[1]) == "save";
    const bool peer = std::string_view(argv[2]) == "--peer";
    const int first = peer ? 3 : 2;
    if (argc <= first) {
        std::fprintf(stderr, "no program\n");
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[first]);
    const int runs = argc > first + 1 ? std::max(2, std::atoi(argv[first + 1])) : 11;
    const bool verbose = qEnvironmentVariableIsSet("KLIPTA_BENCH_VERBOSE");
    const double quietMs = qEnvironmentVariableIntValue("KLIPTA_BENCH_QUIET_MS") > 0
                               ? qEnvironmentVariableIntValue("KLIPTA_BENCH_QUIET_MS")
                               : 400;

    auto x = XcbConnection::open();
    if (!x) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    ServerSide display(*x);
    if (!save && !display.hasDamage()) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    const int width = x->screen()->width_in_pixels;
    const int height = x->screen()->height_in_pixels;
    // KIND picks the desktop: interface (default), text or photo.
    const QByteArray kindName = qgetenv("KIND");
    const klipta::test::ScreenshotKind kind =
        kindName == "photo"  ? klipta::test::ScreenshotKind::Photo
        : kindName == "text" ? klipta::test::ScreenshotKind::Text
                             : klipta::test::ScreenshotKind::Interface;
    const QImage desktop = klipta::test::makeScreenshot(kind, QSize(width, height));
    display.setDesktop(desktop);

    QTemporaryDir home;
    const QString folder = home.path() + "/shots";
    QDir().mkpath(folder);
    const QString base = QFileInfo(program).fileName();
    if (!peer) {
        QDir().mkpath(home.path() + "/.config/Klipta");
        QFile settings(home.path() + "/.config/Klipta/settings.json");
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral(R"({"onboarding.progress": "completed",
            "labs.agentCLI.enabled": false, "capture.saveDirectoryPath": "%1",
            "capture.after.save": %2, "capture.after.showPreview": %3})")
                           .arg(folder, save ? "true" : "false", save ? "false" : "true")
                           .toUtf8());
    } else if (base == "flameshot") {
        QDir().mkpath(home.path() + "/.config/flameshot");
        QFile settings(home.path() + "/.config/flameshot/flameshot.ini");
        settings.open(QIODevice::WriteOnly);
        settings.write(
            "[General]\nshowHelp=false\nshowStartupLaunchMessage=false\n"
            "showDesktopNotification=false\nshowSidePanelButton=false\n"
            "disabledTrayIcon=true\ncopyPathAfterSave=false\nsaveAfterCopy=false\n");
    } else if (base == "ksnip") {
        QDir().mkpath(home.path() + "/.config/ksnip");
        QFile settings(home.path() + "/.config/ksnip/ksnip.conf");
        settings.open(QIODevice::WriteOnly);
        settings.write(
            "[Application]\nAutoCopyToClipboardNewCaptures=false\nAutoSaveNewCaptures=false\n"
            "PromptSaveBeforeExit=false\nUseTrayIcon=false\nUseSingleInstance=true\n");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (platform.isEmpty()) {
        environment.remove("QT_QPA_PLATFORM");
    } else {
        environment.insert("QT_QPA_PLATFORM", QString::fromLocal8Bit(platform));
    }
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    environment.insert("KLIPTA_DISABLE_AGENT_IPC", "1");

    QProcess resident;  // the application, or the peer's daemon
    resident.setProcessEnvironment(environment);
    resident.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!peer) {
        // KLIPTA_BENCH_WRAPPER runs the application under a tracer
        // ("perf record -g -o FILE --", "strace -f -T -o FILE").
        QStringList command = QProcess::splitCommand(qEnvironmentVariable("KLIPTA_BENCH_WRAPPER"));
        command << program;
        resident.start(command.takeFirst(), command);
    } else if (base == "flameshot") {
        resident.start(program, {});
    }
    // The application takes its shortcuts during start-up and warms its
    // overlay up a second later; a person does not press the shortcut sooner.
    // A tracer slows the start down: KLIPTA_BENCH_START_MS waits longer.
    const int startMs = qEnvironmentVariableIntValue("KLIPTA_BENCH_START_MS");
    std::this_thread::sleep_for(std::chrono::milliseconds(startMs > 0 ? startMs
                                                          : peer      ? 2000
                                                                      : 4000));

    FolderWatch watch(folder);
    // Dragged over three quarters of the screen's width and height; the
    // probe pixel lies outside the drag and the editor's likely place.
    const int x0 = width / 8, y0 = height / 8, x1 = width * 7 / 8, y1 = height * 7 / 8;
    const int px = width / 32, py = height * 31 / 32;
    std::vector<double> times;
    std::vector<qint64> detached;
    qint64 fileBytes = 0;
    QImage savedImage;
    for (int run = 0; run < runs; ++run) {
        display.pointer(width / 2, height / 2);
        display.sync();
        display.settle(Clock::now(), 200, 5000);
        const uint32_t before = display.pixel(px, py);
        const std::vector<xcb_window_t> clientsBefore = display.clients();
        if (peer) {
            QProcess gui;
            gui.setProgram(program);
            gui.setArguments(base == "flameshot" ? QStringList{"gui", "-p", folder, "-s"}
                                                 : QStringList{"-r"});
            gui.setProcessEnvironment(environment);
            gui.setStandardOutputFile(QProcess::nullDevice());
            gui.setStandardErrorFile(QProcess::nullDevice());
            if (base == "ksnip" && run == 0) {
                // The instance the later runs hand their captures to.
                resident.start(program, {"-r"});
            } else {
                qint64 pid = 0;
                gui.startDetached(&pid);
                detached.push_back(pid);
            }
        } else {
            display.key(0xffe3, true);  // Control
            display.key(0xffe9, true);  // Alt
            display.key('a', true);
            display.key('a', false);
            display.key(0xffe9, false);
            display.key(0xffe3, false);
            x->flush();
        }
        if (!waitForChange(display, px, py, before, 15000)) {
            std::fprintf(stderr, "no overlay (run %d)\n", run + 1);
            return 1;
        }
        // The overlay has taken the pointer once it is on screen; a person
        // needs longer than this to aim.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        display.pointer(x0, y0);
        display.sync();
        display.button(true);
        display.sync();
        constexpr int kSteps = 12;
        for (int step = 1; step <= kSteps; ++step) {
            display.pointer(x0 + (x1 - x0) * step / kSteps, y0 + (y1 - y0) * step / kSteps);
            display.sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        display.settle(Clock::now(), 50, 2000);
        display.drainDamage();
        const auto released = Clock::now();
        const double releasedWall = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        display.button(false);
        x->flush();
        double ms = 0;
        if (save) {
            const std::optional<QString> path = watch.waitForFile(15000);
            ms = msSince(released);
            if (!path) {
                std::fprintf(stderr, "no file saved (run %d)\n", run + 1);
                return 1;
            }
            fileBytes = QFileInfo(*path).size();
            if (run == 0) {
                savedImage = QImage(*path);
            }
        } else {
            // An editor may take a while to appear after the overlay has
            // gone: everything drawn in the first second counts.
            if (verbose) {
                display.logDrawingFrom(released);
            }
            const std::optional<double> settled = display.settle(released, quietMs, 15000, 1000);
            display.logDrawingFrom(std::nullopt);
            if (!settled) {
                std::fprintf(stderr, "the screen did not settle (run %d)\n", run + 1);
                return 1;
            }
            ms = *settled;
        }
        times.push_back(ms);
        std::printf("run %2d: %7.1f ms%s", run + 1, ms, run == 0 ? " (first after start)" : "");
        if (verbose) {
            // To line the run up with a trace of the application.
            std::printf(" (released at %.6f)", releasedWall);
        }
        std::printf("\n");
        std::fflush(stdout);
        if (!save && !peer) {
            for (xcb_window_t window : display.clients()) {
                if (std::find(clientsBefore.begin(), clientsBefore.end(), window) ==
                    clientsBefore.end()) {
                    display.close(window);
                }
            }
            display.sync();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    report(QStringLiteral("%1x%2 %3 %4")
               .arg(width)
               .arg(height)
               .arg(peer ? base : QStringLiteral("klipta"), save ? "save" : "editor")
               .toLocal8Bit()
               .constData(),
           times);
    if (save && !savedImage.isNull()) {
        const qint64 reference = qtPngSize(savedImage);
        std::printf("file %.2f MB, %.2f× Qt's PNG writer (%.2f MB) for the same %dx%d picture\n",
                    fileBytes / 1e6, double(fileBytes) / double(reference), reference / 1e6,
                    savedImage.width(), savedImage.height());
    }
    if (resident.state() != QProcess::NotRunning) {
        resident.terminate();
        resident.waitForFinished(5000);
    }
    // The peer's own processes, by their ids: a client that handed its run
    // to the resident instance has gone by now.
    for (qint64 pid : detached) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (comm.open(QIODevice::ReadOnly) &&
            comm.readAll().trimmed() == base.left(15).toLocal8Bit()) {
            ::kill(pid_t(pid), SIGTERM);
        }
    }
    return 0;
}
