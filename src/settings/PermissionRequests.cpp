/*
 * Reads the permission flags into one value and carries out a press on a request button.
 * askOnceThenOpenSettings picks the route: a grant already requested leads straight to the privacy
 * pane, otherwise askThenOpenSettings starts the session's request. The answer is handled in a
 * continuation, which sets the requested flag on the manager, and that flag sends the next
 * askOnceThenOpenSettings down the short route.
 */
#include "settings/PermissionRequests.h"

#include "core/FutureContinuation.h"
#include "core/PermissionManager.h"
#include "platform/DesktopLauncher.h"

namespace klipta {

PermissionFlags PermissionFlags::of(const PermissionManager& permissions) {
    return PermissionFlags{permissions.screenRecordingGranted(), permissions.accessibilityGranted(),
                           permissions.hasRequestedScreenRecording(),
                           permissions.hasRequestedAccessibility()};
}

bool PermissionFlags::granted(PermissionKind kind) const {
    return kind == PermissionKind::screenRecording ? screenRecordingGranted : accessibilityGranted;
}

bool PermissionFlags::requested(PermissionKind kind) const {
    return kind == PermissionKind::screenRecording ? hasRequestedScreenRecording
                                                   : hasRequestedAccessibility;
}

namespace permissionrequests {

QString settingsAnchor(PermissionKind kind) {
    return kind == PermissionKind::screenRecording ? privacysettings::kScreenCaptureAnchor
                                                   : privacysettings::kAccessibilityAnchor;
}

void askThenOpenSettings(PermissionManager& permissions, PermissionKind kind) {
    const QFuture<bool> answer = kind == PermissionKind::screenRecording
                                     ? permissions.requestScreenRecording()
                                     : permissions.requestAccessibility();
    // The answer may take a while (the session starting its accessibility
    // bus): the window stays responsive meanwhile, and a manager that goes
    // first takes the continuation with it.
    futures::whenReady(&permissions, answer, [&permissions, kind](QFuture<bool> done) {
        // A future that finished without a result, such as a cancelled one, has nothing for
        // result() to return, so the count is tested first. That case and a held grant both leave
        // the requested flag as it was and open no pane, so askOnceThenOpenSettings would ask
        // again next time.
        if (done.resultCount() == 0 || done.result()) {
            return;
        }
        if (kind == PermissionKind::screenRecording) {
            permissions.setHasRequestedScreenRecording(true);
        } else {
            permissions.setHasRequestedAccessibility(true);
        }
        permissions.openPrivacyPane(settingsAnchor(kind));
    });
}

void askOnceThenOpenSettings(PermissionManager& permissions, PermissionKind kind) {
    if (PermissionFlags::of(permissions).requested(kind)) {
        permissions.openPrivacyPane(settingsAnchor(kind));
        return;
    }
    askThenOpenSettings(permissions, kind);
}

}  // namespace permissionrequests

}  // namespace klipta
