#pragma once

// What the application coordinator asks of the settings, welcome and
// permission-guide views: their content widgets and the settings page
// model. The views belong to this folder; until they exist the shell holds
// minimal ones.

#include <optional>

#include <QObject>
#include <QWidget>

namespace klipta {

class AgentServiceState;
class CapturePreferences;
class PermissionManager;
class GlobalHotKeys;
enum class PermissionGuideReason;

namespace smartselection {
class ModelManaging;
}  // namespace smartselection

enum class SettingsSection { general, shortcuts, appearance, permissions, labs };

// The page the settings window shows; every assignment is announced.
class SettingsNavigation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<SettingsSection> selection() const { return selection_; }
    void setSelection(std::optional<SettingsSection> section) {
        selection_ = section;
        Q_EMIT selectionChanged(section);
    }

Q_SIGNALS:
    void selectionChanged(std::optional<klipta::SettingsSection> section);

private:
    std::optional<SettingsSection> selection_ = SettingsSection::general;
};

struct SettingsViewContext {
    CapturePreferences* preferences = nullptr;
    PermissionManager* permissions = nullptr;
    GlobalHotKeys* hotKeys = nullptr;
    SettingsNavigation* navigation = nullptr;
    // The downloadable semantic model (model/smartselection::ModelServices.h).
    smartselection::ModelManaging* smartModelManager = nullptr;
    // Whether the agent socket server listens (agent/AgentServiceState.h);
    // null: the Labs page does not claim it does.
    const AgentServiceState* agentService = nullptr;
    // The settings window the view is shown in, which dialogs attach to;
    // null: they open on their own. The window outlives its content.
    QWidget* parentWindow = nullptr;
    // Whether the Labs page offers to try smart selection at once (the view
    // then asks through smartSelectionRequested()).
    bool offersSmartSelectionTrial = false;
    // The bundled tool and skill, and where they are installed.
    QString bundledCLIPath;
    QString bundledSkillPath;
    QString cliDestinationPath;
    QString skillDestinationPath;
};

// The settings window's content.
class SettingsWindowContent : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

Q_SIGNALS:
    // The Labs page's "立即试用": an interactive smart-selection capture.
    void smartSelectionRequested();
};

// The welcome window's content. It never closes its window: it asks.
class WelcomeWindowContent : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

Q_SIGNALS:
    // The primary button once Screen Recording is granted: the first capture.
    void startRequested();
    // "稍后开始".
    void skipRequested();
    // A grant needs a new process.
    void restartRequested();
};

// The permission guide's content. It never closes its window: it asks.
class PermissionGuideWindowContent : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

Q_SIGNALS:
    // The pending capture may go on.
    void continueRequested();
    // The pending capture without background, where it is offered.
    void fallbackRequested();
    void dismissRequested();
};

class SettingsViewFactory {
public:
    virtual ~SettingsViewFactory() = default;

    // Each returns a new content widget that the caller puts in its window
    // and whose requests it connects to.
    virtual SettingsWindowContent* makeSettingsView(const SettingsViewContext& context) = 0;
    virtual WelcomeWindowContent* makeWelcomeView(PermissionManager* permissions,
                                                  CapturePreferences* preferences) = 0;
    // `offersFallback`: the guide offers the pending capture without
    // background.
    virtual PermissionGuideWindowContent* makePermissionGuideView(PermissionManager* permissions,
                                                                  PermissionGuideReason reason,
                                                                  bool offersFallback) = 0;
};

}  // namespace klipta
