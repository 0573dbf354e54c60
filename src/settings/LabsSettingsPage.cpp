/*
 * Builds the page for the experimental features, smart selection with its local model and the
 * local service for agents, and runs the actions behind its buttons. The constructor creates every
 * widget once; after that sync() alone decides what they show, reading preferences, model state,
 * view state and server status afresh. Clicks write to a preference, the model manager or the view
 * state, and their change signals lead back to sync(). Installing tools and clearing screenshots
 * finish later through a future, with a busy flag in the view state that blocks a second start.
 * The preferences and the view state must be set in the context, while the model manager and the
 * agent service may be null.
 */
#include "settings/LabsSettingsPage.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include "agent/AgentHosting.h"
#include "agent/AgentServiceState.h"
#include "agent/AgentToolInstaller.h"
#include "core/CapturePreferences.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "platform/FileTrash.h"
#include "quickbar/SavedScreenshotScanner.h"
#include "settings/AgentTools.h"
#include "settings/GeneralSettingsPage.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsViewState.h"
#include "settings/SmartModelTexts.h"
#include "ui/ColorTokens.h"
#include "ui/GlassButton.h"
#include "ui/PanelButtons.h"
#include "ui/PermissionRows.h"
#include "ui/StatusMessageLabel.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// Clearing passes this prefix to both of its scans, so the files it moves and the files it counts
// afterwards are chosen by the same rule.
const QString kAgentCapturePrefix = QStringLiteral("Klipta-");

GlassButton* smallButton(const QString& title, bool prominent, QWidget* parent) {
    auto* button = new GlassButton(title, prominent, parent);
    button->setControlSize(GlassButton::ControlSize::small);
    return button;
}

// Installs the layout on the widget at once, so the widget must not have one yet. Margins are
// zeroed because the enclosing row or column does the spacing; Capsule sets its own afterwards.
QHBoxLayout* row(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QColor secondary(const QWidget& widget) {
    return AppSurfaceStyle::secondaryForeground(widget.palette());
}

// Works on a copy of the label's palette and changes one role, so its other colours stay. The
// colour is a fixed value until the next call.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A small capsule on the subtle fill: the install badge and the count.
class Capsule final : public QWidget {
public:
    explicit Capsule(QWidget* parent) : QWidget(parent) {
        auto* layout = row(this, 4);
        layout->setContentsMargins(6, 2, 6, 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppSurfaceStyle::controlSubtleFill(palette()));
        // A radius of half the height makes the ends semicircles: a capsule 18 high gets a radius
        // of 9.
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }
};

// The coloured dot of the install badge.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    // Keeps a function instead of a colour, so that each paint works the colour out from the
    // palette and scheme of that moment. Whatever the function captures must outlive this call.
    void setColour(std::function<QColor(const QWidget&)> colour) {
        colour_ = std::move(colour);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Until a function is set the dot is drawn in the secondary colour; calling an empty
        // std::function would throw.
        painter.setBrush(colour_ ? colour_(*this) : secondary(*this));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    std::function<QColor(const QWidget&)> colour_;
};

QLabel* capsuleText(QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = typography::systemFont(typography::kCaption - 1, QFont::Medium);
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    setTextColour(label, secondary(*label));
    return label;
}

}  // namespace

