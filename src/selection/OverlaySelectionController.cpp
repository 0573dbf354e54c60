/*
 * Runs an interactive selection across the screens, from covering each with a panel to reporting
 * what was chosen. beginOverlay fills state_, the shared record that the mode, hover, nudge and
 * drag methods change before they call refreshAll to bring the views up to date. Key events and
 * system-wide hot keys come in separately, through handleKey and handleHotKeyID, and lead to the
 * same toggle, nudge and confirm methods. Confirming and cancelling both end in finish, which
 * clears the selection before it emits selectionFinished, so a receiver may begin another one from
 * inside the signal.
 */
#include "selection/OverlaySelectionController.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "capture/CaptureSelection.h"
#include "core/CaptureGeometry.h"
#include "core/CapturePreferences.h"
#include "core/Geometry.h"
#include "selection/OverlayFrozenScreenCover.h"
#include "selection/OverlayKeyboardGrab.h"
#include "selection/SelectionDrawing.h"
#include "selection/SelectionPanel.h"
#include "selection/SelectionView.h"
#include "smartselection/interface/Coordinating.h"

namespace klipta {

namespace {

// Virtual key codes and the shift mask of the overlay's hot keys.
namespace key {
constexpr quint32 escape = 53;
constexpr quint32 tab = 48;
constexpr quint32 f = 3;
constexpr quint32 left = 123;
constexpr quint32 right = 124;
constexpr quint32 down = 125;
constexpr quint32 up = 126;
constexpr quint32 returnKey = 36;
constexpr quint32 keypadEnter = 76;
constexpr quint32 shift = 0x0200;
}  // namespace key

// The hot-key ids.
namespace hotkey {
constexpr quint32 cancel = 1;
constexpr quint32 toggleMode = 2;
constexpr quint32 toggleFixedFrame = 3;
// The eight nudge ids must stay consecutive and in this order: left, right, up, down, then the
// same four for the far step. handleHotKeyID works out direction and step from the number alone.
constexpr quint32 nudgeLeft = 10;
constexpr quint32 nudgeRight = 11;
constexpr quint32 nudgeUp = 12;
constexpr quint32 nudgeDown = 13;
constexpr quint32 nudgeLeftFar = 14;
constexpr quint32 nudgeRightFar = 15;
constexpr quint32 nudgeUpFar = 16;
constexpr quint32 nudgeDownFar = 17;
constexpr quint32 confirmFrame = 18;
constexpr quint32 confirmFrameKeypad = 19;
constexpr quint32 smartLarger = 20;
constexpr quint32 smartSmaller = 21;
constexpr quint32 confirmSmart = 22;
constexpr quint32 confirmSmartKeypad = 23;
}  // namespace hotkey

// A rectangle a fixed frame can take its size from: at least 4 × 4 points.
bool usableRegion(const std::optional<QRectF>& rect) {
    // A missing rectangle counts as unusable. The limit is the one confirmFixedFrame applies, so a
    // frame that starts from this size is not refused there for being too small.
    return rect && rect->width() >= 4 && rect->height() >= 4;
}

// The same screen, whatever rounding the two sides used: snapshots carry the
// display's frame in points, screens their logical geometry.
bool sameFrame(const QRectF& a, const QRectF& b) {
    // Each coordinate may differ by less than one point: widths of 1919.5 and 1920 match, 1919 and
    // 1920 do not.
    return std::abs(a.x() - b.x()) < 1 && std::abs(a.y() - b.y()) < 1 &&
           std::abs(a.width() - b.width()) < 1 && std::abs(a.height() - b.height()) < 1;
}

}  // namespace

// Reduces Qt's key codes to the few the overlay acts on. Modifiers are not looked at here;
// handleKey receives them separately.
OverlayKey overlayKey(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Escape:
            return OverlayKey::escape;
        // Qt reports Shift+Tab as Backtab. Both become tab, and handleKey then turns the key down
        // because of the Shift modifier.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return OverlayKey::tab;
        case Qt::Key_F:
            return OverlayKey::f;
        case Qt::Key_Left:
            return OverlayKey::left;
        case Qt::Key_Right:
            return OverlayKey::right;
        case Qt::Key_Up:
            return OverlayKey::up;
        case Qt::Key_Down:
            return OverlayKey::down;
        case Qt::Key_Return:
            return OverlayKey::returnKey;
        case Qt::Key_Enter:
            return OverlayKey::keypadEnter;
        default:
            return OverlayKey::other;
    }
}

OverlaySelectionController::OverlaySelectionController(Services services, QObject* parent)
    : SelectionController(parent),
      services_(std::move(services)),
      pool_(std::make_shared<SelectionPanelPool>()) {
    Q_ASSERT(services_.scheduler != nullptr);
    if (services_.warmUpDelay) {
        // The delayed call may outlive the controller, hence the QPointer. Once a selection is
        // running its panels have already been taken from the pool, so the warm-up is skipped.
        services_.scheduler->callAfter(*services_.warmUpDelay, [self = QPointer(this)] {
            if (self && !self->isRunning()) {
                self->pool_->warmUp(self->screens());
            }
        });
    }
    if (services_.hotKeys != nullptr) {
        connect(services_.hotKeys, &HotKeyRegistry::hotKeyPressed, this, [this](HotKeyId id) {
            // The registry's signal also carries hot keys of other owners, such as the cover's
            // Escape, so the signature is compared first. The empty-list test drops a press that
            // is delivered after the overlay's keys were given back.
            if (id.signature == kHotKeySignature && !hotKeys_.isEmpty()) {
                handleHotKeyID(id.id);
            }
        });
    }
}

