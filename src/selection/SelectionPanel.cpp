#include "selection/SelectionPanel.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include "selection/SelectionFrame.h"

namespace klipta {

SelectionPanel::SelectionPanel(QScreen* screen, bool opaque)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::NoDropShadowWindowHint),
      screen_(screen),
      frame_(screen->geometry()),
      opaque_(opaque) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (opaque) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    } else {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    setWindowTitle(QStringLiteral("Klipta"));
    setScreen(screen);
    setGeometry(screen->geometry());
    view_ = new SelectionView(this);
    view_->hide();
}

SelectionPanel::~SelectionPanel() = default;

void SelectionPanel::present(FrozenPicture picture, OverlaySelectionController* controller) {
    bufferRelease_.cancel();
    picture_ = std::move(picture);
    interactive_ = true;
    bool server = false;
    if (opaque_ && picture_.server() != nullptr) {
        const WId window = winId();
        // The window and its size must have reached the server before the
        // server is asked about it on another connection.
        QGuiApplication::sync();
        server = picture_.server()->fitsWindow(quint32(window));
    }
    setServerPainted(server);
    setMouseTracking(true);
    unsetCursor();
    view_->setGeometry(rect());
    view_->attach(controller);
    view_->show();
}

void SelectionPanel::setServerPainted(bool on) {
    serverDirty_ = QRegion();
    if (on == serverPainted_) {
        return;
    }
    serverPainted_ = on;
    // On screen, the toolkit sends the window's paints to this widget
    // without a buffer of the window's size; the server paints it instead.
    setAttribute(Qt::WA_PaintOnScreen, on);
    if (on) {
        if (QBackingStore* store = backingStore()) {
            store->resize(QSize(1, 1));
        }
        windowHandle()->installEventFilter(this);
    } else if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
    }
}

QPaintEngine* SelectionPanel::paintEngine() const {
    // Asked only while painting on screen, which goes through the server.
    return nullptr;
}

bool SelectionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        exposed_ = windowHandle()->isExposed();
        if (serverPainted_ && exposed_) {
            // What the window showed before is unknown: all of it, at once.
            serverDirty_ = rect();
            paintOnServerNow();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SelectionPanel::serverUpdate(const QRegion& region) {
    serverDirty_ += region;
    if (std::exchange(serverPaintQueued_, true)) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            serverPaintQueued_ = false;
            paintOnServerNow();
        },
        Qt::QueuedConnection);
}

void SelectionPanel::paintOnServerNow() {
    const QRegion region = std::exchange(serverDirty_, QRegion());
    if (!serverPainted_ || !exposed_ || region.isEmpty() || picture_.server() == nullptr) {
        return;  // the window's next exposure paints all of it
    }
    if (interactive_) {
        view_->paintOnServer(region);
    } else {
        picture_.server()->paintInto(quint32(internalWinId()),
                                     toDevicePixels(region, devicePixelRatioF()), 0);
    }
}

void SelectionPanel::becomeCover() {
    interactive_ = false;
    view_->detach();
    view_->hide();
    setMouseTracking(false);
    setCursor(Qt::ArrowCursor);
    if (serverPainted_) {
        serverDirty_ = rect();
        paintOnServerNow();
    } else {
        repaint();
    }
}

void SelectionPanel::retire() {
    interactive_ = false;
    view_->detach();
    hide();
    view_->hide();
    exposed_ = false;
    serverDirty_ = QRegion();
    picture_.release();
}

void SelectionPanel::warmUp() {
    (void)winId();
    if (opaque_) {
        // Shown without a buffer: the toolkit would size one to the whole
        // screen, on both sides, for a frame nobody sees. The first overlay
        // says how its pictures are painted.
        setServerPainted(true);
    }
    // The server's first mapping of a window this large is slow too: done
    // once out of sight (root coordinates are never negative), then the
    // window goes back where it belongs.
    const QRect home = frame_.toRect();
    setGeometry(QRect(QPoint(-home.width() - 100, -home.height() - 100), home.size()));
    show();
    hide();
    setGeometry(home);
    if (QWindow* window = windowHandle()) {
        window->setGeometry(home);  // a hidden widget only notes its new place
    }
    if (QBackingStore* store = backingStore(); store != nullptr && !opaque_) {
        // Showing sized the buffer to the window; nothing is painted into it
        // now, and the first paint sizes it again.
        store->resize(QSize(1, 1));
    }
    // The fonts and glyphs of a region overlay's first frame, loaded by
    // painting its texts into images of their own size. The window's buffer
    // is left alone: painted now it would be a screen's worth of fresh memory
    // touched on the GUI thread just after start, in the way of an early
    // press, and let go again after the buffer lifetime anyway.
    OverlayState state;
    state.mode = CaptureMode::region;
    state.cursorPoint = frame_.center();
    const double scale = devicePixelRatioF();
    const SelectionFrame frame =
        composeFrame(state, frame_, scale, true, selectionhud::fontMeasure());
    QList<QRect> texts;
    if (frame.hud) {
        texts.append(frame.hud->paintedBounds().toAlignedRect());
    }
    if (frame.badge) {
        texts.append(frame.badge->rect.toAlignedRect());
    }
    for (const QRect& area : std::as_const(texts)) {
        QImage image(area.size() * scale, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            continue;
        }
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(-area.topLeft());
        paintFrame(painter, frame, nullptr, QRegion(area), size(), scale);
    }
}

