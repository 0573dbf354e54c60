#include "shell/InterimNeighbours.h"

#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "preview/ScreenshotExportService.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/QuietErrorBannerController.h"

namespace klipta {

namespace {

// Tall scrolling captures are far above Qt's default 128 MB reading limit.
constexpr int kImageAllocationLimitMB = 2048;

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A window that shows a capture. Closing it ends the session.
class InterimPreviewWindow final : public QWidget {
public:
    explicit InterimPreviewWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {
        setAttribute(Qt::WA_DeleteOnClose, false);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose_) {
            auto fn = onClose_;
            fn();
        }
    }

private:
    std::function<void()> onClose_;
};

class InterimPreviewSession final : public PreviewEditorSession {
public:
    InterimPreviewSession(ScreenshotExportService& exportService, CaptureResult result,
                          std::optional<QPointF> anchor, PreviewEditorBehavior behavior,
                          Callbacks callbacks)
        : exportService_(exportService),
          alive_(std::make_shared<bool>(true)),
          result_(std::move(result)),
          anchor_(anchor),
          behavior_(std::move(behavior)),
          callbacks_(std::move(callbacks)) {}

    ~InterimPreviewSession() override {
        *alive_ = false;
        closed_ = true;
        if (window_) {
            if (auto* lifecycle = AppWindowLifecycle::sharedIfInstalled()) {
                lifecycle->dismiss(window_);
            }
            delete window_.data();
        }
    }

    void present(bool, bool runAfterCaptureActions,
                 const std::optional<CaptureFallbackReason>& fallbackReason) override {
        if (closed_ || presented_ || result_.image.isNull()) {
            return;
        }
        presented_ = true;
        const bool showWindow = !(runAfterCaptureActions && !behavior_.afterCaptureShowPreview);
        if (showWindow) {
            showPreviewWindow(fallbackReason);
        }
        if (!runAfterCaptureActions) {
            return;
        }
        const bool copy = behavior_.afterCaptureCopy;
        const bool save = behavior_.afterCaptureSave;
        if (!copy && !save) {
            if (!showWindow) {
                finishClosing(true);
            }
            return;
        }
        std::optional<ScreenshotClipboard::Request> request;
        if (copy) {
            request = exportService_.clipboard().makeRequest();
        }
        std::weak_ptr<bool> alive = alive_;
        exportService_.performAfterCapture(
            result_.image, result_.scale, copy, save, behavior_.saveDirectoryPath,
            behavior_.saveFormat, [alive] { return !alive.expired() && *alive.lock(); }, request,
            [this, alive, showWindow](AfterCaptureExportOutcome outcome) {
                if (alive.expired() || !*alive.lock()) {
                    return;
                }
                for (const auto& error : {outcome.copyError, outcome.saveError}) {
                    if (error && callbacks_.onError) {
                        callbacks_.onError(error->errorDescription());
                    }
                }
                if (!showWindow) {
                    finishClosing(true);
                }
            });
    }

