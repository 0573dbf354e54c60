/*
 * Builds one long image of a scrolling area: it sends wheel notches at the centre of a rectangle,
 * captures that rectangle again after each step and hands the frames to a stitch session. begin
 * fixes the geometry in a Run and activateTarget starts the loop; cycle, scrollSlice, afterSettle,
 * captureCycleFrame and handleAppend then lead into each other through timers and futures until
 * finish or cancel. Asynchronous steps hold the Run by shared pointer and check isStopped first,
 * so resetting run_ ends the loop. The awaitsOutcome_ flag is taken before ended is emitted, which
 * keeps it to one outcome per begin.
 */
#include "scrolling/ScrollingCaptureController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include "capture/WindowActivator.h"
#include "capture/WindowOcclusionChecker.h"
#include "core/CaptureGeometry.h"
#include "core/FutureContinuation.h"
#include "core/Geometry.h"
#include "core/Logging.h"
#include "core/WhileAlive.h"
#include "platform/Concurrency.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/SyntheticPointer.h"
#include "scrolling/ScrollingCaptureHUDView.h"
#include "scrolling/ScrollingCapturePlan.h"

namespace klipta {

namespace {

const QString kOutsideDisplays = QStringLiteral("所选滚动区域不在有效显示器范围内。");
const QString kFirstFrameFailed = QStringLiteral("无法捕获滚动区域画面，请确认屏幕录制权限正常。");
// Serves twice: finish shows it on the panel while the image is composed, and reports it as the
// failure only if the render gives no image.
const QString kAppSwitched = QStringLiteral("检测到切换应用，已停止自动滚动");
const QString kComposing = QStringLiteral("正在合成长图…");

constexpr quint32 kEscapeKeyCode = 53;
constexpr quint32 kReturnKeyCode = 36;
constexpr quint32 kKeypadEnterKeyCode = 76;
// Passed to the activation on the pool; the wait of kActivationSettle before the first frame comes
// on top of it.
constexpr int kActivationSettleMilliseconds = 60;
constexpr qreal kBorderMargin = ScrollingSelectionBorderView::kMargin;

// Wraps a message as an exception pointer, the form in which ended reports an error; an image and
// an empty outcome travel through the same signal.
ScrollingCaptureOutcome failure(const QString& message) {
    return std::make_exception_ptr(CaptureError(message));
}

}  // namespace

// One capture's frame loop: what `begin` fixed, and the loop's counters.
struct ScrollingCaptureController::Run {
    // Set by stopRun. Callbacks already queued keep their own pointer to the run, so they need a
    // mark that outlives run_.
    bool cancelled = false;
    // Given to the activation on the pool thread, which cannot look at the controller's state.
    CancellationToken stop;
    // Tokens of the timers this run has asked for. They are not removed when a timer fires, so
    // stopRun also passes on tokens of timers that are long over.
    QList<Scheduler::Token> pending;

    CapturableDisplay display;
    QRectF captureRect;
    // Pixel rows per point, at least 1. Shifts are counted in rows, steps and notches in points,
    // and this converts between them.
    double scale = 1;
    QList<QRectF> displayFrames;
    std::optional<CapturableWindow> targetWindow;
    std::optional<ScrollingTargetBinding> binding;
    // What tells the target's application and this one apart; read when the
    // capture is bound.
    ScrollingOwners owners;
    QPointF scrollPoint;
    int stepPoints = 100;
    ScrollingCaptureSpeed speed = ScrollingCaptureSpeed::normal;
    std::shared_ptr<ScrollingStitchSession> session;

    // The three streaks end differently. An accepted frame clears them all, an unchanged one
    // clears the refused streak, and any stitched frame that lets the loop go on clears the
    // capture failures. A refused frame leaves the unchanged streak as it was.
    int unchangedStreak = 0;
    int rejectedStreak = 0;
    int captureFailureStreak = 0;

    // Where the run's time goes, logged when it ends: waiting for the timers
    // (wheel slices, settling), taking frames, stitching them, checking the
    // target.
    BootClock::time_point started;
    qint64 waitingNs = 0;
    qint64 capturingNs = 0;
    qint64 stitchingNs = 0;
    qint64 checkingNs = 0;
    int framesTaken = 0;
    // How far one wheel notch moved the content, measured on the last step
    // that moved it; unknown until then.
    std::optional<double> pointsPerNotch;
    // Notches sent since the last accepted frame: the next frame is compared
    // with that one.
    int notchesSinceAccepted = 0;
    // Pixel rows the last accepted frame fell short of what was scrolled: a
    // target that repaints late shows them with a later frame (at the end
    // of the page they never come).
    int carriedShift = 0;
    // Taken from the session's metrics after the first frame and after each accepted one. It caps
    // the next step, since a frame that moved further could not be aligned.
    int largestAlignableShift = 0;
    // A frame was aligned among shifts that fitted alike (rows that repeat):
    // from then on every step scrolls one notch. A step longer than the
    // rows' period could not tell content that moved the whole step from
    // content whose end came a period short of it; one notch shorter than
    // the period can.
    bool repetitive = false;
    // The content came short of a scroll and then stood still: its end.
    // What was scrolled since is not coming, and is not expected any more:
    // expected, it would add up to a whole period of repeating rows, which
    // fits as well as standing still.
    bool ended = false;

