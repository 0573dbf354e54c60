// Goes once through the whole life of the shared memory the screen layer uses
// with the X server ($DISPLAY), for a test to kill it at any step:
//
//   klipta_shm_probe descriptors|systemv
//
// Reads the root at two sizes (a segment each, then one used again), freezes
// it twice with shared pixmaps, lets the pixel segments idle until they are
// detached, reads again and ends. Exits 2 when the server does not offer the
// kind of segment asked for, 1 when a read fails, 0 otherwise.
#include <chrono>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include "platform/ScreenService.h"
#include "platform/X11FrozenScreen.h"
#include "platform/X11PixelReader.h"
#include "platform/X11SharedMemory.h"
#include "platform/XcbConnection.h"

using namespace klipta;

int main(int argc, char** argv) {
    if (argc != 2 ||
        (std::strcmp(argv[1], "descriptors") != 0 && std::strcmp(argv[1], "systemv") != 0)) {
        std::fprintf(stderr, "usage: klipta_shm_probe descriptors|systemv\n");
        return 64;
    }
    const bool descriptors = std::strcmp(argv[1], "descriptors") == 0;
    QCoreApplication app(argc, argv);
    std::shared_ptr<XcbConnection> x = XcbConnection::open();
    if (!x) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const x11shm::Support support = x11shm::query(x->get(), descriptors);
    const auto wanted = descriptors ? x11shm::Transport::Descriptor : x11shm::Transport::SystemV;
    if (support.transport != wanted || !support.sharedPixmaps) {
        std::fprintf(stderr, "the server offers no such segments\n");
        return 2;
    }
    const auto idle = std::chrono::milliseconds(50);
    X11PixelReader reader(
        x, {.useSharedMemory = true, .idleLifetime = idle, .passDescriptors = descriptors});
    auto frozen = X11FrozenScreen::open(
        x, {.idleLifetime = idle, .useSharedPixmaps = true, .passDescriptors = descriptors});
    if (frozen == nullptr || !frozen->usesSharedPixmaps()) {
        std::fprintf(stderr, "no shared pixmaps\n");
        return 2;
    }
    const xcb_window_t root = x->root();
    const int depth = x->screen()->root_depth;
    try {
        for (const int side : {200, 600, 200}) {
            const QImage image = reader.read(root, 0, 0, side, side, depth);
            if (image.isNull() || reader.attachedSegments() == 0) {
                std::fprintf(stderr, "not read through shared memory\n");
                return 1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            const X11FrozenScreen::Frozen picture = frozen->freeze(QRect(0, 0, 300, 200), reader);
            if (picture.image.isNull()) {
                return 1;
            }
        }
        // The idle segments are detached on this thread's event loop.
        QTimer::singleShot(idle * 4, &app, &QCoreApplication::quit);
        QCoreApplication::exec();
        if (reader.read(root, 10, 10, 100, 100, depth).isNull()) {
            return 1;
        }
    } catch (const ScreenError& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
