#pragma once

#include <optional>

namespace klipta {

// Whether the desktop wants interface animations: its settings daemon's
// "Gtk/EnableAnimations", published over XSETTINGS on the X server named by
// $DISPLAY (GNOME, Xfce, MATE, Cinnamon and KDE's GTK bridge publish it).
// Nothing when no X server, no settings daemon or no such setting is there.
std::optional<bool> desktopAnimationsEnabled();

}  // namespace klipta
