#pragma once

#include "capture/CaptureEngine.h"
#include "smartselection/core/WindowSource.h"

namespace klipta::smartselection {

// The application's window source for smart selection: the live window list
// and window-alone captures of the capture engine. Keeps its own copy of the
// engine (which shares the screen service), so that a capture abandoned by
// the coordinator still runs on what it needs.
class CaptureWindowSource final : public WindowSource {
public:
    explicit CaptureWindowSource(const CaptureEngine& engine) : engine_(engine) {}

    QList<Window> currentOnScreenEntries() override;
    WindowOutlineImage captureStandaloneWindowOutline(const CapturableWindow& window,
                                                      double scale) override;

private:
    const CaptureEngine engine_;
};

}  // namespace klipta::smartselection
