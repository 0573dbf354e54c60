#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "core/HotKeyShortcut.h"
#include "settings/PermissionRequests.h"
#include "settings/SettingsServices.h"

class QLabel;
class QVBoxLayout;

namespace klipta {

class CapturePreferences;
class GlassButton;
class PermissionManager;

namespace welcome {

// The primary button: a first capture once Screen Recording is there,
// otherwise the way to the grant.
QString primaryTitle(const PermissionFlags& flags);
QString statusLine(const PermissionFlags& flags);
// A grant asked for but not yet seen may need a new process; only an
// installed tree can start one.
bool showsRestartPrompt(const PermissionFlags& flags, bool runsFromBundle);
// How a shortcut line reads the shortcut, e.g. "Ctrl+Alt+W".
QString shortcutText(const std::optional<HotKeyShortcut>& shortcut);
// A permission line's button.
QString permissionButtonTitle(bool requested);

}  // namespace welcome

// The first-run window's content: the three most used shortcuts, the two
// grants with a button each, and the way to the first capture. It never
// closes its window: the shell does, on its requests. Return presses the
// primary button, Escape "稍后开始".
class WelcomeView : public WelcomeWindowContent {
    Q_OBJECT

public:
    WelcomeView(PermissionManager& permissions, CapturePreferences& preferences,
                QWidget* parent = nullptr);

    GlassButton* primaryButton() const { return primary_; }
    GlassButton* skipButton() const { return skip_; }
    // The permission line's button, null while its grant is held.
    GlassButton* permissionButton(PermissionKind kind) const;
    // Null while the prompt is not shown.
    GlassButton* restartButton() const;
    QLabel* statusLabel() const { return status_; }
    // The shortcut texts of the window, region and quick bar lines.
    QStringList shortcutTexts() const;

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PermissionLine;

    void sync();
    void syncShortcuts();
    void pressPrimary();
    QWidget* makePermissionLine(PermissionKind kind);

    PermissionManager& permissions_;
    CapturePreferences& preferences_;
    GlassButton* primary_;
    GlassButton* skip_;
    QLabel* status_;
    QList<QLabel*> shortcutLabels_;
    QWidget* restartPrompt_;
    GlassButton* restart_;
    // Per grant: the "已就绪" label and the button, one of them shown.
    QWidget* screenRecordingReady_;
    GlassButton* screenRecordingButton_;
    QWidget* accessibilityReady_;
    GlassButton* accessibilityButton_;
};

}  // namespace klipta