namespace labssettings {

// The preference is stored first and also without a model manager, since the feature can run on
// its basic detection alone. Switching off stops a busy model but does not remove an installed
// one, so switching on again can use it.
void setSmartSelection(CapturePreferences& preferences, smartselection::ModelManaging* models,
                       bool on) {
    preferences.setEnableSmartSelection(on);
    if (models == nullptr) {
        return;
    }
    if (on) {
        models->startDownloadIfNeeded();
    } else if (models->state().isBusy()) {
        models->cancelDownload();
    }
}

// Looks only at the switch and at whether the model is busy. Whether a model is installed is not
// asked, because selection also works without one.
bool tryButtonEnabled(bool smartSelectionOn, const smartselection::ModelState& state) {
    return smartSelectionOn && !state.isBusy();
}

// The one place that picks the folder, so that clearing, opening and the path shown on the page
// all mean the same one.
QString agentScreenshotFolder(const CapturePreferences& preferences) {
    return preferences.resolvedAgentSaveDirectory();
}

// Starts the install and returns; the outcome arrives in the callback below. Does nothing without
// a view state or installer, or while an install is already running, so a repeated click cannot
// start two.
void installAgentTools(SettingsPageContext& context) {
    SettingsViewState* state = context.state;
    if (state == nullptr || context.agentToolInstaller == nullptr ||
        state->isInstallingAgentTools()) {
        return;
    }
    state->setInstallingAgentTools(true);
    // Drops the message of the previous run, which would otherwise stand beside the button while
    // the new one is under way.
    state->setAgentInstallFeedback(std::nullopt);
    futures::onFinished(
        state, agenttools::install(*context.agentToolInstaller),
        [state](const agenttools::InstallOutcome& outcome) {
            // Stored on failure as well, so that the badge and path rows show what is in place
            // even when only part of the install succeeded.
            state->setAgentInstallStatus(outcome.status);
            // The second member tells an error (true) from a success (false); syncAgentSection()
            // uses it to choose which of the two lines to show.
            state->setAgentInstallFeedback(
                outcome.error
                    ? std::pair{*outcome.error, true}
                    : std::pair{QStringLiteral("已安装 CLI 与 Skill 到本机路径。"), false});
            // Cleared last, so the button stays in its installing state until the new status and
            // message are both stored.
            state->setInstallingAgentTools(false);
        });
}

// Moves the agents' screenshots to the trash on the I/O pool and then reports how many are left.
// The busy flag is set before the work starts, and finishClearingAgentScreenshots() receives the
// result.
void clearAgentScreenshots(SettingsPageContext& context) {
    SettingsViewState* state = context.state;
    if (state == nullptr || context.inputs.preferences == nullptr ||
        state->isClearingAgentScreenshots()) {
        return;
    }
    state->setClearingAgentScreenshots(true);
    // Resolved here and captured by value: the worker does not touch the preferences, and a change
    // of save folder during the run cannot redirect it.
    const QString folder = agentScreenshotFolder(*context.inputs.preferences);
    futures::onFinished(
        state, pools::io().run([folder] {
            for (const SavedScreenshotItem& item :
                 SavedScreenshotScanner::scan(folder, kAgentCapturePrefix)) {
                // A file that cannot be moved stays and is
                // counted below.
                filetrash::moveToTrash(item.path);
            }
            // Scans again instead of subtracting, so the number reflects what the folder holds.
            // With 5 screenshots of which 1 cannot be moved, the result is 1, as long as no new
            // one was written meanwhile.
            return int(SavedScreenshotScanner::scan(folder, kAgentCapturePrefix).size());
        }),
        [state](int remaining) { state->finishClearingAgentScreenshots(remaining); });
}

void openAgentSaveDirectory(SettingsPageContext& context) {
    if (context.inputs.preferences == nullptr) {
        return;
    }
    const QString folder = agentScreenshotFolder(*context.inputs.preferences);
    // The folder may not exist before the first agent screenshot, and there would be nothing to
    // reveal. For an existing folder mkpath() changes nothing.
    QDir().mkpath(folder);
    // Both the desktop object and its function are optional; without either one the folder is
    // still created but not shown.
    if (context.desktop != nullptr && context.desktop->revealFolder) {
        context.desktop->revealFolder(folder);
    }
}

}  // namespace labssettings

LabsSettingsPage::LabsSettingsPage(SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), models_(context.inputs.smartModelManager) {
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    addSmartSelectionSection(*form);
    addAgentSection(*form);
    form->finish();
    // Must follow the two sections, because sync() writes to their widgets without checking them,
    // and precede the refreshes below, so that their change signals already reach the page.
    followChanges();

    // Showing the page reads everything it shows again.
    if (models_ != nullptr) {
        models_->refreshStatus();
    }
    context.state->refreshAgentInstallStatus();
    context.state->refreshAgentScreenshotCount();
    // Fills the widgets even when none of the refreshes found a change and so no signal came.
    sync();
}

