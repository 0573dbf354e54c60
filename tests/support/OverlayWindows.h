#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QPoint>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/XcbConnection.h"
#include "support/AppWaits.h"
#include "support/ClientWindows.h"
#include "support/SavedScreenshots.h"
#include "support/XTestKeyboard.h"
#include "support/XTestPointer.h"

namespace klipta::test {

// Full-screen override-redirect windows mapped now: the selection overlay's panels, as
// another client on the X server sees them.
inline int mappedOverlayWindows() {
    auto x = XcbConnection::open();
    xcb_connection_t* c = x->get();
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x->root()), nullptr));
    if (!tree) {
        return 0;
    }
    int found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr));
        if (attributes && geometry && attributes->override_redirect &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->x == 0 &&
            geometry->y == 0 && geometry->width == x->screen()->width_in_pixels &&
            geometry->height == x->screen()->height_in_pixels) {
            ++found;
        }
    }
    return found;
}

inline bool overlayIsUp() {
    return mappedOverlayWindows() > 0;
}

// Whether another client holds the keyboard now, as the overlay does once it
// takes keys: a grab of its own is refused then (and let go at once when it
// is not).
inline bool keyboardIsGrabbed() {
    auto x = XcbConnection::open();
    xcb_connection_t* c = x->get();
    XcbReply<xcb_grab_keyboard_reply_t> reply(
        xcb_grab_keyboard_reply(c,
                                xcb_grab_keyboard(c, 0, x->root(), XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                nullptr));
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        x->flush();
        return false;
    }
    return reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

// Presses Control+Alt+`key`, the shortcut of a capture, once the application
// `pid` has grabbed its shortcuts, and waits for the overlay. The press is sent
// once: pressing again while the first one may still be on its way could
// start a second capture once the first has ended.
inline ::testing::AssertionResult openOverlayWithShortcut(XTestKeyboard& keyboard, qint64 pid,
                                                          xcb_keysym_t key) {
    if (!QTest::qWaitFor([pid] { return statusWindowShown(pid); }, kAppWaitMs)) {
        return ::testing::AssertionFailure() << "the application did not show that it is ready";
    }
    keyboard.chord({keysym::ControlL, keysym::AltL}, key);
    if (!QTest::qWaitFor([] { return mappedOverlayWindows() == 1; }, 30000)) {
        return ::testing::AssertionFailure() << "the overlay did not come up";
    }
    return ::testing::AssertionSuccess();
}

// Drags a region from `from` to `to` over an open overlay of an application
// that saves each capture into `folder` at once, and expects the only
// screenshot saved there to be that rectangle of `before`, the screen as it
// was.
inline void expectADragSavesWhatWasShown(XTestPointer& pointer, QPoint from, QPoint to,
                                         const QImage& before, const QString& folder) {
    pointer.drag(from, to);
    const QImage saved =
        waitForTheOnlySavedScreenshot(folder, 20000).convertToFormat(QImage::Format_RGB32);
    const QRect dragged(from, QSize(to.x() - from.x(), to.y() - from.y()));
    ASSERT_EQ(saved.size(), dragged.size());
    EXPECT_EQ(saved, before.copy(dragged));
}

}  // namespace klipta::test