    // How many pixel rows the content should have moved since the last
    // accepted frame; unknown until a notch has been measured.
    std::optional<int> expectedShift() const {
        if (!pointsPerNotch) {
            return std::nullopt;
        }
        // With 3 notches sent, 40 points per notch, a scale of 2 and 10 rows carried over, this
        // gives 3 * 40 * 2 + 10 = 250 rows.
        return int(std::lround(notchesSinceAccepted * *pointsPerNotch * scale)) + carriedShift;
    }

    // How far, in points, the content may still move before the next frame
    // from what was sent already; a notch of unknown size counts as too far.
    double pendingPoints() const {
        // Before the first measurement a single notch sent already counts as infinitely far, so
        // the content is looked at before more is scrolled on a guess. With no notch sent there is
        // nothing to come.
        if (!pointsPerNotch) {
            return notchesSinceAccepted > 0 ? std::numeric_limits<double>::infinity() : 0;
        }
        // Includes the carried rows: 250 rows expected at a scale of 2 are 125 points that the
        // next step has to leave room for.
        return expectedShift().value_or(0) / scale;
    }
};

// The model belongs to the controller and outlives the panels, so each capture's new panel shows
// the same model, which begin sets back to zero.
ScrollingCaptureController::ScrollingCaptureController(Services services, QObject* parent)
    : ScrollingCapture(parent),
      services_(std::move(services)),
      hudModel_(new ScrollingCaptureHUDModel(this)) {
}

// Ends without an outcome: the flag is cleared and no signal is emitted from a half-destroyed
// object. Timers and monitors go first, because their callbacks use the members.
ScrollingCaptureController::~ScrollingCaptureController() {
    stopRun();
    removeMonitors();
    awaitsOutcome_ = false;
    dismissOverlays();
}

// Stays true after the loop has ended, while the image is rendered, and as long as a panel is up.
// It is also true inside begin once the panels are shown, before run_ is set.
bool ScrollingCaptureController::isActive() const {
    return run_ != nullptr || isRendering_ || borderPanel_ != nullptr || hudPanel_ != nullptr;
}

// ---------------------------------------------------------------------------
// Begin, finish, cancel

void ScrollingCaptureController::begin(const QRectF& rect,
                                       const std::optional<CapturableWindow>& targetWindow,
                                       const ScreenContent& content, ScrollingCaptureSpeed speed) {
    // A capture still under way is dropped without a signal. This also raises finishGeneration_,
    // so a render still running for it cannot touch the flags set below.
    cancel(false);
    isFinishing_ = false;
    endedOnRejectedFrames_ = false;
    awaitsOutcome_ = true;

    // Filled in the order of content.displays, because the index in the match is used on that list
    // further down.
    QList<QRectF> frames;
    for (const CapturableDisplay& display : content.displays) {
        frames.append(display.frame);
    }
    const std::optional<CaptureGeometry::DisplayMatch> match =
        CaptureGeometry::displayIndexAndClampedRect(rect, frames, 1.5);
    if (!match) {
        // The flag is taken before the signal goes out: a slot that calls begin or cancel from
        // inside it finds this capture already closed.
        if (std::exchange(awaitsOutcome_, false)) {
            Q_EMIT ended(failure(kOutsideDisplays));
        }
        return;
    }
    if (!services_.screen) {
        if (std::exchange(awaitsOutcome_, false)) {
            Q_EMIT ended(failure(kFirstFrameFailed));
        }
        return;
    }
    const CapturableDisplay display = content.displays[match->index];
    const QRectF clamped = match->clampedRect;
    // Rounds outward to whole points so that no part of the selection is lost: edges at 10.4 and
    // 50.2 become 10 and 51, a width of 41. The width and height are at least 1.
    const double x = std::floor(clamped.left());
    const double y = std::floor(clamped.top());
    const QRectF integral(x, y, std::max(std::ceil(clamped.right()) - x, 1.0),
                          std::max(std::ceil(clamped.bottom()) - y, 1.0));
    // Rounding outward can step over the display's edge, so the result is cut back to the display.
    // If nothing is left of it, the unrounded rectangle is used.
    const std::optional<QRectF> onDisplay = geom::intersection(integral, display.frame);
    const QRectF capture = onDisplay && !geom::isEmpty(*onDisplay) ? *onDisplay : clamped;

    auto run = std::make_shared<Run>();
    run->display = display;
    run->captureRect = capture;
    // A scale that is infinite, not a number or below 1 becomes 1. Later code divides by it.
    run->scale = std::max(1.0, std::isfinite(display.scale) ? display.scale : 1.0);
    run->displayFrames = frames;
    run->targetWindow = targetWindow;
    run->speed = speed;
    // Without a known owner process the run stays unbound: the health check then finds nothing to
    // stop for, scrolling is always permitted and no window is activated.
    if (targetWindow && targetWindow->ownerPID > 0) {
        ScrollingTargetBinding binding;
        binding.windowID = targetWindow->windowID;
        binding.ownerPID = targetWindow->ownerPID;
        if (!targetWindow->ownerName.isEmpty()) {
            binding.ownerName = targetWindow->ownerName;
        }
        binding.initialFrame = targetWindow->frame;
        // The window may have moved since the content was listed. If it is on screen now, its
        // current bounds replace the listed frame as the reference for the health check.
        for (const WindowListEntry& entry :
             WindowOcclusionChecker::currentOnScreenEntries(*services_.screen)) {
            if (entry.windowID == binding.windowID) {
                binding.initialFrame = entry.bounds;
                break;
            }
        }
        run->binding = binding;
    }
    run->owners.ownPID = services_.ownPID;
    if (run->binding) {
        // The window's id alone is the fallback when there is no watch or it cannot name the
        // owner.
        run->owners.target.window = run->binding->windowID;
        if (services_.frontmost != nullptr) {
            run->owners.target =
                services_.frontmost->owner(run->binding->windowID).value_or(run->owners.target);
        }
    }
    targetBinding_ = run->binding;
    captureRect_ = capture;
    // A new session for each capture, held by both the controller and the run: finish takes the
    // controller's pointer to render, while the loop appends through the run's.
    stitchSession_ = std::make_shared<ScrollingStitchSession>(run->scale, kMaxOutputPixelHeight,
                                                              kMaxOutputPixels);
    run->session = stitchSession_;

    hudModel_->setMode(ScrollingCaptureModeState::scrolling);
    hudModel_->setPixelWidth(0);
    hudModel_->setPixelHeight(0);
    hudModel_->setFrameCount(0);
    hudModel_->setStatusHint(ScrollingCaptureHUDModel::scrollingHint());

    // The panels have to be up before panelWindowIDs is asked below, as a widget has no window id
    // until its native window exists.
    showOverlays(capture, services_.screen->usableFrame(display.displayID));
    installMonitors();
    // The panels are this application's windows on the server: their owner
    // tells this application's other windows apart.
    if (const std::vector<std::uint32_t> panels = panelWindowIDs();
        !panels.empty() && services_.frontmost != nullptr) {
        run->owners.own = services_.frontmost->owner(panels.front());
    }
    // Read before the loop moves the pointer for the first time, so that restorePointer can put it
    // back where the user had it.
    initialPointer_ = services_.pointer ? services_.pointer->position() : std::nullopt;

    run->scrollPoint = capture.center();
    run->stepPoints = scrollingplan::stepPoints(capture.height(), speed);
    // Set before activateTarget, because isStopped compares against run_: a step scheduled earlier
    // would be taken for one of a stopped run.
    run_ = run;
    run->started = BootClock::now();
    qCInfo(lcCapture) << "scrolling capture of" << capture << "at scale" << run->scale
                      << (run->binding ? "bound to a window" : "without a target window");
    activateTarget(run);
}

// Ends the loop and renders what was accepted so far. The reason is shown at once, but it becomes
// an error only if no image comes out. Further calls are ignored until the render is over or a
// cancel clears the flag.
void ScrollingCaptureController::finish(std::optional<QString> stopReason) {
    if (isFinishing_) {
        return;
    }
    isFinishing_ = true;
    hudModel_->setMode(ScrollingCaptureModeState::finishing);
    hudModel_->setStatusHint(stopReason.value_or(kComposing));
    // Frames refused since the last accepted one showed content the image
    // does not hold, whatever ends the capture now.
    if (run_ && run_->rejectedStreak > 0) {
        endedOnRejectedFrames_ = true;
    }
    // Resets run_, so the refused streak has to be read before this.
    stopRun();
    removeMonitors();
    restorePointer();

    // Session and flag are taken here rather than when the render ends, so a later call finds
    // neither and cannot render or report the same capture twice.
    std::shared_ptr<ScrollingStitchSession> session = std::exchange(stitchSession_, nullptr);
    const bool reports = std::exchange(awaitsOutcome_, false);
    targetBinding_.reset();
    if (!session) {
        dismissOverlays();
        isFinishing_ = false;
        if (reports) {
            Q_EMIT ended(std::monostate{});
        }
        return;
    }
    std::optional<CaptureFallbackReason> fallback;
    // The image is still rendered, but it carries a notice that content is missing from it.
    if (endedOnRejectedFrames_) {
        fallback = CaptureFallbackReason::scrollingFramesUnaligned();
        qCWarning(lcCapture).noquote() << "scrolling capture incomplete:" << fallback->userNotice();
    }
    // Appends already handed to the session run before the render: the
    // session's one worker takes tasks in order.
    const quint64 generation = finishGeneration_;
    // Keeps isActive true between the end of the loop and the arrival of the image.
    isRendering_ = true;
    futures::whenFinished(
        this, session->renderFinalAndReset(fallback),
        [this, generation, stopReason, reports](QFuture<std::optional<CaptureResult>> future) {
            // cancel raises the counter, and begin calls cancel. If this render started at 4 and
            // the counter is now 5, the flags and panels belong to someone else and must stay as
            // they are.
            if (generation != finishGeneration_) {
                return;  // cancelled meanwhile
            }
            // Everything is cleared before a signal is emitted, so a slot sees an inactive
            // controller and may begin the next capture right there.
            isRendering_ = false;
            isFinishing_ = false;
            captureRect_.reset();
            dismissOverlays();
            futures::Outcome<std::optional<CaptureResult>> outcome = futures::outcomeOf(future);
            if (!reports) {
                return;
            }
            // The order matters: a render error comes first, then an image, even when a stop
            // reason exists. The reason is a failure only without an image, and with neither the
            // outcome is empty.
            if (outcome.error) {
                Q_EMIT ended(outcome.error);
            } else if (outcome.value && *outcome.value) {
                Q_EMIT ended(std::move(**outcome.value));
            } else if (stopReason) {
                Q_EMIT ended(failure(*stopReason));
            } else {
                Q_EMIT ended(std::monostate{});
            }
        });
}

// Throws the frames away, unlike finish. It may be called at any time, also with nothing running,
// and during a render it makes the result stale.
void ScrollingCaptureController::cancel(bool notify) {
    stopRun();
    ++finishGeneration_;
    isRendering_ = false;
    removeMonitors();
    restorePointer();
    dismissOverlays();
    std::shared_ptr<ScrollingStitchSession> session = std::exchange(stitchSession_, nullptr);
    targetBinding_.reset();
    captureRect_.reset();
    isFinishing_ = false;
    if (session) {
        // Behind any append still on the worker.
        (void)session->reset();
    }
    // Taken even when notify is false, so a silent cancel gives up the outcome for good. A caller
    // that wants to report something else has to take the flag beforehand.
    const bool reports = std::exchange(awaitsOutcome_, false);
    if (notify && reports) {
        Q_EMIT ended(std::monostate{});
    }
}

void ScrollingCaptureController::stopRun() {
    if (!run_) {
        return;
    }
    // No frame means nothing to report, and the averages below divide by this count. A frame
    // counts from the moment it is asked for, including one that fails.
    if (run_->framesTaken > 0) {
        const auto ms = [](qint64 ns) { return qRound64(ns / 1e6); };
        const int frames = run_->framesTaken;
        const qint64 elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - run_->started)
                .count();
        qCDebug(lcCapture).noquote()
            << QStringLiteral(
                   "scrolling run: %1 frames in %2 ms; per frame %3 ms: waiting %4 ms, "
                   "capturing %5 ms, stitching %6 ms, checking %7 ms")
                   .arg(frames)
                   .arg(elapsedMs)
                   .arg(elapsedMs / frames)
                   .arg(ms(run_->waitingNs / frames))
                   .arg(ms(run_->capturingNs / frames))
                   .arg(ms(run_->stitchingNs / frames))
                   .arg(ms(run_->checkingNs / frames));
    }
    // Marked before run_ is let go: callbacks on their way hold the run themselves and see the
    // mark there.
    run_->cancelled = true;
    run_->stop.cancel();
    for (Scheduler::Token token : std::exchange(run_->pending, {})) {
        services_.scheduler->cancel(token);
    }
    run_.reset();
}

