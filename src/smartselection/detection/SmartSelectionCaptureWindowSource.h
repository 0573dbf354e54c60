#pragma once

#include "capture/CaptureEngine.h"
#include "smartselection/core/SmartSelectionWindowSource.h"

namespace klipta {

// The application's window source for smart selection: the live window list
// and window-alone captures of the capture engine. Keeps its own copy of the
// engine (which shares the screen service), so that a capture abandoned by
// the coordinator still runs on what it needs.
class SmartSelectionCaptureWindowSource final : public SmartSelectionWindowSource {
public:
    explicit SmartSelectionCaptureWindowSource(const CaptureEngine& engine) : engine_(engine) {}

    QList<SmartSelectionWindow> currentOnScreenEntries() override;
    SmartSelectionWindowOutlineImage captureStandaloneWindowOutline(const CapturableWindow& window,
                                                                    double scale) override;

private:
    const CaptureEngine engine_;
};

}  // namespace klipta