void LabsSettingsPage::addSmartSelectionSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* smart = form.addSection(QStringLiteral("智能选区截图"));
    smartSwitch_ = new SettingsSwitch;
    smart->addRow(settingsform::labelledRow(
        settingsform::titleWithCaption(
            QStringLiteral("智能选区"),
            QStringLiteral("冻结屏幕后悬停自动识别组件与面板轮廓，滚轮切换层级，单击截取")),
        smartSwitch_));
    // clicked() comes from the user and not from setChecked(), so sync() can set the switch
    // without writing the preference back. The other switch relies on this too.
    connect(smartSwitch_, &QAbstractButton::clicked, this, [this, &preferences](bool on) {
        labssettings::setSmartSelection(preferences, models_, on);
        // Brings the switch back to the stored value and updates the hint, whether or not the
        // preference sent a change signal.
        sync();
    });

    smart->addRow(makeModelLine());
    // Without a manager the buttons stay unconnected. That leaves no dead button in view: sync()
    // then treats the model as not installed and hides download, retry and remove, and cancel sits
    // in the hidden download line.
    if (models_ != nullptr) {
        connect(cancel_, &QAbstractButton::clicked, models_,
                &smartselection::ModelManaging::cancelDownload);
        connect(remove_, &QAbstractButton::clicked, models_,
                &smartselection::ModelManaging::removeInstalledModel);
        connect(retry_, &QAbstractButton::clicked, models_,
                &smartselection::ModelManaging::startDownload);
        connect(download_, &QAbstractButton::clicked, models_,
                &smartselection::ModelManaging::startDownload);
        connect(models_, &smartselection::ModelManaging::stateChanged, this,
                &LabsSettingsPage::sync);
    }

    auto* hintLine = new QWidget;
    auto* hintRow = row(hintLine, 10);
    hint_ = settingsform::caption(QString(), hintLine);
    hintRow->addWidget(hint_, 1);
    // The button exists only where a trial is offered, which is why syncModelLine() tests the
    // pointer before using it.
    if (context_.inputs.offersSmartSelectionTrial) {
        try_ = smallButton(QStringLiteral("立即试用"), false, hintLine);
        connect(try_, &QAbstractButton::clicked, this,
                &LabsSettingsPage::smartSelectionTrialRequested);
        hintRow->addWidget(try_);
    }
    smart->addRow(hintLine);
}

// The model's line: one of its states (downloading, extracting, ready,
// failed, not installed) shows at a time.
QWidget* LabsSettingsPage::makeModelLine() {
    // Created before the state lines, since the make functions below use it as their parent. All
    // five lines are stacked in one column without spacing, and a hidden one takes no room.
    modelLine_ = new QWidget;
    auto* modelColumn = new QVBoxLayout(modelLine_);
    modelColumn->setContentsMargins(0, 0, 0, 0);
    modelColumn->setSpacing(0);
    modelColumn->addWidget(makeDownloadLine());
    modelColumn->addWidget(makeExtractingLine());
    modelColumn->addWidget(makeReadyLine());

    failedLine_ = new QWidget(modelLine_);
    auto* failedRow = row(failedLine_, 10);
    failed_ = new StatusMessageLabel(QString(), "exclamationmark.circle"_sym, true, failedLine_);
    failedRow->addWidget(failed_, 1);
    retry_ = smallButton(QStringLiteral("重试下载"), true, failedLine_);
    failedRow->addWidget(retry_);
    modelColumn->addWidget(failedLine_);

    notInstalledLine_ = new QWidget(modelLine_);
    auto* notInstalledRow = row(notInstalledLine_, 10);
    notInstalled_ =
        new StatusMessageLabel(QString(), "arrow.down.circle"_sym, false, notInstalledLine_);
    notInstalledRow->addWidget(notInstalled_, 1);
    download_ = smallButton(QStringLiteral("下载模型"), true, notInstalledLine_);
    notInstalledRow->addWidget(download_);
    modelColumn->addWidget(notInstalledLine_);
    return modelLine_;
}

