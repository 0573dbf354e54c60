#pragma once

// Minimal, honest stand-ins for the subsystems that are not built yet: each
// keeps the application usable and says plainly what is missing. Each goes
// away when its subsystem lands.

#include <QPointer>
#include <QWidget>

#include "detectors/SmartSelectionModelServices.h"
#include "quickbar/QuickBarServices.h"
#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"

namespace klipta {

class QuietErrorBannerController;

// No scrolling capture yet: every request fails with a message.
class InterimScrollingCaptureController final : public ScrollingCaptureController {
public:
    void begin(const QRectF& rect, const std::optional<ShareableWindow>& targetWindow,
               const ShareableContent& content, ScrollingCaptureSpeed speed,
               std::function<void(ScrollingCaptureOutcome)> completion) override;
    void cancel(bool) override {}
};

// No quick bar yet: asking for it says so.
class InterimQuickBarController final : public QuickBarController {
public:
    explicit InterimQuickBarController(QuietErrorBannerController& banner) : banner_(banner) {}

    bool isPanelVisible() const override { return false; }
    void show(std::optional<QuickBarDrawer> drawer) override;
    void hide(bool) override {}
    void toggleGallery() override { show(QuickBarDrawer::gallery); }
    void notifyAgentCapture(const QString&) override {}

private:
    QuietErrorBannerController& banner_;
};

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

// No detectors yet: no pipeline, no model.
class InterimSmartSelectionServices final : public SmartSelectionModelServices {
public:
    std::shared_ptr<SmartSelectionPipeline> makeDefaultPipeline(const QProcessEnvironment&,
                                                                const BundleInfo&) override {
        return nullptr;
    }
    std::shared_ptr<const SmartSelectionConfiguration> currentConfiguration(
        const QProcessEnvironment&, const BundleInfo&) override {
        return nullptr;
    }
    void prewarmIfAvailable(const QProcessEnvironment&, const BundleInfo&) override {}
    void setOnModelAvailabilityChanged(std::function<void()>) override {}
};

}  // namespace klipta
