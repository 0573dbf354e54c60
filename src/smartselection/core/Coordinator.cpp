#include "smartselection/core/Coordinator.h"

#include <cmath>
#include <utility>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include "core/FutureContinuation.h"
#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Executor.h"
#include "smartselection/core/HoverSelection.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/core/Session.h"
#include "smartselection/core/WindowSource.h"
#include "smartselection/interface/Deadline.h"
#include "smartselection/interface/WindowOutline.h"

namespace klipta::smartselection {

namespace {

// A window-alone capture longer than this is not worth waiting for.
constexpr std::chrono::milliseconds kOutlineBudget(250);

struct HoverKey {
    quint32 windowID = 0;
    quint32 displayID = 0;
    friend bool operator==(const HoverKey&, const HoverKey&) = default;
};

size_t qHash(const HoverKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.windowID, key.displayID);
}

// Whether an outline image fits the window's frame at its scale within 2
// pixels on each axis.
bool fitsFrame(const WindowOutlineImage& outline, const QRectF& frame) {
    if (!std::isfinite(outline.scale) || outline.scale <= 0) {
        return false;
    }
    return std::abs(outline.image.width() - geom::width(frame) * outline.scale) <= 2 &&
           std::abs(outline.image.height() - geom::height(frame) * outline.scale) <= 2;
}

// The window candidates of `window` take the corners of its true outline;
// components in its corners then inherit them.
QList<Candidate> enrichingWithWindowOutline(const QList<Candidate>& candidates,
                                            const Window& window,
                                            const WindowOutlineImage& outline) {
    const Corners corners = WindowOutline::corners(outline.image, outline.scale);
    QList<Candidate> out;
    out.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        const bool isThisWindow = c.source == Candidate::Source::window && c.nativeWindow &&
                                  c.nativeWindow->windowID == window.windowID &&
                                  c.nativeWindow->ownerPID == window.ownerPID &&
                                  geom::equal(c.nativeWindow->frame, window.frame);
        if (!isThisWindow) {
            out.append(c);
            continue;
        }
        Candidate enriched;
        enriched.rect = c.rect;
        enriched.corners = corners;
        enriched.confidence = c.confidence;
        enriched.source = Candidate::Source::window;
        enriched.nativeWindow = c.nativeWindow;
        enriched.providerID = c.providerID;
        out.append(std::move(enriched));
    }
    return Pipeline::inheritingWindowCorners(out);
}

