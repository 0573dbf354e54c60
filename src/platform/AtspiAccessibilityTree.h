#pragma once

#include <memory>

#include "platform/AccessibilityTree.h"

namespace klipta {

class PermissionProbes;

// The accessibility trees of the session's applications over AT-SPI2.
//
// libatspi is not thread-safe and keeps process-wide state, so one thread
// owned by this object makes every libatspi call and every request on its
// connection to the accessibility bus; the public methods post their work to
// it and wait. Make one per process.
//
// libatspi asks the application one blocking round trip per attribute,
// which for a window of a few hundred controls costs far more than a read's
// deadline. The reads here send all requests of a batch (every element of a
// level of the tree) on libatspi's connection at once and then collect the
// answers in order, so the application answers them back to back.
class AtspiAccessibilityTree final : public AccessibilityTree {
public:
    // `probes` says whether the accessibility bus runs and is switched on;
    // the bus is not touched before it is.
    explicit AtspiAccessibilityTree(std::shared_ptr<PermissionProbes> probes);
    ~AtspiAccessibilityTree() override;

    bool isAccessibilityBusEnabled() override;
    QList<AccessibilityWindow> applicationWindows(qint32 pid, int maxCount, const Budget& budget,
                                                  std::stop_token stop) override;
    QList<AccessibilityElementInfo> read(const QList<AccessibilityElement>& elements,
                                         const Budget& budget, std::stop_token stop) override;
    QList<QList<AccessibilityElement>> children(const QList<ChildrenRequest>& requests,
                                                const Budget& budget,
                                                std::stop_token stop) override;

    class Worker;

private:
    std::shared_ptr<PermissionProbes> probes_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace klipta
