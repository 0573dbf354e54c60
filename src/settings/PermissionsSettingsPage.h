#pragma once

#include <QWidget>

#include "platform/DisplayServer.h"
#include "settings/PermissionRequests.h"

namespace klipta {

class GlassButton;
class PermissionDiagnosticsDisclosure;
class PermissionManager;
class PermissionStatusRow;
class StatusMessageLabel;

// The "权限与系统" page: both grants with their state, a request button
// while one is missing (the page asks the session on every press, then opens
// the desktop's settings), a relaunch from an installed tree while screen
// capture is missing, and the diagnostics of where the application runs. In
// a Wayland session it says that captures need an X11 session. Whether the
// diagnostics are open is the settings window's, so that it outlives the
// page: the page starts from `showDiagnostics` and reports changes.
class PermissionsSettingsPage : public QWidget {
    Q_OBJECT

public:
    PermissionsSettingsPage(PermissionManager& permissions, bool showDiagnostics,
                            DisplayServer session, QWidget* parent = nullptr);

    PermissionStatusRow* row(PermissionKind kind) const;
    // Null while the grant is held (or, for the relaunch, outside an
    // installed tree).
    GlassButton* requestButton(PermissionKind kind) const;
    GlassButton* relaunchButton() const;
    PermissionDiagnosticsDisclosure* diagnostics() const { return diagnostics_; }
    // Null outside a Wayland session.
    StatusMessageLabel* sessionNotice() const { return sessionNotice_; }

Q_SIGNALS:
    void showDiagnosticsChanged(bool expanded);

private:
    void sync();

    PermissionManager& permissions_;
    PermissionStatusRow* screenRecordingRow_;
    PermissionStatusRow* accessibilityRow_;
    QWidget* screenRecordingButtons_;
    GlassButton* screenRecordingRequest_;
    GlassButton* relaunch_ = nullptr;
    GlassButton* accessibilityRequest_;
    PermissionDiagnosticsDisclosure* diagnostics_;
    StatusMessageLabel* sessionNotice_ = nullptr;
};

}  // namespace klipta
