#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>

#include "core/CaptureTypes.h"
#include "core/Scheduler.h"
#include "platform/ScreenContent.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/interface/Coordinating.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta::smartselection {

class Pipeline;
class WindowSource;

// The selection overlay's one entry into smart selection. The overlay creates
// one for its whole life, starts a frame with the frozen displays when it
// opens, reports every pointer movement, steps between nested candidates and
// ends the capture when it closes or leaves smart mode. The coordinator finds
// the window and display under the pointer, runs one progressive detection
// for the part of that window on that display, caches finished candidate
// lists per window and display for the frame, captures the window alone once
// to learn its true corners, and keeps the hover choice up to date. After
// every change it calls the state-change callback; the overlay then reads
// `selectedCandidate()`, `isDetecting()`, `isAnalyzing()` and
// `scanningRect()`.
//
// Main thread only; the live window list is read on the detection's worker.
// Points and rectangles are screen points, origin top left,
// y down (the space of window frames and snapshot frames).
class Coordinator final : public Coordinating {
public:
    // `windows` gives the live window list and window-alone captures;
    // `scheduler` times the model's assistance (Qt timers when none).
    Coordinator(std::shared_ptr<Pipeline> pipeline, const Configuration& configuration,
                std::shared_ptr<WindowSource> windows, Scheduler* scheduler = nullptr);
    ~Coordinator() override;

    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    // Starts a frame for an opening overlay: forgets every cached list,
    // outline and hover state of the previous frame, keeps `frozenSnapshots`
    // and calls `onStateChange` (on the main thread) after every change of
    // the chosen candidate, the detection flags or the scanning area.
    void beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                    std::function<void()> onStateChange) override;

    // The pointer is at `point`; `windows` are the windows the overlay offers,
    // front to back. The same window and display as before move the hover
    // choice; a new pair shows its cached candidates or starts a detection;
    // nothing under the pointer clears the hover. Then the callback runs.
    void updateHover(const QPointF& point, const QList<CapturableWindow>& windows) override;

    // Steps the chosen candidate within those under the pointer: +1 to the
    // next larger, -1 to the next smaller, clamped at both ends. Ignored
    // (without a callback) while detection has published nothing yet.
    void cycle(int step) override;

    // Ends smart selection when the overlay closes or leaves smart mode:
    // cancels detection, releases the model's resources in the background and
    // forgets everything of the frame, the callback included.
    void endCapture() override;

    // A new detection configuration (the model became available or went
    // away): restarts the running detection with it and forgets the cached
    // lists, so the next `updateHover` detects afresh even over the same
    // window.
    void updateConfiguration(const Configuration& configuration) override;

    // True while the running detection has published no candidate yet.
    bool isDetecting() const override;
    // True while the running detection's baseline has not finished.
    bool isAnalyzing() const override;
    // True while the model refines the finished list.
    bool isEnhancing() const;
    // The candidate the pointer designates, if any.
    std::optional<Candidate> selectedCandidate() const override;
    // The area being analysed while a detection runs.
    std::optional<QRectF> scanningRect() const override;
    // The window captured alone in this frame, by window id, if any.
    std::optional<WindowOutlineImage> windowOutline(quint32 windowID) const override;

private:
    class State;
    std::unique_ptr<State> state_;
};

}  // namespace klipta::smartselection
