/*
 * Lays out the first-run window and keeps it in step with permissions and shortcuts. The free
 * functions in `welcome` turn permission flags and shortcuts into texts and visibility, apart from
 * any widget. The constructor builds the widgets with their changing parts left empty, connects
 * the managers' signals, then calls syncShortcuts() and sync() to fill them in; later signals run
 * the same two methods. Clicks either ask for a permission or leave as signals for the owner:
 * start, skip and restart. The permission manager and preferences are held by reference and must
 * outlive the view.
 */
#include "settings/WelcomeView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "settings/DialogKeys.h"
#include "settings/PermissionTexts.h"
#include "settings/TintedLabel.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/PrimaryActionFeedbackStyle.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace welcome {

// The grant is tested first, so an earlier request no longer matters once it is given. The first
// title must agree with the click handler of primary_, which emits startRequested() under the same
// condition.
QString primaryTitle(const PermissionFlags& flags) {
    if (flags.screenRecordingGranted) {
        return QStringLiteral("开始第一次截图");
    }
    return flags.hasRequestedScreenRecording ? QStringLiteral("设置屏幕录制权限")
                                             : QStringLiteral("允许屏幕录制…");
}

// Screen recording alone decides whether capture can start; accessibility, which is optional, only
// selects between the two texts for the ready state and is ignored while screen recording is
// missing.
QString statusLine(const PermissionFlags& flags) {
    if (!flags.screenRecordingGranted) {
        return QStringLiteral("授予「屏幕录制」权限后即可开始截图；辅助功能为可选项。");
    }
    if (flags.accessibilityGranted) {
        return QStringLiteral("两项权限均已就绪，现在可以开始第一次截图。");
    }
    return QStringLiteral(
        "屏幕录制已就绪，现在即可开始截图；辅助功能可在启用玻璃融合背景或滚动长图时按需开启。");
}

bool showsRestartPrompt(const PermissionFlags& flags, bool runsFromBundle) {
    // All three must hold: still not granted, asked for already, and running from a bundle. A
    // first-time user thus sees no prompt until a request has been made.
    return !flags.screenRecordingGranted && flags.hasRequestedScreenRecording && runsFromBundle;
}

// A cleared shortcut has no keys to show, so the text points to the tray menu instead.
QString shortcutText(const std::optional<HotKeyShortcut>& shortcut) {
    return shortcut ? shortcut->displayText() : QStringLiteral("从托盘菜单打开");
}

QString permissionButtonTitle(bool requested) {
    return requested ? QStringLiteral("打开设置") : QStringLiteral("授权");
}

}  // namespace welcome

namespace {

constexpr QSize kWelcomeSize{600, 660};

QColor secondary(const QWidget& widget) {
    return AppSurfaceStyle::secondaryForeground(widget.palette());
}

// The secondary variant is a TintedLabel, which follows its parent's palette; the plain one keeps
// the inherited text colour. Wrapping is on by default, and callers whose text must stay on one
// line turn it off.
QLabel* label(const QString& text, const QFont& font, bool secondaryColour, QWidget* parent) {
    QLabel* result = secondaryColour ? new TintedLabel(text, TintedLabel::secondary(), parent)
                                     : new QLabel(text, parent);
    result->setFont(font);
    result->setWordWrap(true);
    return result;
}

// A rounded card in the colour of controls' backgrounds.
class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset keeps the 1-wide outline, which is drawn centred on the path,
        // inside the widget; on the full rect its outer half would be clipped.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, AppSurfaceStyle::controlSubtleFill(palette()));
        painter.setPen(QPen(AppSurfaceStyle::dividerColor(palette()), 1));
        painter.drawPath(shape);
    }
};

// The application's icon fitted into 64 x 64; without one, the accent tile
// with the capture symbol.
class AppIcon final : public QWidget {
public:
    explicit AppIcon(QWidget* parent) : QWidget(parent) { setFixedSize(64, 64); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QIcon icon = QApplication::windowIcon();
        if (!icon.isNull()) {
            icon.paint(&painter, rect());
            return;
        }
        QPainterPath tile;
        // The tile leaves 4 on each side of the 64 square (4 + 56 + 4), and the 32-wide symbol is
        // centred with 16 around it.
        tile.addRoundedRect(QRectF(4, 4, 56, 56), 13, 13);
        painter.fillPath(tile, AppAccent::primary());
        symbols::paint(painter, QRectF(16, 16, 32, 32), "viewfinder"_sym, AppAccent::ink());
    }
};

}  // namespace

