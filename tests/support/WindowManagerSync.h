#pragma once

#include <memory>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>

#include "platform/XcbConnection.h"
#include "support/ClientWindows.h"

namespace klipta::test {

// Returns once this application has handled every event the X server sent it
// before the call: a test that expects some input not to reach it (a key
// while another client holds the keyboard) checks then, instead of after a
// guessed time.
//
// The server sends one client its events in order: a message this test sends
// to a window of its own through the server comes after all of them, and the
// toolkit hands them on in that order.
inline bool receiveEverythingSentSoFar(int timeoutMs = 10000) {
    class Sentinel final : public QAbstractNativeEventFilter {
    public:
        explicit Sentinel(xcb_atom_t type) : type_(type) {}
        bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
            if (eventType == "xcb_generic_event_t") {
                const auto* event = static_cast<const xcb_generic_event_t*>(message);
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                    static_cast<const xcb_client_message_event_t*>(message)->type == type_) {
                    arrived = true;
                    return true;
                }
            }
            return false;
        }
        bool arrived = false;

    private:
        xcb_atom_t type_;
    };

    auto x = XcbConnection::open();
    if (!x) {
        return false;
    }
    QWindow target;  // never shown: only its id is needed
    target.create();
    Sentinel sentinel(x->atom("_KLIPTA_TEST_SENTINEL"));
    QCoreApplication::instance()->installNativeEventFilter(&sentinel);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(target.winId());
    message.type = x->atom("_KLIPTA_TEST_SENTINEL");
    xcb_send_event(x->get(), 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    x->flush();
    const bool arrived = QTest::qWaitFor([&] { return sentinel.arrived; }, timeoutMs);
    QCoreApplication::instance()->removeNativeEventFilter(&sentinel);
    // What the events before it turned into reaches the widgets now.
    QCoreApplication::processEvents();
    return arrived;
}

// Returns once the window manager has handled everything the server did
// before the call and this application has received what came of it: a test
// that expects nothing to happen (no lost focus, no hidden window) checks
// then instead of after a guessed time.
inline bool syncWithWindowManager(int timeoutMs = 10000) {
    return windowManagerCaughtUp(timeoutMs) && receiveEverythingSentSoFar(timeoutMs);
}

}  // namespace klipta::test
