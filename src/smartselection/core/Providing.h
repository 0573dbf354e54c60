#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QUuid>

#include "core/CaptureTypes.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Request.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Deadline.h"

namespace klipta::smartselection {

// The caller of a smart-selection operation asked it to stop. Providers,
// detectors, the pipeline and the time budget end with it when their Cancellation
// is cancelled; the pipeline never turns it into a diagnostic.
using Cancelled = Deadline::Cancelled;

// Throws Cancelled when `stop` was requested. Long loops call
// it at fixed intervals so that a cancelled run ends soon and returns nothing.
inline void throwIfStopped(const Cancellation& stop) {
    if (stop.isCancelled()) {
        throw Cancelled();
    }
}

// A source of candidates. One instance is created per pipeline and kept: it
// may serve several requests at once, from several threads, so it must be
// safe to share. Errors other than cancellation become a "failed"
// diagnostic; Deadline::Exceeded becomes "timedOut".
class Providing {
public:
    virtual ~Providing() = default;

    // Runs on a worker thread and may block; returns in any order, duplicates
    // allowed (the pipeline validates, merges and stamps them). Should check
    // `stop` while it works and end with Cancelled.
    virtual QList<Candidate> candidates(const Request& request, Cancellation stop) = 0;
    // The frame `frameID` has ended: drop what was kept for it.
    virtual void didEndFrame(const QUuid& frameID) { (void)frameID; }
    // Drop large resources (a loaded model).
    virtual void releaseResources() {}
};

// A raster detector: one synchronous operation from a picture to candidates
// in the picture's screen points. Shared between threads; ends with
// Cancelled when `stop` is cancelled.
class Detecting {
public:
    virtual ~Detecting() = default;

    virtual QList<Candidate> candidates(const FrozenDisplaySnapshot& snapshot,
                                        Cancellation stop) const = 0;
};

// How a provider is made known to a pipeline.
struct ProviderRegistration {
    // `baseline` runs for every request, all in parallel; `ai` runs only when
    // a caller asks for assistance by id.
    enum class Role { baseline, ai };

    // Unique within a pipeline ("native.windows", "coreml.ui-groups").
    QString id;
    Role role = Role::baseline;
    // Stamped on every candidate and diagnostic of this provider.
    Candidate::Source source = Candidate::Source::window;
    // Builds the provider on a worker thread; may block (a model loads) and
    // may throw. Called once per pipeline, and again after a run failed. A
    // factory that takes long should give up when `stop` is cancelled.
    std::function<std::shared_ptr<Providing>(Cancellation stop)> makeProvider;
};

}  // namespace klipta::smartselection
