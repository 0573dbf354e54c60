/*
 * Builds the permissions page once in the constructor and keeps it current through sync(). The
 * rows start out as not granted and without a subtitle, and the buttons hand their presses to the
 * shared permission requests. sync() then reads both grants from the manager and sets the rows'
 * state, their subtitles and the visibility of the buttons. A press changes nothing on the page by
 * itself: the page follows when the manager signals a changed grant.
 */
#include "settings/PermissionsSettingsPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/PermissionManager.h"
#include "settings/PermissionTexts.h"
#include "settings/SettingsForm.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"

namespace klipta {

namespace {

GlassButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new GlassButton(title, false, parent);
    button->setControlSize(GlassButton::ControlSize::small);
    return button;
}

QString screenRecordingSubtitle(bool granted) {
    return granted ? QStringLiteral("已授权，可正常截图。")
                   : QStringLiteral("需要 X11 会话；首次开启后，需重启应用生效。");
}

// Only the missing state carries the note on what the grant means on this desktop; a held grant
// just says what it is good for.
QString accessibilitySubtitle(bool granted) {
    return granted ? QStringLiteral("已授权，可用于玻璃融合背景与滚动长图。")
                   : permissiontexts::withAccessibilityNote(
                         QStringLiteral("用于玻璃融合背景置前窗口或滚动长图，开启后立即生效。"));
}

}  // namespace

PermissionsSettingsPage::PermissionsSettingsPage(PermissionManager& permissions,
                                                 bool showDiagnostics, DisplayServer session,
                                                 QWidget* parent)
    : QWidget(parent), permissions_(permissions) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    auto* required = form->addSection(QStringLiteral("必需权限"));
    // The notice is created only here, so sessionNotice_ keeps its null default in other sessions.
    // It is the first row of the section, above the grant it explains.
    if (session == DisplayServer::Wayland) {
        sessionNotice_ = new StatusMessageLabel(permissiontexts::waylandNotice(),
                                                "exclamationmark.triangle"_sym, false);
        required->addRow(sessionNotice_);
    }
    // Made without a parent because addRow() below moves the block into the section's card. The
    // card's padding goes on the block itself, so the inner column uses zero margins to avoid
    // adding to it.
    auto* screenBlock = new QWidget;
    auto* screenColumn = new QVBoxLayout(screenBlock);
    screenColumn->setContentsMargins(0, 0, 0, 0);
    screenColumn->setSpacing(8);
    screenRecordingRow_ =
        new PermissionStatusRow(QStringLiteral("屏幕录制"), QString(),
                                "rectangle.dashed.badge.record"_sym, false, true, screenBlock);
    screenColumn->addWidget(screenRecordingRow_);
    // Request and relaunch share one container, so sync() hides or shows both with a single call
    // and the row leaves no empty line behind while the grant is held.
    screenRecordingButtons_ = new QWidget(screenBlock);
    auto* buttons = new QHBoxLayout(screenRecordingButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    screenRecordingRequest_ =
        smallButton(QStringLiteral("设置屏幕录制权限"), screenRecordingButtons_);
    // The page is the context of the connection, but the request itself gets only the manager. An
    // answer that comes after the page is gone is therefore still handled.
    connect(screenRecordingRequest_, &QPushButton::clicked, this, [this] {
        permissionrequests::askThenOpenSettings(permissions_, PermissionKind::screenRecording);
    });
    buttons->addWidget(screenRecordingRequest_);
    // Outside a bundle relaunch_ stays null, which relaunchButton() tests before it touches the
    // button.
    if (permissions_.runsFromBundle()) {
        relaunch_ = smallButton(QStringLiteral("重启应用"), screenRecordingButtons_);
        connect(relaunch_, &QPushButton::clicked, this, [this] { permissions_.relaunchApp(); });
        buttons->addWidget(relaunch_);
    }
    buttons->addStretch(1);
    screenColumn->addWidget(screenRecordingButtons_);
    required->addRow(screenBlock);

    auto* assistive = form->addSection(QStringLiteral("辅助功能权限"));
    auto* accessibilityBlock = new QWidget;
    auto* accessibilityColumn = new QVBoxLayout(accessibilityBlock);
    accessibilityColumn->setContentsMargins(0, 0, 0, 0);
    accessibilityColumn->setSpacing(8);
    accessibilityRow_ =
        new PermissionStatusRow(QStringLiteral("辅助功能"), QString(), "accessibility"_sym, false,
                                true, accessibilityBlock);
    accessibilityColumn->addWidget(accessibilityRow_);
    accessibilityRequest_ = smallButton(QStringLiteral("设置辅助功能权限"), accessibilityBlock);
    connect(accessibilityRequest_, &QPushButton::clicked, this, [this] {
        permissionrequests::askThenOpenSettings(permissions_, PermissionKind::accessibility);
    });
    accessibilityColumn->addWidget(accessibilityRequest_, 0, Qt::AlignLeft);
    assistive->addRow(accessibilityBlock);

    auto* diagnosticsSection = form->addSection(QString());
    diagnostics_ = new PermissionDiagnosticsDisclosure(permissions_, showDiagnostics,
                                                       QStringLiteral("应用路径与权限异常排查"));
    connect(diagnostics_, &PermissionDiagnosticsDisclosure::expandedChanged, this,
            &PermissionsSettingsPage::showDiagnosticsChanged);
    diagnosticsSection->addRow(diagnostics_);
    // Comes after the last addSection(), since a section added later would land below the closing
    // stretch.
    form->finish();

    connect(&permissions_, &PermissionManager::screenRecordingGrantedChanged, this,
            &PermissionsSettingsPage::sync);
    connect(&permissions_, &PermissionManager::accessibilityGrantedChanged, this,
            &PermissionsSettingsPage::sync);
    // The first sync() has to come last: it dereferences both rows, the button container and the
    // accessibility button, so they must exist by then. It also replaces the placeholder state
    // given to the rows above.
    sync();
}

PermissionStatusRow* PermissionsSettingsPage::row(PermissionKind kind) const {
    return kind == PermissionKind::screenRecording ? screenRecordingRow_ : accessibilityRow_;
}

GlassButton* PermissionsSettingsPage::requestButton(PermissionKind kind) const {
    GlassButton* button =
        kind == PermissionKind::screenRecording ? screenRecordingRequest_ : accessibilityRequest_;
    // isVisibleTo() tells whether the button would show if the page did, so the answer is right
    // even before the page is on screen. It also takes the parents in between into account: the
    // screen recording button is never hidden itself, only its container is.
    return button->isVisibleTo(this) ? button : nullptr;
}

GlassButton* PermissionsSettingsPage::relaunchButton() const {
    return relaunch_ != nullptr && relaunch_->isVisibleTo(this) ? relaunch_ : nullptr;
}

void PermissionsSettingsPage::sync() {
    const bool screen = permissions_.screenRecordingGranted();
    const bool assistive = permissions_.accessibilityGranted();
    screenRecordingRow_->setGranted(screen);
    screenRecordingRow_->setSubtitle(screenRecordingSubtitle(screen));
    // Hiding the container also hides the relaunch button where there is one.
    screenRecordingButtons_->setVisible(!screen);
    accessibilityRow_->setGranted(assistive);
    accessibilityRow_->setSubtitle(accessibilitySubtitle(assistive));
    accessibilityRequest_->setVisible(!assistive);
}

}  // namespace klipta
