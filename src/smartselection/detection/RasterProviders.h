#pragma once

#include <memory>

#include "smartselection/core/Providing.h"

namespace klipta::smartselection {

// "native.contours": runs a contour detector over each display's part of the
// request's scope (with 8 points of surroundings, so that components touching
// the scope's edge are seen whole) and keeps what lies inside the scope.
class ContourProvider : public Providing {
public:
    explicit ContourProvider(std::shared_ptr<const Detecting> detector);

    QList<Candidate> candidates(const Request& request, Cancellation stop) override;

private:
    std::shared_ptr<const Detecting> detector_;
};

// "native.layout": runs the layout detector over each layout region of the
// request (its layout bounds, then the large outline candidates among its
// seeds) on each display, analysing regions that agree within 2 points once.
class LayoutProvider : public Providing {
public:
    QList<Candidate> candidates(const Request& request, Cancellation stop) override;
};

}  // namespace klipta::smartselection
