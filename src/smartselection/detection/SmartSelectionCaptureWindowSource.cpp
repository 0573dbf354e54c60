/*
 * Answers smart selection's two window queries from the capture engine this object holds, turning
 * its window list entries into SmartSelectionWindow values and handing outline captures straight
 * through.
 */
#include "smartselection/detection/SmartSelectionCaptureWindowSource.h"

#include "capture/WindowOcclusionChecker.h"

namespace klipta {

QList<SmartSelectionWindow> SmartSelectionCaptureWindowSource::currentOnScreenEntries() {
    QList<SmartSelectionWindow> out;
    for (const WindowListEntry& entry :
         WindowOcclusionChecker::currentOnScreenEntries(engine_.screen())) {
        // Windows keep the order in which the checker lists them.
        out.append({entry.windowID, entry.ownerPID, entry.bounds});
    }
    return out;
}

SmartSelectionWindowOutlineImage SmartSelectionCaptureWindowSource::captureStandaloneWindowOutline(
    const CapturableWindow& window, double scale) {
    return engine_.captureStandaloneWindowOutline(window, scale);
}

}  // namespace klipta
