#pragma once

#include <memory>

#include "smartselection/core/SmartSelectionProviding.h"

namespace klipta {

// "native.contours": runs a contour detector over each display's part of the
// request's scope (with 8 points of surroundings, so that components touching
// the scope's edge are seen whole) and keeps what lies inside the scope.
class SmartSelectionContourProvider : public SmartSelectionProviding {
public:
    explicit SmartSelectionContourProvider(std::shared_ptr<const SmartSelectionDetecting> detector);

    QList<SmartSelectionCandidate> candidates(const SmartSelectionRequest& request,
                                              Cancellation stop) override;

private:
    std::shared_ptr<const SmartSelectionDetecting> detector_;
};

// "native.layout": runs the layout detector over each layout region of the
// request (its layout bounds, then the large outline candidates among its
// seeds) on each display, analysing regions that agree within 2 points once.
class SmartSelectionLayoutProvider : public SmartSelectionProviding {
public:
    QList<SmartSelectionCandidate> candidates(const SmartSelectionRequest& request,
                                              Cancellation stop) override;
};

}  // namespace klipta
