#pragma once

#include <functional>
#include <mutex>

#include <QHash>

#include "platform/AccessibilityTree.h"

namespace klipta {

// An in-memory accessibility tree for unit tests: elements with their
// info and children, the top-level windows of each process, and a clock of
// its own that every element read advances, so that a test decides when a
// read's deadline passes without waiting for it.
class FakeAccessibilityTree final : public AccessibilityTree {
public:
    struct Node {
        AccessibilityElementInfo info;
        QList<AccessibilityElement> children;
        // The element's children cannot be read.
        bool childrenFail = false;
    };

    // A new element; its info's `childCount` follows its children.
    AccessibilityElement add(const Node& node);
    void setChildren(const AccessibilityElement& parent, QList<AccessibilityElement> children);
    void setWindows(qint32 pid, QList<AccessibilityElement> windows);
    void setTrusted(bool trusted);
    // How far each element read moves the clock.
    void setReadCost(std::chrono::microseconds cost);
    // Called before the n-th tree request (1-based) of any kind.
    void setBeforeRequest(std::function<void(int)> hook);

    Clock::time_point now() const;
    // Every element read, in order.
    QList<AccessibilityElement> readElements() const;
    int windowRequests() const;

    bool isAccessibilityBusEnabled() override;
    QList<AccessibilityWindow> applicationWindows(qint32 pid, int maxCount, const Budget& budget,
                                                  Cancellation stop) override;
    QList<AccessibilityElementInfo> read(const QList<AccessibilityElement>& elements,
                                         const Budget& budget, Cancellation stop) override;
    QList<QList<AccessibilityElement>> children(const QList<ChildrenRequest>& requests,
                                                const Budget& budget, Cancellation stop) override;

private:
    void beforeRequest();

    mutable std::mutex mutex_;
    QHash<AccessibilityElement, Node> nodes_;
    QHash<qint32, QList<AccessibilityElement>> windows_;
    bool trusted_ = true;
    std::chrono::microseconds readCost_{0};
    Clock::time_point now_{std::chrono::seconds(1000)};
    QList<AccessibilityElement> read_;
    int windowRequests_ = 0;
    int requests_ = 0;
    std::function<void(int)> beforeRequest_;
};

}  // namespace klipta
