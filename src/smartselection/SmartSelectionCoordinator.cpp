/*
 * Holds what smart selection is given for a capture: a pipeline, a configuration and a window
 * source for the coordinator's lifetime, and the frozen snapshots and change callback for a single
 * frame. beginFrame stores the last two, updateHover answers by running the callback, and
 * endCapture drops both. The queries return fixed values, false or nullopt, whatever was stored.
 */
#include "smartselection/SmartSelectionCoordinator.h"

#include <utility>

#include "smartselection/SmartSelectionWindowSource.h"

namespace klipta {

// Detection is not wired in yet: the coordinator keeps the frame and reports
// that nothing lies under the pointer.
class SmartSelectionCoordinator::State {
public:
    std::shared_ptr<SmartSelectionPipeline> pipeline;
    SmartSelectionConfiguration configuration;
    std::shared_ptr<SmartSelectionWindowSource> windows;
    QList<FrozenDisplaySnapshot> frozenSnapshots;
    std::function<void()> onStateChange;

    void changed() const {
        if (onStateChange) {
            // A copy runs, because the callback may call beginFrame or endCapture, which replace
            // the stored function while it would still be executing.
            auto callback = onStateChange;
            callback();
        }
    }
};

SmartSelectionCoordinator::SmartSelectionCoordinator(
    std::shared_ptr<SmartSelectionPipeline> pipeline,
    const SmartSelectionConfiguration& configuration,
    std::shared_ptr<SmartSelectionWindowSource> windows)
    : state_(std::make_unique<State>()) {
    state_->pipeline = std::move(pipeline);
    state_->configuration = configuration;
    state_->windows = std::move(windows);
}

// Defined here, where State is a complete type, as the deleter of the unique_ptr needs.
SmartSelectionCoordinator::~SmartSelectionCoordinator() = default;

void SmartSelectionCoordinator::beginFrame(QList<FrozenDisplaySnapshot> frozenSnapshots,
                                           std::function<void()> onStateChange) {
    state_->frozenSnapshots = std::move(frozenSnapshots);
    state_->onStateChange = std::move(onStateChange);
}

// The callback runs before this returns. Before beginFrame and after endCapture there is none, and
// the call does nothing.
void SmartSelectionCoordinator::updateHover(const QPointF&, const QList<ShareableWindow>&) {
    state_->changed();
}

void SmartSelectionCoordinator::cycle(int) {
}

void SmartSelectionCoordinator::endCapture() {
    state_->frozenSnapshots.clear();
    state_->onStateChange = nullptr;
}

void SmartSelectionCoordinator::updateConfiguration(
    const SmartSelectionConfiguration& configuration) {
    state_->configuration = configuration;
}

bool SmartSelectionCoordinator::isDetecting() const {
    return false;
}

bool SmartSelectionCoordinator::isAnalyzing() const {
    return false;
}

bool SmartSelectionCoordinator::isEnhancing() const {
    return false;
}

std::optional<SmartSelectionCandidate> SmartSelectionCoordinator::selectedCandidate() const {
    return std::nullopt;
}

std::optional<QRectF> SmartSelectionCoordinator::scanningRect() const {
    return std::nullopt;
}

std::optional<SmartSelectionWindowOutlineImage> SmartSelectionCoordinator::windowOutline(
    quint32) const {
    return std::nullopt;
}

}  // namespace klipta
