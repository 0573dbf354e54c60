/*
 * Draws one screen's selection over its frozen picture and turns pointer, wheel and key events
 * into calls on the overlay controller, which owns the state. refresh() composes that state into a
 * SelectionFrame, compares it with the frame held from before and asks for a repaint of the
 * difference. The drawing then happens in paintEvent(), or in paintOnServer() when the panel
 * paints through the server. attach() must come before refresh() has an effect, and detach() ends
 * the view's part in an overlay. After a full frame for the window, new repaints are gathered
 * until the server fence answers.
 */
#include "selection/SelectionView.h"

#include <QBackingStore>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "capture/CaptureSelection.h"
#include "core/Animations.h"
#include "core/Geometry.h"
#include "selection/OverlaySelectionController.h"
#include "selection/SelectionPanel.h"

namespace klipta {

namespace {

// One smart-mode step per this long, however fast the wheel turns.
constexpr quint64 kSmartScrollInterval = 150;
// Frames of the scan glow's animation.
constexpr int kGlowFrameInterval = 33;

}  // namespace

SelectionView::SelectionView(SelectionPanel* panel) : QWidget(panel) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    if (panel->isMadeOpaque()) {
        // Every pixel comes from the picture: nothing below needs painting
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // View and panel share one origin, so regions in view coordinates can go to the panel's
    // serverUpdate() unchanged.
    setGeometry(QRect(QPoint(0, 0), panel->size()));
}

SelectionView::~SelectionView() = default;

// The cast is unchecked: it holds because the constructor takes a SelectionPanel as parent, so the
// view must not be moved to another parent.
SelectionPanel* SelectionView::panel() const {
    return static_cast<SelectionPanel*>(parentWidget());
}

// Clears what an earlier overlay left. With framed_ false the next refresh() repaints the whole
// view instead of comparing with a stale frame.
void SelectionView::attach(OverlaySelectionController* controller) {
    controller_ = controller;
    dragStart_.reset();
    dragTarget_.reset();
    lastSmartScrollTime_ = 0;
    frame_ = SelectionFrame{};
    framed_ = false;
    glowStart_.reset();
    glow_.release();
    held_.reset();
    // Outdates callbacks still on their way: one started as hold 5 finds holds_ at 6 and does
    // nothing.
    ++holds_;
}

// Held repaints are dropped, not flushed. frame_ and glowStart_ keep their values until the next
// attach().
void SelectionView::detach() {
    controller_.clear();
    if (glowTimer_ != nullptr) {
        glowTimer_->stop();
    }
    glow_.release();
    dragStart_.reset();
    dragTarget_.reset();
    held_.reset();
    ++holds_;
}

// Needs a controller; refresh() checks for one first. Views on different screens get different
// frames from the same state, through the panel's frame, its scale and whether it is the active
// panel.
SelectionFrame SelectionView::composeCurrent() const {
    static const selectionhud::TextMeasure measure = selectionhud::fontMeasure();
    SelectionPanel* host = panel();
    return composeFrame(controller_->state(), host->globalFrame(), host->devicePixelRatioF(),
                        controller_->activePanel() == host, measure);
}

void SelectionView::refresh() {
    if (!controller_) {
        return;
    }
    SelectionFrame next = composeCurrent();
    // The level sets the dimming of everything outside the clear rectangle, so a new level
    // repaints the whole view without working out a difference.
    if (!framed_ || next.level != frame_.level) {
        glow_.forgetKept();
        repaintSoon(rect());
    } else {
        const QRegion changed = next.changedSince(frame_, size());
        if (!changed.isEmpty()) {
            if (next.scanGlow && changed.intersects(SmartScanGlow::paintedRegion(
                                     *next.scanGlow, devicePixelRatioF()))) {
                glow_.forgetKept();  // what lies under the glow is painted anew
            }
            repaintSoon(changed);
        }
    }
    // Must run before frame_ is replaced, as it tells a new glow from a continuing one by looking
    // at the old frame. The repaints asked for above are deferred, so they already draw the new
    // frame.
    followGlow(next);
    frame_ = std::move(next);
    framed_ = true;
}

void SelectionView::followGlow(const SelectionFrame& next) {
    if (!next.scanGlow) {
        if (glowTimer_ != nullptr) {
            glowTimer_->stop();
        }
        glowStart_.reset();
        glow_.release();
        return;
    }
    if (frame_.scanGlow && glowStart_) {
        return;  // the same glow goes on; only its shape may have changed
    }
    // A new glow starts its animation from the beginning.
    glowStart_ = BootClock::now();
    // Without animations no timer runs and the paints use 0 seconds, which leaves the glow still.
    if (!animations::enabled()) {
        return;
    }
    if (glowTimer_ == nullptr) {
        glowTimer_ = new QTimer(this);
        glowTimer_->setInterval(kGlowFrameInterval);
        connect(glowTimer_, &QTimer::timeout, this, [this] {
            if (frame_.scanGlow) {
                // Marks the coming paint as one where the glow alone may have moved; paintEvent()
                // still checks the region, since other updates can be merged into it.
                glowTick_ = true;
                repaintSoon(SmartScanGlow::paintedRegion(*frame_.scanGlow, devicePixelRatioF()));
            }
        });
    }
    glowTimer_->start();
}

// Each way merges regions and paints later, so several calls in one turn do not cost several
// paints.
void SelectionView::repaintSoon(const QRegion& region) {
    if (panel()->paintsOnServer()) {
        panel()->serverUpdate(region);
    } else if (held_) {
        *held_ += region;
    } else {
        update(region);
    }
}

void SelectionView::holdRepaints() {
    // A hold already running is kept, so a second full paint does not push its release further
    // away.
    if (held_ || !controller_ || controller_->serverFence() == nullptr) {
        return;
    }
    held_ = QRegion();
    const quint64 hold = ++holds_;
    // On the next turn: the frame goes to the server only once this paint
    // has returned, and the fence must come after it.
    QMetaObject::invokeMethod(
        this,
        [this, hold] {
            // The view may have been detached or attached anew since the call was queued; the
            // number shows whether this hold is still the current one.
            if (hold == holds_ && controller_) {
                controller_->serverFence()->afterSentRequests(
                    this, [this, hold] { releaseRepaints(hold); });
            }
        },
        Qt::QueuedConnection);
}

void SelectionView::releaseRepaints(quint64 hold) {
    if (hold != holds_ || !held_) {
        return;
    }
    // held_ is emptied before the update, so that later repaints go straight through and the next
    // full paint can begin a new hold.
    const QRegion waiting = *std::exchange(held_, std::nullopt);
    if (!waiting.isEmpty()) {
        update(waiting);
    }
}

void SelectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showRepaint_.shown();
}

