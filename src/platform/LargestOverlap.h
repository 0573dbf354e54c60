#pragma once

#include <iterator>

#include <QRect>

namespace klipta {

// The item of `items` whose rectangle (`rectOf(item)`) shares the largest
// area with `area`: the screen a window or region belongs to when no simpler
// rule names one. Null when none overlaps it; the first of equals wins.
template <typename Range, typename RectOf>
auto largestOverlap(const Range& items, const QRect& area, RectOf rectOf)
    -> decltype(&*std::begin(items)) {
    decltype(&*std::begin(items)) best = nullptr;
    long long bestArea = 0;
    for (const auto& item : items) {
        const QRect common = rectOf(item).intersected(area);
        const long long shared = static_cast<long long>(common.width()) * common.height();
        if (!common.isEmpty() && shared > bestArea) {
            bestArea = shared;
            best = &item;
        }
    }
    return best;
}

}  // namespace klipta