OverlaySelectionController::~OverlaySelectionController() {
    // Destruction emits no selectionFinished, even with a request pending. The views are detached
    // from the controller before the panels are deleted, and the panels do not go back to the
    // pool.
    removeSelectionHotKeys();
    releaseKeyboardGrab();
    const QList<SelectionPanel*> panels = std::exchange(panels_, {});
    activePanel_ = nullptr;
    for (SelectionPanel* panel : panels) {
        if (SelectionView* view = panel->selectionView()) {
            view->detach();
        }
    }
    qDeleteAll(panels);
}

// ---------------------------------------------------------------------------
// Start and end

void OverlaySelectionController::begin(const SelectionRequest& request) {
    // An earlier selection is ended as a cancel, so its receiver gets a result under its own id
    // before this one starts.
    if (isRunning()) {
        finish(std::nullopt);
        if (isRunning()) {
            // The earlier overlay's receiver started another one. That one
            // stays; this request ends without a selection, on a later turn
            // so that the caller has returned from begin first.
            services_.scheduler->callAfter(
                std::chrono::milliseconds(0), [self = QPointer(this), id = request.id] {
                    if (self) {
                        Q_EMIT self->selectionFinished(id, std::nullopt, nullptr);
                    }
                });
            return;
        }
    }
    beginOverlay(request);
}

void OverlaySelectionController::beginOverlay(const SelectionRequest& request) {
    // Sets every piece of per-selection state before the first panel is made. The order matters:
    // windowAt reads windows_, refreshBackgroundLine reads forceNoBackground, and the fixed-frame
    // test reads both the smart flag and the size found just before it.
    isFinishing_ = false;
    state_ = OverlayState{};
    // Smart is not kept as a mode of its own but as region plus the isSmartSelection flag. Since
    // the flag also needs allowModeSwitch, a smart request without it becomes a plain region
    // selection.
    state_.mode = request.mode == CaptureMode::smart ? CaptureMode::region : request.mode;
    state_.isSmartSelection = request.allowModeSwitch && (request.startWithSmartSelection ||
                                                          request.mode == CaptureMode::smart);
    if (services_.smartSelection) {
        // The snapshots are handed over even when smart selection is off at the start.
        // publishSmartHover ignores callbacks that arrive outside smart selection.
        services_.smartSelection->beginFrame(request.frozenDisplays, [self = QPointer(this)] {
            if (self) {
                self->publishSmartHover();
            }
        });
    }
    state_.allowModeSwitch = request.allowModeSwitch;
    fixedFrameSize_ = usableLastRegionSize();
    // Smart selection wins when both are requested. With no usable last region there is no size to
    // show, and the selection starts as an ordinary region drag.
    state_.isFixedFrameMode = request.allowModeSwitch && request.mode == CaptureMode::region &&
                              request.startWithFixedFrame && !state_.isSmartSelection &&
                              fixedFrameSize_.has_value();
    fixedFrameAnchorPoint_.reset();
    windows_ = request.windows;
    state_.forceNoBackground = request.forceNoBackground;
    pendingRequest_ = request.id;
    retainFrozenScreenForCapture_ = request.retainFrozenScreenForCapture;
    refreshBackgroundLine();

    // Read once, so that the hovered window, the active panel and the fixed frame are all worked
    // out from the same point.
    state_.cursorPoint = pointer();
    if (request.mode == CaptureMode::window) {
        state_.hoveredWindow = windowAt(*state_.cursorPoint);
        if (state_.hoveredWindow) {
            state_.selectedRect = state_.hoveredWindow->frame;
        }
    }

    // One panel per screen over the snapshot of the same frame; a screen
    // without one gets a see-through panel.
    SelectionPanel* pointerPanel = nullptr;
    for (QScreen* screen : screens()) {
        const QRectF frame = screen->geometry();
        FrozenPicture picture;
        for (const FrozenDisplaySnapshot& snapshot : request.frozenDisplays) {
            // The first snapshot that matches and has pixels wins; one with a null image is passed
            // over, and a later one for the same frame can still be used.
            if (sameFrame(snapshot.frame, frame) && !snapshot.image.isNull()) {
                picture = FrozenPicture(snapshot.image, snapshot.scale, snapshot.serverPicture);
                break;
            }
        }
        // The picture is tested here because the next line moves it into the panel.
        SelectionPanel* panel = pool_->take(screen, !picture.isNull());
        panel->present(std::move(picture), this);
        panels_.append(panel);
        if (geom::contains(frame, *state_.cursorPoint)) {
            pointerPanel = panel;
        }
    }
    // A pointer outside all the panels, for instance in a gap between screens, falls back to the
    // first panel. With no screens at all the active panel stays null.
    activePanel_ =
        pointerPanel != nullptr ? pointerPanel : (panels_.isEmpty() ? nullptr : panels_.first());

    if (state_.isFixedFrameMode && fixedFrameSize_) {
        const std::optional<QRectF> last =
            services_.preferences ? services_.preferences->lastRegionRect() : std::nullopt;
        // The home panel is the one that holds the centre of the last region. If that screen is
        // gone, the frame is placed at the pointer on the active panel instead.
        SelectionPanel* home = last ? panelContainingRect(*last) : nullptr;
        if (home != nullptr) {
            // Shown exactly where the last region was, and kept there until
            // the pointer really moves.
            state_.selectedRect = CaptureGeometry::fixedFrameRect(*fixedFrameSize_, last->center(),
                                                                  home->globalFrame());
            activePanel_ = home;
            // updateHover compares later pointer positions with this one and leaves the frame
            // alone until the distance reaches 3 points.
            fixedFrameAnchorPoint_ = state_.cursorPoint;
        } else if (activePanel_ != nullptr) {
            state_.selectedRect = CaptureGeometry::fixedFrameRect(
                *fixedFrameSize_, *state_.cursorPoint, activePanel_->globalFrame());
        }
    }

    // Every screen's first frame is ready before any of them is shown, so
    // that they all appear frozen together.
    for (SelectionPanel* panel : std::as_const(panels_)) {
        panel->selectionView()->refresh();
    }
    applyCursor();
    // The keys are taken before the overlay can be seen: a key pressed the
    // moment it appears would otherwise go to whichever window had the focus.
    // The keyboard grab itself needs a window on screen.
    installSelectionHotKeys();
    for (SelectionPanel* panel : std::as_const(panels_)) {
        panel->raise();
        panel->show();
    }
    tryKeyboardGrab();
    // A resting pointer sends no move event, so the first hover is requested here. Its result
    // comes back through the callback given to beginFrame.
    if (state_.isSmartSelection && services_.smartSelection) {
        services_.smartSelection->updateHover(*state_.cursorPoint, windows_);
    }
    refreshAll();
    Q_EMIT overlayShown();
}

