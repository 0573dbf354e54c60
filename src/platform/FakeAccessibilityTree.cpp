/*
 * Answers accessibility requests from hash tables that the test fills. Each tree request first
 * goes through beforeRequest(), which runs the test's hook with the mutex free, and then holds the
 * mutex while it builds its answer. Cancellation and the deadline are checked against the
 * simulated now_, which only read() advances, so listing windows or children takes no simulated
 * time.
 */
#include "platform/FakeAccessibilityTree.h"

namespace klipta {

AccessibilityElement FakeAccessibilityTree::add(const Node& node) {
    std::lock_guard lock(mutex_);
    // The path is numbered from the table's size: the first element added is /element/1, the next
    // /element/2.
    AccessibilityElement element{QByteArrayLiteral(":1.7"),
                                 "/element/" + QByteArray::number(nodes_.size() + 1)};
    Node stored = node;
    // Overwrites whatever count the caller put in the info, so the count and the list agree.
    stored.info.childCount = static_cast<int>(stored.children.size());
    nodes_.insert(element, stored);
    return element;
}

void FakeAccessibilityTree::setChildren(const AccessibilityElement& parent,
                                        QList<AccessibilityElement> children) {
    std::lock_guard lock(mutex_);
    // An unknown parent gets a default node here instead of an error.
    Node& node = nodes_[parent];
    node.info.childCount = static_cast<int>(children.size());
    node.children = std::move(children);
}

void FakeAccessibilityTree::setWindows(qint32 pid, QList<AccessibilityElement> windows) {
    std::lock_guard lock(mutex_);
    windows_[pid] = std::move(windows);
}

void FakeAccessibilityTree::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void FakeAccessibilityTree::setReadCost(std::chrono::microseconds cost) {
    std::lock_guard lock(mutex_);
    readCost_ = cost;
}

void FakeAccessibilityTree::setBeforeRequest(std::function<void(int)> hook) {
    std::lock_guard lock(mutex_);
    beforeRequest_ = std::move(hook);
}

AccessibilityTree::Clock::time_point FakeAccessibilityTree::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

QList<AccessibilityElement> FakeAccessibilityTree::readElements() const {
    std::lock_guard lock(mutex_);
    return read_;
}

int FakeAccessibilityTree::windowRequests() const {
    std::lock_guard lock(mutex_);
    return windowRequests_;
}

bool FakeAccessibilityTree::isAccessibilityBusEnabled() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

// The three request kinds share one counter. The hook is copied and called after the lock is
// released, because it may call setters that take the same non-recursive mutex and would otherwise
// deadlock.
void FakeAccessibilityTree::beforeRequest() {
    std::function<void(int)> hook;
    int n = 0;
    {
        std::lock_guard lock(mutex_);
        hook = beforeRequest_;
        n = ++requests_;
    }
    if (hook) {
        hook(n);
    }
}

QList<AccessibilityWindow> FakeAccessibilityTree::applicationWindows(qint32 pid, int maxCount,
                                                                     const Budget& budget,
                                                                     Cancellation stop) {
    beforeRequest();
    std::lock_guard lock(mutex_);
    // Counted before the stop check, so a cancelled or late request shows up in windowRequests()
    // too.
    ++windowRequests_;
    QList<AccessibilityWindow> out;
    if (stop.isCancelled() || now_ >= budget.deadline) {
        return out;
    }
    for (const AccessibilityElement& window : windows_.value(pid).mid(0, maxCount)) {
        out.push_back({window, nodes_.value(window).info.frame});
    }
    return out;
}

QList<AccessibilityElementInfo> FakeAccessibilityTree::read(
    const QList<AccessibilityElement>& elements, const Budget& budget, Cancellation stop) {
    beforeRequest();
    std::lock_guard lock(mutex_);
    QList<AccessibilityElementInfo> out;
    for (const AccessibilityElement& element : elements) {
        // The deadline is checked before the cost is added, so the read that crosses it still
        // counts. With 25 µs left and a cost of 10 µs, reads start at 0, 10 and 20 µs and three
        // infos come back.
        if (stop.isCancelled() || now_ >= budget.deadline) {
            break;
        }
        now_ += readCost_;
        read_.push_back(element);
        out.push_back(nodes_.value(element).info);
    }
    return out;
}

QList<QList<AccessibilityElement>> FakeAccessibilityTree::children(
    const QList<ChildrenRequest>& requests, const Budget& budget, Cancellation stop) {
    beforeRequest();
    std::lock_guard lock(mutex_);
    QList<QList<AccessibilityElement>> out;
    for (const ChildrenRequest& request : requests) {
        if (stop.isCancelled() || now_ >= budget.deadline) {
            break;
        }
        const Node node = nodes_.value(request.element);
        // A failed element gives an empty list in its place, so result i still belongs to request
        // i; the result is shorter than the requests only after a stop.
        out.push_back(node.childrenFail ? QList<AccessibilityElement>{}
                                        : node.children.mid(0, request.maxCount));
    }
    return out;
}

}  // namespace klipta
