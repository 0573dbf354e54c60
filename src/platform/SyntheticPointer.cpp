/*
 * Reads, moves and scrolls the X pointer over one connection that the constructor opens and the
 * object keeps. Each operation checks that connection first and does nothing, or returns no
 * position, when it is missing or has failed. Scrolling also needs the XTest extension, while
 * reading and warping use core requests alone.
 */
#include "platform/SyntheticPointer.h"

#include <cmath>
#include <cstdlib>
#include <xcb/xtest.h>

#include "platform/XcbConnection.h"

namespace klipta {

namespace {

// Wheel notches are buttons 4 (up) and 5 (down) in the core protocol.
constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;

}  // namespace

X11SyntheticPointer::X11SyntheticPointer() : x_(XcbConnection::open()) {
    if (!x_) {
        return;
    }
    hasXTest_ = hasExtension(x_->get(), &xcb_test_id, "scrolling captures cannot scroll");
}

X11SyntheticPointer::~X11SyntheticPointer() = default;

bool X11SyntheticPointer::isAvailable() const {
    return x_ && !x_->hasError() && hasXTest_;
}

std::optional<QPointF> X11SyntheticPointer::position() {
    if (!x_ || x_->hasError()) {
        return std::nullopt;
    }
    XcbReply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(x_->get(), xcb_query_pointer(x_->get(), x_->root()), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    return QPointF(reply->root_x, reply->root_y);
}

void X11SyntheticPointer::warp(const QPointF& point) {
    if (!x_ || x_->hasError()) {
        return;
    }
    // The request carries 16-bit coordinates, so a value is rounded and then limited before the
    // cast: 99.6 becomes 100 and 40000 becomes 32767. Casting an out-of-range double would be
    // undefined.
    const auto clamp16 = [](double v) {
        return static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
    };
    xcb_warp_pointer(x_->get(), XCB_NONE, x_->root(), 0, 0, 0, 0, clamp16(point.x()),
                     clamp16(point.y()));
    x_->flush();
}

void X11SyntheticPointer::scrollVertically(int notches) {
    if (!isAvailable() || notches == 0) {
        return;
    }
    const uint8_t button = notches > 0 ? kWheelDown : kWheelUp;
    // One notch is a press followed by a release, so -3 queues six requests for button 4, which
    // the flush after the loop sends.
    for (int i = 0; i < std::abs(notches); ++i) {
        xcb_test_fake_input(x_->get(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_test_fake_input(x_->get(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    }
    x_->flush();
}

}  // namespace klipta