// Puts the pointer back once. The position is forgotten afterwards, so a cancel that follows a
// finish does not pull the pointer away from the user again.
void ScrollingCaptureController::restorePointer() {
    if (initialPointer_ && services_.pointer) {
        services_.pointer->warp(*initialPointer_);
    }
    initialPointer_.reset();
}

// ---------------------------------------------------------------------------
// Panels

void ScrollingCaptureController::showOverlays(const QRectF& rect, const QRectF& visibleArea) {
    dismissOverlays();
    auto* border = new ScrollingSelectionBorderView;
    // The widget reaches past the rectangle by the margin on each side and is rounded outward, so
    // a rectangle with fractional edges still lies wholly inside it.
    border->setGeometry(rect.adjusted(-kBorderMargin, -kBorderMargin, kBorderMargin, kBorderMargin)
                            .toAlignedRect());
    border->show();
    borderPanel_ = border;

    auto* hud = new ScrollingCaptureHUDView(hudModel_);
    const QSize size = hud->sizeHint();
    // A display that reports no usable area still needs somewhere to place the panel, hence a
    // fixed area at the origin.
    const QRectF area = visibleArea.isEmpty() ? QRectF(0, 0, 1440, 900) : visibleArea;
    const QPointF origin = scrollingplan::hudOrigin(rect, QSizeF(size), area);
    hud->setGeometry(QRect(origin.toPoint(), size));
    hud->show();
    hud->raise();
    hudPanel_ = hud;
}

