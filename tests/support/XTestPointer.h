#pragma once

#include <memory>
#include <xcb/xtest.h>

#include <QPoint>

#include "platform/XcbConnection.h"

namespace klipta::test {

// Moves the pointer and presses its buttons on the X server through XTest,
// from a connection of its own, as a person with a mouse would.
class XTestPointer {
public:
    XTestPointer() : x_(XcbConnection::open()) {}

    bool isReady() const { return x_ != nullptr; }

    void moveTo(QPoint point) {
        xcb_test_fake_input(x_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_->root(),
                            static_cast<int16_t>(point.x()), static_cast<int16_t>(point.y()), 0);
        sync();
    }

    // Button 1 is the left button, 3 the right one.
    void button(uint8_t number, bool down) {
        xcb_test_fake_input(x_->get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number,
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    // Presses the left button at `from`, moves to `to` in `steps` equal steps
    // and lets go. The server hands the input on in the order it was made, so
    // a gesture needs no pauses between its steps.
    void drag(QPoint from, QPoint to, int steps = 8) {
        moveTo(from);
        button(1, true);
        for (int step = 1; step <= steps; ++step) {
            moveTo(from + (to - from) * step / steps);
        }
        button(1, false);
    }

    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    }

private:
    std::unique_ptr<XcbConnection> x_;
};

}  // namespace klipta::test
