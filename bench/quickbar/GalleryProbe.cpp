// The gallery of the running application over a large save folder, measured
// from outside as a person would see it: the gallery shortcut (Ctrl+Alt+G)
// is pressed through XTest, and the quick bar's window is read until the
// thumbnails on screen stop changing. Every screenshot of the folder carries
// a block of pure magenta at its centre, so the magenta pixels in the window
// count the thumbnails drawn; the time of the last change is the time of the
// last visible thumbnail.
//
//   klipta_gallery_probe APP [FILES]
//
// Run inside scripts/with-x11 (see gallery.sh). Prints, for the first open
// and a reopen: the time to the last visible thumbnail, what the application
// read meanwhile (/proc/PID/io, which also counts its X connection: a few
// kB), and its resident memory before, while open and after closing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "ScreenshotLike.h"
#include "imageio/ImageExportCodec.h"
#include "platform/XcbConnection.h"

namespace {

using Clock = std::chrono::steady_clock;
using klipta::XcbConnection;
using klipta::XcbReply;

constexpr int kDistinctPictures = 8;

// A desktop screenshot of real size (about 2 MB) with the marker block at its
// centre.
QImage screenshotLike(int width, int height, int seed) {
    QImage image = klipta::bench::desktopLike(width, height, seed);
    QPainter p(&image);
    p.fillRect(QRectF(width * 0.4, height * 0.4, width * 0.2, height * 0.2), QColor(255, 0, 255));
    return image;
}

// `count` screenshots: a few distinct files, the rest hard links to them, so
// that the folder lists as many files without taking their room on disk.
bool makeFolder(const QString& folder, int count) {
    QDir().mkpath(folder);
    QStringList originals;
    for (int i = 0; i < kDistinctPictures; ++i) {
        const QString path =
            folder + QStringLiteral("/Klipta-2025-01-01-%1.png").arg(i, 6, 10, QChar('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(klipta::ImageExportCodec::encodeImage(screenshotLike(1920, 1080, i), 1,
                                                         klipta::SaveImageFormat::png)
                       ->data);
        originals << path;
    }
    for (int i = kDistinctPictures; i < count; ++i) {
        const QString path =
            folder + QStringLiteral("/Klipta-2025-01-01-%1.png").arg(i, 6, 10, QChar('0'));
        if (::link(QFile::encodeName(originals[i % kDistinctPictures]).constData(),
                   QFile::encodeName(path).constData()) != 0) {
            return false;
        }
    }
    return true;
}

double residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// Resident MB of the process by mapping name (anonymous mappings summed).
std::map<QByteArray, double> residentByMapping(qint64 pid) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    std::map<QByteArray, double> mappings;
    if (!smaps.open(QIODevice::ReadOnly)) {
        return mappings;
    }
    QByteArray name;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields[0].contains('-') && !fields[0].endsWith(':')) {
            name = fields.size() > 5 ? fields[5] : QByteArray("[anonymous]");
        } else if (line.startsWith("Rss:") && fields.size() > 1) {
            mappings[name] += fields[1].toDouble() / 1024.0;
        }
    }
    return mappings;
}