void OverlaySelectionController::finish(std::optional<CaptureSelection> selection) {
    // Tearing down hooks, views and panels could lead back here; a nested call must not end the
    // selection a second time.
    if (isFinishing_) {
        return;
    }
    isFinishing_ = true;

    // A window picked whole is captured from its own client, which paints
    // it for the capture only once it is asked to: the picture stays up over
    // it until then. Were it taken down first, the screen would show the
    // window without what its client has not yet painted again.
    const bool realBackdrop = backgroundEnabled() && services_.preferences != nullptr &&
                              services_.preferences->useRealBackdropFusion();
    // A cancel never keeps the cover. A region selection needs both a window and the real backdrop
    // to keep it, while a smart selection does not qualify because confirmSmartSelection leaves
    // `window` unset.
    const bool keepCover = retainFrozenScreenForCapture_ && selection && selection->window &&
                           (selection->mode == CaptureMode::window || realBackdrop);

    // Gives Escape back before the result goes out: the cover registers the same key in the same
    // registry once its receiver arms it with system hooks.
    removeSelectionHotKeys();
    releaseKeyboardGrab();
    leaveSmartMode();

    // Emptied before anything is closed, so code reached during the teardown finds no panels to
    // act on.
    const QList<SelectionPanel*> panels = std::exchange(panels_, {});
    activePanel_ = nullptr;
    state_.hoveredWindow.reset();
    state_.selectedRect.reset();
    state_.cursorPoint.reset();
    fixedFrameSize_.reset();
    fixedFrameAnchorPoint_.reset();
    state_.isDragging = false;
    state_.isFixedFrameMode = false;
    windows_.clear();
    for (SelectionPanel* panel : panels) {
        if (SelectionView* view = panel->selectionView()) {
            view->detach();
        }
    }

    std::shared_ptr<OverlayFrozenScreenCover> cover;
    QList<SelectionPanel*> closing = panels;
    if (keepCover) {
        QList<SelectionPanel*> kept;
        for (SelectionPanel* panel : panels) {
            // A see-through panel has no frozen picture to hold up, so it is closed now even when
            // others stay as a cover.
            if (panel->isOpaquePanel() && panel->selectionView() != nullptr) {
                kept.append(panel);
            }
        }
        if (!kept.isEmpty()) {
            // From here the cover looks after the kept panels. They must be left out of `closing`,
            // or closePanels would take them down while the capture still needs them.
            cover = std::make_shared<OverlayFrozenScreenCover>(
                kept, *services_.scheduler, services_.hotKeys, services_.desktopChanges, pool_);
            closing.clear();
            for (SelectionPanel* panel : panels) {
                if (!kept.contains(panel)) {
                    closing.append(panel);
                }
            }
        }
    }
    closePanels(closing, pool_);

    retainFrozenScreenForCapture_ = false;
    // The request and the guard are both cleared before the signal. A receiver may call begin from
    // inside it, and nothing after the emit touches the controller's state, so a new selection is
    // not overwritten.
    const std::optional<QUuid> request = std::exchange(pendingRequest_, std::nullopt);
    isFinishing_ = false;
    if (request) {
        // The receiver shares ownership of the cover. If nobody keeps it, the last reference goes
        // when this method returns, and the cover's destructor schedules its panels to close.
        Q_EMIT selectionFinished(*request, std::move(selection), cover);
    } else if (cover) {
        cover->close();
    }
}

void OverlaySelectionController::updateSmartSelectionConfiguration(
    std::shared_ptr<const smartselection::Configuration> configuration) {
    if (!configuration || !services_.smartSelection) {
        return;
    }
    services_.smartSelection->updateConfiguration(*configuration);
    // The new configuration may change what is found under a pointer that has not moved, so the
    // hover is asked for again. finish clears cursorPoint, so after a selection has ended the
    // configuration is merely passed on.
    if (state_.cursorPoint) {
        services_.smartSelection->updateHover(*state_.cursorPoint, windows_);
    }
}

