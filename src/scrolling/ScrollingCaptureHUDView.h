#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/GlassPanel.h"

class QTimer;

namespace klipta {

class ScrollingCaptureHUDModel;

// The status capsule of a scrolling capture: what it is doing, the size
// stitched so far and, while it scrolls, the keys that finish or cancel it.
// A window of its own (the controller places it), which never takes the
// focus or the pointer: wheel events must reach what lies under it.
class ScrollingCaptureHUDView : public GlassPanel {
    Q_OBJECT

public:
    explicit ScrollingCaptureHUDView(ScrollingCaptureHUDModel* model);

    QSize sizeHint() const override;
    // Follows the model: resizes to the new content and repaints.
    void sync();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Layout;
    Layout layout() const;
    void updateSpinner();

    QPointer<ScrollingCaptureHUDModel> model_;
    QTimer* spinner_;
    int spinnerPhase_ = 0;
};

// The thin two-tone line around the capture rectangle: a window 3 points
// larger than the rectangle on every side, transparent to the pointer.
class ScrollingSelectionBorderView : public QWidget {
    Q_OBJECT

public:
    // How far the panel reaches beyond the rectangle it frames, on every side.
    static constexpr int kMargin = 3;

    ScrollingSelectionBorderView();

    // The rounded path the line follows, in this widget's coordinates.
    QPainterPath linePath() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace klipta
