#pragma once

#include <memory>
#include <optional>
#include <xcb/xcb.h>

#include <QObject>

#include "platform/XcbConnection.h"

class QSocketNotifier;

namespace klipta {

// Whether the desktop wants interface animations, kept up to date: nothing
// when it does not say. The real one follows the X server's settings daemon;
// unit tests set the value by hand. Main thread only.
class DesktopMotion : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<bool> animationsEnabled() const { return animationsEnabled_; }

Q_SIGNALS:
    void animationsEnabledChanged();

protected:
    void setAnimationsEnabled(std::optional<bool> enabled);

private:
    std::optional<bool> animationsEnabled_;
};

// The desktop's settings daemon's "Gtk/EnableAnimations", published over
// XSETTINGS (GNOME, Xfce, MATE, Cinnamon and KDE's GTK bridge publish it):
// read at once, and again whenever the daemon rewrites its settings, a daemon
// takes over the settings selection, or the daemon goes away (nothing then).
class X11DesktopMotion final : public DesktopMotion {
    Q_OBJECT

public:
    // Over $DISPLAY; null when no X server can be reached.
    static std::unique_ptr<X11DesktopMotion> open(QObject* parent = nullptr);

    // `connection` must be open.
    X11DesktopMotion(std::unique_ptr<XcbConnection> connection, int screen,
                     QObject* parent = nullptr);
    ~X11DesktopMotion() override;

    // Whether owner changes of the settings selection are followed (the
    // server has XFixes); without it only the first daemon's changes are.
    bool followsDaemonChanges() const { return xfixesEventBase_.has_value(); }

private:
    void followOwner();
    void read();
    void readEvents();

    std::unique_ptr<XcbConnection> x_;
    QSocketNotifier* notifier_ = nullptr;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_atom_t settings_ = XCB_ATOM_NONE;
    xcb_window_t owner_ = XCB_WINDOW_NONE;
    std::optional<uint8_t> xfixesEventBase_;
};

}  // namespace klipta