WelcomeView::WelcomeView(PermissionManager& permissions, CapturePreferences& preferences,
                         QWidget* parent)
    : WelcomeWindowContent(parent), permissions_(permissions), preferences_(preferences) {
    AppAccent::applyControlTint(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new AppIcon(this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* title = label(QStringLiteral("欢迎使用 Klipta"),
                        typography::systemFont(25, QFont::DemiBold), false, this);
    title->setAccessibleName(title->text());
    titles->addWidget(title);
    titles->addWidget(label(QStringLiteral("让窗口与背景，自然融合。"),
                            typography::systemFont(typography::kSubheadline), true, this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Introduction with the shortcut card.
    auto* intro = new QVBoxLayout;
    intro->setSpacing(12);
    auto* lead = new QHBoxLayout;
    lead->setSpacing(6);
    lead->addWidget(new SymbolView(
        "menubar.arrow.up.rectangle"_sym, 14,
        [](const QWidget& w) { return AppSurfaceStyle::primaryForeground(w.palette()); }, this));
    lead->addWidget(
        label(QStringLiteral("从托盘菜单或快捷键，随时开始"),
              typography::systemFont(typography::kSubheadline, QFont::Medium), false, this),
        1);
    intro->addLayout(lead);
    intro->addWidget(label(QStringLiteral("保留窗口的玻璃通透感，让截图与背景自然融合。支持选区、"
                                          "滚动长图与标注，关闭窗口后仍常驻系统托盘。"),
                           typography::systemFont(typography::kCallout), true, this));
    auto* shortcuts = new Card(this);
    auto* shortcutLines = new QVBoxLayout(shortcuts);
    shortcutLines->setContentsMargins(14, 0, 14, 0);
    shortcutLines->setSpacing(0);
    // The order has to match the array in syncShortcuts(), which pairs texts and labels by index:
    // window, region, quick bar.
    const struct {
        SymbolName icon;
        const char16_t* title;
    } lines[] = {{"macwindow"_sym, u"窗口截图"},
                 {"crop"_sym, u"区域截图"},
                 {"slider.horizontal.below.rectangle"_sym, u"快速启动条"}};
    bool first = true;
    for (const auto& line : lines) {
        // A divider goes before each row but the first, so none hangs at the top or bottom of the
        // card.
        if (!first) {
            shortcutLines->addWidget(new HairlineDivider(34, shortcuts));
        }
        first = false;
        auto* row = new QWidget(shortcuts);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 10, 0, 10);
        rowLayout->setSpacing(10);
        auto* icon = new SymbolView(
            line.icon, 15, [](const QWidget& w) { return secondary(w); }, row);
        icon->setFixedWidth(22);
        rowLayout->addWidget(icon);
        rowLayout->addWidget(label(QString::fromUtf16(line.title),
                                   typography::systemFont(typography::kBody), false, row));
        rowLayout->addStretch(1);
        auto* text = label(QString(), typography::systemFont(12, QFont::Medium), true, row);
        // Key combinations stay on one line, against the default of label(). The text itself comes
        // from syncShortcuts().
        text->setWordWrap(false);
        shortcutLabels_.append(text);
        rowLayout->addWidget(text);
        shortcutLines->addWidget(row);
    }
    intro->addWidget(shortcuts);
    column->addLayout(intro);

    // Permissions card.
    auto* grants = new Card(this);
    auto* grantLines = new QVBoxLayout(grants);
    grantLines->setContentsMargins(16, 16, 16, 16);
    grantLines->setSpacing(12);
    grantLines->addWidget(label(QStringLiteral("开始前，完成基础授权"),
                                typography::systemFont(typography::kSubheadline, QFont::DemiBold),
                                false, grants));
    grantLines->addWidget(makePermissionLine(PermissionKind::screenRecording));
    grantLines->addWidget(new HairlineDivider(0, grants));
    grantLines->addWidget(makePermissionLine(PermissionKind::accessibility));
    // Text and button share one container, so sync() shows or hides them together, and the layout
    // closes up while it is hidden.
    restartPrompt_ = new QWidget(grants);
    auto* prompt = new QHBoxLayout(restartPrompt_);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(10);
    prompt->addWidget(label(QStringLiteral("已在桌面设置中开启？重启后继续。"),
                            typography::systemFont(typography::kCaption), true, restartPrompt_),
                      1);
    restart_ = new GlassButton(QStringLiteral("重启并继续"), false, restartPrompt_);
    restart_->setControlSize(GlassButton::ControlSize::small);
    // Passed on as a signal: the view does not restart anything itself.
    connect(restart_, &QPushButton::clicked, this, &WelcomeView::restartRequested);
    prompt->addWidget(restart_);
    grantLines->addWidget(restartPrompt_);
    column->addWidget(grants);

    status_ = label(QString(), typography::systemFont(typography::kCaption), true, this);
    column->addWidget(status_);
    column->addStretch(1);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    skip_ = new GlassButton(QStringLiteral("稍后开始"), false, this);
    connect(skip_, &QPushButton::clicked, this, &WelcomeView::skipRequested);
    buttons->addWidget(skip_);
    buttons->addStretch(1);
    primary_ = new GlassButton(QString(), true, this);
    primary_->setFont(typography::systemFont(typography::kBody, QFont::DemiBold));
    primary_->setFixedHeight(36);
    PrimaryActionFeedbackStyle::apply(primary_);
    connect(primary_, &QPushButton::clicked, this, [this] {
        // The manager is asked at the click, instead of relying on the title sync() last set.
        if (permissions_.screenRecordingGranted()) {
            Q_EMIT startRequested();
        } else {
            permissionrequests::askOnceThenOpenSettings(permissions_,
                                                        PermissionKind::screenRecording);
        }
    });
    buttons->addWidget(primary_);
    column->addLayout(buttons);

    // The four signals share one type, so a list of member pointers can connect them all; any of
    // them refreshes the whole permission display.
    for (auto signal : {&PermissionManager::screenRecordingGrantedChanged,
                        &PermissionManager::accessibilityGrantedChanged,
                        &PermissionManager::hasRequestedScreenRecordingChanged,
                        &PermissionManager::hasRequestedAccessibilityChanged}) {
        connect(&permissions_, signal, this, &WelcomeView::sync);
    }
    // Only the three shortcuts shown on the card are watched; a further row needs its signal here
    // too.
    for (auto signal :
         {&CapturePreferences::windowShortcutChanged, &CapturePreferences::regionShortcutChanged,
          &CapturePreferences::quickBarShortcutChanged}) {
        connect(&preferences_, signal, this, &WelcomeView::syncShortcuts);
    }
    // Must come last: both methods use widgets created above without checking for null.
    syncShortcuts();
    sync();
}

// Makes one permission's row: icon, title and explanation on the left, its state on the right. The
// ready mark and the button are both created in the state cell and stored in the members for
// `kind`; sync() then shows one of the two. Both kinds therefore have to be built before sync()
// first runs.
QWidget* WelcomeView::makePermissionLine(PermissionKind kind) {
    const bool screen = kind == PermissionKind::screenRecording;
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* icon = new SymbolView(
        screen ? "rectangle.dashed.badge.record"_sym : "accessibility"_sym, 20,
        [](const QWidget& w) { return secondary(w); }, line);
    icon->setFixedWidth(24);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(
        label(screen ? QStringLiteral("屏幕录制（必需）") : QStringLiteral("辅助功能（可选）"),
              typography::systemFont(typography::kSubheadline, QFont::Medium), false, line));
    texts->addWidget(label(
        screen ? QStringLiteral("用于读取屏幕内容，捕获你选择的窗口或区域；需要 X11 会话。")
               : permissiontexts::withAccessibilityNote(
                     QStringLiteral("仅在开启玻璃融合背景或滚动长图时需要，可稍后按需授权。")),
        typography::systemFont(typography::kCaption), true, line));
    row->addLayout(texts, 1);

    auto* state = new QWidget(line);
    // A fixed width keeps the texts beside it from shifting when the ready mark and the button
    // swap places.
    state->setFixedWidth(82);
    auto* stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    stateLayout->setSpacing(0);
    auto* ready = new QWidget(state);
    auto* readyLayout = new QHBoxLayout(ready);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    readyLayout->setSpacing(4);
    readyLayout->addWidget(new SymbolView(
        "checkmark.circle.fill"_sym, 12,
        [](const QWidget& w) { return AppStatusColor::success(appearance::colorScheme(&w)); },
        ready));
    auto* readyText =
        label(QStringLiteral("已就绪"), typography::systemFont(typography::kCaption), false, ready);
    readyText->setWordWrap(false);
    QPalette green = readyText->palette();
    green.setColor(QPalette::WindowText, AppStatusColor::success(appearance::colorScheme(this)));
    readyText->setPalette(green);
    readyLayout->addWidget(readyText);
    readyLayout->addStretch(1);
    auto* button = new GlassButton(QString(), false, state);
    button->setControlSize(GlassButton::ControlSize::small);
    // `kind` is captured by value, so each row's button asks for its own permission.
    connect(button, &QPushButton::clicked, this,
            [this, kind] { permissionrequests::askOnceThenOpenSettings(permissions_, kind); });
    stateLayout->addWidget(ready);
    stateLayout->addWidget(button);
    stateLayout->addStretch(1);
    row->addWidget(state);

    (screen ? screenRecordingReady_ : accessibilityReady_) = ready;
    (screen ? screenRecordingButton_ : accessibilityButton_) = button;
    return line;
}

QSize WelcomeView::sizeHint() const {
    return kWelcomeSize;
}

GlassButton* WelcomeView::permissionButton(PermissionKind kind) const {
    GlassButton* button =
        kind == PermissionKind::screenRecording ? screenRecordingButton_ : accessibilityButton_;
    // isVisibleTo() tells whether the button would show once the view does, so the answer holds
    // even before the window opens, where isVisible() would be false. After a grant the button is
    // hidden and the result is null.
    return button->isVisibleTo(this) ? button : nullptr;
}

GlassButton* WelcomeView::restartButton() const {
    // sync() hides the container, not the button, so the container is the one to ask.
    return restartPrompt_->isVisibleTo(this) ? restart_ : nullptr;
}

QStringList WelcomeView::shortcutTexts() const {
    QStringList texts;
    for (const QLabel* text : shortcutLabels_) {
        texts.append(text->text());
    }
    return texts;
}

// Return and Escape act like a dialog's default and cancel buttons, wherever
// the focus is inside the view: the buttons leave both keys to their parent.
void WelcomeView::keyPressEvent(QKeyEvent* event) {
    switch (dialogkeys::action(*event)) {
        case dialogkeys::Action::accept:
            pressPrimary();
            return;
        case dialogkeys::Action::reject:
            skip_->click();
            return;
        case dialogkeys::Action::none:
            // Other keys go to the base class, which by default ignores them, so that the parent
            // gets its turn.
            QWidget::keyPressEvent(event);
    }
}

void WelcomeView::pressPrimary() {
    // With the button disabled nothing happens, and Return is still consumed, as keyPressEvent()
    // returns either way.
    if (primary_->isEnabled()) {
        primary_->click();
    }
}

void WelcomeView::syncShortcuts() {
    const std::optional<HotKeyShortcut> shortcuts[] = {preferences_.windowShortcut(),
                                                       preferences_.regionShortcut(),
                                                       preferences_.quickBarShortcut()};
    // The loop is bounded by the labels, so the array needs an entry for each; the constructor
    // adds three.
    for (int i = 0; i < shortcutLabels_.size(); ++i) {
        shortcutLabels_[i]->setText(welcome::shortcutText(shortcuts[i]));
    }
}

void WelcomeView::sync() {
    // One snapshot serves all the texts below, so the title, status line and rows cannot disagree
    // with each other.
    const PermissionFlags flags = PermissionFlags::of(permissions_);
    primary_->setText(welcome::primaryTitle(flags));
    status_->setText(welcome::statusLine(flags));
    restartPrompt_->setVisible(welcome::showsRestartPrompt(flags, permissions_.runsFromBundle()));
    const struct {
        PermissionKind kind;
        QWidget* ready;
        GlassButton* button;
        const char16_t* name;
    } lines[] = {{PermissionKind::screenRecording, screenRecordingReady_, screenRecordingButton_,
                  u"屏幕录制（必需）"},
                 {PermissionKind::accessibility, accessibilityReady_, accessibilityButton_,
                  u"辅助功能（可选）"}};
    for (const auto& line : lines) {
        const bool granted = flags.granted(line.kind);
        const bool requested = flags.requested(line.kind);
        line.ready->setVisible(granted);
        // Ready mark and button are opposites, so exactly one of them fills the cell.
        line.button->setVisible(!granted);
        line.button->setText(welcome::permissionButtonTitle(requested));
        // Both buttons can carry the same short title, so the accessible name adds the permission:
        // an accessibility button not yet used for a request is announced as "授权辅助功能（可选）权限".
        line.button->setAccessibleName(
            (requested ? QStringLiteral("设置") : QStringLiteral("授权")) +
            QString::fromUtf16(line.name) + QStringLiteral("权限"));
    }
}

}  // namespace klipta