// The mappings that grew most from `before` to `after`, for where memory
// stayed after closing.
QString largestGrowth(const std::map<QByteArray, double>& before,
                      const std::map<QByteArray, double>& after, int count) {
    std::vector<std::pair<double, QByteArray>> growth;
    for (const auto& [name, mb] : after) {
        const auto it = before.find(name);
        growth.emplace_back(mb - (it == before.end() ? 0 : it->second), name);
    }
    std::sort(growth.begin(), growth.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    QString text;
    for (int i = 0; i < count && i < static_cast<int>(growth.size()); ++i) {
        text += QStringLiteral("%1 MB %2; ")
                    .arg(growth[i].first, 0, 'f', 1)
                    .arg(QString::fromLocal8Bit(growth[i].second));
    }
    return text;
}

class Probe {
public:
    explicit Probe(XcbConnection& x) : x_(x), symbols_(xcb_key_symbols_alloc(x.get())) {}
    ~Probe() { xcb_key_symbols_free(symbols_); }

    void key(xcb_keysym_t keysym, bool down) {
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
        xcb_test_fake_input(x_.get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                            codes ? codes.get()[0] : 0, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // Escape: the quick bar closes.
    void escape() {
        key(0xff1b, true);
        key(0xff1b, false);
        x_.flush();
    }
    void chord(xcb_keysym_t keysym) {
        key(0xffe3, true);  // Control
        key(0xffe9, true);  // Alt
        key(keysym, true);
        key(keysym, false);
        key(0xffe9, false);
        key(0xffe3, false);
        x_.flush();
    }

    // The viewable top-level window titled "Klipta" with a gallery's size, in
    // root coordinates.
    std::optional<QRect> galleryWindow() {
        xcb_connection_t* c = x_.get();
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, x_.root()), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        std::vector<xcb_window_t> windows;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        // Managed windows sit one level down, in their frames.
        for (std::size_t i = 0, n = windows.size(); i < n; ++i) {
            XcbReply<xcb_query_tree_reply_t> inner(
                xcb_query_tree_reply(c, xcb_query_tree(c, windows[i]), nullptr));
            if (inner) {
                const xcb_window_t* grand = xcb_query_tree_children(inner.get());
                windows.insert(windows.end(), grand,
                               grand + xcb_query_tree_children_length(inner.get()));
            }
        }
        for (const xcb_window_t window : windows) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue;
            }
            XcbReply<xcb_get_property_reply_t> name(xcb_get_property_reply(
                c,
                xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr));
            if (!name || QByteArray(static_cast<const char*>(xcb_get_property_value(name.get())),
                                    xcb_get_property_value_length(name.get())) != "Klipta") {
                continue;
            }
            XcbReply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, window, x_.root(), 0, 0), nullptr));
            if (geometry && origin && geometry->height > 200) {
                return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
            }
        }
        return std::nullopt;
    }

    // Magenta pixels in the rectangle of the screen.
    int markerPixels(const QRect& rect) {
        xcb_connection_t* c = x_.get();
        XcbReply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), rect.x(),
                                              rect.y(), rect.width(), rect.height(), ~0u),
                                nullptr));
        if (!reply) {
            return -1;
        }
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
        const int count = xcb_get_image_data_length(reply.get()) / 4;
        int markers = 0;
        for (int i = 0; i < count; ++i) {
            const uint32_t p = pixels[i];
            const int r = (p >> 16) & 0xff;
            const int g = (p >> 8) & 0xff;
            const int b = p & 0xff;
            markers += r > 235 && g < 30 && b > 235;
        }
        return markers;
    }

private:
    XcbConnection& x_;
    xcb_key_symbols_t* symbols_;
};

// What the process has read so far (files, pipes and sockets alike), in MB.
double readMB(qint64 pid) {
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toDouble() / (1024.0 * 1024.0);
        }
    }
    return -1;
}

struct Opening {
    // The first frame that shows a thumbnail, and the last change of them.
    double firstThumbnailMs = -1;
    double lastThumbnailMs = -1;
    int markers = 0;
};