void SelectionView::paintEvent(QPaintEvent* event) {
    if (panel()->paintsOnServer()) {
        return;  // the panel paints through the server
    }
    showRepaint_.painted(event->region(), rect());
    QPainter painter(this);
    // A grab paints elsewhere; only a frame for the window goes to the server.
    QBackingStore* store = panel()->backingStore();
    // A hold begins only for a paint into the window's own buffer that covers the whole view: if
    // even one strip of rect() is missing from the event's region, the difference is not empty and
    // nothing is held.
    if (store != nullptr && painter.paintEngine() != nullptr &&
        painter.paintEngine()->paintDevice() == store->paintDevice() &&
        (QRegion(rect()) - event->region()).isEmpty()) {
        holdRepaints();
    }
    const double seconds =
        animations::enabled() && glowStart_
            ? std::chrono::duration<double>(BootClock::now() - *glowStart_).count()
            : 0;
    // Cleared whatever follows, so a tick that was merged with a larger repaint cannot mark a
    // later paint as glow only.
    const bool tick = std::exchange(glowTick_, false);
    if (tick && frame_.scanGlow &&
        (event->region() - SmartScanGlow::paintedRegion(*frame_.scanGlow, devicePixelRatioF()))
            .isEmpty() &&
        glow_.paintOverKept(painter, *frame_.scanGlow, devicePixelRatioF(), seconds)) {
        return;  // only the glow moved on, over what was kept under it
    }
    paintFrame(painter, frame_, &panel()->picture(), event->region(), size(), devicePixelRatioF());
    if (frame_.scanGlow) {
        glow_.paint(painter, *frame_.scanGlow, devicePixelRatioF(), seconds, event->region());
    }
}

