/*
 * Shows a window painted with the chosen background directly below a target window, for use during
 * a capture. The factory creates, places and restacks the window, then returns a handle whose
 * withdraw() hides it and whose dismiss() also disposes of it. Widget work goes through
 * runOnGuiThread(), so a capture on another thread can use the handle and waits until each step is
 * done.
 */
#include "capture/BackdropWindow.h"

#include <QApplication>
#include <QPainter>
#include <QThread>

#include "capture/BackgroundRenderer.h"
#include "core/Logging.h"

namespace klipta {

BackdropWindow::BackdropWindow(const QRect& frame, BackgroundOptions options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::NoDropShadowWindowHint),
      options_(std::move(options)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt no longer clears the area before painting, so paintEvent() has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Closing only hides the window; WidgetBackdrop::dismiss() deletes it with deleteLater().
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Klipta backdrop"));
    setGeometry(frame);
}

void BackdropWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    BackgroundRenderer::draw(painter, QRectF(rect()), options_);
}

void runOnGuiThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw CaptureError(QStringLiteral("无法显示背景窗口。"));
    }
    // A blocking queued call to one's own thread would deadlock, so work runs directly here.
    if (QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // An exception must not pass through Qt's event loop. It is stored, and thrown again in the
    // calling thread, whose locals stay valid because it is blocked meanwhile.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) {
        std::rethrow_exception(error);
    }
}

namespace {

class WidgetBackdrop final : public Backdrop {
public:
    // winId() creates the native window if there is none yet, so this must run on the GUI thread.
    // The number is kept so that windowId() can answer later without touching the widget.
    explicit WidgetBackdrop(BackdropWindow* window)
        : window_(window), number_(static_cast<std::uint32_t>(window->winId())) {}
    ~WidgetBackdrop() override { dismiss(); }

    std::uint32_t windowId() const override { return number_; }
    BackdropWindow* window() const override { return window_.data(); }

    // Hides the window but keeps it alive; dismiss() still has to follow, at the latest from the
    // destructor.
    void withdraw() override {
        runOnGuiThread([this] {
            if (window_) {
                window_->hide();
                QCoreApplication::processEvents();  // unmap before the next read
            }
        });
    }

    void dismiss() override {
        if (dismissed_) {
            return;
        }
        // Marked before the work starts, so the destructor does nothing more after an explicit
        // dismiss().
        dismissed_ = true;
        runOnGuiThread([this] {
            if (window_) {
                window_->hide();
                window_->close();
                window_->deleteLater();
            }
        });
    }

private:
    QPointer<BackdropWindow> window_;
    std::uint32_t number_;
    bool dismissed_ = false;
};

class WidgetBackdropFactory final : public BackdropFactory {
public:
    explicit WidgetBackdropFactory(std::shared_ptr<ScreenService> screen)
        : screen_(std::move(screen)) {}

    std::unique_ptr<Backdrop> create(const QRectF& frame, const BackgroundOptions& options,
                                     std::uint32_t targetWindowID) override {
        std::unique_ptr<Backdrop> backdrop;
        runOnGuiThread([&] {
            const QRect pixels(static_cast<int>(std::floor(frame.x())),
                               static_cast<int>(std::floor(frame.y())),
                               static_cast<int>(std::ceil(frame.width())),
                               static_cast<int>(std::ceil(frame.height())));
            auto* window = new BackdropWindow(pixels, options);
            window->show();
            window->setGeometry(pixels);  // again, in case the platform moved it
            // The handle takes over the window before restacking, so an exception from there on
            // still disposes of it.
            backdrop = std::make_unique<WidgetBackdrop>(window);
            QCoreApplication::processEvents();  // map it before it is restacked
            if (!screen_->stackBelow(backdrop->windowId(), targetWindowID)) {
                // A failed restack is only logged, and the caller still gets the backdrop.
                qCInfo(lcCapture) << "backdrop could not be stacked below" << targetWindowID;
            }
            // Paints at once instead of waiting for a scheduled update, and the events are then
            // processed before create() returns.
            window->repaint();
            QCoreApplication::processEvents();
        });
        return backdrop;
    }

private:
    std::shared_ptr<ScreenService> screen_;
};

}  // namespace

std::shared_ptr<BackdropFactory> makeWidgetBackdropFactory(std::shared_ptr<ScreenService> screen) {
    return std::make_shared<WidgetBackdropFactory>(std::move(screen));
}

}  // namespace klipta
