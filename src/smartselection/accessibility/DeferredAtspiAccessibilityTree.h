#pragma once

#include <memory>
#include <mutex>

#include "platform/AccessibilityTree.h"

namespace klipta {
class PermissionProbes;
}  // namespace klipta

namespace klipta::smartselection {

// The AT-SPI tree (platform/AtspiAccessibilityTree.h) as the application
// holds it from the start: the module with libatspi is loaded on the first
// read, so a session that never reads a tree (smart selection unused, or the
// accessibility bus off) never maps it. Whether the bus is on is asked of
// `probes` directly, without the module. When the module cannot be loaded,
// every read is empty, as when the bus cannot be joined.
class DeferredAtspiAccessibilityTree final : public AccessibilityTree {
public:
    explicit DeferredAtspiAccessibilityTree(std::shared_ptr<PermissionProbes> probes);
    ~DeferredAtspiAccessibilityTree() override;

    bool isAccessibilityBusEnabled() override;
    QList<AccessibilityWindow> applicationWindows(qint32 pid, int maxCount, const Budget& budget,
                                                  Cancellation stop) override;
    QList<AccessibilityElementInfo> read(const QList<klipta::AccessibilityElement>& elements,
                                         const Budget& budget, Cancellation stop) override;
    QList<QList<klipta::AccessibilityElement>> children(const QList<ChildrenRequest>& requests,
                                                        const Budget& budget,
                                                        Cancellation stop) override;

private:
    // The module's tree, made on the first call; null when the module
    // cannot be loaded.
    AccessibilityTree* tree();

    std::shared_ptr<PermissionProbes> probes_;
    std::once_flag loaded_;
    std::shared_ptr<AccessibilityTree> tree_;
};

}  // namespace klipta::smartselection
