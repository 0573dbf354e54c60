#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Providing.h"
#include "smartselection/interface/Window.h"

namespace klipta::smartselection {

// One element of a window's accessibility tree that may become a candidate:
// its rectangle in screen points and its role by the names smart selection
// uses ("AXButton", "AXScrollArea"; see AtSpiAccessibilityReader
// for how the desktop's roles map onto them).
struct AccessibilityElement {
    QRectF frame;
    QString role;

    // The roles whose elements can become candidates.
    static const QSet<QString>& supportedRoles();

    friend bool operator==(const AccessibilityElement& a, const AccessibilityElement& b) {
        return geom::equal(a.frame, b.frame) && a.role == b.role;
    }
};

// Reads the accessibility elements of one on-screen window.
class AccessibilityReading {
public:
    virtual ~AccessibilityReading() = default;

    // The window's elements in breadth-first order; empty whenever the
    // window cannot be read or confirmed. Blocking; may be called from
    // several threads at once. Throws Cancelled when `stop` is
    // requested, and nothing else.
    virtual QList<AccessibilityElement> elements(const Window& window, Cancellation stop) const = 0;
};

// "native.accessibility": the controls and containers that the application
// under the pointer reports in its accessibility tree (groups, scroll areas,
// lists, tables, buttons, fields, images, toolbars, rows, cells...), for the
// request's first window, with corners measured on the frozen picture.
//
// The tree read runs under a budget of its own and ends the run with
// Deadline::Exceeded when it overruns; corners are measured
// only for `cornerFittingBudget` after the read, later elements keep square
// corners. Structural containers (scroll areas, split views, lists, tables,
// outlines, text areas, web areas) are always square.
class AccessibilityProvider final : public Providing {
public:
    static constexpr std::chrono::milliseconds readBudget{250};

    // A null reader reads nothing.
    AccessibilityProvider(std::shared_ptr<const AccessibilityReading> reader,
                          std::chrono::milliseconds cornerFittingBudget);

    QList<Candidate> candidates(const Request& request, Cancellation stop) override;

private:
    std::shared_ptr<const AccessibilityReading> reader_;
    std::chrono::milliseconds cornerFittingBudget_;
};

}  // namespace klipta::smartselection
