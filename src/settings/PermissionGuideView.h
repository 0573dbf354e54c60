#pragma once

#include <optional>

#include <QList>
#include <QWidget>

#include "core/CapturePermissionPolicy.h"
#include "settings/PermissionRequests.h"
#include "settings/SettingsServices.h"
#include "ui/GlassButton.h"
#include "ui/SymbolImage.h"

class QLabel;

namespace klipta {

class PermissionManager;
class PermissionStatusRow;

// One permission the pending capture needs.
struct PermissionGuideCard {
    PermissionKind kind = PermissionKind::screenRecording;
    QString title;
    SymbolName icon;
    QString subtitle;
    bool granted = false;
    // The request button's title; absent once the grant is held.
    std::optional<QString> requestTitle;
};

enum class PermissionGuidePrimary { none, continueCapture, relaunch };

// Everything the guide shows for a reason and the grants as they are now.
struct PermissionGuideContent {
    QString title;
    QString explanation;
    QList<PermissionGuideCard> cards;
    bool showsFallback = false;
    PermissionGuidePrimary primary = PermissionGuidePrimary::none;
};

PermissionGuideContent permissionGuideContent(PermissionGuideReason reason,
                                              const PermissionFlags& flags, bool hasFallback);

// Whether the pending capture may go on: Screen Recording always, and
// Accessibility too for the captures that drive other windows.
bool permissionGuideCanProceed(PermissionGuideReason reason, const PermissionFlags& flags);

// The content of the window that opens when a capture lacks a permission:
// why it opened, a card per permission the capture needs with its live state
// and a request button, and the footer's way on. Return presses the primary
// button when there is one; Escape cancels.
class PermissionGuideView : public PermissionGuideWindowContent {
    Q_OBJECT

public:
    // `offersFallback`: the footer offers the pending capture without
    // background.
    PermissionGuideView(PermissionManager& permissions, PermissionGuideReason reason,
                        bool offersFallback, QWidget* parent = nullptr);

    const PermissionGuideContent& content() const { return content_; }
    GlassButton* cancelButton() const { return cancel_; }
    // Null while the footer has no such button.
    GlassButton* primaryButton() const;
    GlassButton* fallbackButton() const;
    // The request button of a card, null while its grant is held or the card
    // is not shown.
    GlassButton* requestButton(PermissionKind kind) const;

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();

    // A card's row: the status row and its request button.
    struct Card {
        QWidget* row = nullptr;
        PermissionStatusRow* status = nullptr;
        GlassButton* request = nullptr;
    };

    PermissionManager& permissions_;
    PermissionGuideReason reason_;
    bool offersFallback_;
    PermissionGuideContent content_;
    QLabel* title_;
    QLabel* explanation_;
    Card cards_[2];
    GlassButton* fallback_;
    GlassButton* cancel_;
    GlassButton* continue_;
    GlassButton* relaunch_;
};

}  // namespace klipta