QWidget* LabsSettingsPage::makeDownloadLine() {
    downloadLine_ = new QWidget(modelLine_);
    auto* downloadColumn = new QVBoxLayout(downloadLine_);
    downloadColumn->setContentsMargins(0, 0, 0, 0);
    downloadColumn->setSpacing(6);
    // Text and cancel button share an inner row, so that the progress bar below can span the full
    // width.
    auto* downloadTop = new QWidget(downloadLine_);
    auto* downloadTopRow = row(downloadTop, 10);
    downloadText_ = settingsform::caption(QString(), downloadTop);
    downloadTopRow->addWidget(downloadText_, 1);
    cancel_ = smallButton(QStringLiteral("取消"), false, downloadTop);
    downloadTopRow->addWidget(cancel_);
    downloadColumn->addWidget(downloadTop);
    downloadProgress_ = new QProgressBar(downloadLine_);
    downloadProgress_->setTextVisible(false);
    downloadProgress_->setFixedHeight(6);
    downloadColumn->addWidget(downloadProgress_);
    return downloadLine_;
}

QWidget* LabsSettingsPage::makeExtractingLine() {
    extractingLine_ = new QWidget(modelLine_);
    auto* extractingRow = row(extractingLine_, 8);
    auto* spinner = new QProgressBar(extractingLine_);
    // Equal limits of 0 put the bar into its busy animation, as extracting reports no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    extractingRow->addWidget(spinner);
    extractingRow->addWidget(
        settingsform::caption(QStringLiteral("正在解压并准备本地语义模型…"), extractingLine_), 1);
    return extractingLine_;
}

QWidget* LabsSettingsPage::makeReadyLine() {
    readyLine_ = new QWidget(modelLine_);
    auto* readyRow = row(readyLine_, 10);
    // Mark and text form a group of their own with a gap of 4, while the group stands 10 away from
    // the remove button.
    auto* readyLabel = new QWidget(readyLine_);
    auto* readyLabelRow = row(readyLabel, 4);
    readyLabelRow->addWidget(new SymbolView(
        "checkmark.circle.fill"_sym, 11,
        [](const QWidget& w) { return AppStatusColor::success(appearance::colorScheme(&w)); },
        readyLabel));
    readyText_ = settingsform::caption(QString(), readyLabel);
    readyLabelRow->addWidget(readyText_, 1);
    readyRow->addWidget(readyLabel, 1);
    remove_ = smallButton(QStringLiteral("移除模型"), false, readyLine_);
    remove_->setToolTip(QStringLiteral("删除已下载的本地语义模型以释放磁盘空间"));
    readyRow->addWidget(remove_);
    return readyLine_;
}

void LabsSettingsPage::addAgentSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    SettingsFormSection* agent = form.addSection(QStringLiteral("Agent 视觉接口"));
    agentSwitch_ = new SettingsSwitch;
    agent->addRow(settingsform::labelledRow(
        settingsform::titleWithCaption(
            QStringLiteral("启用本地服务"),
            QStringLiteral("允许编码 Agent 通过本地 Socket 静默查询窗口并截取原分辨率画面")),
        agentSwitch_));
    // No sync() is needed here: the preference's change signal is connected to it in
    // followChanges().
    connect(agentSwitch_, &QAbstractButton::clicked, this,
            [&preferences](bool on) { preferences.setEnableAgentCLI(on); });

    agent->addRow(makeInstallBlock());
    agent->addRow(makeAgentFolderLine());
    const QString labels[] = {QStringLiteral("CLI 路径"), QStringLiteral("Skill 路径"),
                              QStringLiteral("本地接口")};
    // The index is the row's identity: 0 for the CLI, 1 for the Skill, 2 for the socket. The
    // labels here and the `paths` array in syncAgentSection() must keep the same order, as must
    // callers of pathReady().
    for (int i = 0; i < 3; ++i) {
        agent->addRow(makePathLine(i, labels[i]));
    }
    serviceNote_ = new StatusMessageLabel(QString(), "exclamationmark.triangle"_sym, false);
    agent->addRow(serviceNote_);
}

