/*
 * Shows which permissions a capture still lacks and offers the ways forward. Two free functions
 * turn a reason and a snapshot of permission flags into plain content: texts, cards, fallback and
 * primary action. The view builds its widgets once in the constructor, and sync() copies fresh
 * content into them, first at the end of construction and then whenever the permission manager
 * signals a change. Clicks on cancel, continue and the fallback leave the view as signals, while
 * permission requests and the relaunch go straight to the manager.
 */
#include "settings/PermissionGuideView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/PermissionManager.h"
#include "settings/DialogKeys.h"
#include "settings/PermissionTexts.h"
#include "settings/SettingsForm.h"
#include "settings/TintedLabel.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr QSize kGuideSize{520, 370};

// The symbol on a round, lightly filled plate.
class SymbolPlate final : public QWidget {
public:
    SymbolPlate(const SymbolName& symbol, qreal symbolSize, QWidget* parent) : QWidget(parent) {
        setFixedSize(44, 44);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The colour is passed as a function of the widget, so it comes from the palette the
        // symbol has when the function runs rather than from one fixed here.
        layout->addWidget(
            new SymbolView(
                symbol, symbolSize,
                [](const QWidget& w) { return AppSurfaceStyle::primaryForeground(w.palette()); },
                this),
            0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppSurfaceStyle::dividerColor(palette()), 1));
        painter.setBrush(AppSurfaceStyle::controlSubtleFill(palette()));
        // The half-pixel inset keeps the 1-pixel outline inside the widget: on the 44 by 44 plate
        // the ellipse spans 0.5 to 43.5, and the pen, centred on that edge, covers 0 to 44.
        // Without it the outer half of the line would be clipped.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

}  // namespace

// Screen recording is needed whatever the reason; both accessibility reasons need the two
// permissions together. For example, accessibilityForScrolling with accessibility granted but
// screen recording missing still gives false.
bool permissionGuideCanProceed(PermissionGuideReason reason, const PermissionFlags& flags) {
    if (reason == PermissionGuideReason::screenRecordingRequired) {
        return flags.screenRecordingGranted;
    }
    return flags.screenRecordingGranted && flags.accessibilityGranted;
}

PermissionGuideContent permissionGuideContent(PermissionGuideReason reason,
                                              const PermissionFlags& flags, bool hasFallback) {
    PermissionGuideContent content;
    // There is no default branch, so a new reason needs its own case here; otherwise its title and
    // explanation stay as the content was constructed.
    switch (reason) {
        case PermissionGuideReason::screenRecordingRequired:
            content.title = QStringLiteral("需要屏幕录制权限");
            content.explanation =
                QStringLiteral("请先授予「屏幕录制」权限，Klipta 才能读取窗口列表并捕获屏幕内容。");
            break;
        case PermissionGuideReason::accessibilityForBackground:
            content.title = QStringLiteral("带背景截图需要辅助功能权限");
            content.explanation = QStringLiteral(
                "开启背景合成时，需要「辅助功能」权限来精准激活目标窗口；你也可以改用无背景立即截图"
                "。");
            break;
        case PermissionGuideReason::accessibilityForScrolling:
            content.title = QStringLiteral("滚动长图需要辅助功能权限");
            content.explanation =
                QStringLiteral("滚动长图需要「辅助功能」权限以自动驱动页面向下滚动。");
            break;
    }

    // No value means the permission is granted and its card gets no button. Otherwise the title
    // depends on whether the permission was requested before: the first time it offers the
    // request, afterwards it points to the system settings.
    auto requestTitle = [&](PermissionKind kind) -> std::optional<QString> {
        if (flags.granted(kind)) {
            return std::nullopt;
        }
        return flags.requested(kind) ? permissiontexts::openDesktopSettings()
                                     : QStringLiteral("请求授权");
    };

    // The screen recording card stays visible after the grant only when it is the reason for the
    // guide; for the accessibility reasons it appears just while missing. Scrolling with both
    // permissions missing therefore lists two cards, and with screen recording granted only the
    // accessibility one.
    if (reason == PermissionGuideReason::screenRecordingRequired || !flags.screenRecordingGranted) {
        content.cards.append(PermissionGuideCard{
            PermissionKind::screenRecording, QStringLiteral("屏幕录制"),
            "rectangle.dashed.badge.record"_sym,
            flags.screenRecordingGranted ? QStringLiteral("已授权，可正常选取并捕获屏幕。")
                                         : permissiontexts::guideScreenRecordingMissing(),
            flags.screenRecordingGranted, requestTitle(PermissionKind::screenRecording)});
    }
    if (reason != PermissionGuideReason::screenRecordingRequired) {
        QString subtitle;
        if (flags.accessibilityGranted) {
            subtitle = QStringLiteral("已授权，可用于玻璃融合背景与滚动长图自动滚动。");
        } else if (reason == PermissionGuideReason::accessibilityForScrolling) {
            subtitle = permissiontexts::withAccessibilityNote(
                QStringLiteral("用于向目标区域发送平滑滚动事件以拼接长图，开启后立即生效。"));
        } else {
            subtitle = permissiontexts::withAccessibilityNote(
                QStringLiteral("用于玻璃融合背景置前窗口或滚动长图，开启后立即生效。"));
        }
        content.cards.append(PermissionGuideCard{
            PermissionKind::accessibility, QStringLiteral("辅助功能"), "accessibility"_sym,
            subtitle, flags.accessibilityGranted, requestTitle(PermissionKind::accessibility)});
    }

    content.showsFallback =
        reason == PermissionGuideReason::accessibilityForBackground && hasFallback;
    // The order matters: continuing wins once everything needed is granted, and a relaunch is
    // offered only when screen recording was requested but still reads as missing. In other cases,
    // such as accessibility alone missing, primary keeps its default.
    if (permissionGuideCanProceed(reason, flags)) {
        content.primary = PermissionGuidePrimary::continueCapture;
    } else if (!flags.screenRecordingGranted && flags.hasRequestedScreenRecording) {
        content.primary = PermissionGuidePrimary::relaunch;
    }
    return content;
}

