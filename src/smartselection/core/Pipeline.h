#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "platform/Concurrency.h"
#include "smartselection/core/Providing.h"
#include "smartselection/core/Request.h"

namespace klipta::smartselection {

// Owns the providers of smart selection and runs them for a request. Baseline
// providers all run in parallel for every request, their results published
// as each finishes; AI providers (the semantic model) run only when a caller
// asks for assistance by id. Each provider is created once through its
// registration and kept (again after a failed run); the pipeline tells the
// built providers when a frame ends, stamps every candidate with its
// registration's source and id, validates and merges the candidates, lets
// candidates in a window's corner inherit the window's rounded corners and
// records one diagnostic per provider run.
//
// Thread-safe. The running operations block their calling thread, which must
// not be the GUI thread; each provider family runs on its own bounded
// executor, except that the window families run first, on the calling
// thread, while their bound leaves room: a window provider must not wait for
// another provider's result. Requests may overlap. A provider still running
// when its request is cancelled is abandoned: it owns its copy of the request
// and its result is dropped.
class Pipeline {
public:
    using Registrations = QList<ProviderRegistration>;
    // Receives each interim analysis on the thread of the provider run that
    // brought it, one at a time and in order; the next result waits until it
    // returns. It must not wait for another provider's result.
    using UpdateHandler = std::function<void(const Analysis&)>;

    // Every `baseline` registration must have role baseline, every `ai` one
    // role ai, and all ids must be distinct: anything else is a programming
    // error that stops the program. The application's lists come from
    // wiring/DefaultRegistrations.h.
    Pipeline(Registrations baseline, Registrations ai);
    // Cancels every provider still being built.
    ~Pipeline();

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The ids of the AI registrations, in order.
    QStringList registeredAIProviderIDs() const;

    // Runs every baseline provider for `request` (the layout providers after
    // the contour providers, seeded with their candidates, when both kinds
    // are registered) and returns the merged analysis with the diagnostics in
    // registration order. `onUpdate`, when given, sees the merged analysis
    // after each provider's result; its last call equals the result. Throws
    // Cancelled when `stop` is cancelled.
    Analysis baseline(const Request& request, const UpdateHandler& onUpdate = {},
                      Cancellation stop = {});

    // Runs the AI registration `providerID` for `request` on the calling
    // thread. Without such a registration: no candidates and one
    // "unavailable" diagnostic. Throws Cancelled.
    Analysis assistance(const QString& providerID, const Request& request, Cancellation stop = {});

    // Tells every provider already built that `frameID` has ended. Providers
    // still being built are not waited for: a new frame's baseline must not
    // wait for a model that is still loading.
    void endFrame(const QUuid& frameID);

    // Drops every AI provider: one that is built releases its resources, one
    // still being built is cancelled and not waited for. The next assistance
    // creates it again.
    void releaseAI();

    // Non-window candidates that share corners with an enclosing window
    // candidate (within 2 points) take the window's larger radius there and
    // the window as clipping window. Same length and order. Pure.
    static QList<Candidate> inheritingWindowCorners(const QList<Candidate>& candidates);

private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace klipta::smartselection
