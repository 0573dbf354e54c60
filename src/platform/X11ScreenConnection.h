#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <xcb/xcb.h>

#include "platform/XcbConnection.h"

namespace klipta {

// The atoms the screen layer reads and sends.
struct X11ScreenAtoms {
    xcb_atom_t clientListStacking, clientList, wmPid, wmName, utf8String, wmWindowType, typeDock,
        typeDesktop, wmState, stateAbove, stateBelow, stateHidden, opacity, gtkFrameExtents,
        strutPartial, strut, activeWindow, restackWindow, rootPixmap, esetRootPixmap,
        timestampProbe, wmDesktop, currentDesktop, compositingManager;
};

// What the parts of the screen layer share: the connection, the atoms
// interned on it, the extensions the server offers, and the connection's
// event queue. Everything but the queue is fixed after construction, so any
// thread may read it.
class X11ScreenConnection {
public:
    explicit X11ScreenConnection(std::shared_ptr<XcbConnection> connection);
    X11ScreenConnection(const X11ScreenConnection&) = delete;
    X11ScreenConnection& operator=(const X11ScreenConnection&) = delete;

    XcbConnection& x() const { return *x_; }
    const std::shared_ptr<XcbConnection>& shared() const { return x_; }
    xcb_connection_t* get() const { return x_->get(); }
    const X11ScreenAtoms& atoms() const { return atoms_; }

    bool hasComposite() const { return hasComposite_; }
    bool hasDamage() const { return hasDamage_; }
    // The first event of the Damage extension.
    std::uint8_t damageEvent() const { return damageEvent_; }
    bool hasRandr15() const { return hasRandr15_; }
    bool hasXRes() const { return hasXRes_; }

    // Held by whoever polls the event queue: the server time, repaints and
    // stray errors all arrive there.
    std::mutex& eventMutex() { return eventMutex_; }
    // Drops every event queued so far.
    void drainEvents();

private:
    void internAtoms();
    void queryExtensions();

    std::shared_ptr<XcbConnection> x_;
    X11ScreenAtoms atoms_{};
    bool hasComposite_ = false;
    bool hasDamage_ = false;
    std::uint8_t damageEvent_ = 0;
    bool hasRandr15_ = false;
    bool hasXRes_ = false;
    std::mutex eventMutex_;
};

}  // namespace klipta
