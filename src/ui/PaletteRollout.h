#pragma once

class QPalette;

namespace klipta {

// Replacing the application palette the way a theme change needs it. Qt
// resolves the new palette in every widget of every window and repaints them
// all in one turn of the event loop, hidden windows (pooled panels, menus)
// included. Here a hidden window takes the palette only when it is shown
// again, before its first paint, and the open windows take it one per turn of
// the event loop, the active window first, each repainted whole (what it
// draws in the light or dark scheme may change with an equal palette), so
// that no single turn holds the whole change. Windows made afterwards are
// born with the new palette.
// Main thread only.
namespace paletterollout {
void setApplicationPalette(const QPalette& palette);
}  // namespace paletterollout

}  // namespace klipta
