/*
 * Keeps the quick bar's shared state and works out how keyboard focus steps along the top bar.
 * Each setter stores its value before it emits, so a directly connected slot already reads the new
 * one. Apart from the animating flag, the setters signal even when the value is unchanged. The
 * free functions hold no state and work only on their arguments.
 */
#include "quickbar/QuickBarViewModel.h"

#include "core/CapturePreferences.h"

namespace klipta {

namespace quickbaritems {

QList<QuickBarItem> orderedItems(const CapturePreferences& preferences) {
    QList<QuickBarItem> items{QuickBarItem::captureWindow, QuickBarItem::captureRegion};
    if (preferences.lastRegionSizeLabel()) {
        items.append(QuickBarItem::captureRepeatRegion);
    }
    items << QuickBarItem::captureScroll << QuickBarItem::backgroundPicker
          << QuickBarItem::fusionToggle << QuickBarItem::gallery << QuickBarItem::settings;
    return items;
}

std::optional<QuickBarItem> moved(std::optional<QuickBarItem> current,
                                  const QList<QuickBarItem>& items, int step) {
    if (items.isEmpty()) {
        return std::nullopt;
    }
    const qsizetype n = items.size();
    // No current control and one missing from the list both end as -1, such as the repeat-region
    // button once the list is built without it.
    const qsizetype i = current ? items.indexOf(*current) : -1;
    if (i < 0) {
        return step < 0 ? items.last() : items.first();
    }
    // The remainder keeps the sign of its left side, hence the added n: with 8 items, i = 0 and
    // step = -1 give -1, then 7, the last index.
    return items[((i + step) % n + n) % n];
}

}  // namespace quickbaritems

void QuickBarViewModel::setActiveDrawer(std::optional<QuickBarDrawer> drawer) {
    activeDrawer_ = drawer;
    Q_EMIT activeDrawerChanged();
}

void QuickBarViewModel::setPresentedDrawer(std::optional<QuickBarDrawer> drawer) {
    presentedDrawer_ = drawer;
    Q_EMIT presentedDrawerChanged();
}

void QuickBarViewModel::setVisualSize(const QSizeF& size) {
    visualSize_ = size;
    Q_EMIT visualSizeChanged();
}

void QuickBarViewModel::setDrawerHeight(double height) {
    drawerHeight_ = height;
    Q_EMIT drawerHeightChanged();
}

void QuickBarViewModel::setDrawerAnimating(bool animating) {
    if (animating != drawerAnimating_) {
        drawerAnimating_ = animating;
        Q_EMIT drawerAnimatingChanged();
    }
}

void QuickBarViewModel::setFocusedItem(std::optional<QuickBarItem> item) {
    focusedItem_ = item;
    Q_EMIT focusedItemChanged();
}

void QuickBarViewModel::setBackgroundFocusedItem(const std::optional<BackgroundChoiceItem>& item) {
    backgroundFocusedItem_ = item;
    Q_EMIT backgroundFocusedItemChanged();
}

void QuickBarViewModel::setBackgroundGridColumnCount(int count) {
    backgroundGridColumnCount_ = count;
    Q_EMIT backgroundGridColumnCountChanged();
}

void QuickBarViewModel::raiseBackgroundNavNonce() {
    ++backgroundNavNonce_;
    Q_EMIT backgroundNavNonceChanged();
}

}  // namespace klipta
