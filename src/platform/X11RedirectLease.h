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
// server copies into it what the screen shows of the window; the parts that
// were covered (or off the root window) are exposed there as the window is
// redirected: the server paints the window's background into them, or leaves
// whatever lay on screen where it has none, and asks the window's clients to
// paint them. The lease follows those paints with Damage. Nothing of this
// reaches the screen: what the user sees is never erased or repainted here.
// A window that someone else (a compositing manager) redirects already holds
// all of its pixels.
class X11RedirectLease {
public:
    // Holds `redirectMutex` while it lives: a client may hold only one
    // redirection of a window, so one capture at a time redirects.
    X11RedirectLease(X11ScreenConnection& connection, std::mutex& redirectMutex);
    ~X11RedirectLease();

    X11RedirectLease(const X11RedirectLease&) = delete;
    X11RedirectLease& operator=(const X11RedirectLease&) = delete;

    // Redirects `frame` unless it is already; `unseen` (frame coordinates)
    // is the part wanted that the screen did not show, `client` the
    // application's window inside the frame (the frame itself for a window
    // without one). False when the window is gone.
    bool add(xcb_window_t frame, xcb_window_t client, const QRegion& unseen);

    // Waits until the clients have painted every unseen part, or the time is
    // up. True when they have: where the server left what lay on screen, a
    // client painted each pixel; where it painted a background, the
    // application painted over it as well (a background is all that some of
    // it shows, so not every pixel needs a paint of its own). Nothing
    // unseen: true at once.
    bool awaitRepaints(std::chrono::milliseconds limit);

    // A pixmap of the window's contents now, to be freed by the caller;
    // XCB_NONE when the window is gone.
    xcb_pixmap_t pixmapOf(xcb_window_t frame);

private:
    struct Entry {
        xcb_window_t frame;
        bool redirected;  // by this lease
        xcb_damage_damage_t damage;
        QRegion unseen;    // wanted, not shown on screen
        QRect clientArea;  // the application's window in the frame
        unsigned int redirectSequence;
        QRegion serverPainted;  // by the server as it redirected
        QRegion painted;        // by clients since
    };

    bool painted(const Entry& entry) const;
    bool allPainted() const;
    // Takes what the queued events say was painted; true when some paint
    // touched an unseen part.
    bool readEvents(bool waitForOne, std::chrono::milliseconds limit);
    bool noteRepaint(const xcb_generic_event_t& event);
    // One round trip: every paint the server made before it is read then.
    bool roundTrip();

    X11ScreenConnection& connection_;
    std::lock_guard<std::mutex> lock_;
    // The connection's event queue, from the first redirection until the
    // repaints are in: whoever else drains it would drop them.
    std::unique_lock<std::mutex> events_;
    std::vector<Entry> entries_;
};

}  // namespace klipta