void ScrollingCaptureController::dismissOverlays() {
    // Hidden at once but deleted from the event loop, since this can run inside the event filter
    // while a panel's own key event is being delivered. The pointers are cleared now so that
    // isActive no longer counts the panels.
    for (QWidget* panel :
         {static_cast<QWidget*>(borderPanel_.data()), static_cast<QWidget*>(hudPanel_.data())}) {
        if (panel != nullptr) {
            panel->hide();
            panel->deleteLater();
        }
    }
    borderPanel_.clear();
    hudPanel_.clear();
}

// ---------------------------------------------------------------------------
// Keys and the application switch

void ScrollingCaptureController::installMonitors() {
    removeMonitors();
    // Sees the keys only while this application has the focus. During a capture the target usually
    // has it, which is what the hot keys or the key monitor are for.
    qApp->installEventFilter(this);
    localMonitorInstalled_ = true;
    // If only some keys could be registered, those stay registered and the monitor runs beside
    // them. A key seen twice does no harm: handleControlKey and finish ignore the second call.
    if (installControlHotKeys() || !services_.keyMonitor) {
        return;
    }
    // Without the hot keys the keys are only seen, not taken, wherever the
    // focus is.
    if (services_.keyMonitor->start()) {
        keyConnections_.append(connect(services_.keyMonitor.get(), &GlobalInputMonitor::keyPressed,
                                       this, [this](int key, Qt::KeyboardModifiers) {
                                           if (key == Qt::Key_Escape) {
                                               handleControlKey(ControlKey::escape);
                                           } else if (key == Qt::Key_Return) {
                                               handleControlKey(ControlKey::returnKey);
                                           } else if (key == Qt::Key_Enter) {
                                               handleControlKey(ControlKey::keypadEnter);
                                           }
                                       }));
    }
}

