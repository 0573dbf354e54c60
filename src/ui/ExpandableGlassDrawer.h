#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include "ui/GlassPanel.h"

namespace klipta {

class WindowDragArea;

// A glass panel window whose header stays put while a drawer opens below it
// (the quick bar with its background chooser and gallery). The panel sits at
// the top centre of the window: its header at its natural height over a drag
// area that fills the header's row, then, while the drawer is presented, a
// divider and the drawer at `drawerHeight`. The whole panel is framed to
// `visualSize` (each axis only when greater than 0, else the content's),
// and its content is kept inside the rounded corners. The window's owner
// sizes, places and animates the window; the container only lays its content
// into the size it is given and reports the header's size.
class ExpandableGlassDrawerContainer : public GlassPanel {
    Q_OBJECT

public:
    explicit ExpandableGlassDrawerContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    bool isDrawerPresented() const { return drawerPresented_; }
    void setDrawerPresented(bool presented);
    QSizeF visualSize() const { return visualSize_; }
    void setVisualSize(const QSizeF& size);
    qreal drawerHeight() const { return drawerHeight_; }
    void setDrawerHeight(qreal height);
    qreal dividerHorizontalPadding() const { return dividerPadding_; }
    void setDividerHorizontalPadding(qreal padding);

    // The header and the drawer; the container takes them over, replacing
    // (and deleting) earlier ones. The drawer may be null.
    void setHeader(QWidget* header);
    void setDrawer(QWidget* drawer);
    QWidget* header() const { return header_; }
    QWidget* drawer() const { return drawer_; }
    WindowDragArea* headerDragArea() const { return dragArea_; }

    // The panel inside the window, and the divider while it is shown.
    QRectF panelGeometry() const { return panelRect(); }
    std::optional<QRectF> dividerGeometry() const;

    // The header's laid-out size, as last reported.
    QSize reportedHeaderSize() const { return reportedHeaderSize_; }

Q_SIGNALS:
    // The header's laid-out size changed to one whose width and height are
    // both greater than 0 (sizes before the first layout are never reported).
    void headerSizeChanged(QSize size);

protected:
    QRectF panelRect() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    qreal headerHeight() const;
    QSizeF contentSize() const;
    void relayout();
    void reportHeaderSize();

    bool drawerPresented_ = false;
    QSizeF visualSize_;
    qreal drawerHeight_ = 0;
    qreal dividerPadding_ = 0;
    WindowDragArea* dragArea_;
    QPointer<QWidget> header_;
    QPointer<QWidget> drawer_;
    QSize reportedHeaderSize_;
};

// Sizing and placing a drawer panel's window.
namespace ExpandableGlassDrawerLayout {

// A fitting size as the window uses it: the width rounded up to a whole
// number and then to an even one, the height rounded up to a whole number.
QSize roundedHeaderSize(const QSizeF& fitting);

// The size a header wants when laid out alone: builds it, lays it out off
// screen (never shown), rounds its fitting size as above and deletes it.
QSize measureHeaderSize(const std::function<std::unique_ptr<QWidget>()>& build);

// `frame` moved inside `visibleFrame` inset by `edgeInset` on every side,
// its origin rounded to whole points (halves away from zero), its size kept.
// Screen coordinates with y growing downwards. A frame too wide keeps its
// left edge inside and overflows on the right; one too tall keeps its bottom
// edge inside and overflows at the top. Without a visible frame the frame
// comes back exactly as given.
QRectF clampedFrame(const QRectF& frame, const std::optional<QRectF>& visibleFrame,
                    qreal edgeInset);

}  // namespace ExpandableGlassDrawerLayout

}  // namespace klipta
