#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QSizeF>

#include "quickbar/BackgroundChoiceItem.h"
#include "quickbar/QuickBarServices.h"

namespace klipta {

class CapturePreferences;

// The focusable controls of the quick bar's top bar, in bar order.
enum class QuickBarItem {
    captureWindow,
    captureRegion,
    captureRepeatRegion,
    captureScroll,
    backgroundPicker,
    fusionToggle,
    gallery,
    settings,
};

namespace quickbaritems {

// The controls the top bar shows now, in order: the repeat-region button
// only while a last region is recorded.
QList<QuickBarItem> orderedItems(const CapturePreferences& preferences);
// The control `step` places from `current` in `items`, wrapping at both
// ends; from no control (or one not in the list) a negative step gives the
// last and any other the first. None for an empty list.
std::optional<QuickBarItem> moved(std::optional<QuickBarItem> current,
                                  const QList<QuickBarItem>& items, int step);

}  // namespace quickbaritems

// The state the quick bar's controller, key handling and views share: which
// drawer is asked for and which is drawn, the animated size, and the keyboard
// focus in the top bar and the background grid. Main thread only.
class QuickBarViewModel : public QObject {
    Q_OBJECT

public:
    static constexpr double kInitialDrawerHeight = 396;

    using QObject::QObject;

    std::optional<QuickBarDrawer> activeDrawer() const { return activeDrawer_; }
    void setActiveDrawer(std::optional<QuickBarDrawer> drawer);
    // The drawer whose content is drawn; it stays while a closing drawer
    // shrinks away.
    std::optional<QuickBarDrawer> presentedDrawer() const { return presentedDrawer_; }
    void setPresentedDrawer(std::optional<QuickBarDrawer> drawer);
    QSizeF visualSize() const { return visualSize_; }
    void setVisualSize(const QSizeF& size);
    double drawerHeight() const { return drawerHeight_; }
    void setDrawerHeight(double height);
    // True while the drawer grows or shrinks: the sizes the views get
    // meanwhile are not the ones they keep.
    bool isDrawerAnimating() const { return drawerAnimating_; }
    void setDrawerAnimating(bool animating);
    std::optional<QuickBarItem> focusedItem() const { return focusedItem_; }
    void setFocusedItem(std::optional<QuickBarItem> item);
    const std::optional<BackgroundChoiceItem>& backgroundFocusedItem() const {
        return backgroundFocusedItem_;
    }
    void setBackgroundFocusedItem(const std::optional<BackgroundChoiceItem>& item);
    int backgroundGridColumnCount() const { return backgroundGridColumnCount_; }
    void setBackgroundGridColumnCount(int count);
    int backgroundNavNonce() const { return backgroundNavNonce_; }
    void raiseBackgroundNavNonce();

Q_SIGNALS:
    void activeDrawerChanged();
    void presentedDrawerChanged();
    void visualSizeChanged();
    void drawerHeightChanged();
    void drawerAnimatingChanged();
    void focusedItemChanged();
    void backgroundFocusedItemChanged();
    void backgroundGridColumnCountChanged();
    void backgroundNavNonceChanged();

private:
    std::optional<QuickBarDrawer> activeDrawer_;
    std::optional<QuickBarDrawer> presentedDrawer_;
    QSizeF visualSize_{0, 0};
    double drawerHeight_ = kInitialDrawerHeight;
    bool drawerAnimating_ = false;
    std::optional<QuickBarItem> focusedItem_ = QuickBarItem::captureWindow;
    std::optional<BackgroundChoiceItem> backgroundFocusedItem_;
    int backgroundGridColumnCount_ = 4;
    int backgroundNavNonce_ = 0;
};

}  // namespace klipta
