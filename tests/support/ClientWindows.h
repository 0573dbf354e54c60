#pragma once

#include <optional>
#include <xcb/xcb.h>

#include <QRect>
#include <QString>
#include <QTest>

#include "platform/XcbConnection.h"

namespace klipta::test {

// The title of a client window, as the window manager shows it.
inline QString clientWindowTitle(XcbConnection& x, xcb_window_t window) {
    xcb_connection_t* c = x.get();
    XcbReply<xcb_get_property_reply_t> text(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 0, 256),
        nullptr));
    if (!text) {
        return {};
    }
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(text.get())),
                             xcb_get_property_value_length(text.get()));
}

// Whether the keyboard focus lies in `window` or one of its children.
inline bool holdsInputFocus(XcbConnection& x, xcb_window_t window) {
    xcb_connection_t* c = x.get();
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_window_t at = focus ? focus->focus : XCB_NONE;
    while (at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT && at != x.root()) {
        if (at == window) {
            return true;
        }
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, at), nullptr));
        at = tree ? tree->parent : XCB_NONE;
    }
    return false;
}

// Whether the client window named `title` is the active one: the window
// manager says so and has given it the keyboard focus, so that clicks and
// typed keys reach it. The window manager's word alone can come before the
// focus does.
inline bool clientWindowIsActive(const QString& title) {
    auto x = XcbConnection::open();
    if (!x) {
        return false;
    }
    xcb_connection_t* c = x->get();
    XcbReply<xcb_get_property_reply_t> active(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!active || xcb_get_property_value_length(active.get()) != 4) {
        return false;
    }
    const xcb_window_t window =
        *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    return window != XCB_NONE && clientWindowTitle(*x, window) == title &&
           holdsInputFocus(*x, window);
}

// The process that says it owns `window`, or 0.
inline qint64 clientWindowPid(XcbConnection& x, xcb_window_t window) {
    xcb_connection_t* c = x.get();
    XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!pid || xcb_get_property_value_length(pid.get()) != 4) {
        return 0;
    }
    return *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
}

// The on-screen rectangle (root coordinates) of the mapped client window
// named `title`, as the window manager lists it; with `pid`, only a window of
// that process.
inline std::optional<QRect> clientWindow(const QString& title,
                                         std::optional<qint64> pid = std::nullopt) {
    auto x = XcbConnection::open();
    if (!x) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->get();
    const xcb_atom_t clientList = x->atom("_NET_CLIENT_LIST");
    XcbReply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x->root(), clientList, XCB_ATOM_WINDOW, 0, 1024), nullptr));
    if (!list) {
        return std::nullopt;
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    for (int i = 0; i < count; ++i) {
        if (clientWindowTitle(*x, windows[i]) != title ||
            (pid && clientWindowPid(*x, windows[i]) != *pid)) {
            continue;
        }
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windows[i]), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, windows[i]), nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, windows[i], x->root(), 0, 0), nullptr));
        if (attributes && geometry && origin && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        }
    }
    return std::nullopt;
}

// Whether the application `pid` shows its status window, which stands in for
// a missing tray. It is shown only after the application has grabbed its
// shortcuts on the server, so from then on a shortcut pressed reaches it; a
// press before that goes to whichever window has the focus and is lost.
inline bool statusWindowShown(qint64 pid) {
    return clientWindow(QStringLiteral("Klipta 菜单"), pid).has_value();
}

// Returns once the window manager has handled everything the server told it
// before the call (maps, focus and stacking requests): it answers requests
// in order, so its answer to a frame-extents request on a window of our own
// comes after them. What a test checks did not happen (a window took no
// focus) has happened by then if it ever was to.
inline bool windowManagerCaughtUp(int timeoutMs = 10000) {
    auto x = XcbConnection::open();
    if (!x) {
        return false;
    }
    xcb_connection_t* c = x->get();
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, x->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = probe;
    request.type = x->atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    x->flush();
    const xcb_atom_t extents = x->atom("_NET_FRAME_EXTENTS");
    const bool answered = QTest::qWaitFor(
        [&] {
            XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                c, xcb_get_property(c, 0, probe, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
            return reply && reply->format == 32;
        },
        timeoutMs);
    xcb_destroy_window(c, probe);
    x->flush();
    return answered;
}

}  // namespace klipta::test
