#pragma once

#include <chrono>
#include <memory>

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/core/SmartSelectionProviding.h"
#include "smartselection/interface/SmartSelectionWindow.h"

namespace klipta {

// One element of a window's accessibility tree that may become a candidate:
// its rectangle in screen points and its role by the names smart selection
// uses ("AXButton", "AXScrollArea"; see SmartSelectionAtSpiAccessibilityReader
// for how the desktop's roles map onto them).
struct SmartSelectionAccessibilityElement {
    QRectF frame;
    QString role;

    // The roles whose elements can become candidates.
    static const QSet<QString>& supportedRoles();

    friend bool operator==(const SmartSelectionAccessibilityElement& a,
                           const SmartSelectionAccessibilityElement& b) {
        return geom::equal(a.frame, b.frame) && a.role == b.role;
    }
};

// Reads the accessibility elements of one on-screen window.
class SmartSelectionAccessibilityReading {
public:
    virtual ~SmartSelectionAccessibilityReading() = default;

    // The window's elements in breadth-first order; empty whenever the
    // window cannot be read or confirmed. Blocking; may be called from
    // several threads at once. Throws SmartSelectionCancelled when `stop` is
    // requested, and nothing else.
    virtual QList<SmartSelectionAccessibilityElement> elements(const SmartSelectionWindow& window,
                                                               Cancellation stop) const = 0;
};

// "native.accessibility": the controls and containers that the application
// under the pointer reports in its accessibility tree (groups, scroll areas,
// lists, tables, buttons, fields, images, toolbars, rows, cells...), for the
// request's first window, with corners measured on the frozen picture.
//
// The tree read runs under a budget of its own and ends the run with
// SmartSelectionDeadline::Exceeded when it overruns; corners are measured
// only for `cornerFittingBudget` after the read, later elements keep square
// corners. Structural containers (scroll areas, split views, lists, tables,
// outlines, text areas, web areas) are always square.
class SmartSelectionAccessibilityProvider final : public SmartSelectionProviding {
public:
    static constexpr std::chrono::milliseconds readBudget{250};

    // A null reader reads nothing.
    SmartSelectionAccessibilityProvider(
        std::shared_ptr<const SmartSelectionAccessibilityReading> reader,
        std::chrono::milliseconds cornerFittingBudget);

    QList<SmartSelectionCandidate> candidates(const SmartSelectionRequest& request,
                                              Cancellation stop) override;

private:
    std::shared_ptr<const SmartSelectionAccessibilityReading> reader_;
    std::chrono::milliseconds cornerFittingBudget_;
};

}  // namespace klipta
