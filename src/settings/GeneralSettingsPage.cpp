/*
 * Builds the general settings form and ties its controls to the shared preferences, the
 * login-start state and the screen-recording permission. Data goes round in one direction: a click
 * writes to the preferences or the view state, their change signals call sync, and sync copies the
 * stored values back into the controls. The stored values stay the authority, so a control that
 * shows something else is put right by the next sync. The constructor has to create the sections
 * before it connects and syncs, since sync uses the widgets without checking them for null.
 */
#include "settings/GeneralSettingsPage.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/StoredEnum.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsViewState.h"
#include "ui/GlassButton.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"
#include "ui/Typography.h"

namespace klipta {

namespace generalsettings {

// Turning an action on is accepted in any case, turning it off only while another one is on. That
// keeps at least one of the three after-capture actions set, provided one was set before.
bool acceptsAfterCaptureWrite(bool newValue, bool othersEnabled) {
    return newValue || othersEnabled;
}

// True for the one action still on, which is the case where acceptsAfterCaptureWrite would refuse
// to turn it off. sync uses it to disable that box.
bool afterCaptureLocked(bool value, bool othersEnabled) {
    return value && !othersEnabled;
}

QString abbreviatedPath(const QString& path) {
    const QString home = QDir::homePath();
    if (path == home) {
        return QStringLiteral("~");
    }
    // The slash keeps siblings apart: with home /home/u, the path /home/u2/pics stays as it is,
    // while /home/u/pics becomes ~/pics because mid leaves the slash in place.
    if (path.startsWith(home + QLatin1Char('/'))) {
        return QStringLiteral("~") + path.mid(home.size());
    }
    return path;
}

// Clears the last error first, so a message from an earlier attempt does not outlive a successful
// one. Without an autostart entry nothing is registered or removed, but the status is still read
// again.
void setLaunchAtLogin(SettingsPageContext& context, bool on) {
    SettingsViewState& state = *context.state;
    state.setLoginError(QString());
    if (AutostartEntry* item = state.autostartEntry()) {
        const QString error = on ? item->registerItem() : item->unregisterItem();
        if (!error.isEmpty()) {
            state.setLoginError(error);
        }
    }
    // What the desktop now holds, not what was asked for.
    state.refreshLoginStatus();
}

}  // namespace generalsettings

namespace {

QString speedCaptionText(ScrollingCaptureSpeed speed) {
    switch (speed) {
        case ScrollingCaptureSpeed::slow:
            return QStringLiteral("等待渲染时间更长，适合图片懒加载较慢的网页");
        case ScrollingCaptureSpeed::normal:
            return QStringLiteral("速度与稳定性均衡，适合大多数网页和长文档");
        case ScrollingCaptureSpeed::fast:
            return QStringLiteral("滚动更快，适合静态文章或本地长列表");
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new speed lacks its caption.
    return {};
}

QString formatCaptionText(SaveImageFormat format) {
    switch (format) {
        case SaveImageFormat::png:
            return QStringLiteral("无损画质，适合界面与代码文字");
        case SaveImageFormat::jpeg:
            return QStringLiteral("体积更小，适合带壁纸背景的大图");
        case SaveImageFormat::automatic:
            return QStringLiteral("含透明通道用 PNG，不透明大图自动用高质量 JPEG");
    }
    return {};
}

// Titles come in the order of allCases, so a picker's index can be turned back into its value by
// indexing the same list. The activated handlers and indexOf in sync rely on this.
template <typename E>
QStringList rawTitles() {
    QStringList titles;
    for (E value : allCases<E>()) {
        titles << rawValue(value);
    }
    return titles;
}

// A titled picker above its caption.
QWidget* pickerRow(const QString& title, SegmentedPicker* picker, QLabel* caption) {
    // The layouts make the picker and the caption children of the new row, which then owns them.
    // The caption may be null, as it is for the theme.
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* label = new QLabel(title, row);
    label->setFont(typography::systemFont(typography::kBody));
    line->addWidget(label, 1);
    line->addWidget(picker);
    layout->addLayout(line);
    if (caption != nullptr) {
        layout->addWidget(caption);
    }
    return row;
}

GlassButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new GlassButton(text, false, parent);
    button->setControlSize(GlassButton::ControlSize::small);
    return button;
}

// Index 0 is preview, 1 copy, 2 save. The tips below, the getters and setters in
// addAfterCaptureSection and the values in sync use the same order, so a change to one has to be
// made in all of them.
constexpr const char* kAfterCaptureTitles[3] = {"显示预览", "自动复制", "自动保存"};
constexpr const char* kAfterCaptureTips[3] = {
    "截图完成后打开预览窗口", "截图完成后自动复制到剪贴板", "截图完成后自动保存到默认目录"};

}  // namespace

// The context is kept by reference and has to outlive the page. The sections come first because
// they create the members that sync fills in; the last call gives the controls their initial
// values, as no signal has arrived yet.
GeneralSettingsPage::GeneralSettingsPage(SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    addAppearanceSection(*form);
    addStartupSection(*form);
    addAfterCaptureSection(*form);
    addScrollingSection(*form);
    addSavingSection(*form);
    addReminderSection(*form);
    form->finish();
    followPreferences();
    sync();
}

// 应用外观
void GeneralSettingsPage::addAppearanceSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    // These titles are written out by hand, unlike those of the speed and format pickers, so their
    // order has to match allCases<AppTheme>(): the index picked is used directly to look up the
    // theme.
    theme_ = new SegmentedPicker(
        {QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")});
    form.addSection(QStringLiteral("应用外观"))
        ->addRow(pickerRow(QStringLiteral("主题"), theme_, nullptr));
    // Capturing the local reference binds to the preferences object itself, not to the variable,
    // so the handler stays valid after this method returns, for as long as the preferences live.
    connect(theme_, &SegmentedPicker::activated, this, [&preferences](int index) {
        preferences.setTheme(allCases<AppTheme>()[static_cast<size_t>(index)]);
    });
}

// 启动与行为
void GeneralSettingsPage::addStartupSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* startup = form.addSection(QStringLiteral("启动与行为"));
    login_ = new SettingsSwitch;
    login_->setAccessibleName(QStringLiteral("登录时自动启动"));
    startup->addRow(settingsform::labelledRow(
        settingsform::titleWithCaption(
            QStringLiteral("登录时自动启动"),
            QStringLiteral("登录后在系统托盘静默常驻，随时响应截图快捷键")),
        login_));
    // Listens to clicked rather than toggled, because setChecked in sync does not emit clicked;
    // showing a stored value therefore cannot register or remove the login entry.
    connect(login_, &QAbstractButton::clicked, this,
            [this](bool on) { generalsettings::setLaunchAtLogin(context_, on); });
    autoClose_ = new SettingsSwitch;
    autoClose_->setAccessibleName(QStringLiteral("复制后自动关闭预览"));
    startup->addRow(settingsform::labelledRow(
        settingsform::titleWithCaption(
            QStringLiteral("复制后自动关闭预览"),
            QStringLiteral("在预览窗口点击「复制」或按 Ctrl+C 后自动收起窗口")),
        autoClose_));
    connect(autoClose_, &QAbstractButton::clicked, this,
            [&preferences](bool on) { preferences.setAutoCloseAfterCopy(on); });
    // Starts empty; sync sets its text from the view state and hides it while there is no error.
    loginError_ = new StatusMessageLabel(QString(), "exclamationmark.circle"_sym, true);
    startup->addRow(loginError_);
}

// 截图后自动操作
void GeneralSettingsPage::addAfterCaptureSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* after = form.addSection(QStringLiteral("截图后自动操作"));
    auto* boxes = new QWidget;
    auto* boxRow = new QHBoxLayout(boxes);
    boxRow->setContentsMargins(0, 0, 0, 0);
    boxRow->setSpacing(16);
    using Getter = bool (CapturePreferences::*)() const;
    using Setter = void (CapturePreferences::*)(bool);
    // Member pointers let one loop wire up the three boxes; getters and setters at the same index
    // belong to the same action.
    const Getter getters[3] = {&CapturePreferences::afterCaptureShowPreview,
                               &CapturePreferences::afterCaptureCopy,
                               &CapturePreferences::afterCaptureSave};
    const Setter setters[3] = {&CapturePreferences::setAfterCaptureShowPreview,
                               &CapturePreferences::setAfterCaptureCopy,
                               &CapturePreferences::setAfterCaptureSave};
    for (int i = 0; i < 3; ++i) {
        afterCapture_[i] = new QCheckBox(QString::fromUtf8(kAfterCaptureTitles[i]), boxes);
        boxRow->addWidget(afterCapture_[i]);
        // The remainder wraps round to the two other actions: box 0 checks 1 and 2, box 1 checks 2
        // and 0, box 2 checks 0 and 1.
        const Getter other1 = getters[(i + 1) % 3];
        const Getter other2 = getters[(i + 2) % 3];
        const Setter set = setters[i];
        connect(afterCapture_[i], &QAbstractButton::clicked, this,
                [this, &preferences, other1, other2, set](bool on) {
                    // Read from the preferences at the moment of the click, so the decision does
                    // not depend on what the boxes show or on values from when the page was built.
                    const bool others = (preferences.*other1)() || (preferences.*other2)();
                    if (generalsettings::acceptsAfterCaptureWrite(on, others)) {
                        (preferences.*set)(on);
                    }
                    // Needed for a refused write: the box has already flipped itself, and with no
                    // preference changed no signal would arrive to set it back.
                    sync();
                });
    }
    boxRow->addStretch(1);
    after->addRow(boxes);
    after->setFooter(QStringLiteral(
        "可多选组合（至少保留一项，最后一项会锁定）；未勾选「显示预览」时将静默完成复制或保存。"));
}

