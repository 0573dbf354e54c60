#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

#include <QMargins>
#include <QRect>
#include <QRectF>

#include "platform/ScreenContent.h"
#include "platform/X11Displays.h"
#include "platform/X11ScreenConnection.h"

namespace klipta {

// One child of the root window that is on screen, with the client it frames
// (the window itself for unmanaged windows).
struct X11TopLevel {
    xcb_window_t frame = XCB_NONE;
    CapturableWindow window;
    QRect frameRect;  // the frame in root coordinates, pixels
    QMargins csd;     // margins a client-side decoration draws its shadow into
    int depth = 24;
    bool desktop = false;  // draws the wallpaper; never listed
};

// Reads the top-level windows of an X screen: the managed clients plus
// override-redirect windows in true stacking order, each with its owner,
// title, layer, opacity and frame in points. A managed client that is
// minimized, unmapped or on another desktop is read only when off-screen
// windows are asked for.
class X11WindowScene {
public:
    X11WindowScene(X11ScreenConnection& connection, const X11Displays& displays,
                   std::int32_t ownPid);

    // The top-level windows front to back. Desktop windows (which draw the
    // wallpaper) are left out unless `withDesktop`.
    std::vector<X11TopLevel> read(bool includeOffScreen = false, bool withDesktop = false);

    // The client area of a viewable window in global points, without the
    // margins a client-side decoration draws its shadow into.
    std::optional<QRectF> contentFrame(std::uint32_t windowID);

private:
    struct Root;      // the root's children and what it says of its clients
    struct Child;     // a child of the root that may be listed
    struct Requests;  // the properties of a child, asked for

    Root readRoot();
    // The children of the root worth reading further, bottom to top: mapped
    // clients' frames (unmapped too with `includeOffScreen`) and viewable
    // override-redirect windows.
    std::vector<Child> listableChildren(const Root& root, bool includeOffScreen);
    Requests askProperties(const Child& child);
    X11TopLevel describe(const Child& child, const Requests& requests,
                         const std::vector<X11Monitor>& scaledMonitors,
                         const std::vector<std::uint32_t>& currentDesktop);

    X11ScreenConnection& connection_;
    const X11Displays& displays_;
    std::int32_t ownPid_;
};

}  // namespace klipta
