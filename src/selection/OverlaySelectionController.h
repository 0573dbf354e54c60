#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>

#include "capture/CaptureSelection.h"
#include "core/Scheduler.h"
#include "platform/HotKeyRegistry.h"
#include "platform/ServerFence.h"
#include "selection/OverlayKeyboardGrab.h"
#include "selection/OverlayState.h"
#include "selection/SelectionServices.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Coordinating.h"

class QKeyEvent;
class QScreen;

namespace klipta {

class CapturePreferences;
class DesktopChangeMonitor;
class SelectionPanel;
class SelectionPanelPool;
class SelectionView;

// The keys the overlay acts on, wherever they come from.
enum class OverlayKey { escape, tab, f, left, right, up, down, returnKey, keypadEnter, other };

// The overlay key of a toolkit key event.
OverlayKey overlayKey(const QKeyEvent& event);

// The application's one selection overlay: covers every screen with a panel
// showing its frozen picture, lets the user pick a window, drag a region,
// place a fixed frame of the last region's size or confirm a smart
// component, and reports the result once through selectionFinished().
// When the capture that follows reads a picked window from its client, or
// composes a window over the real desktop, the panels stay up as a
// frozen-screen cover instead of closing.
//
// Keys come two ways that lead to the same actions: hot keys under the
// signature "KLES" in the shared registry while the overlay is up, and an
// active keyboard grab taken (and retried until it succeeds) while the
// overlay is up, whose keys arrive as ordinary key events.
//
// Main thread only.
class OverlaySelectionController final : public SelectionController {
    Q_OBJECT

public:
    static constexpr quint32 kHotKeySignature = fourCharCode("KLES");
    // How often a refused keyboard grab is tried again.
    static constexpr std::chrono::milliseconds kGrabRetryInterval{25};

    struct Services {
        CapturePreferences* preferences = nullptr;
        // The registry shared with the global shortcuts; none: no hot keys.
        HotKeyRegistry* hotKeys = nullptr;
        Scheduler* scheduler = nullptr;
        std::unique_ptr<OverlayKeyboardGrab> keyboardGrab;
        // Followed by the frozen-screen covers; may be none.
        DesktopChangeMonitor* desktopChanges = nullptr;
        // The pointer in global points.
        std::function<QPointF()> pointerLocation;
        // The screens to cover, in order; the application's screens when not set.
        std::function<QList<QScreen*>()> screens;
        // Smart selection; none: smart mode offers no candidates.
        std::unique_ptr<smartselection::Coordinating> smartSelection;
        // When set, the overlay's windows are made this long after start
        // rather than by the first capture, which then shows at once.
        std::optional<std::chrono::milliseconds> warmUpDelay;
        // Tells the views when the display server has taken a whole frame;
        // none: a view repaints at once, waiting in the toolkit if it must.
        std::unique_ptr<ServerFence> serverFence;
    };

    explicit OverlaySelectionController(Services services, QObject* parent = nullptr);
    ~OverlaySelectionController() override;

    // SelectionController
    void begin(const SelectionRequest& request) override;
    void finish(std::optional<CaptureSelection> selection) override;
    bool awaitsSelection() const override { return pendingRequest_.has_value(); }
    int panelCount() const override { return int(panels_.size()); }
    void updateSmartSelectionConfiguration(
        std::shared_ptr<const smartselection::Configuration> configuration) override;

    // --- State, read by the views ---------------------------------------

    const OverlayState& state() const { return state_; }
    const QList<SelectionPanel*>& panels() const { return panels_; }
    SelectionPanel* activePanel() const { return activePanel_; }
    bool isRunning() const { return awaitsSelection() || !panels_.isEmpty(); }
    ServerFence* serverFence() const { return services_.serverFence.get(); }
    // The pointer's shape for the state.
    Qt::CursorShape currentCursor() const;
    // The front-most candidate window whose frame holds `point`.
    std::optional<CapturableWindow> windowAt(const QPointF& point) const;
    SelectionPanel* panelContainingRect(const QRectF& rect) const;
    SelectionPanel* panelContainingPoint(const QPointF& point) const;
    // A background is composed under the capture.
    bool backgroundEnabled() const;
    // The colour of the HUD's background dot.
    std::optional<QColor> activeBackgroundDotColor() const;
    // The registrations held under "KLES" now (ids, in registration order).
    QList<quint32> registeredHotKeyIDs() const;

    // --- Actions ----------------------------------------------------------

    // Tab: window ↔ region (smart and fixed frame go to window).
    void toggleMode();
    // F: the fixed frame on or off.
    void toggleFixedFrameMode();
    // The pointer moved to `point` over `panel`.
    void updateHover(const QPointF& point, SelectionPanel* panel);
    void nudgeFixedFrame(double dx, double dy);
    void confirmFixedFrame();
    void confirmSmartSelection();
    void cycleSmartSelection(int step);
    // The keyboard path: true when the key was acted on.
    bool handleKey(OverlayKey key, Qt::KeyboardModifiers modifiers);
    // A hot key of this overlay was pressed.
    void handleHotKeyID(quint32 id);

    // --- The region drag, driven by a view ---------------------------------

    void beginDrag(SelectionPanel* panel, const QPointF& point,
                   const std::optional<CapturableWindow>& target);
    void dragTo(SelectionPanel* panel, const QPointF& point, const std::optional<QRectF>& rect,
                const std::optional<CapturableWindow>& target);
    void dropDrag(SelectionPanel* panel, const QPointF& point);

Q_SIGNALS:
    // An overlay's panels are up (for tests and measurements).
    void overlayShown();

private:
    void beginOverlay(const SelectionRequest& request);
    QPointF pointer() const;
    QList<QScreen*> screens() const;
    std::optional<QSizeF> usableLastRegionSize() const;
    void refreshBackgroundLine();
    void applyCursor();
    void refreshAll();
    void leaveSmartMode();
    void publishSmartHover();
    void syncSmartScanOverlay();

    void installSelectionHotKeys();
    void registerHotKey(quint32 keyCode, quint32 modifiers, quint32 id);
    void removeSelectionHotKeys();
    void tryKeyboardGrab();
    void releaseKeyboardGrab();

    Services services_;
    OverlayState state_;
    // The panels of the running overlay, and those waiting for the next.
    QList<SelectionPanel*> panels_;
    std::shared_ptr<SelectionPanelPool> pool_;
    SelectionPanel* activePanel_ = nullptr;
    // The id of the request whose overlay has not reported yet.
    std::optional<QUuid> pendingRequest_;
    bool retainFrozenScreenForCapture_ = false;
    bool isFinishing_ = false;
    QList<CapturableWindow> windows_;
    std::optional<QSizeF> fixedFrameSize_;
    std::optional<QPointF> fixedFrameAnchorPoint_;
    std::optional<smartselection::Candidate> smartCandidate_;
    // Registrations under "KLES": handle and id.
    QList<QPair<quint64, quint32>> hotKeys_;
    std::optional<Scheduler::Token> grabRetry_;
};

}  // namespace klipta