// 滚动长图
void GeneralSettingsPage::addScrollingSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    speed_ = new SegmentedPicker(rawTitles<ScrollingCaptureSpeed>());
    // Created empty; sync puts in the text for the chosen speed, so the caption changes together
    // with the picker.
    speedCaption_ = settingsform::caption(QString());
    form.addSection(QStringLiteral("滚动长图"))
        ->addRow(pickerRow(QStringLiteral("自动滚动速度"), speed_, speedCaption_));
    connect(speed_, &SegmentedPicker::activated, this, [&preferences](int index) {
        preferences.setScrollingSpeed(
            allCases<ScrollingCaptureSpeed>()[static_cast<size_t>(index)]);
    });
}

// 保存设置
void GeneralSettingsPage::addSavingSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* saving = form.addSection(QStringLiteral("保存设置"));
    // Has to run before the two connections below, since makeFolderRow creates reveal_ and
    // changeFolder_.
    saving->addRow(makeFolderRow());
    connect(reveal_, &QAbstractButton::clicked, this, [this, &preferences] {
        // Both the desktop object and its callback are optional; without either the click does
        // nothing. The folder is looked up at the click, so a directory changed since the page was
        // built is the one shown.
        if (context_.desktop != nullptr && context_.desktop->revealFolder) {
            context_.desktop->revealFolder(preferences.resolvedSaveDirectory());
        }
    });
    connect(changeFolder_, &QAbstractButton::clicked, this,
            &GeneralSettingsPage::chooseSaveDirectory);
    format_ = new SegmentedPicker(rawTitles<SaveImageFormat>());
    formatCaption_ = settingsform::caption(QString());
    saving->addRow(pickerRow(QStringLiteral("保存格式"), format_, formatCaption_));
    connect(format_, &SegmentedPicker::activated, this, [&preferences](int index) {
        preferences.setSaveFormat(allCases<SaveImageFormat>()[static_cast<size_t>(index)]);
    });
}