// The tools' title with its status badge, the install button, and the lines
// of what the install found or did.
QWidget* LabsSettingsPage::makeInstallBlock() {
    auto* installBlock = new QWidget;
    auto* installColumn = new QVBoxLayout(installBlock);
    installColumn->setContentsMargins(0, 0, 0, 0);
    installColumn->setSpacing(8);
    auto* installHeading = new QWidget(installBlock);
    auto* installHeadingRow = row(installHeading, 12);
    auto* installTexts = new QWidget(installHeading);
    auto* installTextColumn = new QVBoxLayout(installTexts);
    installTextColumn->setContentsMargins(0, 0, 0, 0);
    installTextColumn->setSpacing(2);
    auto* titleLine = new QWidget(installTexts);
    auto* titleRow = row(titleLine, 6);
    auto* title = new QLabel(QStringLiteral("CLI 与 Skill"), titleLine);
    title->setFont(typography::systemFont(typography::kBody));
    titleRow->addWidget(title);
    auto* badge = new Capsule(titleLine);
    // syncAgentSection() casts this member back to Dot, so nothing but a Dot may be stored in it.
    badgeDot_ = new Dot(badge);
    badge->layout()->addWidget(badgeDot_);
    badgeText_ = capsuleText(badge);
    badge->layout()->addWidget(badgeText_);
    titleRow->addWidget(badge);
    titleRow->addStretch(1);
    installTextColumn->addWidget(titleLine);
    installTextColumn->addWidget(settingsform::caption(
        QStringLiteral("一键安装 klipta 命令行工具与 SKILL.md 到本机标准路径"), installTexts));
    installHeadingRow->addWidget(installTexts, 1);
    install_ = smallButton(QString(), false, installHeading);
    connect(install_, &QAbstractButton::clicked, this,
            [this] { labssettings::installAgentTools(context_); });
    installHeadingRow->addWidget(install_, 0, Qt::AlignVCenter);
    installColumn->addWidget(installHeading);
    // The warning, the error and the success line share this place under the heading;
    // syncAgentSection() shows at most one of them.
    bundleWarning_ = new StatusMessageLabel(
        QStringLiteral("当前安装未内置 CLI 或 Skill 资源，请通过 scripts/build 重新构建，或用 "
                       "cmake --install 重新安装 Klipta。"),
        "exclamationmark.triangle"_sym, false, installBlock);
    installColumn->addWidget(bundleWarning_);
    installError_ =
        new StatusMessageLabel(QString(), "exclamationmark.circle"_sym, true, installBlock);
    installColumn->addWidget(installError_);
    installSuccess_ = new QWidget(installBlock);
    auto* successRow = row(installSuccess_, 4);
    successRow->addWidget(new SymbolView(
        "checkmark.circle.fill"_sym, 11,
        [](const QWidget& w) { return AppStatusColor::success(appearance::colorScheme(&w)); },
        installSuccess_));
    installSuccessText_ = settingsform::caption(QString(), installSuccess_);
    successRow->addWidget(installSuccessText_, 1);
    installColumn->addWidget(installSuccess_);
    return installBlock;
}

// The agents' screenshot folder with its count, and buttons to open and to
// empty it.
QWidget* LabsSettingsPage::makeAgentFolderLine() {
    auto* folderLine = new QWidget;
    auto* folderRow = row(folderLine, 8);
    auto* folderTexts = new QWidget(folderLine);
    auto* folderColumn = new QVBoxLayout(folderTexts);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(2);
    auto* folderTitleLine = new QWidget(folderTexts);
    auto* folderTitleRow = row(folderTitleLine, 6);
    auto* folderTitle = new QLabel(QStringLiteral("Agent 截图目录"), folderTitleLine);
    folderTitle->setFont(typography::systemFont(typography::kBody));
    folderTitleRow->addWidget(folderTitle);
    auto* countCapsule = new Capsule(folderTitleLine);
    // The label must stay a direct child of its capsule, because sync hides the whole capsule
    // through count_->parentWidget().
    count_ = capsuleText(countCapsule);
    countCapsule->layout()->addWidget(count_);
    folderTitleRow->addWidget(countCapsule);
    folderTitleRow->addStretch(1);
    folderColumn->addWidget(folderTitleLine);
    folderPath_ = new PathLabel(folderTexts);
    folderPath_->setMaxLines(1);
    folderPath_->setFont(typography::monospacedFont(typography::kCaption));
    folderColumn->addWidget(folderPath_);
    folderRow->addWidget(folderTexts, 1);
    auto* open = smallButton(QString(), false, folderLine);
    open->setSymbol("folder"_sym);
    open->setToolTip(QStringLiteral("在文件管理器中打开 Agent 截图目录"));
    // The button has a symbol but no title, so assistive technology gets the tooltip text as its
    // name.
    open->setAccessibleName(open->toolTip());
    openFolder_ = open;
    connect(open, &QAbstractButton::clicked, this,
            [this] { labssettings::openAgentSaveDirectory(context_); });
    folderRow->addWidget(open, 0, Qt::AlignVCenter);
    clear_ = smallButton(QStringLiteral("清空"), false, folderLine);
    clear_->setToolTip(QStringLiteral("将 Agent 截图目录中的图片移至回收站"));
    connect(clear_, &QAbstractButton::clicked, this,
            [this] { labssettings::clearAgentScreenshots(context_); });
    folderRow->addWidget(clear_, 0, Qt::AlignVCenter);
    return folderLine;
}

