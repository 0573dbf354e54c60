#pragma once

#include <optional>

#include <QRectF>
#include <QSizeF>

#include "quickbar/QuickBarServices.h"

namespace klipta {

// The quick bar panel's sizes and place on the screen, in points, y growing
// downwards. `visibleFrame` is the usable frame of the panel's screen; none
// without a screen. Rounded means to whole points, halves away from zero.
namespace QuickBarLayout {

inline constexpr QSizeF kSmallestCollapsedSize{240, 56};
inline constexpr double kDivider = 1;
inline constexpr double kVerticalMargin = 48;
inline constexpr double kHorizontalScreenMargin = 32;
inline constexpr double kEdgeInset = 16;
inline constexpr double kVerticalAnchor = 0.32;
inline constexpr double kCornerRadius = 16;

struct DrawerHeights {
    double preferred;
    double least;
};
DrawerHeights drawerHeights(QuickBarDrawer drawer);
// The panel's width while that drawer is open.
double drawerPanelWidth(QuickBarDrawer drawer);

// The top bar's measured size raised to the smallest collapsed size.
QSizeF collapsedSize(const QSizeF& measured);
// The drawer's height on a screen: the preferred height, less on a screen
// too low for it, never below the least height.
double drawerHeight(QuickBarDrawer drawer, const QSizeF& measuredTopBar,
                    const std::optional<QRectF>& visibleFrame);
// The panel's size with the drawer (none: the collapsed top bar) at `height`.
QSizeF targetSize(std::optional<QuickBarDrawer> drawer, double height, const QSizeF& measuredTopBar,
                  const std::optional<QRectF>& visibleFrame);
// A frame of `size` with the top edge and horizontal centre of `current`,
// kept 16 points inside the visible frame (the left and bottom edges win
// when it does not fit).
QRectF frameKeepingTop(const QRectF& current, const QSizeF& size,
                       const std::optional<QRectF>& visibleFrame);
// Where a panel of `size` is shown: centred, the top bar's centre 0.32 of
// the visible height below its top, 16 points from every edge.
QPointF shownOrigin(const QSizeF& size, const QSizeF& measuredTopBar, const QRectF& visibleFrame);

}  // namespace QuickBarLayout

}  // namespace klipta
