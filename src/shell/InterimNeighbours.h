#pragma once

// Minimal, honest stand-ins for the subsystems that are not built yet: each
// keeps the application usable and says plainly what is missing. Each goes
// away when its subsystem lands.

#include <QPointer>
#include <QWidget>

#include "preview/PreviewSessionServices.h"
#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"

namespace klipta {

class QuietErrorBannerController;
class ScreenshotExportService;

// No scrolling capture yet: every request fails with a message.
class InterimScrollingCaptureController final : public ScrollingCaptureController {
public:
    void begin(const QRectF& rect, const std::optional<ShareableWindow>& targetWindow,
               const ShareableContent& content, ScrollingCaptureSpeed speed,
               std::function<void(ScrollingCaptureOutcome)> completion) override;
    void cancel(bool) override {}
};

// No editor yet: a plain window that shows the image, closed by the user.
// The after-capture copy and save run through the export service.
class InterimPreviewSessionFactory final : public PreviewSessionFactory {
public:
    explicit InterimPreviewSessionFactory(ScreenshotExportService& exportService)
        : exportService_(exportService) {}

    std::unique_ptr<PreviewEditorSession> makeSession(
        const CaptureResult& result, std::optional<QPointF> anchor,
        const PreviewEditorBehavior& behavior, PreviewEditorSession::Callbacks callbacks) override;
    QFuture<CaptureResult> loadExistingImage(const QString& path) override;

private:
    ScreenshotExportService& exportService_;
};

// Reads a saved screenshot as a capture result (strategy `existingFile`).
// Throws CaptureError "无法打开截图文件。" when it is not a readable image.
CaptureResult readExistingImage(const QString& path);

// Pages that say they are not built yet, with the buttons that keep the
// welcome and the permission guide usable.
class InterimSettingsViews final : public SettingsViewFactory {
public:
    QWidget* makeSettingsView(const SettingsViewContext& context) override;
    QWidget* makeWelcomeView(PermissionManager* permissions, CapturePreferences* preferences,
                             WelcomeViewCallbacks callbacks) override;
    QWidget* makePermissionGuideView(PermissionManager* permissions, PermissionGuideReason reason,
                                     PermissionGuideCallbacks callbacks) override;
};

}  // namespace klipta
