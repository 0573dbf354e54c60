#pragma once

#include <optional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "core/CaptureTypes.h"
#include "quickbar/QuickBarServices.h"
#include "quickbar/QuickBarViewModel.h"
#include "quickbar/SavedScreenshotItem.h"
#include "ui/ExpandableGlassDrawer.h"
#include "ui/SymbolImage.h"

class QHBoxLayout;

namespace klipta {

class AnimatedProgress;
class CapturePreferences;
class SavedScreenshotStore;
class WindowDragArea;

// One control of the top bar: a symbol on a rounded square that shows the
// keyboard focus (accent), the open drawer or mode (active) and the pointer
// (hover). The top bar sets its state; it reports the pointer to the bar.
class QuickBarIconButton : public QAbstractButton {
    Q_OBJECT

public:
    QuickBarIconButton(QString hoverID, QuickBarItem item, QWidget* parent = nullptr);

    const QString& hoverID() const { return hoverID_; }
    QuickBarItem item() const { return item_; }

    void setSymbol(const SymbolName& symbol);
    // Secondary controls draw their symbol in the secondary colour at rest.
    void setSecondary(bool secondary);
    void setState(bool focused, bool active, bool hovered);
    void setContentOpacity(double opacity);

    bool isFocusedLook() const { return focused_; }
    bool isActiveLook() const { return active_; }
    bool isHoveredLook() const { return hovered_; }
    double contentOpacity() const { return opacity_; }
    QColor fillColor() const;
    QColor symbolColor() const;

    QSize sizeHint() const override { return QSize(38, 36); }

Q_SIGNALS:
    void hoverChanged(bool inside);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    // The label: the symbol at 17 points.
    virtual void paintLabel(QPainter& painter, const QRectF& box);

    QString hoverID_;
    QuickBarItem item_;
    SymbolName symbol_;
    bool secondary_ = false;
    bool focused_ = false;
    bool active_ = false;
    bool hovered_ = false;
    double opacity_ = 1;
    AnimatedProgress* hoverProgress_;
};

// The background picker: the icon button's shape with a small preview of the
// current background as its label.
class QuickBarBackgroundPicker : public QuickBarIconButton {
    Q_OBJECT

public:
    QuickBarBackgroundPicker(CapturePreferences& preferences, QWidget* parent = nullptr);

protected:
    void paintLabel(QPainter& painter, const QRectF& box) override;

private:
    CapturePreferences& preferences_;
};

// The symbol colour on a solid background's preview: black at 0.85 on a
// light colour (relative luminance above 0.179), else white at 0.95.
QColor solidPreviewForeground(const Rgb& color);
// "无背景", "纯色 · 雾蓝", "渐变 · 海湾", "图片 · <name>" or "图片".
QString currentBackgroundDescription(const CapturePreferences& preferences);

// The top bar: drag handle, capture buttons, background picker and glass
// fusion toggle, gallery and settings, at its natural size. Its look follows
// the settings and the model; a click records the control in the model's
// focus before it acts.
class QuickBarTopBar : public QWidget {
    Q_OBJECT

public:
    QuickBarTopBar(CapturePreferences& preferences, QuickBarViewModel& model,
                   QWidget* parent = nullptr);

    // The control of `item`; the repeat-region button exists even while hidden.
    QuickBarIconButton* button(QuickBarItem item) const;
    const std::optional<QString>& hoveredID() const { return hoveredID_; }
    QWidget* dragHandle() const { return dragHandle_; }

    void sync();

Q_SIGNALS:
    // What the controls ask of the bar's controller.
    void captureRequested(klipta::CaptureMode mode);
    void repeatRegionRequested();
    void scrollCaptureRequested();
    void drawerToggleRequested(klipta::QuickBarDrawer drawer);
    void settingsRequested();

private:
    QuickBarIconButton* addButton(QHBoxLayout* row, const QString& hoverID, QuickBarItem item,
                                  const SymbolName& symbol, bool secondary);
    void setHover(const QString& id, bool inside);
    void clicked(QuickBarItem item);

    CapturePreferences& preferences_;
    QuickBarViewModel& model_;
    std::optional<QString> hoveredID_;
    QWidget* dragHandle_ = nullptr;
    QList<QuickBarIconButton*> buttons_;
};

// The content of the quick bar's window: the top bar in the expandable
// glass container, and below it, while the model presents one, the
// background drawer or the gallery. Each opening builds a fresh drawer.
class QuickBarView : public ExpandableGlassDrawerContainer {
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 16;
    static constexpr double kDividerPadding = 12;

    // A top-level window: frameless, on top, kept out of the taskbar.
    QuickBarView(CapturePreferences& preferences, QuickBarViewModel& model,
                 SavedScreenshotStore& galleryStore);

    // The top bar's natural size for the settings, measured off screen.
    static QSize measureTopBar(CapturePreferences& preferences);

    QuickBarTopBar* topBar() const { return topBar_; }

Q_SIGNALS:
    // The window gained or lost the keyboard focus.
    void activeWindowChanged(bool key);
    // What the top bar and the drawers ask of the bar's controller.
    void captureRequested(klipta::CaptureMode mode);
    void repeatRegionRequested();
    void scrollCaptureRequested();
    void drawerToggleRequested(klipta::QuickBarDrawer drawer);
    void previewRequested(const klipta::SavedScreenshotItem& item);
    void settingsRequested();
    void closeRequested();
    void topBarSizeChanged(const QSizeF& size);

protected:
    void changeEvent(QEvent* event) override;

private:
    void syncDrawer();
    void syncDrawerMotion();
    void syncGeometry();

    CapturePreferences& preferences_;
    QuickBarViewModel& model_;
    SavedScreenshotStore& galleryStore_;
    QuickBarTopBar* topBar_;
    std::optional<QuickBarDrawer> shownDrawer_;
};

}  // namespace klipta