// Presses the shortcut and reads the window until its thumbnails have not
// changed for `settle`.
Opening openGallery(Probe& probe, XcbConnection& x) {
    Opening result;
    if (probe.galleryWindow()) {
        std::fprintf(stderr, "the gallery is still open\n");
        return result;
    }
    const auto pressed = Clock::now();
    probe.chord('g');
    std::optional<QRect> window;
    auto lastChange = Clock::now();
    while (Clock::now() - pressed < std::chrono::seconds(20)) {
        if (!window) {
            window = probe.galleryWindow();
            continue;
        }
        const int markers = probe.markerPixels(*window);
        const auto now = Clock::now();
        if (markers != result.markers) {
            result.markers = markers;
            lastChange = now;
            result.lastThumbnailMs =
                std::chrono::duration<double, std::milli>(now - pressed).count();
            if (result.firstThumbnailMs < 0 && markers > 0) {
                result.firstThumbnailMs = result.lastThumbnailMs;
            }
        } else if (result.markers > 0 && now - lastChange > std::chrono::milliseconds(1500)) {
            break;
        }
    }
    (void)x;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s APP [FILES]\n", argv[0]);
        return 2;
    }
    const int files = argc > 2 ? std::max(kDistinctPictures, std::atoi(argv[2])) : 5000;
    auto x = XcbConnection::open();
    if (!x) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    Probe probe(*x);

    QTemporaryDir home;
    const QString folder = home.path() + "/Screenshots";
    if (!makeFolder(folder, files)) {
        std::fprintf(stderr, "could not write the screenshots\n");
        return 1;
    }
    QDir().mkpath(home.path() + "/.config/Klipta");
    QFile settings(home.path() + "/.config/Klipta/settings.json");
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral(R"({"onboarding.progress": "completed", )"
                                  R"("labs.agentCLI.enabled": false, )"
                                  R"("capture.saveDirectoryPath": "%1"})")
                       .arg(folder)
                       .toUtf8());
    settings.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    environment.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    environment.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    environment.insert("KLIPTA_DISABLE_AGENT_IPC", "1");
    environment.remove("QT_QPA_PLATFORM");
    auto start = [&](QProcess& process) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromLocal8Bit(argv[1]), {});
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // The application takes its shortcuts during start-up; a person does
        // not press one sooner.
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        return true;
    };
    QProcess klipta;
    if (!start(klipta)) {
        std::fprintf(stderr, "the application did not start\n");
        return 1;
    }
    const qint64 pid = klipta.processId();

    const double before = residentMB(pid);
    const auto mappingsBefore = residentByMapping(pid);
    double readBefore = readMB(pid);
    const Opening first = openGallery(probe, *x);
    const double firstRead = readMB(pid) - readBefore;
    const double open = residentMB(pid);
    probe.escape();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double closed = residentMB(pid);
    const QString grownAfterClosing = largestGrowth(mappingsBefore, residentByMapping(pid), 6);

    readBefore = readMB(pid);
    const Opening again = openGallery(probe, *x);
    const double againRead = readMB(pid) - readBefore;
    probe.escape();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double closedAgain = residentMB(pid);

    // A new start of the application with the same user's files: what it
    // kept of the first opening outlives it only on disk.
    klipta.terminate();
    klipta.waitForFinished(5000);
    QProcess restarted;
    Opening afterRestart;
    double afterRestartRead = -1;
    if (start(restarted)) {
        readBefore = readMB(restarted.processId());
        afterRestart = openGallery(probe, *x);
        afterRestartRead = readMB(restarted.processId()) - readBefore;
        probe.escape();
    }

    std::printf(
        "%d screenshots, 1920x1080 PNG of %.0f kB\n", files,
        QFileInfo(folder + QStringLiteral("/Klipta-2025-01-01-000000.png")).size() / 1024.0);
    const auto line = [](const char* what, const Opening& opening, double read) {
        std::printf(
            "%s first thumbnail after %.0f ms, last visible thumbnail after %.0f ms "
            "(%d marker pixels); read %.1f MB\n",
            what, opening.firstThumbnailMs, opening.lastThumbnailMs, opening.markers, read);
    };
    line("first open:           ", first, firstRead);
    line("reopen:               ", again, againRead);
    line("open after a restart: ", afterRestart, afterRestartRead);
    std::printf(
        "resident memory: %.0f MB before, %.0f MB open, %.0f MB after closing "
        "(%+.0f MB), %.0f MB after the second closing (%+.0f MB)\n",
        before, open, closed, closed - before, closedAgain, closedAgain - before);
    std::printf("grown most from before opening to after the first closing: %s\n",
                qPrintable(grownAfterClosing));
    qint64 keptBytes = 0;
    int kept = 0;
    QDirIterator cache(home.path() + "/.cache", QDir::Files, QDirIterator::Subdirectories);
    while (cache.hasNext()) {
        keptBytes += cache.nextFileInfo().size();
        ++kept;
    }
    std::printf("kept on disk: %d files, %.1f MB\n", kept, keptBytes / (1024.0 * 1024.0));
    restarted.terminate();
    restarted.waitForFinished(5000);
    return first.markers > 0 ? 0 : 1;
}