// The view keeps a reference to the permission manager and uses it in click handlers and in
// sync(), so the manager must outlive the view.
PermissionGuideView::PermissionGuideView(PermissionManager& permissions,
                                         PermissionGuideReason reason, bool offersFallback,
                                         QWidget* parent)
    : PermissionGuideWindowContent(parent),
      permissions_(permissions),
      reason_(reason),
      offersFallback_(offersFallback) {
    AppAccent::applyControlTint(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 12);
    headerRow->setSpacing(14);
    headerRow->addWidget(new SymbolPlate("viewfinder"_sym, 26, header), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new QLabel(header);
    title_->setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
    explanation_ = new TintedLabel(QString(), TintedLabel::secondary(), header);
    explanation_->setWordWrap(true);
    explanation_->setFont(typography::systemFont(typography::kSubheadline));
    texts->addWidget(title_);
    texts->addWidget(explanation_);
    headerRow->addLayout(texts, 1);
    column->addWidget(header);

    // Both cards exist from the start; the content decides which show.
    auto* form = new SettingsForm(this);
    SettingsFormSection* section = form->addSection(QStringLiteral("当前操作所需权限"));
    for (const PermissionKind kind :
         {PermissionKind::screenRecording, PermissionKind::accessibility}) {
        // The kind's numeric value is the index into cards_, here and in sync() and
        // requestButton(), so the enumerators must stay within the array's bounds.
        Card& card = cards_[int(kind)];
        card.row = new QWidget;
        auto* line = new QHBoxLayout(card.row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        // Title, subtitle and granted state are placeholders until sync() fills them. The symbol
        // is not updated there, so the one chosen here is the one that stays.
        card.status = new PermissionStatusRow(QString(), QString(),
                                              kind == PermissionKind::screenRecording
                                                  ? "rectangle.dashed.badge.record"_sym
                                                  : "accessibility"_sym,
                                              false, true, card.row);
        line->addWidget(card.status, 1);
        card.request = new GlassButton(QString(), false, card.row);
        card.request->setControlSize(GlassButton::ControlSize::small);
        // The kind is captured by value because the loop variable is gone by the time the button
        // is clicked.
        connect(card.request, &QPushButton::clicked, this,
                [this, kind] { permissionrequests::askOnceThenOpenSettings(permissions_, kind); });
        line->addWidget(card.request, 0, Qt::AlignVCenter);
        section->addRow(card.row);
    }
    form->finish();
    column->addWidget(form, 1);
    column->addWidget(new HairlineDivider(0, this));

    auto* footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(16, 16, 16, 16);
    fallback_ = new GlassButton(QStringLiteral("改用无背景立即截图"), false, footer);
    connect(fallback_, &QPushButton::clicked, this, [this] {
        if (offersFallback_) {
            Q_EMIT fallbackRequested();
        }
    });
    buttons->addWidget(fallback_);
    buttons->addStretch(1);
    cancel_ = new GlassButton(QStringLiteral("取消"), false, footer);
    connect(cancel_, &QPushButton::clicked, this, &PermissionGuideView::dismissRequested);
    buttons->addWidget(cancel_);
    continue_ = new GlassButton(QStringLiteral("继续截图"), true, footer);
    connect(continue_, &QPushButton::clicked, this, &PermissionGuideView::continueRequested);
    buttons->addWidget(continue_);
    // Shares the footer with the continue button; both follow the same primary value in sync(), so
    // at most one of them shows.
    relaunch_ = new GlassButton(QStringLiteral("重启应用"), true, footer);
    connect(relaunch_, &QPushButton::clicked, this, [this] { permissions_.relaunchApp(); });
    buttons->addWidget(relaunch_);
    column->addWidget(footer);

    // The loop needs all four signals to have the same member pointer type, since the list deduces
    // a single one. Grants and earlier requests both matter: a request alone can change a button's
    // title or bring up the relaunch button.
    for (auto signal : {&PermissionManager::screenRecordingGrantedChanged,
                        &PermissionManager::accessibilityGrantedChanged,
                        &PermissionManager::hasRequestedScreenRecordingChanged,
                        &PermissionManager::hasRequestedAccessibilityChanged}) {
        connect(&permissions_, signal, this, &PermissionGuideView::sync);
    }
    // Must come last, because sync() touches every label, card and button created above.
    sync();
}

QSize PermissionGuideView::sizeHint() const {
    return kGuideSize;
}

// Returns null when neither button applies. isVisibleTo() asks whether the button would show if
// this view did, so the answer is also right before the window is on screen, where isVisible()
// would be false.
GlassButton* PermissionGuideView::primaryButton() const {
    if (continue_->isVisibleTo(this)) {
        return continue_;
    }
    return relaunch_->isVisibleTo(this) ? relaunch_ : nullptr;
}

GlassButton* PermissionGuideView::fallbackButton() const {
    return fallback_->isVisibleTo(this) ? fallback_ : nullptr;
}

// Null when the kind has no card in the current content or when its permission is already granted.
GlassButton* PermissionGuideView::requestButton(PermissionKind kind) const {
    const Card& card = cards_[int(kind)];
    return card.row->isVisibleTo(this) && card.request->isVisibleTo(this) ? card.request : nullptr;
}

// Return and Escape act like a dialog's default and cancel buttons, wherever
// the focus is inside the view: the buttons leave both keys to their parent.
void PermissionGuideView::keyPressEvent(QKeyEvent* event) {
    switch (dialogkeys::action(*event)) {
        case dialogkeys::Action::accept:
            // Without a primary button the key is still consumed: returning without ignoring the
            // event keeps it from reaching the parent widget. Other keys go to the base class,
            // which lets them travel on.
            if (GlassButton* primary = primaryButton()) {
                primary->click();
            }
            return;
        case dialogkeys::Action::reject:
            cancel_->click();
            return;
        case dialogkeys::Action::none:
            QWidget::keyPressEvent(event);
    }
}

// Recomputes everything from the current flags instead of tracking what changed, so it can run any
// number of times and in any order of signals.
void PermissionGuideView::sync() {
    content_ = permissionGuideContent(reason_, PermissionFlags::of(permissions_), offersFallback_);
    title_->setText(content_.title);
    explanation_->setText(content_.explanation);
    // The content lists only the cards to show, so all rows are hidden first. Otherwise a card
    // that has just dropped out, such as screen recording granted during a scrolling guide, would
    // stay visible.
    for (Card& card : cards_) {
        card.row->hide();
    }
    for (const PermissionGuideCard& shown : content_.cards) {
        Card& card = cards_[int(shown.kind)];
        card.status->setTitle(shown.title);
        card.status->setSubtitle(shown.subtitle);
        card.status->setGranted(shown.granted);
        card.request->setVisible(shown.requestTitle.has_value());
        // The title is empty for a granted permission, whose button was hidden just above;
        // value_or() avoids reading an optional without a value.
        card.request->setText(shown.requestTitle.value_or(QString()));
        card.row->show();
    }
    fallback_->setVisible(content_.showsFallback);
    continue_->setVisible(content_.primary == PermissionGuidePrimary::continueCapture);
    relaunch_->setVisible(content_.primary == PermissionGuidePrimary::relaunch);
}

}  // namespace klipta
