#pragma once

#include <cstdint>
#include <optional>
#include <xcb/res.h>

#include "platform/WindowOwner.h"
#include "platform/XcbConnection.h"

namespace klipta {

// The process of a window's client as the X server knows it (XRes 1.2), which
// a sandbox cannot hide the way it hides _NET_WM_PID. Ask, then take the
// answer, so that several questions share one round trip.
namespace xres {
xcb_res_query_client_ids_cookie_t askClientPID(xcb_connection_t* c, std::uint32_t window);
// 0 when the server does not know the process.
qint64 takeClientPID(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie);
}  // namespace xres

// Reads the owner facts of client windows on one connection. Owned by the
// connection's owner and used on its thread.
class X11WindowOwners {
public:
    explicit X11WindowOwners(XcbConnection& x);

    // Nothing when `window` does not exist.
    std::optional<WindowOwner> read(std::uint32_t window);

private:
    XcbConnection& x_;
    // XRes 1.2 answers which process a window's client is.
    bool hasClientIds_ = false;
};

}  // namespace klipta