// Splits the region in three: dimmed picture, undimmed picture inside the clear rectangle, and
// decorated parts drawn here and sent as patches. For a 100 × 100 region with a 40 × 40 clear
// rectangle inside and no decorations, 8400 square points are dimmed and 1600 are not.
void SelectionView::paintOnServer(const QRegion& region) {
    SelectionPanel* host = panel();
    const FrozenPicture& picture = host->picture();
    const std::shared_ptr<const FrozenServerPicture>& server = picture.server();
    if (server == nullptr) {
        return;
    }
    const auto window = quint32(host->internalWinId());
    const double scale = devicePixelRatioF();
    QRegion decorated = frame_.decorations(size());
    if (frame_.scanGlow) {
        decorated += SmartScanGlow::paintedRegion(*frame_.scanGlow, scale);
    }
    decorated &= region;
    const QRegion plain = region - decorated;
    // Away from its edge the clear shape is the clear rectangle.
    const QRegion clear = frame_.clearRect ? QRegion(frame_.clearRect->toAlignedRect()) : QRegion();
    server->paintInto(window, toDevicePixels(plain - clear, scale), dimAlpha(frame_.level));
    server->paintInto(window, toDevicePixels(plain & clear, scale), 0);
    if (decorated.isEmpty()) {
        return;
    }
    // Nothing is kept under the glow: each patch is painted whole.
    glowTick_ = false;
    glow_.forgetKept();
    const double seconds =
        animations::enabled() && glowStart_
            ? std::chrono::duration<double>(BootClock::now() - *glowStart_).count()
            : 0;
    for (const QRect& rect : decorated) {
        const QRect device = toDevicePixels(QRegion(rect), scale).boundingRect();
        // The format has no alpha, so a patch must hold the picture as well as what lies over it.
        QImage patch(device.size(), QImage::Format_RGB32);
        if (patch.isNull()) {
            continue;
        }
        patch.setDevicePixelRatio(scale);
        QPainter painter(&patch);
        // Moves the patch's corner onto its place in the view: at scale 2 a device corner of (20,
        // 40) gives a shift of (-10, -20) points.
        painter.translate(-QPointF(device.topLeft()) / scale);
        paintFrame(painter, frame_, &picture, QRegion(rect), size(), scale);
        if (frame_.scanGlow) {
            glow_.paint(painter, *frame_.scanGlow, scale, seconds, QRegion(rect));
        }
        // The painter must let go of the image before it is handed on.
        painter.end();
        server->putPatch(window, patch, device.topLeft());
    }
}

// ---------------------------------------------------------------------------
// Pointer

QPointF SelectionView::globalPoint(const QPointF& local) const {
    // The toolkit rounds the global position of a mouse event to whole
    // points; the local one keeps the fraction a HiDPI screen gives.
    return mapToGlobal(local);
}

void SelectionView::applyCursor() {
    if (controller_) {
        setCursor(controller_->currentCursor());
    }
}

void SelectionView::enterEvent(QEnterEvent* event) {
    if (!controller_) {
        return;
    }
    applyCursor();
    controller_->updateHover(globalPoint(event->position()), panel());
}

void SelectionView::mouseMoveEvent(QMouseEvent* event) {
    if (!controller_) {
        return;
    }
    applyCursor();
    // A move event names no button of its own, so the held buttons are asked for.
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(globalPoint(event->position()));
        return;
    }
    controller_->updateHover(globalPoint(event->position()), panel());
}

void SelectionView::mouseDragged(const QPointF& point) {
    const OverlayState& state = controller_->state();
    if (state.isSmartSelection) {
        controller_->updateHover(point, panel());
        return;
    }
    // Without a start there is no drag, for example after a press that confirmed a fixed frame.
    if (state.mode != CaptureMode::region || !dragStart_) {
        return;
    }
    // Works for a drag in any direction: from (300, 200) to (100, 250) gives a rectangle at (100,
    // 200) of 200 × 50.
    const QRectF dragged(
        QPointF(std::min(point.x(), dragStart_->x()), std::min(point.y(), dragStart_->y())),
        QSizeF(std::abs(point.x() - dragStart_->x()), std::abs(point.y() - dragStart_->y())));
    // The drag stays on the screen where it began.
    controller_->dragTo(panel(), point, geom::intersection(dragged, panel()->globalFrame()),
                        dragTarget_);
}

