#pragma once

#include <QWidget>

#include "settings/SettingsPage.h"

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace klipta {

class GlassButton;
class PathLabel;
class SegmentedPicker;
class SettingsForm;
class SettingsSwitch;
class StatusMessageLabel;

namespace generalsettings {

// A write to one after-capture action: off is refused while neither other
// action is on, so that a capture always does something.
bool acceptsAfterCaptureWrite(bool newValue, bool othersEnabled);
// The action's box is locked (disabled) while it is the only one on.
bool afterCaptureLocked(bool value, bool othersEnabled);
// `path` with the home folder written "~".
QString abbreviatedPath(const QString& path);
// Registers or unregisters the login entry and shows what it then holds; a
// failure becomes the page's error line.
void setLaunchAtLogin(SettingsPageContext& context, bool on);

}  // namespace generalsettings

// The "通用" page: theme, start at login, closing the preview after a copy,
// the after-capture actions, scrolling speed, save folder and format, and a
// reminder while screen capture is not allowed.
class GeneralSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit GeneralSettingsPage(SettingsPageContext& context, QWidget* parent = nullptr);

    SegmentedPicker* themePicker() const { return theme_; }
    SettingsSwitch* loginSwitch() const { return login_; }
    SettingsSwitch* autoCloseSwitch() const { return autoClose_; }
    StatusMessageLabel* loginErrorLabel() const { return loginError_; }
    // Show preview, copy, save.
    QCheckBox* afterCaptureBox(int index) const { return afterCapture_[index]; }
    SegmentedPicker* speedPicker() const { return speed_; }
    QLabel* speedCaption() const { return speedCaption_; }
    PathLabel* folderLabel() const { return folder_; }
    QAbstractButton* revealButton() const { return reveal_; }
    GlassButton* changeFolderButton() const { return changeFolder_; }
    SegmentedPicker* formatPicker() const { return format_; }
    QLabel* formatCaption() const { return formatCaption_; }
    // Present only while screen capture is not allowed.
    QWidget* reminderSection() const { return reminder_; }
    GlassButton* reminderButton() const { return reminderButton_; }

    // Shows the settings and states as they are now.
    void sync();

private:
    void addAppearanceSection(SettingsForm& form);
    void addStartupSection(SettingsForm& form);
    void addAfterCaptureSection(SettingsForm& form);
    void addScrollingSection(SettingsForm& form);
    void addSavingSection(SettingsForm& form);
    QWidget* makeFolderRow();
    void addReminderSection(SettingsForm& form);
    void followPreferences();
    void chooseSaveDirectory();

    SettingsPageContext& context_;
    SegmentedPicker* theme_;
    SettingsSwitch* login_;
    SettingsSwitch* autoClose_;
    StatusMessageLabel* loginError_;
    QCheckBox* afterCapture_[3];
    SegmentedPicker* speed_;
    QLabel* speedCaption_;
    PathLabel* folder_;
    QAbstractButton* reveal_;
    GlassButton* changeFolder_;
    SegmentedPicker* format_;
    QLabel* formatCaption_;
    QWidget* reminder_;
    GlassButton* reminderButton_;
};

}  // namespace klipta
