#pragma once

// What the application coordinator asks of the settings, welcome and
// permission-guide views: their content widgets and the settings page
// model. The views belong to this folder; until they exist the shell holds
// minimal ones.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

namespace klipta {

class CapturePreferences;
class PermissionManager;
class GlobalHotKeys;
class SmartSelectionModelManaging;
enum class PermissionGuideReason;

enum class SettingsSection { general, shortcuts, appearance, permissions, labs };

// The page the settings window shows; observers hear every assignment.
class SettingsNavigation {
public:
    std::optional<SettingsSection> selection() const { return selection_; }
    void setSelection(std::optional<SettingsSection> section) {
        selection_ = section;
        for (const auto& observer : observers_) {
            observer(section);
        }
    }
    void observe(std::function<void(std::optional<SettingsSection>)> observer) {
        observers_.push_back(std::move(observer));
    }

private:
    std::optional<SettingsSection> selection_ = SettingsSection::general;
    std::vector<std::function<void(std::optional<SettingsSection>)>> observers_;
};

struct SettingsViewContext {
    CapturePreferences* preferences = nullptr;
    PermissionManager* permissions = nullptr;
    GlobalHotKeys* hotKeys = nullptr;
    SettingsNavigation* navigation = nullptr;
    // The downloadable semantic model (model/SmartSelectionModelServices.h).
    SmartSelectionModelManaging* smartModelManager = nullptr;
    std::function<QWidget*()> parentWindowProvider;
    std::function<void()> onStartSmartSelection;
    // The bundled tool and skill, and where they are installed.
    QString bundledCLIPath;
    QString bundledSkillPath;
    QString cliDestinationPath;
    QString skillDestinationPath;
};

struct WelcomeViewCallbacks {
    std::function<void()> onStart;
    std::function<void()> onSkip;
    std::function<void()> onRestart;
};

struct PermissionGuideCallbacks {
    std::function<void()> onContinue;
    // Absent: the guide offers no capture without background.
    std::function<void()> onFallbackNoBackground;
    std::function<void()> onDismiss;
};

class SettingsViewFactory {
public:
    virtual ~SettingsViewFactory() = default;

    // Each returns a new content widget that the caller puts in its window.
    virtual QWidget* makeSettingsView(const SettingsViewContext& context) = 0;
    virtual QWidget* makeWelcomeView(PermissionManager* permissions,
                                     CapturePreferences* preferences,
                                     WelcomeViewCallbacks callbacks) = 0;
    virtual QWidget* makePermissionGuideView(PermissionManager* permissions,
                                             PermissionGuideReason reason,
                                             PermissionGuideCallbacks callbacks) = 0;
};

}  // namespace klipta