void SelectionPanel::releaseBufferAfter(std::chrono::milliseconds after) {
    if (!bufferRelease_) {
        bufferRelease_ = IdleExpiry::subscribe(
            [this](BootClock::time_point) -> std::optional<BootClock::time_point> {
                QBackingStore* store = backingStore();
                if (store != nullptr && !isVisible()) {
                    // The smallest buffer: too small for shared memory, so the
                    // server lets go of its mapping; the next paint resizes it.
                    store->resize(QSize(1, 1));
                }
                return std::nullopt;
            });
    }
    // Counted from now, as a timer started again would.
    bufferRelease_.cancel();
    bufferRelease_.expireAt(BootClock::now() + after);
}

bool SelectionPanel::holdsBuffer() {
    QBackingStore* store = backingStore();
    return store != nullptr && store->size() == size();
}

bool SelectionPanel::event(QEvent* event) {
    if (showRepaint_.swallows(event)) {
        return true;
    }
    return QWidget::event(event);
}

void SelectionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showRepaint_.shown();
}

void SelectionPanel::paintEvent(QPaintEvent* event) {
    if (serverPainted_) {
        return;  // nothing to paint with: the server paints on exposure
    }
    showRepaint_.painted(event->region(), rect());
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : event->region()) {
        if (picture_.isNull()) {
            painter.fillRect(rect, Qt::transparent);
        } else {
            blitPicture(painter, picture_, rect);
        }
    }
}

// The panel itself only swallows the pointer (as a cover): nothing below the
// frozen picture may receive a click meant for it.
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

SelectionPanelPool::~SelectionPanelPool() {
    for (const QPointer<SelectionPanel>& panel : std::as_const(idle_)) {
        delete panel.data();
    }
}

SelectionPanel* SelectionPanelPool::take(QScreen* screen, bool opaque) {
    SelectionPanel* found = nullptr;
    for (auto it = idle_.begin(); it != idle_.end();) {
        SelectionPanel* panel = it->data();
        const bool stale = panel == nullptr || panel->panelScreen() == nullptr ||
                           panel->globalFrame() != QRectF(panel->panelScreen()->geometry());
        if (stale) {
            delete panel;
            it = idle_.erase(it);
        } else if (found == nullptr && panel->panelScreen() == screen &&
                   panel->isMadeOpaque() == opaque) {
            found = panel;
            it = idle_.erase(it);
        } else {
            ++it;
        }
    }
    return found != nullptr ? found : new SelectionPanel(screen, opaque);
}

void SelectionPanelPool::giveBack(SelectionPanel* panel) {
    if (park(panel)) {
        panel->releaseBufferAfter(bufferLifetime_);
    }
}

bool SelectionPanelPool::park(SelectionPanel* panel) {
    for (const QPointer<SelectionPanel>& waiting : std::as_const(idle_)) {
        if (waiting && waiting->panelScreen() == panel->panelScreen() &&
            waiting->isMadeOpaque() == panel->isMadeOpaque()) {
            panel->deleteLater();
            return false;
        }
    }
    idle_.append(panel);
    return true;
}

void SelectionPanelPool::warmUp(const QList<QScreen*>& screens) {
    for (QScreen* screen : screens) {
        SelectionPanel* panel = take(screen, true);
        panel->warmUp();
        park(panel);
    }
}

int SelectionPanelPool::idleCount() const {
    return int(
        std::count_if(idle_.cbegin(), idle_.cend(), [](const auto& p) { return !p.isNull(); }));
}

void closePanels(const QList<SelectionPanel*>& panels,
                 const std::weak_ptr<SelectionPanelPool>& pool) {
    for (SelectionPanel* panel : panels) {
        panel->retire();
    }
    const std::shared_ptr<SelectionPanelPool> home = pool.lock();
    for (SelectionPanel* panel : panels) {
        if (home) {
            home->giveBack(panel);
        } else {
            // Later: the panel may be the one whose event is being handled.
            panel->deleteLater();
        }
    }
}

}  // namespace klipta
