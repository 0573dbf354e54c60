#pragma once

#include <QString>

// The per-user places of the XDG base directory specification. Each reads the
// environment on every call, so tests can point them at temporary folders by
// setting XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and HOME.
namespace klipta::places {

QString homeDirectory();
// $XDG_CONFIG_HOME, or ~/.config when unset, empty or relative.
QString configHome();
// $XDG_DATA_HOME, or ~/.local/share when unset, empty or relative.
QString dataHome();
// $XDG_CACHE_HOME, or ~/.cache when unset, empty or relative.
QString cacheHome();

// configHome()/Klipta: the settings file lives here.
QString appConfigDirectory();
// dataHome()/Klipta: the application's own data (Backgrounds/, Models/).
QString appDataDirectory();
QString backgroundsDirectory();
QString modelsDirectory();
// cacheHome()/Klipta: what the application can make again (thumbnails).
QString appCacheDirectory();

// The user's Downloads folder when it exists, else the home folder.
QString downloadsDirectory();

}  // namespace klipta::places
