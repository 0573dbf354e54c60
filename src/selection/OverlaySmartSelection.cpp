/*
 * Passes the overlay's smart-mode calls straight through to one smartselection::Coordinator and
 * hands its answers back unchanged. No result is cached here, so each query reflects what the
 * coordinator reports at that moment. All detection state lives in the coordinator, which is
 * created with this object and destroyed with it.
 */
#include "selection/OverlaySmartSelection.h"

#include "smartselection/core/Coordinator.h"

namespace klipta {

// The coordinator is made in the initializer list and not replaced afterwards, so the methods
// below use it without a null check. Later settings go through updateConfiguration() to the same
// coordinator.
CoordinatorSmartSelection::CoordinatorSmartSelection(
    std::shared_ptr<smartselection::Pipeline> pipeline,
    const smartselection::Configuration& configuration,
    std::shared_ptr<smartselection::WindowSource> windows)
    : coordinator_(std::make_unique<smartselection::Coordinator>(std::move(pipeline), configuration,
                                                                 std::move(windows))) {
}

// Defaulted here rather than in the header because deleting the coordinator needs its complete
// type, which the include above supplies.
CoordinatorSmartSelection::~CoordinatorSmartSelection() = default;

void CoordinatorSmartSelection::beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                                           std::function<void()> onStateChange) {
    // Both arguments arrive by value and are moved on, so forwarding makes no extra copy of the
    // list or the callback.
    coordinator_->beginFrame(std::move(frozenSnapshots), std::move(onStateChange));
}

void CoordinatorSmartSelection::updateHover(const QPointF& point,
                                            const QList<CapturableWindow>& windows) {
    coordinator_->updateHover(point, windows);
}

void CoordinatorSmartSelection::cycle(int step) {
    coordinator_->cycle(step);
}

void CoordinatorSmartSelection::endCapture() {
    coordinator_->endCapture();
}

void CoordinatorSmartSelection::updateConfiguration(
    const smartselection::Configuration& configuration) {
    coordinator_->updateConfiguration(configuration);
}

bool CoordinatorSmartSelection::isDetecting() const {
    return coordinator_->isDetecting();
}

bool CoordinatorSmartSelection::isAnalyzing() const {
    return coordinator_->isAnalyzing();
}

std::optional<smartselection::Candidate> CoordinatorSmartSelection::selectedCandidate() const {
    return coordinator_->selectedCandidate();
}

std::optional<QRectF> CoordinatorSmartSelection::scanningRect() const {
    return coordinator_->scanningRect();
}

std::optional<smartselection::WindowOutlineImage> CoordinatorSmartSelection::windowOutline(
    quint32 windowID) const {
    return coordinator_->windowOutline(windowID);
}

}  // namespace klipta
