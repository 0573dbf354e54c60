#pragma once

#include <QWidget>

#include "settings/SettingsPage.h"
#include "smartselection/model/ModelServices.h"

class QAbstractButton;
class QLabel;
class QProgressBar;

namespace klipta {

class CapturePreferences;
class GlassButton;
class PathLabel;
class SettingsForm;
class SettingsSwitch;
class StatusMessageLabel;
class SymbolView;

namespace labssettings {

// Writes the smart-selection setting: turning it on fetches the model when
// none resolves; turning it off stops a download or installation that runs
// (a model already on disk stays).
void setSmartSelection(CapturePreferences& preferences, smartselection::ModelManaging* models,
                       bool on);
// "立即试用" works while smart selection is on and no download or
// installation runs.
bool tryButtonEnabled(bool smartSelectionOn, const smartselection::ModelState& state);

// The agent section's work on the settings window's shared state.
// Installs the tool and the document in the background; ignored while one
// install runs.
void installAgentTools(SettingsPageContext& context);
// Moves every agent screenshot to the trash in the background, then counts
// what is left; ignored while one clear runs. No confirmation.
void clearAgentScreenshots(SettingsPageContext& context);
// Creates the agent screenshot folder when needed and shows it.
void openAgentSaveDirectory(SettingsPageContext& context);
// The folder agent captures are written to: the save folder's "agents".
QString agentScreenshotFolder(const CapturePreferences& preferences);

}  // namespace labssettings

// The "实验室" page: smart selection with its semantic model's state and
// actions, and the agent section (the local service, the command-line tool
// and skill installation, the agent screenshot folder and where everything
// lives).
class LabsSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit LabsSettingsPage(SettingsPageContext& context, QWidget* parent = nullptr);

    SettingsSwitch* smartSelectionSwitch() const { return smartSwitch_; }
    // The model line's parts; the one shown follows the model's state.
    QWidget* modelLine() const { return modelLine_; }
    QLabel* downloadText() const { return downloadText_; }
    QProgressBar* downloadProgress() const { return downloadProgress_; }
    QWidget* extractingLine() const { return extractingLine_; }
    QLabel* readyText() const { return readyText_; }
    GlassButton* cancelButton() const { return cancel_; }
    GlassButton* removeButton() const { return remove_; }
    StatusMessageLabel* failedMessage() const { return failed_; }
    GlassButton* retryButton() const { return retry_; }
    StatusMessageLabel* notInstalledMessage() const { return notInstalled_; }
    GlassButton* downloadButton() const { return download_; }
    QLabel* hintText() const { return hint_; }
    // Null unless the window offers the trial.
    GlassButton* tryButton() const { return try_; }

    SettingsSwitch* agentSwitch() const { return agentSwitch_; }
    QLabel* installBadgeText() const { return badgeText_; }
    GlassButton* installButton() const { return install_; }
    StatusMessageLabel* bundleWarning() const { return bundleWarning_; }
    StatusMessageLabel* installError() const { return installError_; }
    QWidget* installSuccess() const { return installSuccess_; }
    QLabel* screenshotCount() const { return count_; }
    PathLabel* folderPath() const { return folderPath_; }
    QAbstractButton* openFolderButton() const { return openFolder_; }
    GlassButton* clearButton() const { return clear_; }
    // CLI, skill and socket rows: their path texts and whether they show ready.
    PathLabel* pathText(int row) const { return pathTexts_[row]; }
    bool pathReady(int row) const;
    // Why the local service does not listen although it is switched on.
    StatusMessageLabel* serviceNote() const { return serviceNote_; }

    void sync();

Q_SIGNALS:
    // "立即试用": an interactive smart-selection capture.
    void smartSelectionTrialRequested();

private:
    void addSmartSelectionSection(SettingsForm& form);
    QWidget* makeModelLine();
    QWidget* makeDownloadLine();
    QWidget* makeExtractingLine();
    QWidget* makeReadyLine();
    void addAgentSection(SettingsForm& form);
    QWidget* makeInstallBlock();
    QWidget* makeAgentFolderLine();
    QWidget* makePathLine(int index, const QString& labelText);
    void followChanges();
    void syncModelLine();
    void syncAgentSection();

    SettingsPageContext& context_;
    smartselection::ModelManaging* models_;

    SettingsSwitch* smartSwitch_;
    QWidget* modelLine_;
    QWidget* downloadLine_;
    QLabel* downloadText_;
    QProgressBar* downloadProgress_;
    GlassButton* cancel_;
    QWidget* extractingLine_;
    QWidget* readyLine_;
    QLabel* readyText_;
    GlassButton* remove_;
    QWidget* failedLine_;
    StatusMessageLabel* failed_;
    GlassButton* retry_;
    QWidget* notInstalledLine_;
    StatusMessageLabel* notInstalled_;
    GlassButton* download_;
    QLabel* hint_;
    GlassButton* try_ = nullptr;

    SettingsSwitch* agentSwitch_;
    QWidget* badgeDot_;
    QLabel* badgeText_;
    GlassButton* install_;
    StatusMessageLabel* bundleWarning_;
    StatusMessageLabel* installError_;
    QWidget* installSuccess_;
    QLabel* installSuccessText_;
    QLabel* count_;
    PathLabel* folderPath_;
    QAbstractButton* openFolder_;
    GlassButton* clear_;
    PathLabel* pathTexts_[3];
    SymbolView* pathMarks_[3];
    StatusMessageLabel* serviceNote_;
};

}  // namespace klipta