// ---------------------------------------------------------------------------
// Helpers

QPointF OverlaySelectionController::pointer() const {
    // The point is in global coordinates, the same space as the window frames and each panel's
    // globalFrame.
    return services_.pointerLocation ? services_.pointerLocation() : QPointF(QCursor::pos());
}

QList<QScreen*> OverlaySelectionController::screens() const {
    return services_.screens ? services_.screens() : QGuiApplication::screens();
}

std::optional<QSizeF> OverlaySelectionController::usableLastRegionSize() const {
    if (services_.preferences == nullptr) {
        return std::nullopt;
    }
    const std::optional<QRectF> last = services_.preferences->lastRegionRect();
    return usableRegion(last) ? std::optional(last->size()) : std::nullopt;
}

void OverlaySelectionController::refreshBackgroundLine() {
    state_.lastRegionSizeLabel =
        services_.preferences ? services_.preferences->lastRegionSizeLabel() : std::nullopt;
    // Cleared first, so that no line from an earlier state remains when the background is off.
    // Inside the branch the preferences can be used without a test, because backgroundEnabled is
    // false when there are none.
    state_.background.reset();
    if (!state_.forceNoBackground && backgroundEnabled()) {
        state_.background = selectionhud::Content::Background{
            activeBackgroundDotColor(), services_.preferences->activeBackgroundSummary()};
    }
}

Qt::CursorShape OverlaySelectionController::currentCursor() const {
    if (state_.isSmartSelection) {
        // In smart selection the hand appears only over a candidate, as a sign that there is
        // something to confirm. Otherwise a free region drag gets the crosshair, and window and
        // fixed-frame selection get the hand.
        return state_.smartCandidateCorners ? Qt::PointingHandCursor : Qt::ArrowCursor;
    }
    if (state_.mode == CaptureMode::region && !state_.isFixedFrameMode) {
        return Qt::CrossCursor;
    }
    return Qt::PointingHandCursor;
}

std::optional<CapturableWindow> OverlaySelectionController::windowAt(const QPointF& point) const {
    // Where windows overlap, the first in the list wins, so the order in which the request gives
    // them decides which one is picked.
    for (const CapturableWindow& window : windows_) {
        if (geom::contains(window.frame, point)) {
            return window;
        }
    }
    return std::nullopt;
}

SelectionPanel* OverlaySelectionController::panelContainingRect(const QRectF& rect) const {
    // A rectangle that spans two screens belongs to the one under its centre. With a boundary at x
    // = 1920, a rectangle from 1800 to 2200 has its centre at 2000 and goes to the right-hand
    // screen.
    return panelContainingPoint(QPointF(geom::midX(rect), geom::midY(rect)));
}

SelectionPanel* OverlaySelectionController::panelContainingPoint(const QPointF& point) const {
    for (SelectionPanel* panel : panels_) {
        if (geom::contains(panel->globalFrame(), point)) {
            return panel;
        }
    }
    return nullptr;
}

bool OverlaySelectionController::backgroundEnabled() const {
    if (state_.forceNoBackground || services_.preferences == nullptr) {
        return false;
    }
    return services_.preferences->style() != BackgroundStyle::none;
}

std::optional<QColor> OverlaySelectionController::activeBackgroundDotColor() const {
    // No colour means no dot. A gradient is represented by its first colour, and an image by a
    // translucent white, since it has no single colour to show.
    if (state_.forceNoBackground || services_.preferences == nullptr) {
        return std::nullopt;
    }
    switch (services_.preferences->style()) {
        case BackgroundStyle::solid: {
            const Rgb c = services_.preferences->color();
            return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a));
        }
        case BackgroundStyle::gradient:
            return colors(services_.preferences->gradient()).front();
        case BackgroundStyle::image: {
            QColor white(Qt::white);
            white.setAlphaF(0.78f);
            return white;
        }
        case BackgroundStyle::none:
            break;
    }
    return std::nullopt;
}

void OverlaySelectionController::applyCursor() {
    const QCursor cursor(currentCursor());
    for (SelectionPanel* panel : std::as_const(panels_)) {
        if (SelectionView* view = panel->selectionView()) {
            view->setCursor(cursor);
        }
    }
}

void OverlaySelectionController::refreshAll() {
    // Each view repaints only what differs from its last frame, so a view
    // whose screen the change does not touch costs next to nothing.
    for (SelectionPanel* panel : std::as_const(panels_)) {
        if (SelectionView* view = panel->selectionView()) {
            view->refresh();
        }
    }
}

void OverlaySelectionController::leaveSmartMode() {
    // Neither selectedRect nor the screen is updated here: callers set the rectangle for the state
    // they move to and refresh afterwards. It is also called when smart selection is already off.
    if (services_.smartSelection) {
        services_.smartSelection->endCapture();
    }
    state_.isSmartSelection = false;
    // Runs after the flag is cleared, because syncSmartScanOverlay then drops the scan rectangle
    // and does not ask the service for it again.
    syncSmartScanOverlay();
    smartCandidate_.reset();
    state_.smartCandidateCorners.reset();
    state_.smartDetecting = false;
    state_.smartAnalyzing = false;
}

