#include "selection/SelectionPanel.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include "selection/SelectionView.h"

namespace klipta {

SelectionPanel::SelectionPanel(QScreen* screen, std::shared_ptr<FrozenPicture> picture)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      frame_(screen->geometry()),
      picture_(std::move(picture)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (isOpaquePanel()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    } else {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    setWindowTitle(QStringLiteral("Klipta"));
    setScreen(screen);
    setGeometry(screen->geometry());
}

SelectionPanel::~SelectionPanel() = default;

void SelectionPanel::becomeCover() {
    if (SelectionView* view = view_.data()) {
        view_.clear();
        view->detach();
        view->hide();
        view->deleteLater();
    }
    setMouseTracking(false);
    unsetCursor();
    setCursor(Qt::ArrowCursor);
    repaint();
}

void SelectionPanel::releasePicture() {
    if (picture_) {
        picture_->release();
    }
}

void SelectionPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage& image = picture_ ? picture_->image() : QImage();
    for (const QRect& rect : event->region()) {
        if (image.isNull()) {
            painter.fillRect(rect, Qt::transparent);
        } else {
            blitPicture(painter, image, rect);
        }
    }
}

// The panel only swallows the pointer (as a cover): nothing below the frozen
// picture may receive a click meant for it.
void SelectionPanel::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void SelectionPanel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void SelectionPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void SelectionPanel::wheelEvent(QWheelEvent* event) {
    event->accept();
}

void blitPicture(QPainter& painter, const QImage& image, const QRect& rect) {
    const double ratio = image.devicePixelRatio();
    const QRectF source(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio,
                        rect.height() * ratio);
    painter.drawImage(QRectF(rect), image, source);
}

}  // namespace klipta
