#include "preview/PreviewWindow.h"

#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWindow>

#include "preview/CapturePreviewView.h"
#include "preview/PreviewEditorSession.h"

namespace klipta {

namespace {

constexpr int kGripThickness = 6;

}  // namespace

// An invisible strip along an edge or a corner that hands a press to the
// window manager's interactive resize.
class PreviewWindow::ResizeGrip final : public QWidget {
public:
    ResizeGrip(Qt::Edges edges, PreviewWindow* window) : QWidget(window), edges_(edges) {
        setAttribute(Qt::WA_NoSystemBackground);
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical) {
            const bool mainDiagonal =
                edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
            setCursor(mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
        } else {
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
    }
    Qt::Edges edges() const { return edges_; }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            static_cast<PreviewWindow*>(parentWidget())->startResize(edges_);
            event->accept();
        }
    }

private:
    Qt::Edges edges_;
};

PreviewWindow::PreviewWindow(PreviewEditorSession* session)
    : GlassPanel(kCornerRadius, nullptr, Qt::Window | Qt::FramelessWindowHint), session_(session) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Klipta"));
    for (Qt::Edges edges :
         {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge),
          Qt::Edges(Qt::BottomEdge), Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge,
          Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}) {
        grips_ << new ResizeGrip(edges, this);
    }
    attachSession(session);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::detachSession() {
    session_.clear();
}

void PreviewWindow::releaseContent() {
    session_.clear();
    // A fade-in still running belongs to the closed session: it must not
    // finish (and ask for activation) for the next one.
    for (QPropertyAnimation* fade : findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly)) {
        fade->stop();
        delete fade;
    }
    if (view_) {
        // The view stays for the next session; what it held of this one goes.
        view_->setSession(nullptr);
    }
}

void PreviewWindow::attachSession(PreviewEditorSession* session) {
    releaseContent();
    session_ = session;
    if (view_) {
        // Its frame of controls need not be made again.
        view_->setSession(session);
    } else {
        view_ = new CapturePreviewView(session, this);
    }
    view_->setGeometry(rect());
    view_->show();
    placeGrips();
}

void PreviewWindow::startResize(Qt::Edges edges) {
    if (session_) {
        session_->windowWillStartLiveResize();
    }
    if (QWindow* handle = windowHandle()) {
        handle->startSystemResize(edges);
    }
}

QRectF PreviewWindow::frame() const {
    return QRectF(geometry());
}

void PreviewWindow::setFrame(const QRectF& frame) {
    setGeometry(QRect(
        static_cast<int>(std::round(frame.x())), static_cast<int>(std::round(frame.y())),
        static_cast<int>(std::round(frame.width())), static_cast<int>(std::round(frame.height()))));
}

std::optional<QRectF> PreviewWindow::visibleFrame() const {
    // The usable frame of the monitor the window is on, as the session
    // knows it (without dock panels).
    if (session_) {
        return session_->visibleFrameNear(QRectF(geometry()).center());
    }
    QScreen* screen = this->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return std::nullopt;
    }
    return QRectF(screen->availableGeometry());
}

void PreviewWindow::setMinimumSize(const QSizeF& size) {
    QWidget::setMinimumSize(static_cast<int>(std::round(size.width())),
                            static_cast<int>(std::round(size.height())));
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    GlassPanel::closeEvent(event);
    const bool showsSession = !session_.isNull();
    if (showsSession) {
        session_->windowWillClose();
    }
    // Only the close of a preview (the window manager's): the session hides
    // a kept window itself, and an emptied window closes as any other, so
    // that nothing here can hold up the application's quit.
    if (hidesOnClose_ && showsSession && event->isAccepted()) {
        event->ignore();
        hide();
    }
}

void PreviewWindow::changeEvent(QEvent* event) {
    GlassPanel::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && session_) {
        session_->windowDidResignKey();
    }
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    GlassPanel::resizeEvent(event);
    if (view_) {
        view_->setGeometry(rect());
    }
    placeGrips();
}

void PreviewWindow::placeGrips() {
    const int w = width();
    const int h = height();
    const int t = kGripThickness;
    const int corner = static_cast<int>(kCornerRadius);
    for (ResizeGrip* grip : grips_) {
        const Qt::Edges e = grip->edges();
        QRect area;
        if (e == Qt::LeftEdge) {
            area = QRect(0, corner, t, h - 2 * corner);
        } else if (e == Qt::RightEdge) {
            area = QRect(w - t, corner, t, h - 2 * corner);
        } else if (e == Qt::TopEdge) {
            area = QRect(corner, 0, w - 2 * corner, t / 2);
        } else if (e == Qt::BottomEdge) {
            area = QRect(corner, h - t, w - 2 * corner, t);
        } else {
            const int x = (e & Qt::LeftEdge) ? 0 : w - corner / 2;
            const int y = (e & Qt::TopEdge) ? 0 : h - corner / 2;
            area = QRect(x, y, corner / 2, corner / 2);
        }
        grip->setGeometry(area);
        grip->raise();
    }
}

}  // namespace klipta
