/*
 * Sends the window manager its requests as client messages to the root window, and reads the
 * active window from a root property. Activation needs the server's time, which is found by
 * touching a property of a private window and waiting for the event that causes. Restacking goes
 * through the manager for a window it has framed, and straight to the server for one it has not.
 * No request waits for its outcome.
 */
#include "platform/X11WindowControl.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Concurrency.h"
#include "platform/X11Properties.h"

namespace klipta {

X11WindowControl::X11WindowControl(X11ScreenConnection& connection, X11WindowScene& scene)
    : connection_(connection), scene_(scene) {
    XcbConnection& x = connection_.x();
    timeWindow_ = xcb_generate_id(x.get());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped, so nobody sees it. An input-only window must have depth 0 and
    // border width 0, or the server refuses it.
    xcb_create_window(x.get(), 0, timeWindow_, x.root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    x.flush();
}

X11WindowControl::~X11WindowControl() {
    if (timeWindow_ != XCB_NONE) {
        xcb_destroy_window(connection_.get(), timeWindow_);
        connection_.x().flush();
    }
}

std::optional<std::uint32_t> X11WindowControl::activeWindow() {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    const auto ids = x11props::cardinals(
        x11props::take(
            c, x11props::ask(c, x.root(), connection_.atoms().activeWindow, XCB_ATOM_WINDOW, 1))
            .get());
    // A missing property and an explicit None both mean that no window is active.
    if (ids.empty() || ids.front() == XCB_NONE) {
        return std::nullopt;
    }
    return ids.front();
}

xcb_timestamp_t X11WindowControl::serverTime() {
    // Another thread polling the queue could otherwise take the event awaited here.
    std::lock_guard lock(connection_.eventMutex());
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    // Appending no elements leaves the property as it is, yet the server still reports a change,
    // stamped with its time.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, timeWindow_, connection_.atoms().timestampProbe,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    x.flush();
    const auto deadline = BootClock::now() + std::chrono::milliseconds(200);
    while (BootClock::now() < deadline) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        // Polling returns null both for an empty queue and for a broken connection; only the first
        // is worth waiting on.
        if (!event) {
            if (x.hasError()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The top bit marks events sent by other clients and is masked off to compare the type.
        // Events that do not match are dropped.
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            if (notify->window == timeWindow_) {
                return notify->time;
            }
        }
    }
    return XCB_CURRENT_TIME;
}

void X11WindowControl::sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0,
                                       std::uint32_t d1, std::uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    XcbConnection& x = connection_.x();
    xcb_send_event(x.get(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    x.flush();
}

void X11WindowControl::activateWindow(std::uint32_t windowID) {
    // Source 2: a pager or tool acting on the person's behalf, which window
    // managers honour without focus-stealing prevention.
    const auto current = activeWindow();
    // Carries the source, the time and the window active until now. Waiting for the time can hold
    // the caller up for about 200 ms.
    sendRootMessage(windowID, connection_.atoms().activeWindow, 2, serverTime(),
                    current.value_or(XCB_NONE));
}

void X11WindowControl::raiseWindow(std::uint32_t windowID) {
    // No sibling is named, so the window is to go above the whole stack.
    sendRootMessage(windowID, connection_.atoms().restackWindow, 2, XCB_NONE, XCB_STACK_MODE_ABOVE);
}

bool X11WindowControl::stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) {
    const auto scene = scene_.read();
    auto find = [&](std::uint32_t id) {
        return std::find_if(scene.begin(), scene.end(),
                            [&](const X11TopLevel& t) { return t.window.windowID == id; });
    };
    auto own = find(ownWindowID);
    auto target = find(targetWindowID);
    if (own == scene.end() || target == scene.end()) {
        return false;
    }
    // The scene gives a window's own id as its frame when no manager has put a frame around it.
    if (own->frame == own->window.windowID) {
        // Not managed: restack it ourselves against the target's frame.
        const std::uint32_t values[] = {target->frame, XCB_STACK_MODE_BELOW};
        // The values must follow the order of the mask bits, sibling before stack mode. The
        // sibling has to share our parent, hence the target's frame and not its client window.
        xcb_configure_window(connection_.get(), own->frame,
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        connection_.x().flush();
    } else {
        // The manager is given client ids, not frames.
        sendRootMessage(ownWindowID, connection_.atoms().restackWindow, 2, targetWindowID,
                        XCB_STACK_MODE_BELOW);
    }
    return true;
}

}  // namespace klipta
