/*
 * Collects what the server can tell about a window's owner: its class, client leader, process id
 * and the windows it is transient for. read sends a first batch of requests before taking any
 * reply, so their waits overlap; each further link of the transient chain costs a round trip. The
 * process id is asked for only when the constructor found X-Resource 1.2 or later. Missing or
 * malformed values come back empty or 0, while a window that does not exist gives nothing at all.
 */
#include "platform/X11WindowOwners.h"

#include <algorithm>
#include <cstring>

namespace klipta {

namespace {

// Chains of dialogs over dialogs are short; a longer one is a loop or junk.
constexpr int kMaxTransientDepth = 8;
// Property lengths are counted in 32-bit words, so this reads up to 256 bytes of WM_CLASS;
// anything longer is cut.
constexpr std::uint32_t kMaxClassWords = 64;

xcb_get_property_cookie_t askWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom) {
    return xcb_get_property(c, 0, window, atom, XCB_ATOM_WINDOW, 0, 1);
}

// The window a WINDOW property names; 0 when it is unset or malformed.
std::uint32_t takeWindow(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    std::uint32_t window = 0;
    std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
    return window;
}

// The class part of WM_CLASS ("instance\0class\0"), else the instance part.
QByteArray takeApplicationClass(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // An unset property has format 0 and leaves here too.
    if (!reply || reply->format != 8) {
        return {};
    }
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           xcb_get_property_value_length(reply.get()));
    // "term" and "Term", each ended by a zero byte, split into "term", "Term" and an empty part,
    // and "Term" is returned. A lone "term" gives one part, which value(0) returns; it also copes
    // with an empty list.
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() > 1 && !parts[1].isEmpty()) {
        return parts[1];
    }
    return parts.value(0);
}

}  // namespace

namespace xres {

xcb_res_query_client_ids_cookie_t askClientPID(xcb_connection_t* c, std::uint32_t window) {
    // The protocol takes any resource id here and looks up the client that made it, so a window id
    // will do.
    const xcb_res_client_id_spec_t query{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &query);
}

qint64 takeClientPID(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
    XcbReply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, cookie, nullptr));
    if (!reply) {
        return 0;
    }
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        // The length is checked before the value is read, as an entry may carry none.
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
            return *xcb_res_client_id_value_value(it.data);
        }
    }
    return 0;
}

}  // namespace xres

X11WindowOwners::X11WindowOwners(XcbConnection& x) : x_(x) {
    xcb_connection_t* c = x_.get();
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    // libxcb owns this reply and caches it, so it is not freed here.
    if (res != nullptr && res->present) {
        XcbReply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
        // Client ids came with version 1.2: 1.1 is refused, 1.2 and 2.0 are accepted.
        hasClientIds_ = version && (version->server_major > 1 ||
                                    (version->server_major == 1 && version->server_minor >= 2));
    }
}

std::optional<WindowOwner> X11WindowOwners::read(std::uint32_t window) {
    if (window == 0) {
        return std::nullopt;
    }
    xcb_connection_t* c = x_.get();
    // Resolved ahead of the batch, since looking up an atom may itself wait for the server.
    const xcb_atom_t leaderAtom = x_.atom("WM_CLIENT_LEADER");
    // Asked only to learn whether the window exists.
    const auto attributes = xcb_get_window_attributes(c, window);
    const auto wmClass =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassWords);
    const auto leader = askWindow(c, window, leaderAtom);
    const auto transient = askWindow(c, window, XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_res_query_client_ids_cookie_t ids{};
    if (hasClientIds_) {
        ids = xres::askClientPID(c, window);
    }

    const XcbReply<xcb_get_window_attributes_reply_t> exists(
        xcb_get_window_attributes_reply(c, attributes, nullptr));
    WindowOwner owner;
    owner.window = window;
    owner.applicationClass = takeApplicationClass(c, wmClass);
    owner.clientLeader = takeWindow(c, leader);
    std::uint32_t next = takeWindow(c, transient);
    if (hasClientIds_) {
        owner.serverPID = xres::takeClientPID(c, ids);
    }
    // Tested after the batch's replies have been taken, because libxcb would keep unclaimed ones
    // in memory.
    if (!exists) {
        return std::nullopt;
    }
    // Ends at an unset property, the starting window, a repeat or the depth limit. If 1 is
    // transient for 2, 2 for 3 and 3 for 2, reading window 1 gives {2, 3}, nearest first.
    while (next != 0 && next != window && owner.transientFor.size() < kMaxTransientDepth &&
           std::find(owner.transientFor.begin(), owner.transientFor.end(), next) ==
               owner.transientFor.end()) {
        owner.transientFor.push_back(next);
        next = takeWindow(c, askWindow(c, next, XCB_ATOM_WM_TRANSIENT_FOR));
    }
    return owner;
}

}  // namespace klipta
