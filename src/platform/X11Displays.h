#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QList>
#include <QRect>
#include <QRectF>

#include "platform/DisplayScales.h"
#include "platform/ScreenContent.h"
#include "platform/X11ScreenConnection.h"

namespace klipta {

// A monitor in server pixels and its frame and scale in points.
struct X11Monitor {
    CapturableDisplay display;  // frame in points
    QRect native;
};

// The monitors of an X screen: RandR 1.5 monitors (the id is the first
// output's id, else the monitor's name), or the whole root window when the
// server has none to tell. A monitor keeps its top-left corner in points and
// its size is divided by its scale, as Qt maps its own windows.
class X11Displays {
public:
    // `scales` null: every monitor has scale 1.
    X11Displays(X11ScreenConnection& connection, std::shared_ptr<const DisplayScales> scales);

    // Never empty; exactly one is the main display.
    std::vector<X11Monitor> monitors() const;
    // The monitors when some monitor's scale is not 1, else none: the frames
    // of windows need converting to points only then, and the monitors cost
    // a round trip.
    std::vector<X11Monitor> scaledMonitors() const;
    QList<CapturableDisplay> displays() const;
    // The display's frame less the edges dock panels reserve; an empty
    // rectangle for an unknown display.
    QRectF usableFrame(std::uint32_t displayID) const;
    // The scale of the monitor that holds `native` (1 without scales).
    double scaleAt(const QRect& native) const;

    // The monitor that holds the middle of `native` (else the one it
    // overlaps most, else the first). `monitors` must not be empty.
    static const X11Monitor& monitorOf(const std::vector<X11Monitor>& monitors,
                                       const QRect& native);
    // `native` in points on `monitor`, scaled about the monitor's corner.
    static QRectF toPoints(const X11Monitor& monitor, const QRect& native);
    // `native` in points on the monitor of `scaled` that holds it; as it is
    // when `scaled` is empty.
    static QRectF toPoints(const std::vector<X11Monitor>& scaled, const QRect& native);

private:
    // The edges reserved by each dock, in the twelve values of a partial
    // strut (left, right, top, bottom widths, then the spans along them),
    // measured from the root window's edges.
    std::vector<std::array<double, 12>> dockStruts() const;

    X11ScreenConnection& connection_;
    std::shared_ptr<const DisplayScales> scales_;
};

}  // namespace klipta