// One installed path (or the local socket) with the mark of whether it is there.
QWidget* LabsSettingsPage::makePathLine(int index, const QString& labelText) {
    auto* pathLine = new QWidget;
    auto* pathRow = row(pathLine, 10);
    auto* label = settingsform::caption(labelText, pathLine);
    label->setWordWrap(false);
    // One fixed width without wrapping makes the three paths start at the same x position.
    label->setFixedWidth(60);
    pathRow->addWidget(label);
    pathTexts_[index] = new PathLabel(pathLine);
    pathTexts_[index]->setMaxLines(1);
    pathTexts_[index]->setFont(typography::monospacedFont(typography::kCaption));
    pathRow->addWidget(pathTexts_[index], 1);
    pathRow->addSpacing(8);
    // The dashed circle means not ready and holds until the first sync(), which also supplies the
    // tint left empty here.
    pathMarks_[index] = new SymbolView("circle.dashed"_sym, 11, {}, pathLine);
    pathRow->addWidget(pathMarks_[index]);
    return pathLine;
}

void LabsSettingsPage::followChanges() {
    CapturePreferences& preferences = *context_.inputs.preferences;
    // The loop works because the three signals have the same type. A signal with other parameters
    // would need its own connect().
    for (auto signal : {&CapturePreferences::enableSmartSelectionChanged,
                        &CapturePreferences::enableAgentCLIChanged,
                        &CapturePreferences::saveDirectoryPathChanged}) {
        connect(&preferences, signal, this, &LabsSettingsPage::sync);
    }
    // A new save folder has its own agent screenshots.
    connect(&preferences, &CapturePreferences::saveDirectoryPathChanged, context_.state,
            &SettingsViewState::refreshAgentScreenshotCount);
    // Progress and results of installing and clearing are kept in the view state, so this
    // connection is what brings them onto the page.
    connect(context_.state, &SettingsViewState::changed, this, &LabsSettingsPage::sync);
    if (context_.inputs.agentService != nullptr) {
        connect(context_.inputs.agentService, &AgentServiceState::changed, this,
                &LabsSettingsPage::sync);
    }
}

// Answers from the mark that the last sync() set and does not look at the disk or the server.
// `row` must be 0 to 2; it is not checked.
bool LabsSettingsPage::pathReady(int row) const {
    return pathMarks_[row]->symbol() == "checkmark.circle.fill"_sym;
}

// Reads state and writes widgets, without storing anything, so it may run any number of times and
// from any of the connected signals without setting off a loop.
void LabsSettingsPage::sync() {
    syncModelLine();
    syncAgentSection();
}

