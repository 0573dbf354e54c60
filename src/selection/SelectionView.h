#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "platform/Concurrency.h"
#include "platform/ScreenContent.h"
#include "selection/SelectionFrame.h"
#include "selection/ShowRepaintFilter.h"

namespace klipta {

class OverlaySelectionController;
class SelectionPanel;

// The full-size view on an overlay panel: turns the pointer into changes of
// the controller's state (hover, drag, pick, confirm, cancel) and draws the
// dimming, the selection and the HUD from that state. It repaints only what
// changed between two states, from pixels of its panel's frozen picture
// darkened in advance.
class SelectionView final : public QWidget {
    Q_OBJECT

public:
    explicit SelectionView(SelectionPanel* panel);
    ~SelectionView() override;

    SelectionPanel* panel() const;
    // The view follows `controller` from its first frame on.
    void attach(OverlaySelectionController* controller);
    // Recomputes the frame from the controller's state and repaints what
    // differs from the last one.
    void refresh();
    // The view stops acting on input and drawing state (its overlay ended).
    void detach();

    // Paints `region` through the display server: the picture, dimmed or
    // clear, straight from the server's copy; only the decorations are
    // painted here, in patches of their own size.
    void paintOnServer(const QRegion& region);

    // The frame drawn now.
    const SelectionFrame& frame() const { return frame_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Nothing the view draws depends on focus, which it gets when the overlay
    // takes the keyboard just after the first frame: the default repaint of
    // the whole screen would also wait for the display server to take that
    // first frame before it could start.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QPointF globalPoint(const QPointF& local) const;
    void mouseDragged(const QPointF& point);
    void applyCursor();
    void followGlow(const SelectionFrame& next);
    SelectionFrame composeCurrent() const;
    // Repaints `region` on the next turn, or once the display server has
    // taken the last whole frame.
    void repaintSoon(const QRegion& region);
    // After a paint of the whole view, whose flush puts a screen's worth of
    // pixels to the server: the next paint would wait in the toolkit until
    // the server has taken them all, so repaints are held and sent as one
    // once it has.
    void holdRepaints();
    void releaseRepaints(quint64 hold);

    QPointer<OverlaySelectionController> controller_;
    // The region drag that began in this view.
    std::optional<QPointF> dragStart_;
    std::optional<CapturableWindow> dragTarget_;
    // Time of the last smart-mode scroll step, in milliseconds of the event clock.
    quint64 lastSmartScrollTime_ = 0;
    SelectionFrame frame_;
    bool framed_ = false;
    ShowRepaintFilter showRepaint_;
    SmartScanGlow glow_;
    std::optional<BootClock::time_point> glowStart_;
    QTimer* glowTimer_ = nullptr;
    // The pending repaint is the glow's next animation frame.
    bool glowTick_ = false;
    // What waits until the server has taken the last whole frame; none:
    // repaints go ahead.
    std::optional<QRegion> held_;
    // Numbers the holds, so that the answer for one that ended is ignored.
    quint64 holds_ = 0;
};

}  // namespace klipta
