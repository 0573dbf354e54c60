#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QRectF>
#include <QString>
#include <QtGlobal>

#include "platform/Concurrency.h"

namespace klipta {

// One element of another application's accessibility tree: the
// application's connection on the accessibility bus and the element's object
// path there. Two values name the same element exactly when they are equal.
struct AccessibilityElement {
    QByteArray application;
    QByteArray path;

    friend bool operator==(const AccessibilityElement&, const AccessibilityElement&) = default;
};

inline size_t qHash(const AccessibilityElement& element, size_t seed = 0) {
    return qHashMulti(seed, element.application, element.path);
}

// What one read of an element gave. A part whose request failed or was not
// answered in time is missing; the element then counts as shown.
struct AccessibilityElementInfo {
    // The element is not showing or not visible.
    bool hidden = false;
    // Its role by the accessibility bus's name ("push button", "scroll pane").
    std::optional<QString> role;
    // It holds several lines of text (tells a text area from a text field).
    bool multiLine = false;
    // Screen points, origin top left; only a finite rectangle of positive size.
    std::optional<QRectF> frame;
    // How many children it reports; 0 when unknown.
    int childCount = 0;

    friend bool operator==(const AccessibilityElementInfo&,
                           const AccessibilityElementInfo&) = default;
};

// A top-level window of an application as its tree reports it.
struct AccessibilityWindow {
    AccessibilityElement element;
    std::optional<QRectF> frame;
};

// The accessibility trees of the other applications on the desktop, as
// smart selection reads them: which windows an application has, and per
// element whether it is shown, its role, its frame and its children.
//
// Every read is bounded twice: no single request waits for its answer
// longer than `messagingTimeout`, and nothing is asked or waited for once
// `deadline` has passed or `stop` is cancelled. Reads take lists so that an
// implementation can keep many requests in flight at once; they answer in
// the order asked, and a shorter answer than asked means the rest was not
// read because time ran out or `stop` came. May be called from any thread.
class AccessibilityTree {
public:
    using Clock = BootClock;

    struct Budget {
        Clock::time_point deadline;
        std::chrono::microseconds messagingTimeout{15000};
    };

    // How many children to read of one element, from its first, and how
    // many it reported having (its info's `childCount`).
    struct ChildrenRequest {
        AccessibilityElement element;
        int maxCount = 0;
        int childCount = 0;
    };

    virtual ~AccessibilityTree() = default;

    // Assistive technologies may read other applications: the session's
    // accessibility bus runs and is switched on. Never starts the bus.
    virtual bool isAccessibilityBusEnabled() = 0;

    // The first `maxCount` top-level windows of the application that runs
    // as process `pid`, with their frames (a frame that cannot be read is
    // missing). Empty when the application exposes no tree, or nothing
    // could be read in time.
    virtual QList<AccessibilityWindow> applicationWindows(qint32 pid, int maxCount,
                                                          const Budget& budget,
                                                          Cancellation stop) = 0;

    // One info per element, in order.
    virtual QList<AccessibilityElementInfo> read(const QList<AccessibilityElement>& elements,
                                                 const Budget& budget, Cancellation stop) = 0;

    // Per request, the element's first children, at most `maxCount`, in the
    // application's order; an element whose children cannot be read has
    // none.
    virtual QList<QList<AccessibilityElement>> children(const QList<ChildrenRequest>& requests,
                                                        const Budget& budget,
                                                        Cancellation stop) = 0;
};

}  // namespace klipta
