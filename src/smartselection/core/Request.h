#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QUuid>

#include "core/CaptureTypes.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Window.h"
#include "smartselection/interface/WindowOutlineImage.h"

// What passes between the callers of smart selection, the provider pipeline
// and every provider. Plain values, copied freely between threads. Rectangles
// are in the screen space of the frozen snapshots (points, origin top left,
// y down).
namespace klipta::smartselection {

// One analysis of an area of the frozen screen.
struct Request {
    // The overlay frame (or spotlight preparation) the request belongs to;
    // providers learn when it changes.
    QUuid frameID;
    // The pictures to analyse: every display of the frame, or the one image
    // of the spotlight tool.
    QList<FrozenDisplaySnapshot> snapshots;
    // Candidates must lie inside it.
    QRectF scope;
    // Where the layout provider looks for separators.
    QList<QRectF> layoutBounds;
    // The on-screen windows in the area known for certain.
    QList<Window> windows;
    // Windows captured alone, by window id, for their true corners.
    QHash<quint32, WindowOutlineImage> windowOutlines;
    bool accessibilityEnabled = false;
    bool visionEnabled = false;
    // Candidates of an earlier stage: the layout providers get the contour
    // candidates, the model provider the baseline list.
    QList<Candidate> seeds;
};

// How one provider run went.
struct ProviderDiagnostic {
    struct Outcome {
        enum class Kind {
            // The provider returned; `candidateCount` after validation and merging.
            success,
            // It, or its construction, threw; `failure` describes the error.
            failed,
            // No provider is registered under the requested id.
            unavailable,
            // Its own time budget, or the session's assistance time-out, ran out.
            timedOut
        };
        Kind kind = Kind::success;
        int candidateCount = 0;
        QString failure;

        static Outcome success(int count) { return {Kind::success, count, {}}; }
        static Outcome failed(QString description) {
            return {Kind::failed, 0, std::move(description)};
        }
        static Outcome unavailable() { return {Kind::unavailable, 0, {}}; }
        static Outcome timedOut() { return {Kind::timedOut, 0, {}}; }

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // The registration id, or the requested id when none is registered.
    QString providerID;
    // Absent for what the session records itself.
    std::optional<Candidate::Source> source;
    // Wall time on the monotonic clock that counts suspend.
    double elapsedMilliseconds = 0;
    Outcome outcome;

    friend bool operator==(const ProviderDiagnostic&, const ProviderDiagnostic&) = default;
};

// The candidates of one request with a diagnostic per provider run.
struct Analysis {
    // Merged and in display order when they come from the pipeline.
    QList<Candidate> candidates;
    // One per finished run, in registration order when from the pipeline.
    QList<ProviderDiagnostic> diagnostics;
};

}  // namespace klipta::smartselection