bool ScrollingCaptureController::installControlHotKeys() {
    if (services_.hotKeys == nullptr) {
        return false;
    }
    keyConnections_.append(
        connect(services_.hotKeys, &HotKeyRegistry::hotKeyPressed, this, [this](HotKeyId id) {
            // The registry tells of hot keys other than these too. The signature picks out this
            // controller's, and the ids 1 to 3 match the table below.
            if (id.signature != kHotKeySignature) {
                return;
            }
            switch (id.id) {
                case 1:
                    handleControlKey(ControlKey::escape);
                    break;
                case 2:
                    handleControlKey(ControlKey::returnKey);
                    break;
                case 3:
                    handleControlKey(ControlKey::keypadEnter);
                    break;
                default:
                    break;
            }
        }));
    // One failure does not end the loop, so as many keys as possible are taken from other
    // applications. The result is true only if all three were registered.
    bool all = true;
    const std::pair<quint32, quint32> keys[] = {
        {kEscapeKeyCode, 1}, {kReturnKeyCode, 2}, {kKeypadEnterKeyCode, 3}};
    for (const auto& [keyCode, id] : keys) {
        const HotKeyRegistration registration =
            services_.hotKeys->registerHotKey({keyCode, 0}, {kHotKeySignature, id});
        if (registration.isRegistered()) {
            hotKeys_.append(registration.handle);
        } else {
            all = false;
        }
    }
    return all;
}

// Undoes whatever installMonitors and the activation observer set up, however much of it that was.
// The lists are emptied as they are read, so a second call finds nothing left to do.
void ScrollingCaptureController::removeMonitors() {
    for (quint64 handle : std::exchange(hotKeys_, {})) {
        services_.hotKeys->unregisterHotKey(handle);
    }
    for (const QMetaObject::Connection& connection : std::exchange(keyConnections_, {})) {
        disconnect(connection);
    }
    if (services_.keyMonitor && services_.keyMonitor->isRunning()) {
        services_.keyMonitor->stop();
    }
    if (localMonitorInstalled_) {
        qApp->removeEventFilter(this);
        localMonitorInstalled_ = false;
    }
    // The observer's closure holds the run, so dropping the connection also lets the run be freed.
    disconnect(activationConnection_);
    activationConnection_ = {};
}

bool ScrollingCaptureController::eventFilter(QObject* watched, QEvent* event) {
    // Escape and both Enter keys are consumed for the whole application during a capture,
    // whichever object they were meant for. Everything else is passed on.
    if (event->type() == QEvent::KeyPress && isActive()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            handleControlKey(ControlKey::escape);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            handleControlKey(key->key() == Qt::Key_Enter ? ControlKey::keypadEnter
                                                         : ControlKey::returnKey);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void ScrollingCaptureController::handleControlKey(ControlKey key) {
    if (!isActive()) {
        return;
    }
    // Escape discards the capture, while both Enter keys end it and keep the image made so far.
    if (key == ControlKey::escape) {
        cancel(true);
    } else {
        finish(std::nullopt);
    }
}

// Installed only after the target was brought forward; earlier, the change of the front window
// made by the activation itself could be taken for the user switching away.
void ScrollingCaptureController::installActivationObserver(const std::shared_ptr<Run>& run) {
    disconnect(activationConnection_);
    activationConnection_ = {};
    if (services_.frontmost == nullptr) {
        return;
    }
    activationConnection_ = connect(
        services_.frontmost, &FrontmostApplicationWatch::activeWindowChanged, this, [this, run] {
            // Only another application in front ends the capture. While finishing, the switch no
            // longer matters, as nothing is scrolled or captured any more.
            if (isActive() && !isFinishing_ && frontApplication(*run) == FrontApplication::other) {
                finish(kAppSwitched);
            }
        });
}

// ---------------------------------------------------------------------------
// The frame loop

bool ScrollingCaptureController::isStopped(const std::shared_ptr<Run>& run) const {
    // True for a run that was cancelled, replaced by a newer one or is being finished. Steps
    // coming back from a timer or a future have to ask this before they touch shared state.
    return run->cancelled || run != run_ || isFinishing_;
}

void ScrollingCaptureController::after(const std::shared_ptr<Run>& run,
                                       std::chrono::milliseconds delay,
                                       std::function<void()> step) {
    if (isStopped(run)) {
        return;
    }
    // Measured from scheduling to the call, so a timer that fires late adds its delay to the
    // waiting time.
    const BootClock::time_point waited = BootClock::now();
    // The timer may fire after the controller is gone, or after the run has ended; whileAlive
    // covers the first case and isStopped the second.
    run->pending.append(services_.scheduler->callAfter(
        delay, whileAlive(this, [this, run, waited, step = std::move(step)] {
            run->waitingNs += (BootClock::now() - waited).count();
            if (!isStopped(run)) {
                step();
            }
        })));
}

std::vector<std::uint32_t> ScrollingCaptureController::panelWindowIDs() const {
    std::vector<std::uint32_t> ids;
    // Only on X11 are the panels' ids those of the display server's windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return ids;
    }
    for (const QWidget* panel : {static_cast<const QWidget*>(borderPanel_.data()),
                                 static_cast<const QWidget*>(hudPanel_.data())}) {
        // internalWinId is 0 for a widget without a native window and, unlike winId, does not
        // create one.
        if (panel != nullptr && panel->internalWinId() != 0) {
            ids.push_back(static_cast<std::uint32_t>(panel->internalWinId()));
        }
    }
    return ids;
}

QFuture<std::optional<QImage>> ScrollingCaptureController::captureFrame(Run& run) const {
    ++run.framesTaken;
    WindowExclusion exclusion;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // This application's windows over the rectangle, by their ids. Not
        // all of this process's windows: the border's frame holds the
        // rectangle although its shape leaves it clear, and cutting a window
        // out of a frame makes the windows under it paint again, which costs
        // more than the rest of a frame together.
        const QRect area = run.captureRect.toAlignedRect();
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window != borderPanel_.data() &&
                window->internalWinId() != 0 && window->frameGeometry().intersects(area)) {
                exclusion.windowIDs.push_back(static_cast<std::uint32_t>(window->internalWinId()));
            }
        }
    } else {
        exclusion.ownProcess = true;
    }
    // The task gets copies instead of the run itself, because a cancel may free the run while the
    // pool is still capturing.
    return pools::io().run([screen = services_.screen, display = run.display,
                            rect = run.captureRect, scale = run.scale,
                            exclusion]() -> std::optional<QImage> {
        try {
            QImage image = screen->captureRegion(display, rect, scale, exclusion);
            if (!image.isNull()) {
                return image;
            }
        } catch (const std::exception& error) {
            // An exception and a null image come out alike, as no frame. The caller counts both as
            // a failed capture and decides whether to try again.
            qCWarning(lcCapture) << "scrolling frame failed:" << error.what();
        }
        return std::nullopt;
    });
}

