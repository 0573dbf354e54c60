/*
 * Creates providers on worker threads, runs them for a request and folds their candidates into one
 * analysis. `Core` holds what outlives a call: the created providers by id and the last frame id.
 * A baseline call first ends the previous frame if the id changed, then hands over to a
 * `BaselineRun`, which starts the runs, gathers their results under its own mutex and publishes
 * after each. An assistance call takes the same path through `Core::run`, but with a single
 * provider on the caller's thread.
 */
#include "smartselection/core/Pipeline.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QHash>
#include <QSet>
#include <QThreadPool>

#include "core/BootClock.h"
#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Candidates.h"
#include "smartselection/core/Executor.h"

namespace klipta::smartselection {

namespace {

using Registration = ProviderRegistration;
using Source = Candidate::Source;

// How many runs of one provider may execute at once.
constexpr int kRunsPerProvider = 2;

// The error as a diagnostic shows it: a capture error as its case with the
// text, anything else by its own description.
QString describe(std::exception_ptr error) {
    // Rethrowing is how the type behind an `exception_ptr` is reached. Handlers are tried in
    // order, so the specific one stands first.
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return QStringLiteral("message(\"%1\")").arg(e.message());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The one creation of a provider, shared by every run that asks for it
// before it is done.
class ProviderTask : public std::enable_shared_from_this<ProviderTask> {
public:
    static std::shared_ptr<ProviderTask> start(const Registration& registration) {
        auto task = std::shared_ptr<ProviderTask>(new ProviderTask());
        // The job holds the task, so a build may finish after the task was dropped from the
        // registry. The factory is copied, so the registration need not outlive this call.
        smartSelectionWorkers().start([task, factory = registration.makeProvider] {
            std::shared_ptr<Providing> provider;
            std::exception_ptr error;
            try {
                // An empty factory and a factory that returns null end in the same error. The
                // token lets `cancel` reach a factory that is still working.
                provider = factory ? factory(task->stop_) : nullptr;
                if (!provider) {
                    throw std::runtime_error("the provider factory made no provider");
                }
            } catch (...) {
                // Kept for `await` to rethrow on the waiting thread instead of leaving the worker
                // job.
                error = std::current_exception();
                provider = nullptr;
            }
            {
                // Result, error and `done_` change under one lock, so a waiter that sees `done_`
                // also sees the outcome.
                std::lock_guard lock(task->mutex_);
                task->provider_ = std::move(provider);
                task->error_ = error;
                task->done_ = true;
            }
            task->ready_.notify_all();
        });
        return task;
    }

    // Waits for the provider; rethrows the factory's error; throws
    // Cancelled when `stop` is cancelled first.
    std::shared_ptr<Providing> await(Cancellation stop) {
        std::unique_lock lock(mutex_);
        if (!waitUnlessCancelled(ready_, lock, stop, [this] { return done_; })) {
            throw Cancelled();
        }
        // A failed build gives this error to every later caller too, until `Core::forget` drops
        // the task.
        if (error_) {
            std::rethrow_exception(error_);
        }
        return provider_;
    }

    // The provider when it is built, without waiting.
    std::shared_ptr<Providing> ifBuilt() {
        std::lock_guard lock(mutex_);
        // Null both while the build is going on and after it failed, so callers need to test only
        // the pointer.
        return done_ ? provider_ : nullptr;
    }

    // Only signals the token and does not wait; the worker still sets `done_` when the factory
    // returns or throws.
    void cancel() { stop_.cancel(); }

private:
    ProviderTask() = default;

    // Guards `done_`, `provider_` and `error_`; `stop_` is used without it.
    std::mutex mutex_;
    std::condition_variable ready_;
    bool done_ = false;
    std::shared_ptr<Providing> provider_;
    std::exception_ptr error_;
    CancellationToken stop_;
};

bool equalsOneOf(const Window& window, const QList<Window>& windows) {
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

}  // namespace

// The state shared by all calls of one pipeline. Runs hold it by `shared_ptr`, so an abandoned run
// still finds its registrations alive. When both locks are needed, `frameMutex_` is taken before
// `mutex_`, and `mutex_` is not held during calls into a provider.
class Pipeline::Core : public std::enable_shared_from_this<Core> {
public:
    // The executor belongs to the family and not to a call, so its bound covers overlapping
    // requests together.
    struct Family {
        Registration registration;
        std::shared_ptr<BoundedExecutor> executor;
    };

    class BaselineRun;

    // Both lists are filled by the `Pipeline` constructor and only read afterwards, which is why
    // they need no lock.
    std::vector<Family> baseline;
    std::vector<Registration> ai;

    std::shared_ptr<ProviderTask> providerTask(const Registration& registration) {
        std::lock_guard lock(mutex_);
        // Lookup and start share one lock, so two runs that ask at the same time get one build.
        // Indexing inserts a null entry for a new id, which is filled at once.
        auto& task = loaded_[registration.id];
        if (!task) {
            task = ProviderTask::start(registration);
        }
        return task;
    }

    // One registration for one request: one diagnostic, or
    // Cancelled.
    Analysis run(const Registration& registration, const Request& request,
                 const Cancellation& stop) {
        throwIfStopped(stop);
        // Taken before the provider is requested, so the reported time includes waiting for its
        // creation.
        const auto start = BootClock::now();
        const auto elapsed = [start] { return millisecondsOf(BootClock::now() - start); };
        const auto diagnostic = [&](ProviderDiagnostic::Outcome outcome) {
            return ProviderDiagnostic{registration.id, registration.source, elapsed(),
                                      std::move(outcome)};
        };
        const std::shared_ptr<ProviderTask> task = providerTask(registration);
        QList<Candidate> candidates;
        try {
            const auto provider = task->await(stop);
            throwIfStopped(stop);
            candidates = provider->candidates(request, stop);
            // Checked again after the provider returns, so that candidates from a cancelled
            // request are dropped even if the provider ignored the stop.
            throwIfStopped(stop);
        } catch (const Cancelled&) {
            // Caught ahead of the general handler, which would report the cancellation as a
            // failure and discard the provider.
            throw Cancelled();
        } catch (const Deadline::Exceeded&) {
            // Cancellation takes precedence over a timeout. A provider that timed out stays loaded
            // for the next run.
            throwIfStopped(stop);
            return {{}, {diagnostic(ProviderDiagnostic::Outcome::timedOut())}};
        } catch (...) {
            const auto error = std::current_exception();
            // A failure during cancellation counts as cancellation and leaves the provider loaded.
            throwIfStopped(stop);
            forget(registration.id, task);
            return {{}, {diagnostic(ProviderDiagnostic::Outcome::failed(describe(error)))}};
        }

        for (Candidate& c : candidates) {
            // Source and id come from the registration and overwrite whatever the provider filled
            // in.
            c.source = registration.source;
            c.providerID = registration.id;
            // A native window survives only on a candidate from a window provider, and only if it
            // equals one of the request's windows.
            if (registration.source != Source::window || !c.nativeWindow ||
                !equalsOneOf(*c.nativeWindow, request.windows)) {
                c.nativeWindow.reset();
            }
            if (registration.role == Registration::Role::ai) {
                c.boundsBeforeRefinement.reset();
            }
        }
        QList<Candidate> merged = Candidates::merge(candidates, request.scope);
        // Counted after merging, so the diagnostic can report fewer candidates than the provider
        // returned.
        const int count = int(merged.size());
        return {std::move(merged), {diagnostic(ProviderDiagnostic::Outcome::success(count))}};
    }

    void notifyFrameChangeIfNeeded(const QUuid& frameID) {
        std::lock_guard frameLock(frameMutex_);
        std::optional<QUuid> ended;
        {
            std::lock_guard lock(mutex_);
            // The first frame has no predecessor to end, so its id is only recorded.
            if (!lastFrameID_) {
                lastFrameID_ = frameID;
                return;
            }
            if (*lastFrameID_ == frameID) {
                return;
            }
            ended = lastFrameID_;
        }
        // Called with `mutex_` released, because `endFrame` locks it itself and a `std::mutex`
        // cannot be locked twice by one thread.
        endFrame(*ended);
        std::lock_guard lock(mutex_);
        // Stored after `endFrame`, which resets the id of the frame it ends.
        lastFrameID_ = frameID;
    }

    // Copies the built providers under the lock and notifies them outside it, so a slow provider
    // does not block lookups. The copies keep them alive if they are dropped from `loaded_`
    // meanwhile.
    void endFrame(const QUuid& frameID) {
        std::vector<std::shared_ptr<Providing>> built;
        {
            std::lock_guard lock(mutex_);
            for (const auto& task : std::as_const(loaded_)) {
                if (auto provider = task->ifBuilt()) {
                    built.push_back(std::move(provider));
                }
            }
        }
        for (const auto& provider : built) {
            provider->didEndFrame(frameID);
        }
        std::lock_guard lock(mutex_);
        // Another call may have recorded a newer frame during the notifications; that id must
        // stay.
        if (lastFrameID_ == frameID) {
            lastFrameID_.reset();
        }
    }

    void releaseAI() {
        for (const Registration& registration : ai) {
            std::shared_ptr<ProviderTask> task;
            {
                std::lock_guard lock(mutex_);
                // Removed before anything else, so that a later assistance call starts a new task.
                // `take` gives null for an id that was not loaded.
                task = loaded_.take(registration.id);
            }
            if (!task) {
                continue;
            }
            task->cancel();
            // Null for a task still being built, which is then only cancelled.
            if (auto provider = task->ifBuilt()) {
                provider->releaseResources();
            }
        }
    }

    void cancelAll() {
        std::lock_guard lock(mutex_);
        for (const auto& task : std::as_const(loaded_)) {
            task->cancel();
        }
    }

private:
    // Drops a provider whose run failed, so that the next run builds it anew.
    void forget(const QString& id, const std::shared_ptr<ProviderTask>& task) {
        {
            std::lock_guard lock(mutex_);
            const auto found = loaded_.find(id);
            // The entry may already belong to a newer task. If two runs fail on one provider and a
            // third has started its replacement in between, the second failure must leave that
            // replacement alone.
            if (found == loaded_.end() || found.value() != task) {
                return;
            }
            loaded_.erase(found);
        }
        task->cancel();
    }

    // Guards `loaded_` and `lastFrameID_`.
    std::mutex mutex_;
    QHash<QString, std::shared_ptr<ProviderTask>> loaded_;
    std::optional<QUuid> lastFrameID_;
    // Held through a frame change, so that the previous frame has ended for
    // every built provider before a run of the new frame starts.
    std::mutex frameMutex_;
};

// One baseline call and the provider runs it started, which hold it: each run
// publishes its own result as it finishes, on its own thread, so that no
// result waits for another thread to pick it up. Runs abandoned by a
// cancelled call write into live memory and publish nothing more.
class Pipeline::Core::BaselineRun : public std::enable_shared_from_this<BaselineRun> {
public:
    BaselineRun(std::shared_ptr<Core> core, Request request, UpdateHandler onUpdate,
                Cancellation stop)
        : core_(std::move(core)),
          request_(std::move(request)),
          onUpdate_(std::move(onUpdate)),
          stop_(std::move(stop)) {
        const auto& families = core_->baseline;
        for (int i = 0; i < int(families.size()); ++i) {
            const Source source = families[std::size_t(i)].registration.source;
            if (source == Source::outline) {
                contourIndices_.push_back(i);
            } else if (source == Source::layout) {
                layoutIndices_.push_back(i);
            }
        }
        // With only one of the two kinds registered, there is nothing to wait for or nobody to
        // seed, and the layout runs start with the rest.
        staged_ = !contourIndices_.empty() && !layoutIndices_.empty();
    }

    // Runs the window families on this thread first, then starts every other
    // family on its executor, and waits for all. The window families only
    // measure a window's corners on the frozen picture, and what they find
    // is the first outline the user sees: a switch to another thread and
    // back, or the other families' threads taking the cores first, would
    // hold it up far longer than they take on a busy machine.
    Analysis run() {
        const auto& families = core_->baseline;
        std::vector<int> here;
        {
            std::lock_guard lock(mutex_);
            for (int i = 0; i < int(families.size()); ++i) {
                const Registration& registration = families[std::size_t(i)].registration;
                if (staged_ && registration.source == Source::layout) {
                    continue;
                }
                // All first-stage runs are counted before one starts, since a finishing run
                // subtracts from the count on its own thread. Staged layout runs are left out here
                // and added by `finished`.
                ++pending_;
                if (registration.source == Source::window) {
                    here.push_back(i);
                }
            }
        }
        // The lock is released by now; `finished` and `failed` take it at the end of these runs.
        for (const int i : here) {
            families[std::size_t(i)].executor->runHere(task(i, request_));
        }
        for (int i = 0; i < int(families.size()); ++i) {
            const Source source = families[std::size_t(i)].registration.source;
            if (source != Source::window && !(staged_ && source == Source::layout)) {
                families[std::size_t(i)].executor->post(task(i, request_));
            }
        }

        std::unique_lock lock(mutex_);
        // The first error ends the wait even if other runs are still going.
        if (!waitUnlessCancelled(ready_, lock, stop_, [this] { return pending_ == 0 || error_; })) {
            // Runs still going are abandoned; they see the same stop.
            throw Cancelled();
        }
        if (error_) {
            std::rethrow_exception(error_);
        }
        // `analysis` needs the lock, which the wait has taken again.
        return analysis();
    }

private:
    std::function<void()> task(int index, Request request) {
        // The captured pointer keeps this object, its request and the core alive after `run` has
        // thrown. It requires that the object is owned by a `shared_ptr`, so no task can be made
        // in the constructor.
        return [self = shared_from_this(), index, request = std::move(request)] {
            const Registration& registration =
                self->core_->baseline[std::size_t(index)].registration;
            try {
                // The handler below also covers an exception from `onUpdate_`. `finished` has then
                // not yet lowered `pending_`, so `failed` does it once.
                self->finished(index, self->core_->run(registration, request, self->stop_));
            } catch (...) {
                self->failed(std::current_exception());
            }
        };
    }

    // Takes a run's result, starts the layout runs once every contour run is
    // in, and publishes the analysis so far, one publication at a time.
    void finished(int index, const Analysis& result) {
        // Held through the call to `onUpdate_`, which makes publications strictly sequential.
        std::lock_guard lock(mutex_);
        all_.append(result.candidates);
        if (!result.diagnostics.isEmpty()) {
            // Keyed by registration index, so the order of the diagnostics does not depend on
            // which run finishes first.
            diagnostics_.insert_or_assign(index, result.diagnostics.first());
        }
        const auto& families = core_->baseline;
        if (staged_ && families[std::size_t(index)].registration.source == Source::outline) {
            contourCandidates_.append(result.candidates);
            // With two outline families, the first result brings the count to 1 and the second to
            // 2, which starts the layout runs. A run that failed or timed out with a diagnostic
            // counts as well, so it does not hold them back.
            if (++finishedContourRuns_ == contourIndices_.size()) {
                Request seeded = request_;
                // Added to the seeds the request already carries, on a copy, since the other runs
                // use the original.
                seeded.seeds.append(contourCandidates_);
                for (const int layout : layoutIndices_) {
                    // Raised before this run lowers the count for itself, so that it cannot touch
                    // 0 between the two stages and end the call early.
                    ++pending_;
                    families[std::size_t(layout)].executor->post(task(layout, seeded));
                }
            }
        }
        if (onUpdate_ && !stop_.isCancelled()) {
            onUpdate_(analysis());
        }
        // Last, so that the call ends only after every publication.
        --pending_;
        ready_.notify_all();
    }

    // A run that saw the cancellation, or failed beyond a diagnostic.
    void failed(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // Later errors, often just the same cancellation, do not replace the first.
        if (!error_) {
            error_ = error;
        }
        --pending_;
        ready_.notify_all();
    }

    // Under the lock.
    Analysis analysis() const {
        Analysis a;
        // Built anew from all raw candidates each time, so the result does not depend on earlier
        // publications. Corners are inherited after merging, so windows and their contents from
        // different providers meet.
        a.candidates = inheritingWindowCorners(Candidates::merge(all_, request_.scope));
        for (const auto& [index, diagnostic] : diagnostics_) {
            a.diagnostics.append(diagnostic);
        }
        return a;
    }

    // These members are fixed after construction, so runs read them without the lock.
    const std::shared_ptr<Core> core_;
    const Request request_;
    const UpdateHandler onUpdate_;
    const Cancellation stop_;
    std::vector<int> contourIndices_;
    std::vector<int> layoutIndices_;
    bool staged_ = false;

    // Guards the members below.
    std::mutex mutex_;
    std::condition_variable ready_;
    int pending_ = 0;
    QList<Candidate> all_;
    std::map<int, ProviderDiagnostic> diagnostics_;
    QList<Candidate> contourCandidates_;
    std::size_t finishedContourRuns_ = 0;
    std::exception_ptr error_;
};

Pipeline::Pipeline(Registrations baseline, Registrations ai) : core_(std::make_shared<Core>()) {
    QSet<QString> ids;
    for (const Registration& r : baseline) {
        if (r.role != Registration::Role::baseline) {
            qFatal("smart selection: baseline registration %s has the ai role", qPrintable(r.id));
        }
        ids.insert(r.id);
        // AI registrations get no executor because `assistance` runs them on the calling thread.
        core_->baseline.push_back({r, std::make_shared<BoundedExecutor>(kRunsPerProvider)});
    }
    for (const Registration& r : ai) {
        if (r.role != Registration::Role::ai) {
            qFatal("smart selection: ai registration %s has the baseline role", qPrintable(r.id));
        }
        ids.insert(r.id);
        core_->ai.push_back(r);
    }
    // The set drops repeats: three baseline and one AI registration sharing an id between two of
    // them give 3 ids against 4 entries.
    if (ids.size() != baseline.size() + ai.size()) {
        qFatal("smart selection: provider ids are not unique");
    }
}

Pipeline::~Pipeline() {
    // Signals without waiting; builds still in progress hold their own task and end by themselves.
    core_->cancelAll();
}

QStringList Pipeline::registeredAIProviderIDs() const {
    QStringList ids;
    for (const Registration& r : core_->ai) {
        ids.append(r.id);
    }
    return ids;
}

Analysis Pipeline::baseline(const Request& request, const UpdateHandler& onUpdate,
                            Cancellation stop) {
    // Must come before the runs start, so that built providers have seen the old frame end.
    core_->notifyFrameChangeIfNeeded(request.frameID);
    return std::make_shared<Core::BaselineRun>(core_, request, onUpdate, std::move(stop))->run();
}

Analysis Pipeline::assistance(const QString& providerID, const Request& request,
                              Cancellation stop) {
    core_->notifyFrameChangeIfNeeded(request.frameID);
    for (const Registration& registration : core_->ai) {
        // The constructor enforces unique ids, so the first match is the only one.
        if (registration.id == providerID) {
            return core_->run(registration, request, stop);
        }
    }
    return {{}, {{providerID, Source::model, 0, ProviderDiagnostic::Outcome::unavailable()}}};
}

void Pipeline::endFrame(const QUuid& frameID) {
    core_->endFrame(frameID);
}

void Pipeline::releaseAI() {
    core_->releaseAI();
}

QList<Candidate> Pipeline::inheritingWindowCorners(const QList<Candidate>& candidates) {
    // The same slack serves for lying inside the window and for sharing its edges.
    constexpr double t = 2;
    QList<const Candidate*> windows;
    for (const Candidate& c : candidates) {
        if (c.source == Source::window) {
            windows.append(&c);
        }
    }
    if (windows.isEmpty()) {
        return candidates;
    }
    QList<Candidate> out;
    out.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        if (c.source == Source::window) {
            out.append(c);
            continue;
        }
        Corners corners = c.corners;
        std::optional<Window> clipping = c.clippingWindow;
        for (const Candidate* w : windows) {
            if (!geom::contains(geom::insetBy(w->rect, -t, -t), c.rect)) {
                continue;
            }
            const bool left = std::abs(geom::minX(c.rect) - geom::minX(w->rect)) <= t;
            const bool right = std::abs(geom::maxX(c.rect) - geom::maxX(w->rect)) <= t;
            const bool top = std::abs(geom::minY(c.rect) - geom::minY(w->rect)) <= t;
            const bool bottom = std::abs(geom::maxY(c.rect) - geom::maxY(w->rect)) <= t;
            // Both edges of a corner must coincide. A toolbar of 800 x 50 at the top of a window
            // of 800 x 600 shares the two top corners only. The order matches `radii` and
            // `windowRadii` below.
            const bool shared[4] = {left && top, right && top, left && bottom, right && bottom};
            if (!(shared[0] || shared[1] || shared[2] || shared[3])) {
                continue;
            }
            // Comes before the check for square corners, so a square window can also become the
            // clipping window. A value already present, or taken from an earlier window in the
            // list, is kept.
            if (w->nativeWindow && !clipping) {
                clipping = w->nativeWindow;
            }
            const Corners& wc = w->corners;
            if (wc.topLeft == 0 && wc.topRight == 0 && wc.bottomLeft == 0 && wc.bottomRight == 0) {
                continue;
            }
            double* radii[4] = {&corners.topLeft, &corners.topRight, &corners.bottomLeft,
                                &corners.bottomRight};
            const double windowRadii[4] = {wc.topLeft, wc.topRight, wc.bottomLeft, wc.bottomRight};
            // The larger radius wins at a shared corner: 12 stays 12 against a window's 10, and 0
            // becomes 10. Corners that are not shared keep their own radius.
            for (int k = 0; k < 4; ++k) {
                if (shared[k]) {
                    *radii[k] = std::max(*radii[k], windowRadii[k]);
                }
            }
        }
        if (corners == c.corners && clipping == c.clippingWindow) {
            out.append(c);
        } else {
            Candidate changed = c;
            changed.corners = corners;
            changed.clippingWindow = clipping;
            out.append(std::move(changed));
        }
    }
    return out;
}

}  // namespace klipta::smartselection
