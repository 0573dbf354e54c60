#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>

#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta::smartselection {

// What the overlay's smart mode asks of smart selection: the calls of the
// per-capture coordinator, behind an interface so that the overlay depends on
// no part of the detection and its own tests can offer candidates of their
// choosing. Main thread only.
class Coordinating {
public:
    virtual ~Coordinating() = default;

    virtual void beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                            std::function<void()> onStateChange) = 0;
    virtual void updateHover(const QPointF& point, const QList<CapturableWindow>& windows) = 0;
    virtual void cycle(int step) = 0;
    virtual void endCapture() = 0;
    virtual void updateConfiguration(const Configuration& configuration) = 0;

    virtual bool isDetecting() const = 0;
    virtual bool isAnalyzing() const = 0;
    virtual std::optional<Candidate> selectedCandidate() const = 0;
    virtual std::optional<QRectF> scanningRect() const = 0;
    virtual std::optional<WindowOutlineImage> windowOutline(quint32 windowID) const = 0;
};

}  // namespace klipta::smartselection