void ScrollingCaptureController::activateTarget(const std::shared_ptr<Run>& run) {
    if (run->targetWindow && run->binding) {
        if (frontApplication(*run) != FrontApplication::target) {
            // An unset mayRaiseWindows means that raising is allowed.
            const bool mayRaise = !services_.mayRaiseWindows || services_.mayRaiseWindows();
            QFuture<void> activation = pools::io().run(
                [screen = services_.screen, window = *run->targetWindow,
                 frame = run->binding->initialFrame, mayRaise, stop = Cancellation(run->stop)] {
                    WindowActivator::activateBestEffort(
                        *screen, window, frame, kActivationSettleMilliseconds, mayRaise, stop);
                });
            // The activation runs on the pool, so the interface stays responsive. Failing to
            // activate is not checked here: the health check before the first frame judges what is
            // in front.
            futures::whenFinished(this, activation, [this, run](QFuture<void>) {
                if (isStopped(run)) {
                    return;
                }
                installActivationObserver(run);
                after(run, kActivationSettle, [this, run] { captureFirstFrame(run); });
            });
            return;
        }
        installActivationObserver(run);
    }
    // Reached when the target is already in front, and when there is no bound window; only the
    // first case has an observer installed.
    after(run, kActivationSettle, [this, run] { captureFirstFrame(run); });
}

void ScrollingCaptureController::takeFrame(const std::shared_ptr<Run>& run,
                                           std::function<void(std::optional<QImage>)> then) {
    const BootClock::time_point capturing = BootClock::now();
    futures::whenFinished(
        this, captureFrame(*run),
        [this, run, capturing, then = std::move(then)](QFuture<std::optional<QImage>> f) {
            run->capturingNs += (BootClock::now() - capturing).count();
            if (!isStopped(run)) {
                // A future that ended in an error becomes an empty image here, so the callers have
                // a single failure case to handle.
                then(futures::outcomeOf(f).value.value_or(std::nullopt));
            }
        });
}

void ScrollingCaptureController::stitchFrame(
    const std::shared_ptr<Run>& run, const QImage& image, std::optional<int> expectedShift,
    std::function<void(const ScrollingStitchSession::AppendResult&)> then) {
    const BootClock::time_point stitching = BootClock::now();
    futures::whenFinished(this, run->session->appendFrame(image, expectedShift),
                          [this, run, stitching, then = std::move(then)](
                              QFuture<ScrollingStitchSession::AppendResult> appended) {
                              run->stitchingNs += (BootClock::now() - stitching).count();
                              // A result that comes after the end is not acted on, but its frame
                              // is already in the session and is part of the image if finish
                              // renders it.
                              if (isStopped(run)) {
                                  return;
                              }
                              if (const auto result = futures::outcomeOf(appended).value) {
                                  then(*result);
                              }
                          });
}