void OverlaySelectionController::publishSmartHover() {
    // Copies the service's current result into state_ each time the service reports a change. A
    // result that comes in after smart selection was left is dropped, so it cannot overwrite the
    // rectangle of the new mode.
    if (!state_.isSmartSelection || !services_.smartSelection) {
        return;
    }
    smartCandidate_ = services_.smartSelection->selectedCandidate();
    // With no candidate the rectangle is cleared, so the outline of the last one does not linger.
    state_.selectedRect = smartCandidate_ ? std::optional(smartCandidate_->rect) : std::nullopt;
    state_.smartCandidateCorners =
        smartCandidate_ ? std::optional(smartCandidate_->corners) : std::nullopt;
    state_.smartDetecting = services_.smartSelection->isDetecting();
    state_.smartAnalyzing = services_.smartSelection->isAnalyzing();
    applyCursor();
    syncSmartScanOverlay();
    refreshAll();
}

void OverlaySelectionController::syncSmartScanOverlay() {
    // Cleared first, so the rectangle disappears once the service is neither detecting nor
    // analyzing.
    state_.smartScanRect.reset();
    if (state_.isSmartSelection && services_.smartSelection &&
        (services_.smartSelection->isDetecting() || services_.smartSelection->isAnalyzing())) {
        state_.smartScanRect = services_.smartSelection->scanningRect();
    }
}

// ---------------------------------------------------------------------------
// Modes

void OverlaySelectionController::toggleMode() {
    if (!state_.allowModeSwitch || !isRunning()) {
        return;
    }
    // Smart selection is left before the mode is flipped. As a smart request is stored as region,
    // Tab takes it to window mode, and a second Tab to a plain region.
    leaveSmartMode();
    state_.mode = state_.mode == CaptureMode::window ? CaptureMode::region : CaptureMode::window;
    state_.isFixedFrameMode = false;
    fixedFrameAnchorPoint_.reset();
    state_.isDragging = false;
    // The pointer is read afresh, because window mode must at once highlight what lies under it,
    // without waiting for a move.
    state_.cursorPoint = pointer();
    if (state_.mode == CaptureMode::region) {
        state_.hoveredWindow.reset();
        state_.selectedRect.reset();
    } else {
        state_.hoveredWindow = windowAt(*state_.cursorPoint);
        state_.selectedRect =
            state_.hoveredWindow ? std::optional(state_.hoveredWindow->frame) : std::nullopt;
    }
    applyCursor();
    // The set of registered keys depends on the mode: arrows and Return are taken for smart
    // selection or a fixed frame, and have to be released on leaving them.
    installSelectionHotKeys();
    refreshAll();
}

void OverlaySelectionController::toggleFixedFrameMode() {
    if (state_.mode != CaptureMode::region || services_.preferences == nullptr || !isRunning()) {
        return;
    }
    // The size is read again on each toggle. Without a usable last region nothing changes, and a
    // smart selection also stays as it is.
    const std::optional<QSizeF> size = usableLastRegionSize();
    if (!size) {
        return;
    }
    leaveSmartMode();
    fixedFrameSize_ = size;
    state_.isFixedFrameMode = !state_.isFixedFrameMode;
    // Without an anchor the frame follows the very next pointer move. Only a frame restored at the
    // last region or nudged by key is held in place.
    fixedFrameAnchorPoint_.reset();
    if (!state_.isFixedFrameMode) {
        state_.selectedRect.reset();
    } else {
        if (!state_.cursorPoint) {
            state_.cursorPoint = pointer();
        }
        // Tries the active panel, then the one under the pointer, then the first, so that a frame
        // can be shown as long as any panel exists.
        SelectionPanel* panel = activePanel_;
        if (panel == nullptr) {
            panel = panelContainingPoint(*state_.cursorPoint);
        }
        if (panel == nullptr && !panels_.isEmpty()) {
            panel = panels_.first();
        }
        activePanel_ = panel;
        if (panel != nullptr) {
            state_.selectedRect =
                CaptureGeometry::fixedFrameRect(*size, *state_.cursorPoint, panel->globalFrame());
        }
    }
    applyCursor();
    installSelectionHotKeys();
    refreshAll();
}

void OverlaySelectionController::updateHover(const QPointF& point, SelectionPanel* panel) {
    // Each kind of selection handles a pointer move in its own branch. The active panel and cursor
    // point are stored before that, so they are current even when a branch returns without
    // repainting.
    if (!isRunning()) {
        return;
    }
    SelectionPanel* previous = activePanel_;
    activePanel_ = panel;
    state_.cursorPoint = point;
    const bool panelChanged = previous != panel;

    if (state_.isSmartSelection) {
        if (services_.smartSelection) {
            services_.smartSelection->updateHover(point, windows_);
        }
        // The new candidate is drawn when the service calls back. Here a repaint is needed only
        // because the pointer has moved to another panel.
        if (panelChanged) {
            refreshAll();
        }
        return;
    }
    if (state_.mode == CaptureMode::region && state_.isFixedFrameMode && fixedFrameSize_) {
        if (fixedFrameAnchorPoint_) {
            const QPointF d = point - *fixedFrameAnchorPoint_;
            // A frame placed by key or restored from the last region ignores small movements: (2,
            // 2) is about 2.8 points and is ignored, (3, 0) is exactly 3 and releases it. From
            // then on the frame follows the pointer until the next nudge.
            if (std::hypot(d.x(), d.y()) < 3) {
                return;
            }
            fixedFrameAnchorPoint_.reset();
        }
        // `panel` may be null, in which case the point decides. If no screen holds the point
        // either, the frame stays where it was, and the views are refreshed only if the active
        // panel changed.
        SelectionPanel* target = panel != nullptr ? panel : panelContainingPoint(point);
        if (target == nullptr && !panelChanged) {
            return;
        }
        if (target != nullptr) {
            state_.selectedRect =
                CaptureGeometry::fixedFrameRect(*fixedFrameSize_, point, target->globalFrame());
        }
        refreshAll();
        return;
    }
    if (state_.mode == CaptureMode::region) {
        // The crosshair guides and the badge follow the pointer.
        refreshAll();
        return;
    }
    const std::optional<CapturableWindow> before = state_.hoveredWindow;
    state_.hoveredWindow = windowAt(point);
    state_.selectedRect =
        state_.hoveredWindow ? std::optional(state_.hoveredWindow->frame) : std::nullopt;
    // Two empty results count as the same window, and otherwise the ids decide. The first
    // comparison also guarantees that both sides hold a value before the ids are read.
    const bool sameWindow = before.has_value() == state_.hoveredWindow.has_value() &&
                            (!before || before->windowID == state_.hoveredWindow->windowID);
    if (sameWindow && !panelChanged) {
        // The HUD of window mode shows nothing that follows the pointer.
        return;
    }
    refreshAll();
}