// The window as the live window list confirms it: same owner and the same
// frame within half a point. Without that the request knows no window and no
// outline is captured. Reads the list: on a worker, after the hover.
std::optional<Window> confirmedWindow(WindowSource& source, const CapturableWindow& window) {
    if (window.ownerPID == 0) {
        return std::nullopt;
    }
    for (const Window& entry : source.currentOnScreenEntries()) {
        if (entry.windowID != window.windowID) {
            continue;
        }
        if (entry.ownerPID == window.ownerPID &&
            Window::sameFrame(window.frame, entry.frame, 0.5)) {
            return Window{window.windowID, window.ownerPID, window.frame};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

class Coordinator::State : public QObject {
public:
    State(std::shared_ptr<Pipeline> pipeline, const Configuration& configuration,
          std::shared_ptr<WindowSource> windows, Scheduler* scheduler)
        : session(new Session(std::move(pipeline), configuration, scheduler, this)),
          windowSource(std::move(windows)) {}

    ~State() override { cancelOutlineTask(); }

    Session* session;
    std::shared_ptr<WindowSource> windowSource;
    QUuid frameID = QUuid::createUuid();
    QList<FrozenDisplaySnapshot> frozenSnapshots;
    std::optional<HoverKey> hoverKey;
    QHash<HoverKey, QList<Candidate>> hoverCache;
    // The runs the running detection has reported so far, to tell which one
    // a session update brings.
    QSet<QString> reportedRuns;
    QHash<quint32, WindowOutlineImage> outlineCache;
    // The latest window-outline capture; a later one or a reset cancels it.
    std::optional<CancellationToken> outlineTask;
    quint64 outlineNumber = 0;
    // Numbers the detections hovers start, so that the confirmation of an
    // earlier one is told apart.
    quint64 detectionNumber = 0;
    // The window the latest detection's confirmation found, once it has.
    std::optional<Window> detectionContext;
    HoverSelection hoverSelection;
    std::optional<QPointF> latestCursorPoint;
    std::function<void()> onStateChange;
    std::optional<QRectF> scanningRect;

    void changed() const {
        if (onStateChange) {
            const std::function<void()> callback = onStateChange;
            callback();
        }
    }

    void cancelOutlineTask() {
        if (outlineTask) {
            outlineTask->cancel();
            outlineTask.reset();
        }
        ++outlineNumber;
    }

    void resetState() {
        cancelOutlineTask();
        outlineCache.clear();
        hoverCache.clear();
        hoverKey.reset();
        hoverSelection = {};
        scanningRect.reset();
        latestCursorPoint.reset();
        frozenSnapshots.clear();
        onStateChange = nullptr;
    }

    void clearHover() {
        if (hoverKey) {
            session->cancel();
        }
        scanningRect.reset();
        hoverKey.reset();
        hoverSelection = {};
        changed();
    }

    void updateHover(const QPointF& point, const QList<CapturableWindow>& windows) {
        latestCursorPoint = point;
        const auto window = std::find_if(windows.begin(), windows.end(), [&](const auto& w) {
            return geom::contains(w.frame, point);
        });
        if (window == windows.end()) {
            clearHover();
            return;
        }
        const auto snapshot =
            std::find_if(frozenSnapshots.begin(), frozenSnapshots.end(),
                         [&](const auto& s) { return geom::contains(s.frame, point); });
        if (snapshot == frozenSnapshots.end()) {
            clearHover();
            return;
        }
        const HoverKey key{window->windowID, snapshot->displayID};
        if (hoverKey == key) {
            hoverSelection.move(point);
            changed();
            return;
        }
        session->cancel();
        hoverKey = key;
        hoverSelection = {};

        const auto cached = hoverCache.constFind(key);
        if (cached != hoverCache.constEnd()) {
            scanningRect.reset();
            hoverSelection.replaceCandidates(*cached, point, false);
            changed();
            return;
        }
        const auto area = geom::intersection(window->frame, snapshot->frame);
        if (!area || geom::width(*area) < 4 || geom::height(*area) < 4) {
            scanningRect.reset();
            changed();
            return;
        }
        const quint64 number = ++detectionNumber;
        detectionContext.reset();
        // The window provider takes an outline only for a window the request
        // knows, so one captured earlier in the frame goes along unconfirmed.
        QHash<quint32, WindowOutlineImage> outlines;
        if (const auto outline = outlineCache.constFind(window->windowID);
            outline != outlineCache.constEnd()) {
            outlines.insert(window->windowID, *outline);
        }
        scanningRect = *area;
        reportedRuns.clear();
        const QPointer<State> self(this);
        // The live window list is read on the detection's worker, after this
        // hover: the main thread waits for no round trip to the X server.
        Session::WindowConfirmation confirm;
        if (windowSource) {
            confirm = [source = windowSource, window = *window, self, frame = frameID, number, key,
                       scale = snapshot->scale, point] {
                const std::optional<Window> context = confirmedWindow(*source, window);
                // Posted before any result of the detection, so it arrives first.
                postToMainThread(self, [=](State& state) {
                    state.windowConfirmed(frame, number, key, window, context, scale, point);
                });
                return context ? QList{*context} : QList<Window>{};
            };
        }
        session->begin(frozenSnapshots, *area, {window->frame}, confirm, outlines, frameID, true,
                       [self, frame = frameID, key, number, point] {
                           if (self) {
                               self->sessionUpdated(frame, key, number, point);
                           }
                       });
        changed();
    }

    // The detection `number` learnt which window it analyses: a confirmed
    // one without an outline in the frame gets it captured.
    void windowConfirmed(const QUuid& frame, quint64 number, const HoverKey& key,
                         const CapturableWindow& window, const std::optional<Window>& context,
                         double scale, const QPointF& point) {
        if (frame != frameID || number != detectionNumber) {
            return;
        }
        detectionContext = context;
        if (context && !outlineCache.contains(context->windowID)) {
            startOutlineCapture(window, *context, key, scale, point);
        }
    }

    void sessionUpdated(const QUuid& frame, const HoverKey& key, quint64 number,
                        const QPointF& point) {
        if (frame != frameID || hoverKey != key) {
            return;
        }
        const std::optional<Window> context =
            number == detectionNumber ? detectionContext : std::nullopt;
        // The diagnostics come in registration order, not in the order the
        // runs finished: the run this update brings is the one not reported
        // before, which need not be the last entry.
        std::optional<Candidate::Source> arrived;
        for (const ProviderDiagnostic& diagnostic : session->diagnostics()) {
            if (!reportedRuns.contains(diagnostic.providerID)) {
                reportedRuns.insert(diagnostic.providerID);
                arrived = diagnostic.source;
            }
        }
        if (session->isDetecting()) {
            if (!session->isAnalyzing()) {
                scanningRect.reset();
            }
            changed();
            return;
        }
        QList<Candidate> list = session->candidates();
        if (context) {
            const auto outline = outlineCache.constFind(context->windowID);
            if (outline != outlineCache.constEnd()) {
                list = enrichingWithWindowOutline(list, *context, *outline);
            }
        }
        if (!session->isAnalyzing()) {
            hoverCache.insert(key, list);
            scanningRect.reset();
        }
        // What the accessibility tree or the vision analysis adds may not
        // take the choice away from where the raster providers put it.
        const bool allowRefinement = session->isAnalyzing() &&
                                     arrived != Candidate::Source::accessibility &&
                                     arrived != Candidate::Source::vision;
        hoverSelection.replaceCandidates(list, latestCursorPoint.value_or(point), allowRefinement);
        changed();
    }

    void startOutlineCapture(const CapturableWindow& window, const Window& context,
                             const HoverKey& key, double scale, const QPointF& fallbackPoint) {
        cancelOutlineTask();
        CancellationToken stop;
        outlineTask = stop;
        const quint64 number = outlineNumber;
        // The capture runs on the budget's own thread and owns what it uses.
        QFuture<WindowOutlineImage> capture = Deadline::start(
            kOutlineBudget,
            [source = windowSource, window, scale] {
                return source->captureStandaloneWindowOutline(window, scale);
            },
            stop);
        futures::onFinished(this, capture,
                            [this, number, frame = frameID, context, key,
                             fallbackPoint](const WindowOutlineImage& outline) {
                                outlineCaptured(number, frame, context, key, fallbackPoint,
                                                outline);
                            });
    }

    void outlineCaptured(quint64 number, const QUuid& frame, const Window& context,
                         const HoverKey& key, const QPointF& fallbackPoint,
                         const WindowOutlineImage& outline) {
        if (number != outlineNumber || frame != frameID) {
            return;
        }
        // Without alpha the image says nothing of the shape: the window keeps
        // the corners measured on the frozen screen.
        if (!fitsFrame(outline, context.frame) || !WindowOutline::carriesOutline(outline.image)) {
            return;
        }
        outlineCache.insert(context.windowID, outline);
        auto cached = hoverCache.find(key);
        if (cached != hoverCache.end()) {
            *cached = enrichingWithWindowOutline(*cached, context, outline);
        }
        if (hoverKey != key) {
            return;
        }
        const QList<Candidate> list = cached != hoverCache.end() ? *cached : session->candidates();
        if (list.isEmpty()) {
            return;
        }
        hoverSelection.replaceCandidates(enrichingWithWindowOutline(list, context, outline),
                                         latestCursorPoint.value_or(fallbackPoint), false);
        changed();
    }
};

Coordinator::Coordinator(std::shared_ptr<Pipeline> pipeline, const Configuration& configuration,
                         std::shared_ptr<WindowSource> windows, Scheduler* scheduler)
    : state_(std::make_unique<State>(std::move(pipeline), configuration, std::move(windows),
                                     scheduler)) {
}

Coordinator::~Coordinator() = default;

void Coordinator::beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                             std::function<void()> onStateChange) {
    state_->resetState();
    state_->frozenSnapshots = std::move(frozenSnapshots);
    state_->frameID = QUuid::createUuid();
    state_->onStateChange = std::move(onStateChange);
}

void Coordinator::updateHover(const QPointF& point, const QList<CapturableWindow>& windows) {
    state_->updateHover(point, windows);
}

void Coordinator::cycle(int step) {
    if (state_->session->isDetecting()) {
        return;
    }
    state_->hoverSelection.cycle(step);
    state_->changed();
}

void Coordinator::endCapture() {
    state_->session->endCapture();
    state_->resetState();
}

void Coordinator::updateConfiguration(const Configuration& configuration) {
    state_->session->setConfiguration(configuration);
    state_->hoverCache.clear();
    state_->hoverKey.reset();
}

bool Coordinator::isDetecting() const {
    return state_->session->isDetecting();
}

bool Coordinator::isAnalyzing() const {
    return state_->session->isAnalyzing();
}

bool Coordinator::isEnhancing() const {
    return state_->session->isEnhancing();
}

std::optional<Candidate> Coordinator::selectedCandidate() const {
    return state_->hoverSelection.selected;
}

std::optional<QRectF> Coordinator::scanningRect() const {
    return state_->scanningRect;
}

std::optional<WindowOutlineImage> Coordinator::windowOutline(quint32 windowID) const {
    const auto found = state_->outlineCache.constFind(windowID);
    if (found == state_->outlineCache.constEnd()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace klipta::smartselection
