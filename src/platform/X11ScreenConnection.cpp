/*
 * Prepares one X connection for capture work: looks up the atoms and settles which server
 * extensions can be used. The constructor does both, so the atoms and the version flags are filled
 * in before any other call on the object. An extension counts as usable only if it is present and
 * its version reply is good enough; otherwise its flag stays down and callers take another path or
 * refuse the capture. Events of the connection share one queue, which is emptied here under a
 * mutex.
 */
#include "platform/X11ScreenConnection.h"

#include <optional>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>

namespace klipta {

X11ScreenConnection::X11ScreenConnection(std::shared_ptr<XcbConnection> connection)
    : x_(std::move(connection)) {
    internAtoms();
    queryExtensions();
}

void X11ScreenConnection::internAtoms() {
    X11ScreenAtoms& a = atoms_;
    a.clientListStacking = x_->atom("_NET_CLIENT_LIST_STACKING");
    a.clientList = x_->atom("_NET_CLIENT_LIST");
    a.wmPid = x_->atom("_NET_WM_PID");
    a.wmName = x_->atom("_NET_WM_NAME");
    a.utf8String = x_->atom("UTF8_STRING");
    a.wmWindowType = x_->atom("_NET_WM_WINDOW_TYPE");
    a.typeDock = x_->atom("_NET_WM_WINDOW_TYPE_DOCK");
    a.typeDesktop = x_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    a.wmState = x_->atom("_NET_WM_STATE");
    a.stateAbove = x_->atom("_NET_WM_STATE_ABOVE");
    a.stateBelow = x_->atom("_NET_WM_STATE_BELOW");
    a.stateHidden = x_->atom("_NET_WM_STATE_HIDDEN");
    a.opacity = x_->atom("_NET_WM_WINDOW_OPACITY");
    a.gtkFrameExtents = x_->atom("_GTK_FRAME_EXTENTS");
    a.strutPartial = x_->atom("_NET_WM_STRUT_PARTIAL");
    a.strut = x_->atom("_NET_WM_STRUT");
    a.activeWindow = x_->atom("_NET_ACTIVE_WINDOW");
    a.restackWindow = x_->atom("_NET_RESTACK_WINDOW");
    // paintPublishedBackground tries this property first and turns to ESETROOT_PMAP_ID only when
    // it yields no pixmap.
    a.rootPixmap = x_->atom("_XROOTPMAP_ID");
    a.esetRootPixmap = x_->atom("ESETROOT_PMAP_ID");
    a.timestampProbe = x_->atom("_KLIPTA_TIMESTAMP");
    a.wmDesktop = x_->atom("_NET_WM_DESKTOP");
    a.currentDesktop = x_->atom("_NET_CURRENT_DESKTOP");
    // The compositing manager's selection is named after the screen's number.
    int screenNumber = 0;
    // Counts the roots ahead of ours: if ours is the second, the loop stops at 1 and the selection
    // is _NET_WM_CM_S1.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(x_->get())); it.rem > 0;
         xcb_screen_next(&it), ++screenNumber) {
        if (it.data->root == x_->root()) {
            break;
        }
    }
    a.compositingManager = x_->atom("_NET_WM_CM_S" + QByteArray::number(screenNumber));
}

void X11ScreenConnection::queryExtensions() {
    xcb_connection_t* c = x_->get();
    // Presence comes first because xcb shuts the whole connection down when a request for an
    // absent extension is sent.
    const bool randrPresent = hasExtension(c, &xcb_randr_id, "one display covers the whole screen");
    const bool compositePresent = hasExtension(
        c, &xcb_composite_id, "no capture of a window alone or without Klipta's windows");
    const bool resPresent =
        hasExtension(c, &xcb_res_id, "windows' processes come from their _NET_WM_PID only");
    const bool damagePresent =
        hasExtension(c, &xcb_damage_id,
                     "repaints of the covered parts of a window captured alone are not waited for");
    // All asked at once, answered in one round trip.
    std::optional<xcb_randr_query_version_cookie_t> randrCookie;
    std::optional<xcb_composite_query_version_cookie_t> compositeCookie;
    std::optional<xcb_res_query_version_cookie_t> resCookie;
    std::optional<xcb_damage_query_version_cookie_t> damageCookie;
    if (randrPresent) {
        randrCookie = xcb_randr_query_version(c, 1, 5);
    }
    if (compositePresent) {
        compositeCookie = xcb_composite_query_version(c, 0, 4);
    }
    if (resPresent) {
        resCookie = xcb_res_query_version(c, 1, 2);
    }
    if (damagePresent) {
        damageCookie = xcb_damage_query_version(c, 1, 1);
    }

    if (randrCookie) {
        XcbReply<xcb_randr_query_version_reply_t> randr(
            xcb_randr_query_version_reply(c, *randrCookie, nullptr));
        // 1.5 and 2.0 pass, 1.4 does not; a failed query gives a null reply and so false.
        hasRandr15_ = randr && (randr->major_version > 1 ||
                                (randr->major_version == 1 && randr->minor_version >= 5));
    }
    if (compositeCookie) {
        XcbReply<xcb_composite_query_version_reply_t> composite(
            xcb_composite_query_version_reply(c, *compositeCookie, nullptr));
        // 0.2 is enough although 0.4 was asked for: it brought naming a window's pixmap, which
        // reading redirected windows rests on.
        hasComposite_ =
            composite && (composite->major_version > 0 || composite->minor_version >= 2);
    }
    if (resCookie) {
        XcbReply<xcb_res_query_version_reply_t> res(
            xcb_res_query_version_reply(c, *resCookie, nullptr));
        hasXRes_ =
            res && (res->server_major > 1 || (res->server_major == 1 && res->server_minor >= 2));
    }
    if (damageCookie) {
        XcbReply<xcb_damage_query_version_reply_t> damage(
            xcb_damage_query_version_reply(c, *damageCookie, nullptr));
        hasDamage_ = damage != nullptr;
        // The server assigns event numbers when it runs, so Damage's base must be looked up. 0 is
        // also the type of X errors, so the number means something only while hasDamage_ is true.
        damageEvent_ = hasDamage_ ? xcb_get_extension_data(c, &xcb_damage_id)->first_event : 0;
    }
}

// Polling never blocks, but an event taken here is lost to everyone else; code waiting for
// particular events must hold eventMutex_ throughout.
void X11ScreenConnection::drainEvents() {
    std::lock_guard lock(eventMutex_);
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x_->get())}) {
    }
}

}  // namespace klipta
