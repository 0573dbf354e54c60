/*
 * Tells whether a compositor is present by building the selection name from the screen in DISPLAY,
 * looking up its atom on Qt's own X connection and asking the server who owns it.
 */
#include "platform/CompositingManager.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include "platform/XcbConnection.h"

namespace klipta {

QByteArray compositingManagerSelection(int screen) {
    return QByteArrayLiteral("_NET_WM_CM_S") + QByteArray::number(screen);
}

int screenNumberOfDisplay(const QByteArray& display) {
    // The host part may itself hold colons or dots, so the last colon is taken and the dot sought
    // only after it: "my.host:0.1" gives 1.
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0) {
        return 0;
    }
    const qsizetype dot = display.indexOf('.', colon);
    if (dot < 0) {
        return 0;
    }
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}

bool compositingManagerRunning() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 =
        app != nullptr ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr || xcb_connection_has_error(connection)) {
        return false;
    }
    const QByteArray name = compositingManagerSelection(screenNumberOfDisplay(qgetenv("DISPLAY")));
    // The argument 1 is only_if_exists: asking must not create the atom, and an unknown name comes
    // back as XCB_ATOM_NONE.
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        // The name was never interned, so nobody can own it.
        return false;
    }
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
    // A failed request leaves the reply null and counts as no compositor.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace klipta