// The save folder's path, with buttons to show it and to choose another.
QWidget* GeneralSettingsPage::makeFolderRow() {
    auto* folderRow = new QWidget;
    auto* row = new QHBoxLayout(folderRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("默认保存目录"), folderRow);
    title->setFont(typography::systemFont(typography::kBody));
    texts->addWidget(title);
    folder_ = new PathLabel(folderRow);
    folder_->setMaxLines(1);
    folder_->setFont(typography::monospacedFont(typography::kCaption + 1));
    texts->addWidget(folder_);
    // The stretch gives spare width to the texts, so the two buttons keep to the right-hand end.
    row->addLayout(texts, 1);
    auto* reveal = new GlassButton(QString(), false, folderRow);
    reveal->setControlSize(GlassButton::ControlSize::small);
    reveal->setSymbol("folder"_sym);
    reveal->setToolTip(QStringLiteral("在文件管理器中打开"));
    // The button has a symbol and no text, so this name is what a screen reader can announce.
    reveal->setAccessibleName(QStringLiteral("在文件管理器中打开保存目录"));
    reveal_ = reveal;
    row->addWidget(reveal);
    changeFolder_ = smallButton(QStringLiteral("更改…"), folderRow);
    row->addWidget(changeFolder_);
    return folderRow;
}

// 权限提醒
void GeneralSettingsPage::addReminderSection(SettingsForm& form) {
    SettingsFormSection* reminder = form.addSection(QStringLiteral("权限提醒"));
    // Keeps the whole section, not just its row, so that sync can hide the heading along with the
    // reminder.
    reminder_ = reminder;
    reminderButton_ = settingsform::addPermissionsReminder(
        reminder, QStringLiteral("尚未完成屏幕录制授权"), QStringLiteral("前往设置"),
        context_.inputs.navigation);
}