// ---------------------------------------------------------------------------
// Fixed frame and smart confirmation

void OverlaySelectionController::nudgeFixedFrame(double dx, double dy) {
    if (!state_.isFixedFrameMode || !state_.selectedRect) {
        return;
    }
    // The frame's own centre picks the screen, not the pointer, which may rest on another one
    // while the arrows are in use. The active and the first panel are fallbacks.
    SelectionPanel* panel = panelContainingRect(*state_.selectedRect);
    if (panel == nullptr) {
        panel = activePanel_;
    }
    if (panel == nullptr && !panels_.isEmpty()) {
        panel = panels_.first();
    }
    if (panel == nullptr) {
        return;
    }
    state_.selectedRect =
        selectiondrawing::nudgedFrame(*state_.selectedRect, dx, dy, panel->globalFrame());
    // Anchors the pointer where it is now; without this, the slightest movement of the mouse would
    // pull the frame back to the pointer and undo the nudge.
    fixedFrameAnchorPoint_ = state_.cursorPoint ? *state_.cursorPoint : pointer();
    activePanel_ = panel;
    refreshAll();
}

void OverlaySelectionController::confirmFixedFrame() {
    if (!state_.isFixedFrameMode || !state_.selectedRect || state_.selectedRect->width() < 4 ||
        state_.selectedRect->height() < 4) {
        return;
    }
    const QRectF rect = *state_.selectedRect;
    // The window under the frame's centre is preferred, with the one under the pointer as a
    // fallback. If neither exists the region is still confirmed, just without a window.
    std::optional<CapturableWindow> window = windowAt(rect.center());
    if (!window && state_.cursorPoint) {
        window = windowAt(*state_.cursorPoint);
    }
    CaptureSelection selection;
    selection.mode = CaptureMode::region;
    selection.window = window;
    selection.rect = rect;
    finish(selection);
}

void OverlaySelectionController::confirmSmartSelection() {
    // Nothing is confirmed while detection is still running, since the candidate could yet change.
    // The key press is used up all the same, because handleKey returns true after this call.
    if (!state_.isSmartSelection || !services_.smartSelection ||
        services_.smartSelection->isDetecting()) {
        return;
    }
    const std::optional<smartselection::Candidate> candidate =
        services_.smartSelection->selectedCandidate();
    if (!candidate) {
        return;
    }
    std::optional<smartselection::WindowOutlineImage> outline;
    // The outline comes from the candidate's own window, or else from the window that clips it. A
    // candidate with neither is passed on without an outline.
    if (candidate->nativeWindow) {
        outline = services_.smartSelection->windowOutline(candidate->nativeWindow->windowID);
    } else if (candidate->clippingWindow) {
        outline = services_.smartSelection->windowOutline(candidate->clippingWindow->windowID);
    }
    // A smart selection is a region selection that carries its smart fields.
    CaptureSelection selection;
    selection.mode = CaptureMode::region;
    selection.rect = candidate->rect;
    selection.smartCorners = candidate->corners;
    selection.smartWindow = candidate->nativeWindow;
    selection.smartClippingWindow = candidate->clippingWindow;
    selection.smartWindowOutline = outline;
    finish(selection);
}

void OverlaySelectionController::cycleSmartSelection(int step) {
    if (state_.isSmartSelection && services_.smartSelection) {
        services_.smartSelection->cycle(step);
    }
}

// ---------------------------------------------------------------------------
// Keys

