#include "platform/X11RedirectLease.h"

#include <algorithm>
#include <poll.h>
#include <xcb/composite.h>

#include "platform/Concurrency.h"

namespace klipta {

namespace {

// Round trips that may still bring paint to the parts asked for once they
// all have some: a client that clears a window before drawing into it is
// seen to be done, one that paints on and on (a video) is not waited for.
constexpr int kSettleTrips = 4;

// The longest the wait sleeps without looking at the queue: another thread
// reading from the connection may have queued the awaited event meanwhile.
constexpr std::chrono::milliseconds kPollSlice{10};

// Where `client` lies in `frame`; empty when the server cannot say.
QRect clientAreaIn(xcb_connection_t* c, xcb_window_t client, xcb_window_t frame) {
    const auto origin = xcb_translate_coordinates(c, client, frame, 0, 0);
    const auto geometry = xcb_get_geometry(c, client);
    XcbReply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, origin, nullptr));
    XcbReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, geometry, nullptr));
    if (!at || !size) {
        return {};
    }
    return QRect(at->dst_x, at->dst_y, size->width, size->height);
}

}  // namespace

X11RedirectLease::X11RedirectLease(X11ScreenConnection& connection, std::mutex& redirectMutex)
    : connection_(connection),
      lock_(redirectMutex),
      events_(connection.eventMutex(), std::defer_lock) {
}

X11RedirectLease::~X11RedirectLease() {
    xcb_connection_t* c = connection_.get();
    for (const Entry& entry : entries_) {
        if (entry.damage != XCB_NONE) {
            xcb_damage_destroy(c, entry.damage);
        }
        if (entry.redirected) {
            // Unchecked: a window gone meanwhile only leaves an error
            // event, drained with the others.
            xcb_composite_unredirect_window(c, entry.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
    }
    connection_.x().flush();
}

bool X11RedirectLease::add(xcb_window_t frame, xcb_window_t client, const QRegion& unseen) {
    xcb_connection_t* c = connection_.get();
    if (!unseen.isEmpty() && !events_.owns_lock()) {
        events_.lock();
    }
    const xcb_pixmap_t probe = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> notRedirected(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, probe)));
    if (!notRedirected) {
        xcb_free_pixmap(c, probe);
        entries_.push_back({frame, false, XCB_NONE, {}, {}, 0, {}, {}});
        return true;
    }
    Entry entry{frame, true, XCB_NONE, unseen, {}, 0, {}, {}};
    const bool follow = !unseen.isEmpty() && connection_.hasDamage();
    if (follow) {
        // With the server to ourselves while it redirects, what it paints
        // then (the window's background in the parts it exposes) is reported
        // before the request that lets the others go on, every client's
        // paint after it.
        xcb_grab_server(c);
        entry.damage = xcb_generate_id(c);
        xcb_damage_create(c, entry.damage, frame, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
    const xcb_void_cookie_t redirect =
        xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    entry.redirectSequence = redirect.sequence;
    if (follow) {
        xcb_ungrab_server(c);
    }
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, redirect));
    if (error) {
        if (entry.damage != XCB_NONE) {
            xcb_damage_destroy(c, entry.damage);
            connection_.x().flush();
        }
        return false;
    }
    if (follow) {
        entry.clientArea = client == frame ? QRect() : clientAreaIn(c, client, frame);
        if (entry.clientArea.isEmpty()) {
            entry.clientArea = unseen.boundingRect();
        }
    }
    entries_.push_back(std::move(entry));
    return true;
}

bool X11RedirectLease::painted(const Entry& entry) const {
    if (!entry.redirected || entry.unseen.isEmpty()) {
        return true;
    }
    if (entry.damage == XCB_NONE) {
        return false;  // no way to know
    }
    // Where the server painted nothing it left what lay on screen there:
    // another window's pixels until a client paints each of them.
    const QRegion leftAsItWas = entry.unseen - entry.serverPainted;
    if (!(leftAsItWas - entry.painted).isEmpty()) {
        return false;
    }
    // Where it painted the background, the application draws its content
    // over it once it handles the expose. The window manager's frame is
    // drawn as backgrounds the server paints itself.
    const QRegion background = entry.unseen & entry.serverPainted & entry.clientArea;
    return background.isEmpty() || entry.painted.intersects(entry.unseen & entry.clientArea);
}

bool X11RedirectLease::allPainted() const {
    return std::all_of(entries_.begin(), entries_.end(),
                       [this](const Entry& e) { return painted(e); });
}

bool X11RedirectLease::awaitRepaints(std::chrono::milliseconds limit) {
    struct Release {
        std::unique_lock<std::mutex>& events;
        ~Release() {
            if (events.owns_lock()) {
                events.unlock();
            }
        }
    } release{events_};
    if (std::all_of(entries_.begin(), entries_.end(),
                    [](const Entry& e) { return !e.redirected || e.unseen.isEmpty(); })) {
        return true;
    }
    const auto deadline = BootClock::now() + limit;
    // add() has read a reply sent after the server's own paints: they are
    // all queued by now.
    readEvents(false, {});
    int settleTrips = 0;
    for (;;) {
        if (allPainted()) {
            if (settleTrips == kSettleTrips || !roundTrip()) {
                return true;
            }
            ++settleTrips;
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BootClock::now());
        if (left.count() <= 0 || connection_.x().hasError()) {
            return false;
        }
        readEvents(true, std::min(left, kPollSlice));
    }
}

bool X11RedirectLease::readEvents(bool waitForOne, std::chrono::milliseconds limit) {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_generic_event_t> first(xcb_poll_for_event(c));
    if (!first && waitForOne && !connection_.x().hasError()) {
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)::poll(&fd, 1, static_cast<int>(limit.count()));
        first.reset(xcb_poll_for_event(c));
    }
    bool touched = first && noteRepaint(*first);
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        touched = noteRepaint(*event) || touched;
    }
    return touched;
}

bool X11RedirectLease::roundTrip() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return readEvents(false, {});
}

bool X11RedirectLease::noteRepaint(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != connection_.damageEvent() + XCB_DAMAGE_NOTIFY) {
        return false;
    }
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(&event);
    const QRect area(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
    bool touched = false;
    for (Entry& entry : entries_) {
        if (entry.damage != notify->damage) {
            continue;
        }
        if (event.full_sequence <= entry.redirectSequence) {
            entry.serverPainted += area;
        } else {
            entry.painted += area;
            touched = touched || entry.unseen.intersects(area);
        }
    }
    return touched;
}

xcb_pixmap_t X11RedirectLease::pixmapOf(xcb_window_t frame) {
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
    return error ? xcb_pixmap_t{XCB_NONE} : pixmap;
}

}  // namespace klipta
