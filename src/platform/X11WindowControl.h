#pragma once

#include <cstdint>
#include <optional>
#include <xcb/xcb.h>

#include "platform/X11ScreenConnection.h"
#include "platform/X11WindowScene.h"

namespace klipta {

// Asks the window manager to activate, raise and restack windows, and reads
// which window it has given the focus.
class X11WindowControl {
public:
    X11WindowControl(X11ScreenConnection& connection, X11WindowScene& scene);
    ~X11WindowControl();
    X11WindowControl(const X11WindowControl&) = delete;
    X11WindowControl& operator=(const X11WindowControl&) = delete;

    // As the ScreenService methods of the same names.
    std::optional<std::uint32_t> activeWindow();
    void activateWindow(std::uint32_t windowID);
    void raiseWindow(std::uint32_t windowID);
    bool stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID);

private:
    // The server's time now, which activation requests carry; the current
    // time when the server does not answer within a moment.
    xcb_timestamp_t serverTime();
    void sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                         std::uint32_t d2);

    X11ScreenConnection& connection_;
    X11WindowScene& scene_;
    // A hidden window whose property changes tell us the server's time.
    xcb_window_t timeWindow_ = XCB_NONE;
};

}  // namespace klipta