bool OverlaySelectionController::handleKey(OverlayKey key, Qt::KeyboardModifiers modifiers) {
    // Returns whether the key was used. The tests run from special to general: Escape with any
    // modifiers, then smart selection, then the fixed frame, and last the mode switches, which
    // work only without modifiers.
    if (!isRunning()) {
        return false;
    }
    // Drops other flags such as Qt's KeypadModifier, which comes with keypad keys. Left in, it
    // would make a plain keypad Enter look modified and fail the comparison with NoModifier.
    const Qt::KeyboardModifiers m =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == OverlayKey::escape) {
        finish(std::nullopt);
        return true;
    }
    if (state_.isSmartSelection && m == Qt::NoModifier) {
        switch (key) {
            case OverlayKey::returnKey:
            case OverlayKey::keypadEnter:
                confirmSmartSelection();
                return true;
            case OverlayKey::up:
                // Up steps to a larger candidate and Down to a smaller one, as the matching hot
                // keys do.
                cycleSmartSelection(1);
                return true;
            case OverlayKey::down:
                cycleSmartSelection(-1);
                return true;
            default:
                break;
        }
    }
    if (state_.isFixedFrameMode && state_.mode == CaptureMode::region) {
        // Shift is let through because it selects the far step; with any other modifier the key is
        // not ours.
        if (m & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return false;
        }
        const double step = (m & Qt::ShiftModifier) ? 10 : 1;
        switch (key) {
            case OverlayKey::left:
                nudgeFixedFrame(-step, 0);
                return true;
            case OverlayKey::right:
                nudgeFixedFrame(step, 0);
                return true;
            case OverlayKey::down:
                // Global y grows downwards, so Down is a positive step and Up a negative one.
                nudgeFixedFrame(0, step);
                return true;
            case OverlayKey::up:
                nudgeFixedFrame(0, -step);
                return true;
            default:
                break;
        }
        // Shift has a meaning only together with the arrows. Without this test Shift+Return would
        // confirm the frame and Shift+Tab would switch the mode.
        if (m & Qt::ShiftModifier) {
            return false;
        }
        if (key == OverlayKey::returnKey || key == OverlayKey::keypadEnter) {
            confirmFixedFrame();
            return true;
        }
    } else if (m != Qt::NoModifier) {
        return false;
    }
    if (!state_.allowModeSwitch) {
        return false;
    }
    if (key == OverlayKey::tab) {
        toggleMode();
        return true;
    }
    if (key == OverlayKey::f && !state_.isSmartSelection && state_.mode == CaptureMode::region &&
        !state_.isDragging) {
        // The key counts as used even when there is no last region and the toggle therefore does
        // nothing.
        toggleFixedFrameMode();
        return true;
    }
    return false;
}

void OverlaySelectionController::handleHotKeyID(quint32 id) {
    // Does for hot keys what handleKey does for key events, but the id already includes the
    // modifier. Conditions on the mode are tested again here or in the called method, so a press
    // that no longer fits the current mode has no effect.
    const bool fixedFrame = state_.isFixedFrameMode && state_.mode == CaptureMode::region;
    switch (id) {
        case hotkey::cancel:
            finish(std::nullopt);
            break;
        case hotkey::toggleMode:
            toggleMode();
            break;
        case hotkey::toggleFixedFrame:
            // The same conditions as for F in handleKey, so both routes behave alike;
            // toggleFixedFrameMode itself checks neither allowModeSwitch nor a drag in progress.
            if (state_.allowModeSwitch && !state_.isSmartSelection &&
                state_.mode == CaptureMode::region && !state_.isDragging) {
                toggleFixedFrameMode();
            }
            break;
        case hotkey::nudgeLeft:
        case hotkey::nudgeRight:
        case hotkey::nudgeUp:
        case hotkey::nudgeDown:
        case hotkey::nudgeLeftFar:
        case hotkey::nudgeRightFar:
        case hotkey::nudgeUpFar:
        case hotkey::nudgeDownFar: {
            // Ids from 14 up take the far step. Id 17 gives a step of 10 and (17 - 10) % 4 = 3, so
            // dy = 10: far down. Id 12 gives a step of 1 and direction 2, so dy = -1: one point
            // up.
            const double step = id >= hotkey::nudgeLeftFar ? 10 : 1;
            const quint32 direction = (id - hotkey::nudgeLeft) % 4;
            const double dx = direction == 0 ? -step : direction == 1 ? step : 0;
            const double dy = direction == 2 ? -step : direction == 3 ? step : 0;
            nudgeFixedFrame(dx, dy);
            break;
        }
        case hotkey::confirmFrame:
        case hotkey::confirmFrameKeypad:
            if (fixedFrame) {
                confirmFixedFrame();
            }
            break;
        case hotkey::smartLarger:
            if (state_.isSmartSelection) {
                cycleSmartSelection(1);
            }
            break;
        case hotkey::smartSmaller:
            if (state_.isSmartSelection) {
                cycleSmartSelection(-1);
            }
            break;
        case hotkey::confirmSmart:
        case hotkey::confirmSmartKeypad:
            confirmSmartSelection();
            break;
        default:
            break;
    }
}

