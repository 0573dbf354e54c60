/*
 * Stands in for the real accessibility tree and loads the module behind it on first use. The three
 * reading methods go through tree(), which makes the real tree once and forwards to it, while the
 * bus check asks the probes alone. After a failed load the reads return empty lists, which callers
 * must take as nothing read.
 */
#include "smartselection/accessibility/DeferredAtspiAccessibilityTree.h"

#include <QDebug>

#include "platform/AtspiAccessibilityTree.h"
#include "platform/PermissionProbes.h"
#include "smartselection/detection/Modules.h"

namespace klipta::smartselection {

DeferredAtspiAccessibilityTree::DeferredAtspiAccessibilityTree(
    std::shared_ptr<PermissionProbes> probes)
    : probes_(std::move(probes)) {
}

DeferredAtspiAccessibilityTree::~DeferredAtspiAccessibilityTree() = default;

AccessibilityTree* DeferredAtspiAccessibilityTree::tree() {
    // Concurrent first callers wait here until the load ends. A load that fails still counts as
    // done, so it is neither retried nor logged again.
    std::call_once(loaded_, [this] {
        QString error;
        // The cast must match the signature the module exports, as the compiler cannot check it.
        const auto entry = reinterpret_cast<const AtspiAccessibilityModule* (*)()>(
            detection::moduleEntry(kAtspiModule, kAtspiModuleEntry, &error));
        if (!entry) {
            qWarning().noquote() << "accessibility trees cannot be read:" << error;
            return;
        }
        // The tree lives no longer than this object and asks only while
        // one of its reads runs.
        tree_ = entry()->make([this] { return isAccessibilityBusEnabled(); });
    });
    return tree_.get();
}

// Must not go through tree(): the module's tree calls back here, and a call made during loading
// would wait on its own call_once. Null probes count as a disabled bus.
bool DeferredAtspiAccessibilityTree::isAccessibilityBusEnabled() {
    return probes_ && probes_->atSpiState() == AtSpiState::enabled;
}

QList<AccessibilityWindow> DeferredAtspiAccessibilityTree::applicationWindows(qint32 pid,
                                                                              int maxCount,
                                                                              const Budget& budget,
                                                                              Cancellation stop) {
    // The budget's deadline is already fixed, so time spent loading the module is taken from it.
    AccessibilityTree* loaded = tree();
    return loaded ? loaded->applicationWindows(pid, maxCount, budget, std::move(stop))
                  : QList<AccessibilityWindow>{};
}

QList<AccessibilityElementInfo> DeferredAtspiAccessibilityTree::read(
    const QList<klipta::AccessibilityElement>& elements, const Budget& budget, Cancellation stop) {
    AccessibilityTree* loaded = tree();
    return loaded ? loaded->read(elements, budget, std::move(stop))
                  : QList<AccessibilityElementInfo>{};
}

QList<QList<klipta::AccessibilityElement>> DeferredAtspiAccessibilityTree::children(
    const QList<ChildrenRequest>& requests, const Budget& budget, Cancellation stop) {
    AccessibilityTree* loaded = tree();
    return loaded ? loaded->children(requests, budget, std::move(stop))
                  : QList<QList<klipta::AccessibilityElement>>{};
}

}  // namespace klipta::smartselection
