#include "ui/PaletteRollout.h"

#include <deque>

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace klipta {

namespace {

// Holds back the application palette change Qt posts to one window, and
// hands it on when the window is shown or when its turn comes. Lives as the
// window's child, so it goes with the window.
class PendingPaletteChange final : public QObject {
public:
    explicit PendingPaletteChange(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    // The pending change of `window`, made if there is none yet: a second
    // change before the first was handed on is covered by the same one, as
    // the window resolves against the application palette of the moment.
    static PendingPaletteChange* of(QWidget* window) {
        if (PendingPaletteChange* pending = find(window)) {
            return pending;
        }
        return new PendingPaletteChange(window);
    }

    // The change `window` holds back, or null.
    static PendingPaletteChange* find(const QWidget* window) {
        for (QObject* child : window->children()) {
            if (auto* pending = dynamic_cast<PendingPaletteChange*>(child)) {
                return pending;
            }
        }
        return nullptr;
    }

    // Resolves the window's palette now (which reaches its children and
    // schedules its repaint), and ends the hold.
    void handOn() {
        QWidget* window = window_;
        window->removeEventFilter(this);
        // Out of the window's children at once: a change that comes before
        // this is deleted needs a hold of its own.
        setParent(nullptr);
        deleteLater();
        QEvent change(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(window, &change);
        // Whole: colours that follow the light or dark scheme alone (glass,
        // status colours) change even where the palette resolves the same.
        window->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) {
            return false;
        }
        switch (event->type()) {
            case QEvent::ApplicationPaletteChange:
                return true;
            case QEvent::Show:
                // Sent before the window is mapped: its first paint already
                // draws in the new palette.
                handOn();
                return false;
            default:
                return false;
        }
    }

private:
    QWidget* window_;
};

// The open windows still to take the palette, one per turn of the event
// loop: a zero timer runs after the events already waiting (the previous
// window's repaint among them).
class VisibleWindowQueue final : public QObject {
public:
    VisibleWindowQueue() {
        turn_.setSingleShot(true);
        turn_.setInterval(0);
        connect(&turn_, &QTimer::timeout, this, &VisibleWindowQueue::next);
    }

    // One per application object, and gone with it.
    static VisibleWindowQueue& instance() {
        static QPointer<VisibleWindowQueue> queue;
        if (queue == nullptr) {
            queue = new VisibleWindowQueue;
            queue->setParent(QCoreApplication::instance());
        }
        return *queue;
    }

    void enqueue(QWidget* window, bool first) {
        for (const QPointer<QWidget>& queued : windows_) {
            if (queued == window) {
                return;
            }
        }
        if (first) {
            windows_.push_front(window);
        } else {
            windows_.push_back(window);
        }
        turn_.start();
    }

private:
    void next() {
        while (!windows_.empty()) {
            const QPointer<QWidget> window = windows_.front();
            windows_.pop_front();
            // A window hidden meanwhile takes the palette when shown again.
            if (window != nullptr && window->isVisible()) {
                if (PendingPaletteChange* pending = PendingPaletteChange::find(window)) {
                    pending->handOn();
                    break;
                }
            }
        }
        if (!windows_.empty()) {
            turn_.start();
        }
    }

    std::deque<QPointer<QWidget>> windows_;
    QTimer turn_;
};

}  // namespace

namespace paletterollout {

void setApplicationPalette(const QPalette& palette) {
    const QWidget* active = QApplication::activeWindow();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() == Qt::Desktop) {
            continue;
        }
        PendingPaletteChange::of(window);
        if (window->isVisible()) {
            VisibleWindowQueue::instance().enqueue(window, window == active);
        }
    }
    QApplication::setPalette(palette);
}

}  // namespace paletterollout

}  // namespace klipta
