#pragma once

#include <initializer_list>
#include <iterator>
#include <memory>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QTest>

#include "platform/XcbConnection.h"

namespace klipta::test {

// Types on the X server through XTest, from a connection of its own, as a
// person at the keyboard would.
class XTestKeyboard {
public:
    XTestKeyboard() : x_(XcbConnection::open()) {
        if (x_) {
            symbols_ = xcb_key_symbols_alloc(x_->get());
        }
    }
    ~XTestKeyboard() {
        if (symbols_ != nullptr) {
            xcb_key_symbols_free(symbols_);
        }
    }

    bool isReady() const { return x_ != nullptr; }
    XcbConnection& connection() { return *x_; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) const {
        XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_, keysym));
        return codes ? codes.get()[0] : 0;
    }

    void key(xcb_keysym_t keysym, bool down) {
        xcb_test_fake_input(x_->get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym),
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

    // Holds the modifiers, presses and releases the key (after `hold` ms),
    // then lets the modifiers go.
    void chord(std::initializer_list<xcb_keysym_t> modifiers, xcb_keysym_t keysym, int hold = 0) {
        for (xcb_keysym_t m : modifiers) {
            key(m, true);
        }
        key(keysym, true);
        if (hold > 0) {
            QTest::qWait(hold);
        }
        key(keysym, false);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            key(*it, false);
        }
    }

    // The pointer's modifier state, which includes the lock keys.
    uint16_t state() {
        XcbReply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(x_->get(), xcb_query_pointer(x_->get(), x_->root()), nullptr));
        return reply ? reply->mask : 0;
    }

    void sync() {
        XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
    }

private:
    std::unique_ptr<XcbConnection> x_;
    xcb_key_symbols_t* symbols_ = nullptr;
};

namespace keysym {
inline constexpr xcb_keysym_t ControlL = 0xffe3;
inline constexpr xcb_keysym_t ShiftL = 0xffe1;
inline constexpr xcb_keysym_t AltL = 0xffe9;
inline constexpr xcb_keysym_t SuperL = 0xffeb;
inline constexpr xcb_keysym_t CapsLock = 0xffe5;
inline constexpr xcb_keysym_t NumLock = 0xff7f;
inline constexpr xcb_keysym_t Escape = 0xff1b;
inline constexpr xcb_keysym_t F1 = 0xffbe;
}  // namespace keysym

}  // namespace klipta::test
