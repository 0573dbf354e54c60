/*
 * Builds the page that edits the global shortcuts and lists the built-in keys. A static table
 * gives each global row its texts and the member functions that read, write and announce its
 * shortcut and conflict, so one loop makes and wires every row. Control runs in a circle: a
 * recorder or the reset button writes to the preferences, their change signals call sync(), and
 * sync() reads everything back into the widgets. The page keeps no copy of a shortcut, so the
 * preferences and the hot-key registry stay the only source. The built-in rows are fixed text and
 * take no part in this.
 */
#include "settings/ShortcutsSettingsPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/CapturePreferences.h"
#include "core/GlobalHotKeys.h"
#include "settings/SettingsForm.h"
#include "ui/ColorTokens.h"
#include "ui/ShortcutRecorderView.h"
#include "ui/StatusMessageLabel.h"
#include "ui/SymbolView.h"
#include "ui/Typography.h"

namespace klipta {

namespace shortcutssettings {

// sync() uses this to decide whether the reset button is enabled; a shortcut left out of the chain
// could differ from its default with the button still disabled.
bool allAtDefaults(const CapturePreferences& p) {
    return p.windowShortcut() == CapturePreferences::defaultWindowShortcut() &&
           p.regionShortcut() == CapturePreferences::defaultRegionShortcut() &&
           p.repeatRegionShortcut() == CapturePreferences::defaultRepeatRegionShortcut() &&
           p.scrollShortcut() == CapturePreferences::defaultScrollShortcut() &&
           p.quickBarShortcut() == CapturePreferences::defaultQuickBarShortcut() &&
           p.galleryShortcut() == CapturePreferences::defaultGalleryShortcut();
}

// With a label such as "640 × 480" the text reads "以固定相框复用 640 × 480，移到目标单击即拍"; without one it
// speaks of the last region in general.
QString repeatRegionSubtitle(const std::optional<QString>& label) {
    if (label) {
        return QStringLiteral("以固定相框复用 ") + *label + QStringLiteral("，移到目标单击即拍");
    }
    return QStringLiteral("以固定相框复用上次区域尺寸，移到目标单击即拍");
}

QStringList keyChips(const QString& keys) {
    // The separator includes its spaces, so a "/" alone does not split: "Ctrl+E / Ctrl+0" gives
    // two chips, while "↑↓←→" or "Esc" by itself stays one.
    return keys.split(QStringLiteral(" / "));
}

QList<BuiltInShortcut> builtInShortcuts() {
    // Text for display only: nothing here registers or handles these keys, so a key changed
    // elsewhere must be changed here by hand.
    return {
        {QStringLiteral("选区切换窗口 / 区域"), QStringLiteral("Tab")},
        {QStringLiteral("选区切换固定相框 / 微调"), QStringLiteral("F / ↑↓←→")},
        {QStringLiteral("取消选取 / 关闭窗口"), QStringLiteral("Esc")},
        {QStringLiteral("预览页复制 / 保存 / 另存为"),
         QStringLiteral("Ctrl+C / Ctrl+S / Ctrl+Shift+S")},
        {QStringLiteral("预览页标注 / 1:1 缩放"), QStringLiteral("Ctrl+E / Ctrl+0")},
        {QStringLiteral("标注撤销 / 重做 / 直线"), QStringLiteral("Ctrl+Z / Ctrl+Shift+Z / Shift")},
        {QStringLiteral("画廊切换 / 预览 / 复制"), QStringLiteral("↑↓←→ / 空格 / ↵")},
    };
}

}  // namespace shortcutssettings

namespace {

// One key chip: the token on a subtle rounded fill.
class KeyChip final : public QLabel {
public:
    KeyChip(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setFont(typography::systemFont(11.5, QFont::Medium));
        setContentsMargins(6, 3, 6, 3);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, AppSurfaceStyle::secondaryForeground(palette));
        setPalette(palette);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppSurfaceStyle::controlSubtleFill(palette()));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
        // The fill goes under the text. This painter must end before QLabel::paintEvent() opens
        // its own, as a widget allows one active painter at a time.
        painter.end();
        QLabel::paintEvent(event);
    }
};

// A text-only button in the caption font and the secondary colour.
class LinkButton final : public QPushButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFont(typography::systemFont(typography::kCaption + 1));
    }

protected:
    // Draws the text alone and does not call the base class, so no style frame or background
    // appears.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor ink = AppSurfaceStyle::secondaryForeground(palette());
        // Disabled is tested first, so the pointer resting on a disabled button does not give it
        // the accent colour.
        if (!isEnabled()) {
            ink = withOpacity(ink, 0.45);
        } else if (underMouse()) {
            ink = AppAccent::primary();
        }
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    QSize sizeHint() const override {
        // Room for the text plus 4 on each side and 2 above and below, since paintEvent() centres
        // the text without a frame.
        return QSize(fontMetrics().horizontalAdvance(text()) + 8, fontMetrics().height() + 4);
    }
};

