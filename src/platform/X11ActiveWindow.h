#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QObject>

#include "platform/WindowOwner.h"
#include "platform/XcbConnection.h"

class QSocketNotifier;

namespace klipta {

class X11WindowOwners;

// The window manager's idea of the active window (`_NET_ACTIVE_WINDOW` on the
// root window), followed on an own X connection, and the requests that move
// it. Window ids are client XIDs; 0 means none.
class X11ActiveWindow : public QObject {
    Q_OBJECT

public:
    // Null when no X server can be reached.
    static std::unique_ptr<X11ActiveWindow> open(QObject* parent = nullptr);
    ~X11ActiveWindow() override;

    quint32 activeWindow();
    // The process that owns `window` (`_NET_WM_PID`), -1 when unknown.
    qint64 windowPid(quint32 window);
    // Whether `window` still exists on the server.
    bool windowExists(quint32 window);
    // What tells the application of `window` apart; nothing when it is gone.
    std::optional<WindowOwner> owner(quint32 window);
    // Asks the window manager to activate `window` as a pager would (source
    // indication 2, the newest server time seen), which focus-stealing
    // prevention lets through.
    void requestActivation(quint32 window);
    // `windows` (client XIDs) front to back as they are stacked on screen:
    // in the window manager's stacking list (`_NET_CLIENT_LIST_STACKING`),
    // or, without one, in the order of the root window's children, which
    // hold the clients or their frames. Windows not found there are left out.
    std::vector<quint32> frontToBack(const std::vector<quint32>& windows);

Q_SIGNALS:
    void activeWindowChanged(quint32 window);

private:
    explicit X11ActiveWindow(std::unique_ptr<XcbConnection> connection, QObject* parent);
    void readEvents();
    // The root window's child that holds `window` (its frame under a window
    // manager); 0 when the window is gone.
    quint32 topLevelAncestor(quint32 window);

    std::unique_ptr<XcbConnection> x_;
    std::unique_ptr<X11WindowOwners> owners_;  // made on first use
    QSocketNotifier* notifier_ = nullptr;
    xcb_atom_t activeAtom_ = XCB_ATOM_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t stackingAtom_ = XCB_ATOM_NONE;
    xcb_timestamp_t lastTime_ = XCB_CURRENT_TIME;
};

}  // namespace klipta
