/*
 * Separates the code that drives smart selection from the coordinator that performs it, through an
 * abstract interface and one implementation owning a coordinator. Commands such as beginFrame()
 * and updateHover() return nothing; their outcome is read through the const queries. The
 * onStateChange callback given to beginFrame() carries no data, so a caller has to query again to
 * learn what changed.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QPointF>
#include <QRectF>

#include "core/CaptureTypes.h"
#include "platform/ScreenContent.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Configuration.h"
#include "smartselection/interface/WindowOutlineImage.h"

namespace klipta {

namespace smartselection {
// Forward declarations suffice because these types appear below only as smart-pointer arguments,
// which spares includers the coordinator's own header.
class Coordinator;
class Pipeline;
class WindowSource;
}  // namespace smartselection

// What the overlay's smart mode asks of smart selection: the calls of the
// per-capture coordinator, behind an interface so that the overlay's own
// tests can offer candidates of their choosing. Main thread only.
class OverlaySmartSelection {
public:
    // Virtual so that an implementation can be deleted through a pointer to this interface.
    virtual ~OverlaySmartSelection() = default;

    virtual void beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                            std::function<void()> onStateChange) = 0;
    virtual void updateHover(const QPointF& point, const QList<CapturableWindow>& windows) = 0;
    virtual void cycle(int step) = 0;
    virtual void endCapture() = 0;
    virtual void updateConfiguration(const smartselection::Configuration& configuration) = 0;

    virtual bool isDetecting() const = 0;
    virtual bool isAnalyzing() const = 0;
    // An empty optional is a valid answer here and in the next two queries, so callers must check
    // before using the value.
    virtual std::optional<smartselection::Candidate> selectedCandidate() const = 0;
    virtual std::optional<QRectF> scanningRect() const = 0;
    virtual std::optional<smartselection::WindowOutlineImage> windowOutline(
        quint32 windowID) const = 0;
};

// Smart selection as the application runs it: its coordinator.
class CoordinatorSmartSelection final : public OverlaySmartSelection {
public:
    CoordinatorSmartSelection(std::shared_ptr<smartselection::Pipeline> pipeline,
                              const smartselection::Configuration& configuration,
                              std::shared_ptr<smartselection::WindowSource> windows);
    // Must stay out of line: an inline default would need the complete Coordinator in each file
    // that includes this header.
    ~CoordinatorSmartSelection() override;

    void beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                    std::function<void()> onStateChange) override;
    void updateHover(const QPointF& point, const QList<CapturableWindow>& windows) override;
    void cycle(int step) override;
    void endCapture() override;
    void updateConfiguration(const smartselection::Configuration& configuration) override;
    bool isDetecting() const override;
    bool isAnalyzing() const override;
    std::optional<smartselection::Candidate> selectedCandidate() const override;
    std::optional<QRectF> scanningRect() const override;
    std::optional<smartselection::WindowOutlineImage> windowOutline(
        quint32 windowID) const override;

private:
    // Sole owner of the coordinator. The unique_ptr rules out copying, and the declared destructor
    // suppresses the implicit move, so an instance stays where it was created.
    std::unique_ptr<smartselection::Coordinator> coordinator_;
};

}  // namespace klipta