void SelectionView::mousePressEvent(QMouseEvent* event) {
    if (!controller_) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        controller_->finish(std::nullopt);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    applyCursor();
    const QPointF point = globalPoint(event->position());
    const OverlayState& state = controller_->state();
    if (state.isSmartSelection) {
        // The hover is brought to the press point first, so that the confirmation does not rest on
        // an older position. The controller is checked again after the call, as detach() clears
        // it.
        controller_->updateHover(point, panel());
        if (controller_) {
            controller_->confirmSmartSelection();
        }
        return;
    }
    std::optional<CapturableWindow> target = controller_->windowAt(point);
    if (!target) {
        target = state.hoveredWindow;
    }
    if (state.mode == CaptureMode::window) {
        if (target) {
            // The pick happens on the press.
            CaptureSelection selection;
            selection.mode = CaptureMode::window;
            selection.window = target;
            selection.rect = target->frame;
            controller_->finish(selection);
        }
        return;
    }
    if (state.isFixedFrameMode) {
        controller_->confirmFixedFrame();
        return;
    }
    dragStart_ = point;
    // The window found at the press stays with the drag, and the release reports it wherever the
    // pointer is by then.
    dragTarget_ = target;
    controller_->beginDrag(panel(), point, target);
}

void SelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (!controller_ || event->button() != Qt::LeftButton) {
        return;
    }
    const OverlayState& state = controller_->state();
    if (state.mode != CaptureMode::region || state.isSmartSelection) {
        return;
    }
    // Copied, because ending or dropping the drag may change the controller's state.
    const std::optional<QRectF> rect = state.selectedRect;
    const std::optional<CapturableWindow> target = std::exchange(dragTarget_, std::nullopt);
    if (!std::exchange(dragStart_, std::nullopt)) {
        return;
    }
    // Both sides need at least 4 points: 4 × 4 is taken, 3.9 × 200 starts again.
    if (rect && rect->width() >= 4 && rect->height() >= 4) {
        CaptureSelection selection;
        selection.mode = CaptureMode::region;
        selection.window = target;
        selection.rect = *rect;
        controller_->finish(selection);
        return;
    }
    // A click or a drag too small to use: start again.
    controller_->dropDrag(panel(), globalPoint(event->position()));
}

void SelectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click is a second press for the overlay.
    mousePressEvent(event);
}

void SelectionView::wheelEvent(QWheelEvent* event) {
    // Accepted even when ignored below, so the event does not travel on to the parent.
    event->accept();
    if (!controller_ || !controller_->state().isSmartSelection) {
        return;
    }
    if (event->phase() == Qt::ScrollMomentum) {
        return;
    }
    // Angles come in eighths of a degree, so a common wheel notch of 120 gives 15; the pixel delta
    // serves when there is no angle.
    const double delta =
        event->angleDelta().y() != 0 ? event->angleDelta().y() / 8.0 : event->pixelDelta().y();
    // Timestamps are in milliseconds: after a step at 1000, an event at 1150 is ignored and one at
    // 1151 counts. Ignored events leave the time alone, so a steadily turning wheel keeps
    // stepping.
    if (std::abs(delta) <= 0.1 ||
        event->timestamp() <= lastSmartScrollTime_ + kSmartScrollInterval) {
        return;
    }
    lastSmartScrollTime_ = event->timestamp();
    controller_->cycleSmartSelection(delta > 0 ? -1 : 1);
}

// The base handler is not called here or on focus out: it would repaint the whole view for a focus
// change that shows nothing.
void SelectionView::focusInEvent(QFocusEvent* event) {
    event->accept();
}

void SelectionView::focusOutEvent(QFocusEvent* event) {
    event->accept();
}

bool SelectionView::event(QEvent* event) {
    if (showRepaint_.swallows(event)) {
        return true;
    }
    // Keys come here while the overlay holds the keyboard; Tab must not move
    // focus as it would by default.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With no controller the key is still consumed.
        if (controller_) {
            controller_->handleKey(overlayKey(*key), key->modifiers());
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace klipta
