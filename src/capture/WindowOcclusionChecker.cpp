/*
 * Converts the screen service's windows into plain list entries, one for each window and in the
 * order received, which callers rely on as front to back.
 */
#include "capture/WindowOcclusionChecker.h"

namespace klipta {

WindowListEntry WindowListEntry::from(const CapturableWindow& window) {
    WindowListEntry entry;
    entry.windowID = window.windowID;
    entry.ownerPID = window.ownerPID;
    // An empty name leaves the field absent, so readers have one form of "no owner" to test for.
    if (!window.ownerName.isEmpty()) {
        entry.ownerName = window.ownerName;
    }
    entry.layer = window.layer;
    entry.alpha = window.alpha;
    entry.bounds = window.frame;
    return entry;
}

namespace WindowOcclusionChecker {

QList<WindowListEntry> currentOnScreenEntries(ScreenService& screen) {
    QList<WindowListEntry> entries;
    for (const CapturableWindow& window : screen.onScreenWindows()) {
        entries.push_back(WindowListEntry::from(window));
    }
    return entries;
}

}  // namespace WindowOcclusionChecker
}  // namespace klipta
