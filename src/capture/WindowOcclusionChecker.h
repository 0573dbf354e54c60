#pragma once

#include <QList>

#include "capture/WindowListEntry.h"
#include "platform/ScreenService.h"

namespace klipta::WindowOcclusionChecker {

// Window layers as the screen layer reports them. Occlusion tests count only
// windows at or above the normal layer and pass over docks and panels.
inline constexpr int normalWindowLayer = 0;
inline constexpr int dockWindowLayer = 20;
inline constexpr int mainMenuWindowLayer = 24;
inline constexpr int statusWindowLayer = 25;

// The windows on screen now, front to back, desktop windows left out. Never
// fails: an unavailable list gives an empty one.
QList<WindowListEntry> currentOnScreenEntries(ScreenService& screen);

}  // namespace klipta::WindowOcclusionChecker
