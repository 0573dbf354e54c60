#include "ui/WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace klipta {

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void WindowDragArea::setOnHover(std::function<void(bool)> onHover) {
    onHover_ = std::move(onHover);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    QWidget* top = window();
    dragOffset_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
    // The window manager moves the window when it can; the pointer then
    // belongs to it and no motion reaches the area. A manager that cannot
    // (a window it does not manage) leaves the motion here, and the area
    // moves the window itself.
    if (QWindow* handle = top->windowHandle()) {
        handle->startSystemMove();
    }
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    window()->move(event->globalPosition().toPoint() - *dragOffset_);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragOffset_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

void WindowDragArea::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (onHover_) {
        onHover_(true);
    }
}

void WindowDragArea::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (onHover_) {
        onHover_(false);
    }
}

}  // namespace klipta