void OverlaySelectionController::installSelectionHotKeys() {
    // Starts from nothing each time, so keys of the previous mode are released and those common to
    // both, such as Escape, are not registered twice.
    removeSelectionHotKeys();
    if (services_.hotKeys == nullptr) {
        return;
    }
    registerHotKey(key::escape, 0, hotkey::cancel);
    if (state_.allowModeSwitch) {
        registerHotKey(key::tab, 0, hotkey::toggleMode);
        if (!state_.isSmartSelection) {
            registerHotKey(key::f, 0, hotkey::toggleFixedFrame);
        }
    }
    // Smart selection and the fixed frame both want Up, Down, Return and Enter. The two are never
    // on together, because beginOverlay starts at most one and both toggles leave smart selection
    // first, so no combination is requested twice.
    if (state_.isSmartSelection) {
        registerHotKey(key::up, 0, hotkey::smartLarger);
        registerHotKey(key::down, 0, hotkey::smartSmaller);
        registerHotKey(key::returnKey, 0, hotkey::confirmSmart);
        registerHotKey(key::keypadEnter, 0, hotkey::confirmSmartKeypad);
    }
    if (state_.isFixedFrameMode && state_.mode == CaptureMode::region) {
        registerHotKey(key::left, 0, hotkey::nudgeLeft);
        registerHotKey(key::right, 0, hotkey::nudgeRight);
        registerHotKey(key::up, 0, hotkey::nudgeUp);
        registerHotKey(key::down, 0, hotkey::nudgeDown);
        // The far steps need registrations of their own, since a hot key is registered for one
        // exact combination of key and modifiers.
        registerHotKey(key::left, key::shift, hotkey::nudgeLeftFar);
        registerHotKey(key::right, key::shift, hotkey::nudgeRightFar);
        registerHotKey(key::up, key::shift, hotkey::nudgeUpFar);
        registerHotKey(key::down, key::shift, hotkey::nudgeDownFar);
        registerHotKey(key::returnKey, 0, hotkey::confirmFrame);
        registerHotKey(key::keypadEnter, 0, hotkey::confirmFrameKeypad);
    }
}

void OverlaySelectionController::registerHotKey(quint32 keyCode, quint32 modifiers, quint32 id) {
    // Expects a registry; installSelectionHotKeys has made sure of that before calling.
    const HotKeyRegistration registration =
        services_.hotKeys->registerHotKey({keyCode, modifiers}, {kHotKeySignature, id});
    // A combination another program holds is left to the keyboard grab.
    if (registration.isRegistered()) {
        hotKeys_.append({registration.handle, id});
    }
}

void OverlaySelectionController::removeSelectionHotKeys() {
    // The list is emptied before the keys are unregistered, so a press that still gets through
    // finds it empty and is ignored by the handler set up in the constructor.
    const auto held = std::exchange(hotKeys_, {});
    if (services_.hotKeys != nullptr) {
        for (const auto& [handle, id] : held) {
            services_.hotKeys->unregisterHotKey(handle);
        }
    }
}

QList<quint32> OverlaySelectionController::registeredHotKeyIDs() const {
    QList<quint32> ids;
    // Lists what was really obtained: a combination whose registration failed is missing.
    for (const auto& [handle, id] : hotKeys_) {
        ids.append(id);
    }
    return ids;
}

void OverlaySelectionController::tryKeyboardGrab() {
    // When this is the retry itself, its token has just been spent and must not be cancelled
    // later. The method then gives up quietly if the overlay has gone or the keyboard is already
    // held.
    grabRetry_.reset();
    if (!services_.keyboardGrab || panels_.isEmpty() || services_.keyboardGrab->isHeld()) {
        return;
    }
    SelectionPanel* panel = activePanel_ != nullptr ? activePanel_ : panels_.first();
    // A failed attempt schedules the next one, and so on at a fixed interval until a grab succeeds
    // or releaseKeyboardGrab cancels the wait.
    if (services_.keyboardGrab->grab(panel->selectionView())) {
        return;
    }
    // Typically the shortcut that started the capture still holds the
    // keyboard until its key comes up.
    grabRetry_ = services_.scheduler->callAfter(kGrabRetryInterval, [self = QPointer(this)] {
        if (self) {
            self->tryKeyboardGrab();
        }
    });
}

void OverlaySelectionController::releaseKeyboardGrab() {
    // The pending retry goes first; otherwise it could fire after the release and take the
    // keyboard again.
    if (grabRetry_) {
        services_.scheduler->cancel(*grabRetry_);
        grabRetry_.reset();
    }
    if (services_.keyboardGrab) {
        services_.keyboardGrab->release();
    }
}

// ---------------------------------------------------------------------------
// Region drag

void OverlaySelectionController::beginDrag(SelectionPanel* panel, const QPointF& point,
                                           const std::optional<CapturableWindow>& target) {
    // Starts with no rectangle; dragTo supplies one as the pointer moves. A smart candidate is
    // dropped so that its corners are not shown beside the dragged region, though smart selection
    // itself stays on.
    activePanel_ = panel;
    state_.cursorPoint = point;
    smartCandidate_.reset();
    state_.smartCandidateCorners.reset();
    state_.isDragging = true;
    state_.hoveredWindow = target;
    state_.selectedRect.reset();
    refreshAll();
}

void OverlaySelectionController::dragTo(SelectionPanel* panel, const QPointF& point,
                                        const std::optional<QRectF>& rect,
                                        const std::optional<CapturableWindow>& target) {
    // Sets all the drag state again and does not rely on beginDrag having left it intact, for a
    // smart result may have been published in between. An empty `rect` clears the selection but
    // keeps the drag going.
    activePanel_ = panel;
    state_.cursorPoint = point;
    smartCandidate_.reset();
    state_.smartCandidateCorners.reset();
    state_.isDragging = true;
    state_.hoveredWindow = target;
    state_.selectedRect = rect;
    refreshAll();
}

void OverlaySelectionController::dropDrag(SelectionPanel* panel, const QPointF& point) {
    // Abandons the drag without ending the selection: the overlay stays up in the same mode, and F
    // works again now that isDragging is off. No result is emitted; a completed drag does not end
    // here.
    activePanel_ = panel;
    state_.cursorPoint = point;
    state_.isDragging = false;
    state_.hoveredWindow.reset();
    state_.selectedRect.reset();
    refreshAll();
}

}  // namespace klipta
