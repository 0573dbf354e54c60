#pragma once

#include <chrono>
#include <mutex>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <QRegion>

#include "platform/X11ScreenConnection.h"

namespace klipta {

// Windows redirected with Composite for one capture and let go after it.
// While redirected a window keeps its contents in a pixmap of its own. The
// server fills that pixmap with what the screen showed; the parts that were
// covered (or off the root window) hold nothing useful until the window's
// client paints them again, which the server asks it to do at once. The lease
// follows those repaints with Damage. A window that someone else (a
// compositing manager) redirects already holds all of its pixels.
class X11RedirectLease {
public:
    // How long the clients get to paint what was covered. A client that does
    // not answer in time leaves those parts as the server has them.
    static constexpr std::chrono::milliseconds kRepaintWait{250};

    // Holds `redirectMutex` while it lives: a client may hold only one
    // redirection of a window, so one capture at a time redirects.
    X11RedirectLease(X11ScreenConnection& connection, std::mutex& redirectMutex);
    ~X11RedirectLease();

    X11RedirectLease(const X11RedirectLease&) = delete;
    X11RedirectLease& operator=(const X11RedirectLease&) = delete;

    // Whether the pixels the screen shows of a window redirected here count
    // as its contents, or its clients are asked to paint all of `unseen`.
    enum class Repaint { whatWasHidden, everything };

    // Redirects `frame` unless it is already; `unseen` (frame coordinates)
    // is the part wanted that the screen did not show. False when the window
    // is gone.
    bool add(xcb_window_t frame, const QRegion& unseen, Repaint repaint = Repaint::whatWasHidden);

    // Waits until every client has painted what it was asked to, or the
    // time is up.
    void awaitRepaints(std::chrono::milliseconds limit = kRepaintWait);

    // A pixmap of the window's contents now, to be freed by the caller;
    // XCB_NONE when the window is gone.
    xcb_pixmap_t pixmapOf(xcb_window_t frame);

private:
    struct Entry {
        xcb_window_t frame;
        bool redirected;  // by this lease
        xcb_damage_damage_t damage;
        QRegion unseen;  // still to be painted by the client
        unsigned int redirectSequence;
    };

    // Sends an expose for the whole of `window` and of every window inside
    // it. A window without a background keeps on screen whatever was drawn
    // there last until its client answers an expose: right after a window
    // in front of it went away (the overlay, say) that is still the other
    // window's picture, which the redirection copies as this one's. Windows
    // with a background are painted by the server on the spot.
    void askToRepaint(xcb_window_t window);
    bool waiting() const;
    // Takes what a Damage event says was painted off the entries it concerns.
    void noteRepaint(const xcb_generic_event_t& event);

    X11ScreenConnection& connection_;
    std::lock_guard<std::mutex> lock_;
    std::vector<Entry> entries_;
};

}  // namespace klipta
