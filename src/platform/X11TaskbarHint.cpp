/*
 * Sends one state-change message for a window to the root window, where the window manager picks
 * it up.
 */
#include "platform/X11TaskbarHint.h"

#include "platform/XcbConnection.h"

namespace klipta {

bool requestSkipTaskbar(quint32 window) {
    // Opened on the first call and kept for later ones; if that fails, it is not tried again.
    static const std::unique_ptr<XcbConnection> x = XcbConnection::open();
    if (!x || x->hasError() || window == 0) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = x->atom("_NET_WM_STATE");
    message.data.data32[0] = 1;  // add
    message.data.data32[1] = x->atom("_NET_WM_STATE_SKIP_TASKBAR");
    message.data.data32[2] = x->atom("_NET_WM_STATE_SKIP_PAGER");
    message.data.data32[3] = 1;  // source indication: an application
    xcb_send_event(x->get(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    x->flush();
    // True means the request was sent, not that it was honoured.
    return true;
}

}  // namespace klipta
