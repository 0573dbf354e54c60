#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUuid>
#include <QWidget>

#include "core/BundleInfo.h"
#include "core/CapturePermissionPolicy.h"
#include "settings/SettingsServices.h"
#include "shell/CaptureOperation.h"

namespace klipta {

class AgentServiceState;
class AppWindowLifecycle;
class CapturePreferences;
class GlobalHotKeys;
class PermissionManager;
class SettingsStore;
class WelcomeState;

// The settings, welcome and permission-guide windows: each is made on first
// use and kept, shown through the window lifecycle (fading in where it was
// hidden), keeps the permission state fresh while it is open, and is cleaned
// up when it closes. What the views ask of the rest of the application comes
// out as signals.
class AppWindows : public QObject {
    Q_OBJECT

public:
    static constexpr QSize kSettingsSize{760, 580};
    static constexpr QSize kSettingsMinimumSize{700, 520};
    static constexpr QSize kWelcomeSize{600, 660};
    static constexpr QSize kPermissionGuideSize{520, 370};

    // `defaults` holds the onboarding progress; `smartModelManager` is the
    // downloadable semantic model the Labs page shows.
    AppWindows(CapturePreferences& preferences, PermissionManager& permissions,
               SettingsStore& defaults, BundleInfo bundle, AppWindowLifecycle& lifecycle,
               std::unique_ptr<SettingsViewFactory> views,
               smartselection::ModelManaging* smartModelManager, QObject* parent = nullptr);
    ~AppWindows() override;

    // `hotKeys` is what the shortcut settings edit.
    void showSettings(std::optional<SettingsSection> section, GlobalHotKeys* hotKeys);
    void showWelcome();
    // An open guide shows the newest reason and pending capture.
    void showPermissionGuide(PermissionGuideReason reason,
                             std::optional<CaptureOperationKind> pendingKind);
    // Orders every window out and ends its session, as before a capture.
    void closeAll();
    // From now on closing the welcome window leaves the onboarding progress.
    void prepareForTermination() { isTerminating_ = true; }

    // Whether the agent server listens, which the Labs page shows; null: it
    // shows the socket as not ready. Must outlive this object.
    void setAgentServiceState(const AgentServiceState* state) { agentServiceState_ = state; }

    SettingsNavigation& settingsNavigation() { return settingsNavigation_; }
    WelcomeState& welcomeState() { return *welcomeState_; }
    QWidget* settingsWindow() const { return settingsWindow_.data(); }
    QWidget* welcomeWindow() const { return welcomeWindow_.data(); }
    QWidget* permissionWindow() const { return permissionWindow_.data(); }

Q_SIGNALS:
    // A view asks for a capture: the welcome's start, the guide's continue
    // or fallback without background, the labs' smart selection.
    void captureRequested(klipta::CaptureOperationKind kind);
    // The settings window was closed (or ordered out for a capture).
    void settingsClosed();

private:
    // With a minimum size the window can be resized down to it (settings);
    // without one it is titled and closable only, at its one size. A null
    // `content` is put in later, by a content that needs its window.
    QWidget* makeWindow(const QString& title, QSize size, std::optional<QSize> minimumSize,
                        QWidget* content);
    void presentWithFade(QWidget* window, bool center);
    void windowWillClose(QWidget* window);
    void cleanupSettingsLifecycle();
    void cleanupWelcomeLifecycle();
    void cleanupPermissionLifecycle();
    void closeWelcome();
    void closePermissionGuide();

    void welcomeStarted();
    void welcomeStartChecked();
    void welcomeRestarted();
    void guideFallback(CaptureOperationKind fallback);
    void guideContinued(std::optional<CaptureOperationKind> pendingKind);

    CapturePreferences& preferences_;
    PermissionManager& permissions_;
    const BundleInfo bundle_;
    AppWindowLifecycle& lifecycle_;
    std::unique_ptr<SettingsViewFactory> views_;
    smartselection::ModelManaging* smartModelManager_;
    const AgentServiceState* agentServiceState_ = nullptr;
    std::unique_ptr<WelcomeState> welcomeState_;
    SettingsNavigation settingsNavigation_;
    QPointer<QWidget> settingsWindow_;
    QPointer<QWidget> permissionWindow_;
    QPointer<QWidget> welcomeWindow_;
    std::optional<QUuid> welcomeMonitorToken_;
    std::optional<QUuid> settingsMonitorToken_;
    std::optional<QUuid> permissionMonitorToken_;
    bool restartingWelcome_ = false;
    bool isTerminating_ = false;
    bool hasShownSettingsOnce_ = false;
};

}  // namespace klipta
