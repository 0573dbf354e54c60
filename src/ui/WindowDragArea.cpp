#include "ui/WindowDragArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace klipta {

namespace {

bool isManagedByWindowManager(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return type != Qt::ToolTip && type != Qt::Popup &&
           !(window->windowFlags() & Qt::BypassWindowManagerHint);
}

}  // namespace

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    QWidget* top = window();
    // The window manager moves a window it manages (the pointer then belongs
    // to it). It knows nothing of an override-redirect window (a banner, a
    // popup), and does nothing for a window while no manager runs: the area
    // moves those itself. Only one of the two may move it, or the window
    // would travel twice the distance.
    QWindow* handle = top->windowHandle();
    if (handle != nullptr && isManagedByWindowManager(top) && handle->startSystemMove()) {
        return;
    }
    dragOffset_ = event->globalPosition().toPoint() - top->frameGeometry().topLeft();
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
    Q_EMIT hoverChanged(true);
}

void WindowDragArea::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    Q_EMIT hoverChanged(false);
}

}  // namespace klipta
