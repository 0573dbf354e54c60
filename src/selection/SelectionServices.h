#pragma once

// What the application coordinator asks of the selection overlay, the frozen
// screen cover and the scrolling capture. The overlay and the cover live in
// this folder's library, the scrolling capture in src/scrolling.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include <QList>
#include <QRectF>
#include <QSet>

#include "capture/CaptureSelection.h"
#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"

namespace klipta {

namespace smartselection {
class Configuration;
}  // namespace smartselection

// The frozen overlay windows, kept up and inert while a capture runs.
class FrozenScreenCover {
public:
    enum class AbortReason { escape, timeout, environmentChanged };

    virtual ~FrozenScreenCover() = default;

    // Does nothing when closed or already armed. Otherwise aborts with
    // `timeout` after `timeout`; with the system hooks, also on Escape
    // (`escape`) and on display, desktop, wake or session changes
    // (`environmentChanged`). `onAbort` is called at most once.
    virtual void armRecovery(std::chrono::milliseconds timeout, bool installSystemHooks,
                             std::function<void(AbortReason)> onAbort) = 0;
    // Idempotent: cancels the timeout and the hooks and closes the windows.
    virtual void close() = 0;
    // The cover windows' ids, so that live captures leave them out.
    virtual QSet<quint32> windowIDs() const = 0;
};

// How the overlay starts.
struct SelectionRequest {
    CaptureMode mode = CaptureMode::region;
    QList<CapturableWindow> windows;
    bool forceNoBackground = false;
    bool startWithFixedFrame = false;
    bool startWithSmartSelection = false;
    bool allowModeSwitch = true;
    QList<FrozenDisplaySnapshot> frozenDisplays;
    bool retainFrozenScreenForCapture = false;
};

// Called exactly once on the main thread: no selection when the user
// cancelled; a cover, when `retainFrozenScreenForCapture` was set, only for a
// window picked whole or a window selection to be captured over the real
// desktop.
using SelectionCompletion =
    std::function<void(std::optional<CaptureSelection>, std::shared_ptr<FrozenScreenCover>)>;

class SelectionController {
public:
    virtual ~SelectionController() = default;

    // Ends an overlay still up (as if with no selection), then shows one
    // overlay per screen over the frozen snapshots.
    virtual void begin(const SelectionRequest& request, SelectionCompletion completion) = 0;
    // Ends the overlay once (later calls do nothing) and reports `selection`.
    virtual void finish(std::optional<CaptureSelection> selection) = 0;
    // True while an overlay waits to report.
    virtual bool hasCompletion() const = 0;
    // The number of overlay panels shown now.
    virtual int panelCount() const = 0;
    virtual void updateSmartSelectionConfiguration(
        std::shared_ptr<const smartselection::Configuration> configuration) = 0;
};

// What a scrolling capture ends with: nothing (the user cancelled), the
// stitched image, or an error.
using ScrollingCaptureOutcome = std::variant<std::monostate, CaptureResult, std::exception_ptr>;

// What the coordinator asks of the scrolling capture.
class ScrollingCapture {
public:
    virtual ~ScrollingCapture() = default;

    // Cancels a running scrolling capture first without notifying; fails at
    // once with "所选滚动区域不在有效显示器范围内。" when `rect` lies on no
    // display; otherwise scrolls, stitches and calls `completion` once.
    virtual void begin(const QRectF& rect, const std::optional<CapturableWindow>& targetWindow,
                       const ScreenContent& content, ScrollingCaptureSpeed speed,
                       std::function<void(ScrollingCaptureOutcome)> completion) = 0;
    // Stops a running scrolling capture; its completion is called with
    // nothing only when `notify` is true.
    virtual void cancel(bool notify) = 0;
};

}  // namespace klipta