void LabsSettingsPage::syncModelLine() {
    const bool on = context_.inputs.preferences->enableSmartSelection();
    smartSwitch_->setChecked(on);
    // A missing manager counts as a model that is not installed, which gives the code below one
    // path for both cases.
    const smartselection::ModelState state =
        models_ != nullptr ? models_->state() : smartselection::ModelState::notInstalled();
    using Kind = smartselection::ModelState::Kind;
    downloadLine_->setVisible(state.kind == Kind::downloading);
    extractingLine_->setVisible(state.kind == Kind::extracting);
    readyLine_->setVisible(state.kind == Kind::ready);
    failedLine_->setVisible(state.kind == Kind::failed);
    // With the switch off, a model that is not installed is not mentioned, and the line below then
    // hides the whole block. Other states show regardless of the switch, so a ready model can
    // still be removed after switching off.
    notInstalledLine_->setVisible(state.kind == Kind::notInstalled && on);
    modelLine_->setVisible(state.kind != Kind::notInstalled || on);
    if (state.kind == Kind::downloading) {
        downloadText_->setText(
            smartmodeltexts::downloadText(state.receivedBytes, state.totalBytes));
        // The range is set on every pass because the bar may still be in busy mode from a pass
        // without progress. The fraction is clamped and scaled to thousandths: 0.4237 gives 424,
        // and 1.2 gives 1000.
        if (state.progress) {
            downloadProgress_->setRange(0, 1000);
            downloadProgress_->setValue(
                int(std::round(std::clamp(*state.progress, 0.0, 1.0) * 1000)));
        } else {
            // No fraction is known, so the bar shows its busy animation instead of a misleading 0.
            downloadProgress_->setRange(0, 0);
        }
    }
    readyText_->setText(smartmodeltexts::readyText(state.sizeBytes));
    // Being ready is not enough: the manager must also say that the model is one it can remove.
    remove_->setVisible(models_ != nullptr && models_->canRemoveDownloadedModel());
    failed_->setText(state.message);
    // Without an address nothing can be downloaded: no button offers it, and
    // the lines say why only the native providers run.
    const bool downloadable = models_ != nullptr && models_->hasDownloadAddress();
    notInstalled_->setText(downloadable
                               ? QStringLiteral("本地语义模型尚未下载，当前仅使用基础轮廓识别")
                               : QStringLiteral("未配置模型下载地址，当前仅使用基础轮廓识别"));
    download_->setVisible(downloadable);
    retry_->setVisible(downloadable);
    // Three cases: switched on, the hint says where the entry is; switched off, it announces the
    // entry, and mentions the automatic download only if there is an address to download from.
    if (on) {
        hint_->setText(QStringLiteral("已在托盘菜单显示「智能选区（实验）」入口"));
    } else if (downloadable) {
        hint_->setText(QStringLiteral(
            "开启后将自动下载本地语义模型，并在托盘菜单显示「智能选区（实验）」入口"));
    } else {
        hint_->setText(QStringLiteral("开启后将在托盘菜单显示「智能选区（实验）」入口"));
    }
    if (try_ != nullptr) {
        try_->setEnabled(labssettings::tryButtonEnabled(on, state));
    }
}

