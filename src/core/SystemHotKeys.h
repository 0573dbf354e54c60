#pragma once

#include "platform/HotKeyRegistry.h"

namespace klipta {

// The process-wide hot-key registry on the session's X server, built on first
// use (main thread). Every part that registers system-wide keys (the global
// shortcuts, the selection overlay, the frozen cover, the scrolling capture)
// goes through it, so that they can share combinations. In a session without
// an X server (Wayland) it exists but refuses every registration as
// unavailable.
HotKeyRegistry& systemHotKeyRegistry();

}  // namespace klipta