// One global shortcut as data. The member pointers let the same code serve every row: get and set
// reach the preference, conflict the registry's message, and the two signals tell sync() that
// either moved. A null subtitle marks a row whose text sync() supplies.
struct RowSpec {
    const char* title;
    const char* subtitle;
    std::optional<HotKeyShortcut> (CapturePreferences::*get)() const;
    void (CapturePreferences::*set)(std::optional<HotKeyShortcut>);
    void (CapturePreferences::*changed)();
    const std::optional<QString>& (GlobalHotKeys::*conflict)() const;
    void (GlobalHotKeys::*conflictChanged)();
};

// Indexed like kRows, which it must follow when rows are added or moved; the default case covers
// the last row, 5.
SymbolName rowSymbol(int row) {
    switch (row) {
        case 0:
            return "macwindow"_sym;
        case 1:
            return "crop"_sym;
        case 2:
            return "aspectratio"_sym;
        case 3:
            return "rectangle.expand.vertical"_sym;
        case 4:
            return "slider.horizontal.below.rectangle"_sym;
        default:
            return "photo.on.rectangle.angled"_sym;
    }
}

// The order is relied on elsewhere: an index here is also the index in rows_ and rowSymbol(), and
// sync() takes row 2 to be the repeat-region row. The loops over the rows count to 6 by hand.
const RowSpec kRows[6] = {
    {"窗口截图", "悬停高亮并单击捕获单个窗口", &CapturePreferences::windowShortcut,
     &CapturePreferences::setWindowShortcut, &CapturePreferences::windowShortcutChanged,
     &GlobalHotKeys::windowConflict, &GlobalHotKeys::windowConflictChanged},
    {"区域截图", "自由拖拽选取任意屏幕矩形区域", &CapturePreferences::regionShortcut,
     &CapturePreferences::setRegionShortcut, &CapturePreferences::regionShortcutChanged,
     &GlobalHotKeys::regionConflict, &GlobalHotKeys::regionConflictChanged},
    {"复用上次尺寸", nullptr, &CapturePreferences::repeatRegionShortcut,
     &CapturePreferences::setRepeatRegionShortcut, &CapturePreferences::repeatRegionShortcutChanged,
     &GlobalHotKeys::repeatRegionConflict, &GlobalHotKeys::repeatRegionConflictChanged},
    {"滚动长图", "框选网页或列表区域，自动/手动滚动拼接成长图", &CapturePreferences::scrollShortcut,
     &CapturePreferences::setScrollShortcut, &CapturePreferences::scrollShortcutChanged,
     &GlobalHotKeys::scrollConflict, &GlobalHotKeys::scrollConflictChanged},
    {"快速启动条", "呼出悬浮条，先选背景再开始截图", &CapturePreferences::quickBarShortcut,
     &CapturePreferences::setQuickBarShortcut, &CapturePreferences::quickBarShortcutChanged,
     &GlobalHotKeys::quickBarConflict, &GlobalHotKeys::quickBarConflictChanged},
    {"已保存截图", "快速浏览、预览并复制已保存的截图", &CapturePreferences::galleryShortcut,
     &CapturePreferences::setGalleryShortcut, &CapturePreferences::galleryShortcutChanged,
     &GlobalHotKeys::galleryConflict, &GlobalHotKeys::galleryConflictChanged},
};

}  // namespace

ShortcutsSettingsPage::ShortcutsSettingsPage(SettingsPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);

    addGlobalSection(*form);
    addBuiltInSection(*form);
    form->finish();
    // Only now do reset_ and all of rows_ exist, which sync() dereferences without checks; this
    // first call fills in what the builders left empty.
    sync();
}

void ShortcutsSettingsPage::addGlobalSection(SettingsForm& form) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    GlobalHotKeys* hotKeys = context_.inputs.hotKeys;
    SettingsFormSection* global = form.addSection(QStringLiteral("全局截图快捷键"));
    reset_ = new LinkButton(QStringLiteral("恢复默认"), global);
    global->addHeaderAccessory(reset_);
    // The page is the receiver, so the connection ends with it; the preferences are captured by
    // reference and must live at least as long.
    connect(reset_, &QAbstractButton::clicked, this,
            [&preferences] { preferences.resetShortcutsToDefault(); });

    for (int i = 0; i < 6; ++i) {
        global->addRow(makeShortcutRow(i));
        // Each signal refreshes the whole page, not just row i, because the reset button depends
        // on all the shortcuts.
        connect(&preferences, kRows[i].changed, this, &ShortcutsSettingsPage::sync);
        // Without a registry the page still edits shortcuts; sync() then shows no conflicts.
        if (hotKeys != nullptr) {
            connect(hotKeys, kRows[i].conflictChanged, this, &ShortcutsSettingsPage::sync);
        }
    }
    global->setFooter(QStringLiteral(
        "点击录制框输入新组合；按 Esc 取消，按 Delete 清除。离开窗口时自动取消录制。"));
    // The size of the last region appears in the subtitle of row 2, though no shortcut changes
    // with it.
    connect(&preferences, &CapturePreferences::lastRegionRectChanged, this,
            &ShortcutsSettingsPage::sync);
}

