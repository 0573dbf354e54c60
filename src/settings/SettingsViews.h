#pragma once

#include <functional>
#include <memory>

#include "settings/AutostartEntry.h"
#include "settings/SettingsPage.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsView.h"

namespace klipta {

// The application's settings, welcome and permission-guide views.
class SettingsViews final : public SettingsViewFactory {
public:
    struct Environment {
        SettingsDesktop desktop;
        // The start-at-login entry of this application.
        std::function<std::unique_ptr<AutostartEntry>()> makeAutostartEntry;
        // How a page is brought in when the window opens or switches.
        SettingsView::PagePreparation pagePreparation = SettingsView::PagePreparation::immediate;

        // The real desktop and the XDG autostart entry; pages prepared in
        // slices, so that no switch holds the window up for long.
        static Environment system();
    };

    explicit SettingsViews(Environment environment);

    // The page builders of the five sections, in sidebar order.
    static SettingsView::PageBuilders pageBuilders();

    SettingsWindowContent* makeSettingsView(const SettingsViewContext& context) override;
    WelcomeWindowContent* makeWelcomeView(PermissionManager* permissions,
                                          CapturePreferences* preferences) override;
    PermissionGuideWindowContent* makePermissionGuideView(PermissionManager* permissions,
                                                          PermissionGuideReason reason,
                                                          bool offersFallback) override;

private:
    Environment environment_;
};

}  // namespace klipta