void LabsSettingsPage::syncAgentSection() {
    const CapturePreferences& preferences = *context_.inputs.preferences;
    const SettingsViewState& state = *context_.state;
    const AgentToolInstallStatus& status = state.agentInstallStatus();
    const AgentInstallPhase phase = agenttools::installPhase(status);
    const bool installing = state.isInstallingAgentTools();
    const bool complete = agenttools::bundleComplete(status);

    agentSwitch_->setChecked(preferences.enableAgentCLI());
    badgeText_->setText(agenttools::installBadgeText(phase));
    // The phase is captured by value because the function runs at paint time, long after this
    // method has returned.
    static_cast<Dot*>(badgeDot_)->setColour([phase](const QWidget& w) {
        const ColorScheme scheme = appearance::colorScheme(&w);
        switch (phase) {
            // Leaves the switch for the secondary colour below, so a missing install looks neutral
            // and not like a warning.
            case AgentInstallPhase::notInstalled:
                break;
            case AgentInstallPhase::updateAvailable:
                return AppStatusColor::warning(scheme);
            case AgentInstallPhase::installed:
                return AppStatusColor::success(scheme);
        }
        return secondary(w);
    });
    install_->setText(agenttools::installButtonTitle(phase, installing));
    install_->setProminent(agenttools::installButtonProminent(status));
    install_->setEnabled(agenttools::installButtonEnabled(status, installing));

    const auto& feedback = state.agentInstallFeedback();
    // An incomplete bundle outranks any feedback, as installing cannot work without the resources.
    // Otherwise the feedback's flag picks error or success, and without feedback all three lines
    // are hidden.
    bundleWarning_->setVisible(!complete);
    installError_->setVisible(complete && feedback && feedback->second);
    installSuccess_->setVisible(complete && feedback && !feedback->second);
    if (feedback) {
        installError_->setText(feedback->first);
        installSuccessText_->setText(feedback->first);
    }

    const int count = state.agentScreenshotCount();
    count_->parentWidget()->setVisible(count >= 1);
    count_->setText(QString::number(count) + QStringLiteral(" 张"));
    folderPath_->setPath(
        generalsettings::abbreviatedPath(labssettings::agentScreenshotFolder(preferences)));
    // Uses the same busy flag that clearAgentScreenshots() tests, so the button is off while a
    // click would be ignored. It is also off when there is nothing to clear.
    clear_->setEnabled(count > 0 && !state.isClearingAgentScreenshots());

    // The switch says what the user asked for; the socket row says what is
    // true: ready only while the server listens, and a note says why not
    // when the switch is on.
    const bool service = preferences.enableAgentCLI();
    const AgentServiceState* server = context_.inputs.agentService;
    const AgentServiceState::Status serverStatus =
        server != nullptr ? server->status() : AgentServiceState::Status::stopped;
    QString socket = QStringLiteral("已停用");
    if (service) {
        // The running server's own path comes first. Without a server, or while it has no path
        // yet, the standard endpoint is shown, so the row names an address even when nothing
        // listens there.
        socket = server != nullptr && !server->socketPath().isEmpty()
                     ? server->socketPath()
                     : QString::fromStdString(agenthosting::AgentEndpoint::current().socketPath);
    }
    QString note;
    // Notes appear only while the switch is on; a stopped server is what the user expects when it
    // is off. `server` is not null in the failed case, because a missing server counts as stopped.
    if (service && serverStatus == AgentServiceState::Status::keptOffByEnvironment) {
        note = QStringLiteral(
            "环境变量 KLIPTA_DISABLE_AGENT_IPC=1 使本地服务保持关闭，"
            "Agent 无法连接。");
    } else if (service && serverStatus == AgentServiceState::Status::failed) {
        note =
            server->failure().isEmpty() ? QStringLiteral("本地服务未能启动。") : server->failure();
    }
    serviceNote_->setText(note);
    serviceNote_->setError(serverStatus == AgentServiceState::Status::failed);
    serviceNote_->setVisible(!note.isEmpty());
    // Both must hold: a server that is still listening after the switch went off is shown as
    // disabled, and so is not marked ready.
    const bool listening = service && serverStatus == AgentServiceState::Status::listening;
    const struct {
        QString path;
        bool active;
    } paths[] = {
        {generalsettings::abbreviatedPath(status.cliDestinationPath), status.cliInstalled},
        {generalsettings::abbreviatedPath(status.skillDestinationPath), status.skillInstalled},
        {socket, listening}};
    for (int i = 0; i < 3; ++i) {
        pathTexts_[i]->setPath(paths[i].path);
        setTextColour(pathTexts_[i], paths[i].active ? AppSurfaceStyle::primaryForeground(palette())
                                                     : secondary(*this));
        // pathReady() compares against this very symbol, so changing it here means changing it
        // there.
        pathMarks_[i]->setSymbol(paths[i].active ? "checkmark.circle.fill"_sym
                                                 : "circle.dashed"_sym);
        // The two lambdas have different types, so each is wrapped in SymbolView::Tint to give the
        // conditional a common one.
        pathMarks_[i]->setTint(paths[i].active ? SymbolView::Tint([](const QWidget& w) {
            return AppStatusColor::success(appearance::colorScheme(&w));
        })
                                               : SymbolView::Tint([](const QWidget& w) {
                                                     return withOpacity(secondary(w), 0.6);
                                                 }));
        // States in words what the symbol and its colour show, for users of a screen reader.
        pathMarks_[i]->setAccessibleName(paths[i].active ? QStringLiteral("就绪")
                                                         : QStringLiteral("未就绪"));
    }
}

}  // namespace klipta
