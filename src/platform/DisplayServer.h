#pragma once

#include <QProcessEnvironment>

namespace klipta {

// Which kind of graphical session the process runs in. Captures and global
// hot keys only work on X11; a Wayland session reports them as unavailable.
enum class DisplayServer {
    X11,
    Wayland,
    None,
};

namespace displayserver {

// Decides from the session's environment alone (XDG_SESSION_TYPE,
// WAYLAND_DISPLAY, DISPLAY); a Wayland session wins even when XWayland
// provides a DISPLAY, because XWayland cannot see other clients' windows.
DisplayServer detect(const QProcessEnvironment& environment);

DisplayServer current();

}  // namespace displayserver
}  // namespace klipta
