#pragma once

#include <functional>
#include <optional>

#include <QPoint>
#include <QWidget>

namespace klipta {

// A transparent area that moves its window when pressed and dragged: placed
// behind or over title content that takes no clicks of its own (a top bar's
// title, a drag handle, a drawer's header). The window manager moves a window
// it manages; a window it does not manage (an override-redirect banner) the
// area moves itself. The first click on an inactive window already drags it.
// It can report the pointer entering (true) and leaving (false).
class WindowDragArea : public QWidget {
    Q_OBJECT

public:
    explicit WindowDragArea(QWidget* parent = nullptr);

    // Replaces the hover report; an empty function reports nothing.
    void setOnHover(std::function<void(bool)> onHover);

    // Whether a drag that the area performs itself is under way.
    bool isDraggingItself() const { return dragOffset_.has_value(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void(bool)> onHover_;
    // The pointer's offset from the window's origin, while the area drags.
    std::optional<QPoint> dragOffset_;
};

}  // namespace klipta
