#include "platform/X11RedirectLease.h"

#include <algorithm>
#include <thread>
#include <xcb/composite.h>

#include "platform/Concurrency.h"

namespace klipta {

X11RedirectLease::X11RedirectLease(X11ScreenConnection& connection, std::mutex& redirectMutex)
    : connection_(connection), lock_(redirectMutex) {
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

bool X11RedirectLease::add(xcb_window_t frame, const QRegion& unseen, Repaint repaint) {
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t probe = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> notRedirected(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, probe)));
    if (!notRedirected) {
        xcb_free_pixmap(c, probe);
        entries_.push_back({frame, false, XCB_NONE, {}, 0});
        return true;
    }
    Entry entry{frame, true, XCB_NONE, unseen, 0};
    if (!unseen.isEmpty() && connection_.hasDamage()) {
        // Made first, so that no repaint can slip in before it; what the
        // server itself paints while redirecting is told apart by the
        // request it happens in.
        entry.damage = xcb_generate_id(c);
        xcb_damage_create(c, entry.damage, frame, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
    const xcb_void_cookie_t redirect =
        xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    entry.redirectSequence = redirect.sequence;
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, redirect));
    if (error) {
        if (entry.damage != XCB_NONE) {
            xcb_damage_destroy(c, entry.damage);
        }
        return false;
    }
    if (entry.damage == XCB_NONE) {
        entry.unseen = QRegion();
    } else if (repaint == Repaint::everything) {
        askToRepaint(frame);
    }
    entries_.push_back(std::move(entry));
    return true;
}

bool X11RedirectLease::waiting() const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return !e.unseen.isEmpty(); });
}

void X11RedirectLease::awaitRepaints(std::chrono::milliseconds limit) {
    if (!waiting()) {
        return;
    }
    xcb_connection_t* c = connection_.get();
    std::lock_guard lock(connection_.eventMutex());
    const auto deadline = BootClock::now() + limit;
    while (waiting() && BootClock::now() < deadline) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (!event) {
            if (connection_.x().hasError()) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        noteRepaint(*event);
    }
}

void X11RedirectLease::noteRepaint(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != connection_.damageEvent() + XCB_DAMAGE_NOTIFY) {
        return;
    }
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(&event);
    for (Entry& entry : entries_) {
        if (entry.damage == notify->damage && event.full_sequence > entry.redirectSequence) {
            entry.unseen -=
                QRect(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
        }
    }
}

xcb_pixmap_t X11RedirectLease::pixmapOf(xcb_window_t frame) {
    xcb_connection_t* c = connection_.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
    return error ? xcb_pixmap_t{XCB_NONE} : pixmap;
}

void X11RedirectLease::askToRepaint(xcb_window_t window) {
    xcb_connection_t* c = connection_.get();
    std::vector<xcb_window_t> pending{window};
    while (!pending.empty()) {
        const xcb_window_t next = pending.back();
        pending.pop_back();
        const xcb_query_tree_cookie_t children = xcb_query_tree(c, next);
        // Unchecked: an input-only window or one gone meanwhile only
        // leaves an error event, drained with the others.
        xcb_clear_area(c, 1, next, 0, 0, 0, 0);
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, children, nullptr));
        if (tree) {
            const xcb_window_t* ids = xcb_query_tree_children(tree.get());
            pending.insert(pending.end(), ids, ids + xcb_query_tree_children_length(tree.get()));
        }
    }
    connection_.x().flush();
}

}  // namespace klipta