void ScrollingCaptureController::captureFirstFrame(const std::shared_ptr<Run>& run) {
    if (const std::optional<QString> message = checkTargetHealth(*run)) {
        finish(message);
        return;
    }
    takeFrame(run, [this, run](std::optional<QImage> image) {
        if (!image) {
            // cancel(false) clears the flag, so it is taken first. The failure goes out after the
            // cleanup, when the controller is inactive again.
            const bool reports = std::exchange(awaitsOutcome_, false);
            cancel(false);
            if (reports) {
                Q_EMIT ended(failure(kFirstFrameFailed));
            }
            return;
        }
        // No shift is expected, because there is no earlier frame to compare with.
        stitchFrame(run, *image, std::nullopt,
                    [this, run](const ScrollingStitchSession::AppendResult& result) {
                        updateHUDMetrics(result.metrics);
                        run->largestAlignableShift = result.metrics.largestAlignableShift;
                        run->unchangedStreak = 0;
                        run->rejectedStreak = 0;
                        run->captureFailureStreak = 0;
                        cycle(run);
                    });
    });
}

void ScrollingCaptureController::cycle(const std::shared_ptr<Run>& run) {
    if (isStopped(run)) {
        return;
    }
    if (const std::optional<QString> message = checkTargetHealth(*run)) {
        finish(message);
        return;
    }
    if (!scrollPermitted(*run) || services_.pointer == nullptr) {
        // Nothing is scrolled while another application is in front; the
        // next health check stops the capture.
        after(run, scrollingplan::settlePause(run->speed), [this, run] { afterSettle(run); });
        return;
    }
    // Wheel events go to whatever lies under the pointer, so it has to be over the content before
    // anything is scrolled.
    services_.pointer->warp(run->scrollPoint);
    const double cap = scrollingplan::stepCapPoints(run->largestAlignableShift, run->scale);
    // The last argument asks for the short step: after a refused frame until one is accepted or
    // unchanged, and for the rest of the run once repeating rows were met.
    const int notches = scrollingplan::notchesForStep(run->stepPoints, cap, run->pointsPerNotch,
                                                      run->pendingPoints(),
                                                      run->rejectedStreak > 0 || run->repetitive);
    if (notches == 0) {
        // What was sent already is as far as the next frame can be aligned:
        // it is taken once the content comes to rest.
        after(run, scrollingplan::settlePause(run->speed), [this, run] { afterSettle(run); });
        return;
    }
    scrollSlice(run, 0, notches);
}

// Sends one slice of the step and schedules the next. With 3 slices it runs for 0, 1 and 2, and
// the call for 3 goes on to the settling pause. If another application comes to the front, the
// rest of the step is not sent.
void ScrollingCaptureController::scrollSlice(const std::shared_ptr<Run>& run, int slice,
                                             int notches) {
    if (slice >= scrollingplan::slicesForStep(notches) || !scrollPermitted(*run)) {
        after(run, scrollingplan::settlePause(run->speed), [this, run] { afterSettle(run); });
        return;
    }
    const int now = scrollingplan::notchesInSlice(notches, slice);
    if (now > 0) {
        // The user may have moved the pointer since the last slice.
        services_.pointer->warp(run->scrollPoint);
        services_.pointer->scrollVertically(now);
        // Counted as they are sent, not as planned, so a step cut short still gives the right
        // expected shift.
        run->notchesSinceAccepted += now;
    }
    after(run, scrollingplan::sliceDelay(run->speed),
          [this, run, slice, notches] { scrollSlice(run, slice + 1, notches); });
}

void ScrollingCaptureController::afterSettle(const std::shared_ptr<Run>& run) {
    // Asked again after the pause: the target may have been closed, moved or covered while the
    // content settled, and such a frame must not reach the session.
    if (const std::optional<QString> message = checkTargetHealth(*run)) {
        finish(message);
        return;
    }
    captureCycleFrame(run);
}

void ScrollingCaptureController::captureCycleFrame(const std::shared_ptr<Run>& run) {
    takeFrame(run, [this, run](std::optional<QImage> image) {
        if (!image) {
            run->captureFailureStreak += 1;
            // A few failures are retried from the same position. At the limit the capture ends
            // normally with the frames accepted so far.
            if (run->captureFailureStreak >= kCaptureFailureLimit) {
                finish(std::nullopt);
                return;
            }
            // Again from where the content is now: scrolling on would leave
            // the rows of this position out of the image.
            after(run, scrollingplan::settlePause(run->speed), [this, run] { afterSettle(run); });
            return;
        }
        // The expected shift is worked out now, from all notches since the last accepted frame,
        // including those whose frames were refused.
        stitchFrame(run, *image, run->expectedShift(),
                    [this, run](const ScrollingStitchSession::AppendResult& result) {
                        handleAppend(run, result);
                    });
    });
}

