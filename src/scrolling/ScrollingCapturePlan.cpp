/*
 * Turns the capture rectangle, the speed and the stitcher's alignable shift into scroll distances,
 * wheel notches, pauses and the capsule's position. The wanted distance and its cap meet in
 * notchesForStep, whose result is then cut into slices that add up to it. Nothing is remembered
 * between calls, so the caller passes the pending movement and measured notch size each time.
 */
#include "scrolling/ScrollingCapturePlan.h"

#include <algorithm>
#include <cmath>

namespace klipta::scrollingplan {

namespace {

int speedIndex(ScrollingCaptureSpeed speed) {
    switch (speed) {
        case ScrollingCaptureSpeed::slow:
            return 0;
        case ScrollingCaptureSpeed::normal:
            return 1;
        case ScrollingCaptureSpeed::fast:
            return 2;
    }
    // The result indexes three-element tables, so a value outside the enumerators counts as
    // normal.
    return 1;
}

// A step aims this far below the largest alignable shift: notches are
// coarse, and applications do not all scroll the same distance each time.
constexpr double kCapShare = 0.85;

}  // namespace

int stepPoints(double height, ScrollingCaptureSpeed speed) {
    static constexpr double factors[] = {0.30, 0.38, 0.46};
    const double step = std::round(height * factors[speedIndex(speed)]);
    return static_cast<int>(std::clamp(step, 100.0, 480.0));
}

std::chrono::milliseconds sliceDelay(ScrollingCaptureSpeed speed) {
    return std::chrono::milliseconds(22 - 6 * speedIndex(speed));
}

std::chrono::milliseconds settlePause(ScrollingCaptureSpeed speed) {
    static constexpr int pauses[] = {420, 260, 150};
    return std::chrono::milliseconds(pauses[speedIndex(speed)]);
}

double stepCapPoints(int largestAlignableShift, double scale) {
    const double s = scale > 0 ? scale : 1;
    // Rounded down in pixels before the conversion: 401 pixels at scale 2 give 340 pixels, so 170
    // points.
    return std::floor(largestAlignableShift * kCapShare) / s;
}

int notchesForStep(double stepPoints, double capPoints, std::optional<double> pointsPerNotch,
                   double pendingPoints, bool notchAtATime) {
    const bool pending = pendingPoints > 0;
    if (!pointsPerNotch || *pointsPerNotch <= 0) {
        return pending ? 0 : 1;
    }
    // With a step of 300, a cap of 400, 200 pending and 60 a notch, 200 points remain and 3
    // notches fit.
    const double distance = std::min(stepPoints, capPoints - std::max(0.0, pendingPoints));
    const int notches = static_cast<int>(std::floor(std::max(0.0, distance) / *pointsPerNotch));
    if (notchAtATime) {
        return pending ? std::min(notches, 1) : 1;
    }
    return pending ? notches : std::max(1, notches);
}

int slicesForStep(int notches) {
    return std::clamp(notches, 1, kSlicesPerStep);
}

int notchesInSlice(int notches, int index) {
    const int slices = slicesForStep(notches);
    // Differences of running totals, so no notch is lost to rounding: 8 go out as 1, 1, 2, 1, 1,
    // 2.
    return (index + 1) * notches / slices - index * notches / slices;
}

QPointF hudOrigin(const QRectF& rect, const QSizeF& hudSize, const QRectF& area) {
    const auto round = [](double v) { return std::round(v); };
    double x = round(rect.center().x() - hudSize.width() / 2);
    x = std::min(x, area.right() - hudSize.width() - 12);
    // The left bound comes last and wins when the capsule is too wide for both margins.
    x = std::max(area.left() + 12, x);

    double y = 0;
    const double below = rect.bottom() + 12;
    const double above = rect.top() - 12 - hudSize.height();
    if (below + hudSize.height() <= area.bottom() - 12) {
        y = below;
    } else if (above >= area.top() + 12) {
        y = above;
    } else {
        // Inside the rectangle, its lower edge 16 points above the
        // rectangle's (or the area's) lower edge, whichever is higher.
        y = std::min(area.bottom() - 16, rect.bottom() - 16) - hudSize.height();
    }
    return QPointF(round(x), round(y));
}

}  // namespace klipta::scrollingplan
