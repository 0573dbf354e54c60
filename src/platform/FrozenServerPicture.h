#pragma once

#include <QtGlobal>

class QImage;
class QPoint;
class QRegion;

namespace klipta {

// The frozen picture of one display kept on the display server, as it was the
// moment it was taken. The overlay's window shows it darkened without its
// pixels passing through this process: the server paints it into the window,
// and the process adds only what lies over it. Any thread.
class FrozenServerPicture {
public:
    virtual ~FrozenServerPicture() = default;

    // Whether `window` covers the picture's display pixel for pixel (size,
    // depth), so that the two calls below can paint it.
    virtual bool fitsWindow(quint32 window) const = 0;
    // Paints `area` (window pixels) of `window` with the picture darkened by
    // black at `dimAlpha` (0: as it was) straight from the server's copy:
    // no buffer of the window's size is made on either side. Sent, not
    // waited for; a window that is gone is skipped.
    virtual void paintInto(quint32 window, const QRegion& area, double dimAlpha) const = 0;
    // Puts `patch` (opaque, RGB32) into `window` with its top left at `at`
    // (window pixels), after what was painted before.
    virtual void putPatch(quint32 window, const QImage& patch, const QPoint& at) const = 0;
};

}  // namespace klipta