void ScrollingCaptureController::handleAppend(const std::shared_ptr<Run>& run,
                                              const ScrollingStitchSession::AppendResult& result) {
    using Kind = ScrollingStitchAppendOutcome::Kind;
    // Indexed by the value of the kind, so the order has to follow the enumeration.
    static const char* const kinds[] = {"appended", "reached the limit", "unchanged", "rejected"};
    qCDebug(lcCapture).nospace() << "scrolling frame " << run->framesTaken << ": "
                                 << kinds[int(result.outcome.kind)] << ", shift "
                                 << result.outcome.shift << " after " << run->notchesSinceAccepted
                                 << " notches, expected " << run->expectedShift().value_or(-1);
    switch (result.outcome.kind) {
        case Kind::appended: {
            updateHUDMetrics(result.metrics);
            // Read before pointsPerNotch is measured anew below: the shortfall is judged by the
            // estimate the frame was aligned with.
            const std::optional<int> expected = run->expectedShift();
            const int shift = result.outcome.shift;
            // A frame that shows clearly less than was scrolled measures no
            // notch: the page ended, or the target has not caught up yet.
            const bool measures = !expected || shift * 4 >= *expected * 3;
            // The carried rows belong to earlier notches and are taken off first: a shift of 250
            // rows with 10 carried, at a scale of 2 after 3 notches, gives 240 / 2 / 3 = 40
            // points. Of 400 expected rows, 300 are enough to measure by and 299 are not.
            if (run->notchesSinceAccepted > 0 && measures && shift > run->carriedShift) {
                run->pointsPerNotch =
                    (shift - run->carriedShift) / run->scale / run->notchesSinceAccepted;
            }
            // With 400 rows expected and 360 seen, 40 are carried to the next frame. The expected
            // figure already holds the earlier carry, so a shortfall adds up until the rows show.
            // A shift beyond the expected one carries nothing.
            run->carriedShift = expected ? std::max(0, *expected - shift) : 0;
            run->notchesSinceAccepted = 0;
            run->largestAlignableShift = result.metrics.largestAlignableShift;
            // Stays set for the rest of the run, even if later frames align without doubt.
            run->repetitive = run->repetitive || result.outcome.settledByScroll;
            run->ended = false;
            run->unchangedStreak = 0;
            run->rejectedStreak = 0;
            break;
        }
        case Kind::reachedLimit:
            updateHUDMetrics(result.metrics);
            // The image is as large as it may be; this is a normal end, so no reason is given.
            finish(std::nullopt);
            return;
        case Kind::rejected:
            // The notches sent are kept, since the next frame is still compared with the last
            // accepted one and has to account for all of them.
            run->rejectedStreak += 1;
            if (run->rejectedStreak >= kRejectedLimit) {
                endedOnRejectedFrames_ = true;
                finish(std::nullopt);
                return;
            }
            break;
        case Kind::unchanged:
            run->unchangedStreak += 1;
            // The content is where the last accepted frame shows it, and it
            // only moves on: frames refused in between showed nothing else.
            run->rejectedStreak = 0;
            // If 40 rows were carried and the content now stands still, they are written off
            // together with the notches sent. Without a shortfall before it, a still frame may
            // only mean a slow target, so its notches go on counting.
            if (run->carriedShift > 0 || run->ended) {
                run->ended = true;
                run->carriedShift = 0;
                run->notchesSinceAccepted = 0;
            }
            // Standing still this many times is how the end of the content is usually recognised,
            // and the image is then complete.
            if (run->unchangedStreak >= kUnchangedLimit) {
                finish(std::nullopt);
                return;
            }
            break;
    }
    run->captureFailureStreak = 0;
    // Each round waits on at least one timer before it returns here, so the loop does not grow the
    // stack.
    cycle(run);
}

// Gives the message to stop with, or nothing when the capture may go on. The run is changed only
// in its time count.
std::optional<QString> ScrollingCaptureController::checkTargetHealth(Run& run) const {
    if (!run.binding) {
        return std::nullopt;
    }
    const BootClock::time_point checking = BootClock::now();
    QList<WindowListEntry> entries =
        WindowOcclusionChecker::currentOnScreenEntries(*services_.screen);
    const std::vector<std::uint32_t> panels = panelWindowIDs();
    // This capture's own panels lie on or near the target and would otherwise be judged like any
    // other window over it.
    entries.removeIf([&](const WindowListEntry& entry) {
        return std::find(panels.begin(), panels.end(), entry.windowID) != panels.end();
    });
    const ScrollingTargetHealth health = scrollinghealth::evaluate(
        *run.binding, frontWindow(), run.owners, entries, run.captureRect, run.displayFrames);
    if (health.kind != ScrollingTargetHealth::Kind::healthy) {
        qCInfo(lcCapture) << "scrolling capture stops:" << health.stopMessage().value_or(QString());
    }
    run.checkingNs += (BootClock::now() - checking).count();
    // The message decides, not the kind: a state that is logged as unhealthy but has no message
    // lets the capture go on.
    return health.stopMessage();
}

std::optional<WindowOwner> ScrollingCaptureController::frontWindow() const {
    if (services_.frontmost == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> active = services_.frontmost->activeWindow();
    // An id of 0 is treated as no active window.
    if (!active || *active == 0) {
        return std::nullopt;
    }
    if (std::optional<WindowOwner> owner = services_.frontmost->owner(*active)) {
        return owner;
    }
    // A window gone meanwhile is one whose owner is unknown.
    WindowOwner unknown;
    unknown.window = *active;
    return unknown;
}

FrontApplication ScrollingCaptureController::frontApplication(const Run& run) const {
    return scrollinghealth::frontApplication(frontWindow(), run.owners);
}

bool ScrollingCaptureController::scrollPermitted(const Run& run) const {
    // A lighter test than the health check, as it does not list the windows; it can therefore be
    // asked before each slice.
    return !run.binding || frontApplication(run) != FrontApplication::other;
}

void ScrollingCaptureController::updateHUDMetrics(const ScrollingStitchMetrics& metrics) {
    hudModel_->setPixelWidth(metrics.pixelWidth);
    hudModel_->setPixelHeight(metrics.pixelHeight);
    hudModel_->setFrameCount(metrics.frameCount);
}

}  // namespace klipta
