#pragma once

#include <optional>

#include <QPoint>
#include <QWidget>

namespace klipta {

// A transparent area that moves its window when pressed and dragged: placed
// behind or over title content that takes no clicks of its own (a top bar's
// title, a drag handle, a drawer's header). The window manager moves a window
// it manages; a window it does not manage (an override-redirect banner) the
// area moves itself. The first click on an inactive window already drags it.
// It reports the pointer entering and leaving.
class WindowDragArea : public QWidget {
    Q_OBJECT

public:
    explicit WindowDragArea(QWidget* parent = nullptr);

    // Whether a drag that the area performs itself is under way.
    bool isDraggingItself() const { return dragOffset_.has_value(); }

Q_SIGNALS:
    // True when the pointer enters, false when it leaves.
    void hoverChanged(bool inside);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The pointer's offset from the window's origin, while the area drags.
    std::optional<QPoint> dragOffset_;
};

}  // namespace klipta
