#pragma once

#include <QtGlobal>

namespace klipta::virtualkeysyms {

// The X keysym that the key at an ANSI virtual key code produces on
// a US layout without modifiers, or 0 when the key is not known here. Used
// only to find a key on a server whose keycodes are not evdev's: on an evdev
// server the key's position decides, whatever the layout prints on it.
quint32 keysymForKeyCode(quint32 virtualKeyCode);

}  // namespace klipta::virtualkeysyms
