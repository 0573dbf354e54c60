#pragma once

// Minimal, honest stand-ins for the subsystems that are not built yet: each
// keeps the application usable and says plainly what is missing. Each goes
// away when its subsystem lands.

#include <QPointer>
#include <QWidget>

#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"

namespace klipta {

// No scrolling capture yet: every request fails with a message.
class InterimScrollingCaptureController final : public ScrollingCaptureController {
public:
    void begin(const QRectF& rect, const std::optional<ShareableWindow>& targetWindow,
               const ShareableContent& content, ScrollingCaptureSpeed speed,
               std::function<void(ScrollingCaptureOutcome)> completion) override;
    void cancel(bool) override {}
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

}  // namespace klipta