    void showPreviewWindow(const std::optional<CaptureFallbackReason>& fallbackReason) {
        auto* window = new InterimPreviewWindow([this] { finishClosing(false); });
        window->setWindowTitle(QStringLiteral("Klipta 预览"));
        auto* layout = new QVBoxLayout(window);
        QString note = QStringLiteral("预览编辑器尚未完成：此窗口只显示截图。");
        if (fallbackReason) {
            note = fallbackReason->userNotice() + QLatin1Char('\n') + note;
        }
        layout->addWidget(wrappedLabel(note, window));
        auto* picture = new QLabel(window);
        const QSize shown = result_.image.size()
                                .scaled(QSize(900, 600), Qt::KeepAspectRatio)
                                .boundedTo(result_.image.size());
        picture->setPixmap(QPixmap::fromImage(
            result_.image.scaled(shown, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        picture->setAlignment(Qt::AlignCenter);
        layout->addWidget(picture);
        window->adjustSize();
        window_ = window;
        if (auto* lifecycle = AppWindowLifecycle::sharedIfInstalled()) {
            lifecycle->present(window, anchor_, true);
        } else {
            window->show();
        }
    }

    void finishClosing(bool closeWindow) override {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (QWidget* window = window_.data()) {
            if (auto* lifecycle = AppWindowLifecycle::sharedIfInstalled()) {
                lifecycle->dismiss(window);
            }
            if (closeWindow) {
                window->hide();
            }
            window->deleteLater();
        }
        window_.clear();
        if (auto onFinish = callbacks_.onFinish) {
            onFinish();
        }
    }

private:
    ScreenshotExportService& exportService_;
    std::shared_ptr<bool> alive_;
    CaptureResult result_;
    std::optional<QPointF> anchor_;
    PreviewEditorBehavior behavior_;
    Callbacks callbacks_;
    QPointer<QWidget> window_;
    bool presented_ = false;
    bool closed_ = false;
};

}  // namespace

void InterimScrollingCaptureController::begin(
    const QRectF&, const std::optional<ShareableWindow>&, const ShareableContent&,
    ScrollingCaptureSpeed, std::function<void(ScrollingCaptureOutcome)> completion) {
    if (completion) {
        completion(std::make_exception_ptr(CaptureError(QStringLiteral("滚动长图尚未完成。"))));
    }
}

std::unique_ptr<PreviewEditorSession> InterimPreviewSessionFactory::makeSession(
    const CaptureResult& result, std::optional<QPointF> anchor,
    const PreviewEditorBehavior& behavior, PreviewEditorSession::Callbacks callbacks) {
    return std::make_unique<InterimPreviewSession>(exportService_, result, anchor, behavior,
                                                   std::move(callbacks));
}

CaptureResult readExistingImage(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kImageAllocationLimitMB);
    QImage image = reader.read();
    if (image.isNull()) {
        throw CaptureError(QStringLiteral("无法打开截图文件。"));
    }
    CaptureResult result;
    result.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    result.scale = 1;
    result.strategy = CaptureStrategy::existingFile;
    return result;
}

QFuture<CaptureResult> InterimPreviewSessionFactory::loadExistingImage(const QString& path) {
    return QtConcurrent::run([path] { return readExistingImage(path); });
}

QWidget* InterimSettingsViews::makeSettingsView(const SettingsViewContext&) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(QStringLiteral("设置页面尚未完成。"), view));
    return view;
}

QWidget* InterimSettingsViews::makeWelcomeView(PermissionManager*, CapturePreferences*,
                                               WelcomeViewCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(
        wrappedLabel(QStringLiteral("欢迎使用 Klipta\n\n完整的欢迎页面尚未完成。"), view));
    auto* start = new QPushButton(QStringLiteral("开始截图"), view);
    auto* skip = new QPushButton(QStringLiteral("跳过"), view);
    QObject::connect(start, &QPushButton::clicked, view, [fn = callbacks.onStart] {
        if (fn) {
            fn();
        }
    });
    QObject::connect(skip, &QPushButton::clicked, view, [fn = callbacks.onSkip] {
        if (fn) {
            fn();
        }
    });
    layout->addWidget(start);
    layout->addWidget(skip);
    return view;
}

QWidget* InterimSettingsViews::makePermissionGuideView(PermissionManager*, PermissionGuideReason,
                                                       PermissionGuideCallbacks callbacks) {
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(wrappedLabel(
        QStringLiteral("这次截图需要的权限尚未授予。\n完整的权限引导页面尚未完成。"), view));
    auto addButton = [&](const QString& title, std::function<void()> fn) {
        auto* button = new QPushButton(title, view);
        QObject::connect(button, &QPushButton::clicked, view, [fn] {
            if (fn) {
                fn();
            }
        });
        layout->addWidget(button);
    };
    addButton(QStringLiteral("继续"), callbacks.onContinue);
    if (callbacks.onFallbackNoBackground) {
        addButton(QStringLiteral("不使用背景截图"), callbacks.onFallbackNoBackground);
    }
    addButton(QStringLiteral("关闭"), callbacks.onDismiss);
    return view;
}

}  // namespace klipta
