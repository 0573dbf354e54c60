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
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QUuid>

#include "capture/CaptureSelection.h"
#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"

namespace klipta {

namespace smartselection {
class Configuration;
}  // namespace smartselection

// The frozen overlay windows, kept up and inert while a capture runs.
class FrozenScreenCover : public QObject {
    Q_OBJECT

public:
    enum class AbortReason { escape, timeout, environmentChanged };

    using QObject::QObject;
    ~FrozenScreenCover() override = default;

    // Does nothing when closed or already armed. Otherwise aborts with
    // `timeout` after `timeout`; with the system hooks, also on Escape
    // (`escape`) and on display, desktop, wake or session changes
    // (`environmentChanged`).
    virtual void armRecovery(std::chrono::milliseconds timeout, bool installSystemHooks) = 0;
    // Idempotent: cancels the timeout and the hooks and closes the windows.
    virtual void close() = 0;
    // The cover windows' ids, so that live captures leave them out.
    virtual QSet<quint32> windowIDs() const = 0;

Q_SIGNALS:
    // The armed cover came down on its own: emitted at most once, before
    // the cover closes. A receiver may release the cover.
    void aborted(klipta::FrozenScreenCover::AbortReason reason);
};

// How the overlay starts.
struct SelectionRequest {
    // Told back with the selection, so that the caller knows which overlay
    // ended.
    QUuid id;
    CaptureMode mode = CaptureMode::region;
    QList<CapturableWindow> windows;
    bool forceNoBackground = false;
    bool startWithFixedFrame = false;
    bool startWithSmartSelection = false;
    bool allowModeSwitch = true;
    QList<FrozenDisplaySnapshot> frozenDisplays;
    bool retainFrozenScreenForCapture = false;
};

class SelectionController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SelectionController() override = default;

    // Ends an overlay still up (as if with no selection), then shows one
    // overlay per screen over the frozen snapshots.
    virtual void begin(const SelectionRequest& request) = 0;
    // Ends the overlay once (later calls do nothing) and reports `selection`.
    virtual void finish(std::optional<CaptureSelection> selection) = 0;
    // True while an overlay waits to report.
    virtual bool awaitsSelection() const = 0;
    // The number of overlay panels shown now.
    virtual int panelCount() const = 0;
    virtual void updateSmartSelectionConfiguration(
        std::shared_ptr<const smartselection::Configuration> configuration) = 0;

Q_SIGNALS:
    // Emitted exactly once for each begin, never from inside it, with the
    // request's id: no selection when the user cancelled; a cover, when
    // `retainFrozenScreenForCapture` was set, only for a window picked whole
    // or a window selection to be captured over the real desktop. A cover
    // nobody keeps closes itself.
    void selectionFinished(const QUuid& requestID,
                           std::optional<klipta::CaptureSelection> selection,
                           std::shared_ptr<klipta::FrozenScreenCover> cover);
};

// What a scrolling capture ends with: nothing (the user cancelled), the
// stitched image, or an error.
using ScrollingCaptureOutcome = std::variant<std::monostate, CaptureResult, std::exception_ptr>;

// What the coordinator asks of the scrolling capture.
class ScrollingCapture : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ScrollingCapture() override = default;

    // Cancels a running scrolling capture first without notifying; fails at
    // once with "所选滚动区域不在有效显示器范围内。" when `rect` lies on no
    // display; otherwise scrolls, stitches and emits ended() once.
    virtual void begin(const QRectF& rect, const std::optional<CapturableWindow>& targetWindow,
                       const ScreenContent& content, ScrollingCaptureSpeed speed) = 0;
    // Stops a running scrolling capture; it ends with nothing only when
    // `notify` is true.
    virtual void cancel(bool notify) = 0;

Q_SIGNALS:
    // What the capture begun last ended with; once per begin at most.
    void ended(klipta::ScrollingCaptureOutcome outcome);
};

}  // namespace klipta
