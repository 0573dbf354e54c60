/*
 * Opens and owns a connection to one X screen, interns atoms through a cache, and checks for
 * extensions before they are used. A connection object exists only once the server has answered
 * and the screen was found, so its methods rely on both pointers being set.
 */
#include "platform/XcbConnection.h"

#include <mutex>
#include <set>
#include <string>
#include <xcb/xcbext.h>

#include <QtGlobal>

namespace klipta {

std::unique_ptr<XcbConnection> XcbConnection::open(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    // `xcb_connect` reports failure through an error state on the object it returns, and that
    // object must still be disconnected.
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Screens can only be reached by stepping: for screen 1 the iterator advances once. `rem`
    // reaches 0 if the number is past the last one.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0 || it.data == nullptr) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // The constructor is private, so `std::make_unique` cannot call it.
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, it.data));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
}

XcbConnection::~XcbConnection() {
    // This also frees the setup data that `screen_` points into.
    xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(const QByteArray& name) {
    if (auto it = atoms_.constFind(name); it != atoms_.constEnd()) {
        return it.value();
    }
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.constData());
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    // A failure is not cached, so a later call asks again.
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    atoms_.insert(name, reply->atom);
    return reply->atom;
}

bool hasExtension(xcb_connection_t* c, xcb_extension_t* extension, const char* without) {
    // Answered from libxcb's cache after the first time on a connection.
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension);
    if (reply != nullptr && reply->present) {
        return true;
    }
    if (xcb_connection_has_error(c) != 0) {
        return false;  // says nothing of the server
    }
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    // The key includes the message, so one extension missed by two features is logged once for
    // each.
    if (told.insert(std::string(extension->name) + '\n' + without).second) {
        qWarning("The X server has no %s extension: %s", extension->name, without);
    }
    return false;
}

}  // namespace klipta