// Connects the sources of what sync shows to sync itself. A change made elsewhere, outside this
// page, therefore reaches the controls by the same path as a click here.
void GeneralSettingsPage::followPreferences() {
    CapturePreferences& preferences = *context_.inputs.preferences;
    for (auto signal :
         {&CapturePreferences::themeChanged, &CapturePreferences::autoCloseAfterCopyChanged,
          &CapturePreferences::afterCaptureShowPreviewChanged,
          &CapturePreferences::afterCaptureCopyChanged,
          &CapturePreferences::afterCaptureSaveChanged, &CapturePreferences::scrollingSpeedChanged,
          &CapturePreferences::saveDirectoryPathChanged, &CapturePreferences::saveFormatChanged}) {
        connect(&preferences, signal, this, &GeneralSettingsPage::sync);
    }
    connect(context_.state, &SettingsViewState::changed, this, &GeneralSettingsPage::sync);
    // The permission manager may be null; sync makes the same check and then keeps the reminder
    // hidden.
    if (PermissionManager* permissions = context_.inputs.permissions) {
        connect(permissions, &PermissionManager::screenRecordingGrantedChanged, this,
                &GeneralSettingsPage::sync);
    }
}

// Rewrites the controls from the stored values whichever signal arrived, so it can be called at
// any time after construction and repeated without harm.
void GeneralSettingsPage::sync() {
    const CapturePreferences& preferences = *context_.inputs.preferences;
    const SettingsViewState& state = *context_.state;
    // The reverse of the lookup in the activated handlers: a value's position in allCases is its
    // picker index. A value not in the list would give the list's size, one past the last segment.
    const auto indexOf = [](auto value) {
        const auto cases = allCases<decltype(value)>();
        return static_cast<int>(std::find(cases.begin(), cases.end(), value) - cases.begin());
    };
    theme_->setCurrentIndex(indexOf(preferences.theme()));

    {
        // Keeps setChecked from emitting toggled while a stored value is being shown. The braces
        // end the block straight after, so later clicks are heard.
        const QSignalBlocker block(login_);
        // Only the enabled status shows as on; any other status leaves the switch off, even just
        // after a click asked for it.
        login_->setChecked(state.loginStatus() == AutostartStatus::enabled);
    }
    {
        const QSignalBlocker block(autoClose_);
        autoClose_->setChecked(preferences.autoCloseAfterCopy());
    }
    loginError_->setText(state.loginError());
    loginError_->setVisible(!state.loginError().isEmpty());

    const bool values[3] = {preferences.afterCaptureShowPreview(), preferences.afterCaptureCopy(),
                            preferences.afterCaptureSave()};
    for (int i = 0; i < 3; ++i) {
        // With only copy on, the values are false, true, false: box 1 has no others and is locked,
        // while boxes 0 and 2 are off and stay free. Turning on preview then gives box 1 another
        // and unlocks it.
        const bool others = values[(i + 1) % 3] || values[(i + 2) % 3];
        const bool locked = generalsettings::afterCaptureLocked(values[i], others);
        const QSignalBlocker block(afterCapture_[i]);
        afterCapture_[i]->setChecked(values[i]);
        afterCapture_[i]->setEnabled(!locked);
        // A locked box explains why it cannot be cleared; the usual tip returns once it is
        // unlocked.
        afterCapture_[i]->setToolTip(locked ? QStringLiteral("至少保留一项截图后操作")
                                            : QString::fromUtf8(kAfterCaptureTips[i]));
    }

    speed_->setCurrentIndex(indexOf(preferences.scrollingSpeed()));
    speedCaption_->setText(speedCaptionText(preferences.scrollingSpeed()));
    // Shortened for display only; the handlers pass the full resolved path to the desktop
    // callbacks.
    folder_->setPath(generalsettings::abbreviatedPath(preferences.resolvedSaveDirectory()));
    format_->setCurrentIndex(indexOf(preferences.saveFormat()));
    formatCaption_->setText(formatCaptionText(preferences.saveFormat()));

    const PermissionManager* permissions = context_.inputs.permissions;
    // Shown only when there is a permission manager and it reports that screen recording is not
    // granted.
    reminder_->setVisible(permissions != nullptr && !permissions->screenRecordingGranted());
}

void GeneralSettingsPage::chooseSaveDirectory() {
    if (context_.desktop == nullptr || !context_.desktop->chooseFolder) {
        return;
    }
    CapturePreferences& preferences = *context_.inputs.preferences;
    // The chooser is given the folder in use now as its second argument. No result or an empty one
    // leaves the preference untouched.
    const std::optional<QString> folder = context_.desktop->chooseFolder(
        context_.parentWindow(), preferences.resolvedSaveDirectory());
    if (folder && !folder->isEmpty()) {
        // The path label is not set here; it follows through saveDirectoryPathChanged and sync.
        preferences.setSaveDirectoryPath(*folder);
    }
}

}  // namespace klipta
