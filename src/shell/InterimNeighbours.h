#pragma once

// Minimal, honest stand-ins for the subsystems that are not built yet: each
// keeps the application usable and says plainly what is missing. Each goes
// away when its subsystem lands.

#include <QPointer>
#include <QWidget>

#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"

namespace klipta {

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
