/*
 * Serves smart selection from the capture engine: on-screen entries are converted to Window values
 * in the order they come, and a standalone capture is passed straight on, exceptions included.
 */
#include "smartselection/detection/CaptureWindowSource.h"

#include "capture/WindowOcclusionChecker.h"

namespace klipta::smartselection {

QList<Window> CaptureWindowSource::currentOnScreenEntries() {
    QList<Window> out;
    for (const WindowListEntry& entry :
         WindowOcclusionChecker::currentOnScreenEntries(engine_.screen())) {
        out.append({entry.windowID, entry.ownerPID, entry.bounds});
    }
    return out;
}

WindowOutlineImage CaptureWindowSource::captureStandaloneWindowOutline(
    const CapturableWindow& window, double scale) {
    return engine_.captureStandaloneWindowOutline(window, scale);
}

}  // namespace klipta::smartselection
