/*
 * Computes the quick bar panel's size and position from the measured top bar, the open drawer and
 * the screen's visible frame. drawerHeight fits the drawer to the screen, targetSize adds that
 * height to the collapsed bar, and frameKeepingTop or shownOrigin places the result. The functions
 * are pure, and without a visible frame the sizes fall back to their preferred values.
 */
#include "quickbar/QuickBarLayout.h"

#include <algorithm>
#include <cmath>

#include "ui/ExpandableGlassDrawer.h"

namespace klipta::QuickBarLayout {

namespace {

// Rounds to a whole number and lifts an odd result by one: 540.6 becomes 541, then 542. Half of an
// even width is whole, so centring adds no half point.
double evenRounded(double value) {
    const double rounded = std::round(value);
    return std::fmod(rounded, 2) != 0 ? rounded + 1 : rounded;
}

}  // namespace

DrawerHeights drawerHeights(QuickBarDrawer drawer) {
    return drawer == QuickBarDrawer::gallery ? DrawerHeights{396, 240} : DrawerHeights{340, 220};
}

double drawerPanelWidth(QuickBarDrawer drawer) {
    return drawer == QuickBarDrawer::gallery ? 680 : 540;
}

QSizeF collapsedSize(const QSizeF& measured) {
    return {std::max(kSmallestCollapsedSize.width(), measured.width()),
            std::max(kSmallestCollapsedSize.height(), measured.height())};
}

double drawerHeight(QuickBarDrawer drawer, const QSizeF& measuredTopBar,
                    const std::optional<QRectF>& visibleFrame) {
    const DrawerHeights heights = drawerHeights(drawer);
    if (!visibleFrame) {
        return heights.preferred;
    }
    const double available = visibleFrame->height() -
                             std::max(kSmallestCollapsedSize.height(), measuredTopBar.height()) -
                             kDivider - kVerticalMargin;
    // With a 56-point top bar, a visible height of 400 leaves 400 − 56 − 1 − 48 = 295 for the
    // gallery; a height of 300 leaves 195, which is raised to 240.
    return std::round(std::min(heights.preferred, std::max(heights.least, available)));
}

QSizeF targetSize(std::optional<QuickBarDrawer> drawer, double height, const QSizeF& measuredTopBar,
                  const std::optional<QRectF>& visibleFrame) {
    const QSizeF collapsed = collapsedSize(measuredTopBar);
    if (!drawer) {
        return collapsed;
    }
    double width = std::max(collapsed.width(), drawerPanelWidth(*drawer));
    if (visibleFrame) {
        // The screen limit never cuts into the top bar: a 600-point screen narrows the gallery
        // from 680 to 568, but a wider collapsed bar keeps its own width.
        width = std::min(
            width, std::max(collapsed.width(), visibleFrame->width() - kHorizontalScreenMargin));
    }
    return {evenRounded(width), std::round(collapsed.height() + kDivider + height)};
}

QRectF frameKeepingTop(const QRectF& current, const QSizeF& size,
                       const std::optional<QRectF>& visibleFrame) {
    const QRectF frame(std::round(current.center().x() - size.width() / 2),
                       std::round(current.top()), size.width(), size.height());
    return ExpandableGlassDrawerLayout::clampedFrame(frame, visibleFrame, kEdgeInset);
}

QPointF shownOrigin(const QSizeF& size, const QSizeF& measuredTopBar, const QRectF& v) {
    const double topBar = std::max(kSmallestCollapsedSize.height(), measuredTopBar.height());
    double x = std::round(v.center().x() - size.width() / 2);
    // The anchor applies to the top bar and not the whole panel: for a frame 1000 high from 0 and
    // a 56-point bar, y is 320 − 28 = 292.
    double y = std::round(v.top() + kVerticalAnchor * v.height() - topBar / 2);
    x = std::max(v.left() + kEdgeInset,
                 std::min(x, v.left() + v.width() - size.width() - kEdgeInset));
    // The bottom margin wins over the top one for a panel taller than the room.
    y = std::min(std::max(y, v.top() + kEdgeInset),
                 v.top() + v.height() - size.height() - kEdgeInset);
    return {std::round(x), std::round(y)};
}

}  // namespace klipta::QuickBarLayout
