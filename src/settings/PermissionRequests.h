#pragma once

#include <QString>

namespace klipta {

class PermissionManager;

enum class PermissionKind { screenRecording, accessibility };

// The four flags the permission views are drawn from, read at one moment.
struct PermissionFlags {
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;
    bool hasRequestedScreenRecording = false;
    bool hasRequestedAccessibility = false;

    static PermissionFlags of(const PermissionManager& permissions);
    bool granted(PermissionKind kind) const;
    bool requested(PermissionKind kind) const;

    friend bool operator==(const PermissionFlags&, const PermissionFlags&) = default;
};

// What a grant's request button does. The settings page asks the session on
// every press, since the user went there to fix the grant; the welcome window
// and the permission guide ask once and afterwards only open the desktop's
// settings, where the user finishes the job by hand.
namespace permissionrequests {

// The anchor of the grant's entry in the desktop's settings.
QString settingsAnchor(PermissionKind kind);

// Asks the session; when the grant is still missing once it has answered,
// marks it as requested and opens the desktop's settings.
void askThenOpenSettings(PermissionManager& permissions, PermissionKind kind);

// Once the grant was requested, only opens the desktop's settings; before
// that, as askThenOpenSettings.
void askOnceThenOpenSettings(PermissionManager& permissions, PermissionKind kind);

}  // namespace permissionrequests

}  // namespace klipta