// The icon, title and subtitle of global shortcut `i`, its recorder, and the
// line for its conflict below.
QWidget* ShortcutsSettingsPage::makeShortcutRow(int i) {
    CapturePreferences& preferences = *context_.inputs.preferences;
    const RowSpec& entry = kRows[i];
    auto* row = new QWidget;
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* icon = new SymbolView(rowSymbol(i), 16, [](const QWidget& w) {
        return AppSurfaceStyle::secondaryForeground(w.palette());
    });
    icon->setFixedWidth(20);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QString::fromUtf8(entry.title), row);
    title->setFont(typography::systemFont(typography::kBody));
    texts->addWidget(title);
    rows_[i].subtitle = settingsform::caption(
        entry.subtitle != nullptr ? QString::fromUtf8(entry.subtitle) : QString(), row);
    texts->addWidget(rows_[i].subtitle);
    line->addLayout(texts, 1);
    // Copied into locals so that the lambdas hold the member pointers by value; the preference
    // itself is read when the recorder asks.
    const auto get = entry.get;
    const auto set = entry.set;
    rows_[i].recorder =
        new ShortcutRecorderView([&preferences, get] { return (preferences.*get)(); },
                                 [&preferences, set](const std::optional<HotKeyShortcut>& value) {
                                     (preferences.*set)(value);
                                 },
                                 context_.inputs.hotKeys, row);
    line->addWidget(rows_[i].recorder, 0, Qt::AlignVCenter);
    rowLayout->addLayout(line);
    rows_[i].conflict = new StatusMessageLabel(QString(), "exclamationmark.circle"_sym, false, row);
    rowLayout->addWidget(rows_[i].conflict);
    return row;
}

void ShortcutsSettingsPage::addBuiltInSection(SettingsForm& form) {
    SettingsFormSection* builtIn = form.addSection(QStringLiteral("内置操作快捷键"));
    for (const auto& shortcut : shortcutssettings::builtInShortcuts()) {
        builtIn->addRow(makeBuiltInRow(shortcut));
    }
}

// A built-in action's name with its keys as chips.
QWidget* ShortcutsSettingsPage::makeBuiltInRow(const shortcutssettings::BuiltInShortcut& shortcut) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* label = new QLabel(shortcut.label, row);
    label->setFont(typography::systemFont(typography::kBody));
    label->setToolTip(shortcut.label);
    line->addWidget(label);
    line->addStretch(1);
    auto* chips = new QWidget(row);
    auto* chipLayout = new QHBoxLayout(chips);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(5);
    for (const QString& token : shortcutssettings::keyChips(shortcut.keys)) {
        auto* chip = new KeyChip(token, chips);
        chip->setAccessibleName(token);
        chipLayout->addWidget(chip);
    }
    // The group is named by the whole keys text, such as "Ctrl+Z / Ctrl+Shift+Z / Shift", and each
    // chip by its own piece.
    chips->setAccessibleName(shortcut.keys);
    chipGroups_ << chips;
    line->addWidget(chips);
    return row;
}

QList<QStringList> ShortcutsSettingsPage::builtInChips() const {
    QList<QStringList> out;
    for (QWidget* group : chipGroups_) {
        QStringList chips;
        // KeyChip declares no Q_OBJECT, so the search is for its base, QLabel. Children are listed
        // in the order they were added, which is the order of the tokens.
        for (auto* chip : group->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            chips << chip->text();
        }
        out << chips;
    }
    return out;
}

void ShortcutsSettingsPage::sync() {
    const CapturePreferences& preferences = *context_.inputs.preferences;
    reset_->setEnabled(!shortcutssettings::allAtDefaults(preferences));
    rows_[2].subtitle->setText(
        shortcutssettings::repeatRegionSubtitle(preferences.lastRegionSizeLabel()));
    const GlobalHotKeys* hotKeys = context_.inputs.hotKeys;
    for (int i = 0; i < 6; ++i) {
        rows_[i].recorder->sync();
        const std::optional<QString> conflict =
            hotKeys != nullptr ? (hotKeys->*kRows[i].conflict)() : std::nullopt;
        rows_[i].conflict->setText(conflict.value_or(QString()));
        // An empty label would still take up room in the row's layout, so it is hidden instead;
        // has_value() decides, not whether the text is empty.
        rows_[i].conflict->setVisible(conflict.has_value());
    }
}

}  // namespace klipta
