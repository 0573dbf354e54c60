/*
 * Keeps a copy of the geometry, scale and primary flag of Qt's screens, so that scaleOf() can
 * answer on any thread without touching a QScreen. Screen signals lead to refresh(), which
 * rebuilds the whole copy rather than patching one entry. mutex_ guards just that copy.
 */
#include "platform/DisplayScales.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>

#include "platform/LargestOverlap.h"

namespace klipta {

// The loop is needed because screenAdded tells only of screens that come later. The last refresh()
// fills the list, which is empty until then.
QtDisplayScales::QtDisplayScales() {
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        refresh();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QtDisplayScales::refresh);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &QtDisplayScales::refresh);
    refresh();
}

void QtDisplayScales::watch(QScreen* screen) {
    // A change of resolution or of the desktop's font DPI changes the scale.
    connect(screen, &QScreen::geometryChanged, this, &QtDisplayScales::refresh);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &QtDisplayScales::refresh);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &QtDisplayScales::refresh);
}

void QtDisplayScales::refresh() {
    std::vector<Screen> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const double scale = screen->devicePixelRatio();
        const QRect logical = screen->geometry();
        // Qt scales a screen about its top-left corner, which therefore is
        // the same in native pixels and in points.
        const QRect native(logical.topLeft(),
                           QSize(static_cast<int>(std::round(logical.width() * scale)),
                                 static_cast<int>(std::round(logical.height() * scale))));
        // At scale 1.5 a screen of 1280x720 points is stored as 1920x1080 native pixels.
        screens.push_back(
            {native, std::isfinite(scale) && scale > 0 ? scale : 1.0, screen == primary});
    }
    // The list is built before the lock is taken, so readers wait only for the move.
    const std::lock_guard lock(mutex_);
    screens_ = std::move(screens);
}

double QtDisplayScales::scaleOf(const QRect& nativeGeometry) const {
    const std::lock_guard lock(mutex_);
    // The corner is compared first because rounding can leave the stored size a pixel off the
    // monitor's own.
    for (const Screen& screen : screens_) {
        if (screen.native.topLeft() == nativeGeometry.topLeft()) {
            return screen.scale;
        }
    }
    // A monitor Qt names differently: the screen it overlaps most.
    const Screen* best = largestOverlap(screens_, nativeGeometry,
                                        [](const Screen& screen) { return screen.native; });
    if (best != nullptr) {
        return best->scale;
    }
    // Reached when largestOverlap() gives no screen; 1.0 is left for a list without a primary one.
    for (const Screen& screen : screens_) {
        if (screen.primary) {
            return screen.scale;
        }
    }
    return 1.0;
}

}  // namespace klipta
