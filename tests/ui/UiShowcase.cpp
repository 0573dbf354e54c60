// Shows every widget of the UI kit on glass panels, in the light and the dark
// appearance, for looking at them (scripts/with-x11 and a screenshot, at
// QT_SCALE_FACTOR 1 and 2). Not a test: it runs until closed, or for the
// number of milliseconds given as its first argument.

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "core/PermissionManager.h"
#include "platform/DesktopLauncher.h"
#include "platform/PermissionProbes.h"
#include "ui/ColorTokens.h"
#include "ui/ExpandableGlassDrawer.h"
#include "ui/FloatingStatusToast.h"
#include "ui/GlassButton.h"
#include "ui/GlassPanel.h"
#include "ui/PanelButtons.h"
#include "ui/PanelFooter.h"
#include "ui/PermissionRows.h"
#include "ui/ShortcutRecorderView.h"
#include "ui/StatusMessageLabel.h"
#include "ui/Typography.h"
#include "ui/WindowDragArea.h"

using namespace klipta;

namespace {

// Only a few roles are set: five for dark, three for light. QWidget::setPalette fills in the
// others from the widget's inherited or default palette, so the light windows take their button
// colours from there.
QPalette schemePalette(ColorScheme scheme) {
    QPalette p;
    if (scheme == ColorScheme::dark) {
        p.setColor(QPalette::Window, QColor(45, 45, 48));
        p.setColor(QPalette::WindowText, QColor(235, 235, 240));
        p.setColor(QPalette::Text, QColor(235, 235, 240));
        p.setColor(QPalette::Button, QColor(58, 58, 62));
        p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    } else {
        p.setColor(QPalette::Window, QColor(236, 236, 238));
        p.setColor(QPalette::WindowText, QColor(20, 20, 22));
        p.setColor(QPalette::Text, QColor(20, 20, 22));
    }
    return p;
}

// Lays the widgets out side by side, each centred vertically. They come in without a parent and
// become children of the returned widget; the caller has to put that widget into a layout or
// delete it.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 8) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : widgets) {
        layout->addWidget(child, 0, Qt::AlignVCenter);
    }
    // The stretch takes the spare width, so the widgets stay packed at the left.
    layout->addStretch();
    return w;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setFont(typography::systemFont(typography::kCaption, QFont::Medium));
    return label;
}

// Builds one sample panel without showing it. It is a window of its own with no parent, so the
// caller deletes it; the widgets inside become its children through the layouts and go with it.
GlassPanel* makePanel(ColorScheme scheme, QPoint at) {
    auto* panel = new GlassPanel(18, nullptr, Qt::Tool);
    panel->setPalette(schemePalette(scheme));
    panel->setWindowTitle(scheme == ColorScheme::dark ? QStringLiteral("dark")
                                                      : QStringLiteral("light"));
    auto* layout = new QVBoxLayout(panel);
    // No bottom margin: the footer is added last and is meant to end at the panel's lower edge.
    layout->setContentsMargins(16, 12, 16, 0);
    layout->setSpacing(10);

    auto* topBar = new QWidget;
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(4);
    top->addWidget(new PanelCloseButton(QStringLiteral("关闭 (Esc)")));
    auto* drag = new WindowDragArea;
    drag->setMinimumHeight(30);
    // The drag area is the only item here with a stretch factor, so it takes the free width and
    // pushes the buttons after it to the right.
    top->addWidget(drag, 1);
    auto* active =
        new PanelTopBarIconButton("doc.on.doc"_sym, QStringLiteral("活动"), Qt::Key_D, 15);
    // One button is switched to active and one disabled, so that both states can be compared with
    // the normal one beside them.
    active->setActive(true);
    auto* disabled =
        new PanelTopBarIconButton("xmark"_sym, QStringLiteral("停用"), std::nullopt, 13);
    disabled->setEnabled(false);
    top->addWidget(new PanelTopBarIconButton("info.circle.fill"_sym, QStringLiteral("信息"),
                                             std::nullopt, 15));
    top->addWidget(active);
    top->addWidget(disabled);
    top->addSpacing(8);
    top->addWidget(new PanelPrimaryCopyButton(QStringLiteral("复制 (Ctrl+C)")));
    layout->addWidget(topBar);

    auto* prominent = new GlassButton(QStringLiteral("打开系统设置"), true);
    auto* plain = new GlassButton(QStringLiteral("稍后"), false);
    auto* small = new GlassButton(QStringLiteral("重新检测"), false);
    small->setControlSize(GlassButton::ControlSize::small);
    // Prominent and disabled at once, next to the enabled prominent button in the same row.
    auto* off = new GlassButton(QStringLiteral("不可用"), true);
    off->setEnabled(false);
    layout->addWidget(caption(QStringLiteral("按钮")));
    layout->addWidget(row({prominent, plain, small, off}));

    layout->addWidget(caption(QStringLiteral("状态提示")));
    auto* toasts = new QWidget;
    auto* toastLayout = new QVBoxLayout(toasts);
    toastLayout->setContentsMargins(0, 0, 0, 0);
    // The element type is spelled out for each entry because a range-for over a braced list has to
    // deduce one common type. The list lives until the loop ends, so the references to its
    // elements stay valid.
    for (const StatusBannerMessage& m :
         {StatusBannerMessage{QStringLiteral("已复制到剪贴板"), StatusBannerKind::success},
          StatusBannerMessage{QStringLiteral("正在识别卡片…"), StatusBannerKind::info},
          StatusBannerMessage{QStringLiteral("保存失败：磁盘已满"), StatusBannerKind::error}}) {
        auto* toast = new FloatingStatusToast;
        toast->setBanner(m);
        // The alignment keeps each toast at its own width; without it the layout would stretch all
        // three to the same width.
        toastLayout->addWidget(toast, 0, Qt::AlignLeft);
    }
    layout->addWidget(toasts);

    auto* badge = new PanelSelectionBadge;
    layout->addWidget(row({caption(QStringLiteral("选中标记")), badge}));

    auto* footer = new PanelFooter(16);
    auto* hints = new QWidget;
    auto* hintLayout = new QHBoxLayout(hints);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(12);
    hintLayout->addWidget(new QLabel(QStringLiteral("2880 × 1800 px · 2x")));
    hintLayout->addStretch();
    hintLayout->addWidget(new PanelFooterKeyHint(QStringLiteral("↑↓←→"), QStringLiteral("切换")));
    hintLayout->addWidget(new PanelFooterKeyHint(QStringLiteral("↵"), QStringLiteral("应用")));
    hintLayout->addWidget(new PanelFooterKeyHint(QStringLiteral("Esc"), QStringLiteral("收起")));
    footer->setContent(hints);
    layout->addSpacing(4);
    layout->addWidget(footer);

    // The height is asked for only now, when the layout holds everything; a widget added after
    // this line would not be counted. The width is fixed: a panel placed at x 20 ends at 540,
    // which leaves 20 before the one main places at 560.
    panel->resize(520, panel->sizeHint().height());
    panel->move(at);
    return panel;
}

// Builds a drawer container that is already open, so header and drawer can be seen together. As
// with makePanel, it has no parent and the caller deletes it.
ExpandableGlassDrawerContainer* makeDrawer(ColorScheme scheme, QPoint at) {
    auto* container = new ExpandableGlassDrawerContainer(nullptr, Qt::Tool);
    container->setPalette(schemePalette(scheme));
    auto* header = new QWidget;
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(14, 10, 14, 10);
    bar->setSpacing(4);
    for (int i = 0; i < 4; ++i) {
        bar->addWidget(
            new PanelTopBarIconButton("doc.on.doc"_sym, QStringLiteral("按钮"), std::nullopt, 17));
    }
    // The width comes from the size hint, so this has to follow the loop that adds the buttons.
    // The height of 56 is used again in the visual size below.
    header->setFixedSize(header->sizeHint().width(), 56);
    auto* drawer = new QWidget;
    auto* drawerLayout = new QVBoxLayout(drawer);
    drawerLayout->addWidget(new QLabel(QStringLiteral("抽屉内容")), 0, Qt::AlignCenter);
    container->setHeader(header);
    container->setDrawer(drawer);
    container->setDividerHorizontalPadding(12);
    container->setDrawerHeight(120);
    container->setDrawerPresented(true);
    // The sum is the header's 56, the drawer's 120 and 1 more, 177 in all, the same height that
    // resize gets below. Change the header or drawer height and both lines have to follow.
    container->setVisualSize(QSizeF(360, 56 + 1 + 120));
    container->resize(360, 177);
    container->move(at);
    return container;
}

// Builds the settings samples: permission rows, diagnostics, shortcut recorders and messages. The
// permission manager is passed on to the disclosure by reference and is not owned here; main keeps
// it alive until the windows are deleted.
QWidget* makeSettings(ColorScheme scheme, QPoint at, PermissionManager& permissions) {
    auto* window = new QWidget(nullptr, Qt::Tool);
    window->setPalette(schemePalette(scheme));
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(
        new PermissionStatusRow(QStringLiteral("屏幕录制"),
                                QStringLiteral("截图需要读取屏幕内容。在 X11 会话中无需额外授权。"),
                                "doc.on.doc"_sym, true));
    layout->addWidget(new PermissionStatusRow(
        QStringLiteral("辅助功能"),
        QStringLiteral("滚动截图和玻璃融合背景需要辅助功能权限，用于读取窗口结构并模拟滚动。"),
        "info.circle.fill"_sym, false));
    // Passes the same false as the row above plus a further false, so the two looks can be
    // compared one below the other.
    layout->addWidget(new PermissionStatusRow(QStringLiteral("可选项"),
                                              QStringLiteral("未授权时以中性样式显示。"),
                                              "xmark"_sym, false, false));
    auto* disclosure =
        new PermissionDiagnosticsDisclosure(permissions, true, QStringLiteral("权限诊断"));
    layout->addWidget(disclosure);
    // Static, because the recorder callbacks run after this function has returned; a lambda may
    // also use a static without capturing it. The value is set up on the first call only, so the
    // light and the dark window share it: a shortcut recorded in one is what the getter of the
    // other returns from then on.
    static std::optional<HotKeyShortcut> region =
        HotKeyShortcut{0, shortcutmask::ctrlKey | shortcutmask::altKey};
    // Starts empty, to show a recorder that has no shortcut yet.
    static std::optional<HotKeyShortcut> none;
    auto* recorders = new QWidget;
    auto* recorderLayout = new QHBoxLayout(recorders);
    recorderLayout->setContentsMargins(0, 0, 0, 0);
    recorderLayout->addWidget(new QLabel(QStringLiteral("区域截图")));
    recorderLayout->addWidget(new ShortcutRecorderView(
        [] { return region; }, [](const std::optional<HotKeyShortcut>& v) { region = v; },
        nullptr));
    recorderLayout->addWidget(new QLabel(QStringLiteral("滚动截图")));
    recorderLayout->addWidget(new ShortcutRecorderView(
        [] { return none; }, [](const std::optional<HotKeyShortcut>& v) { none = v; }, nullptr));
    recorderLayout->addStretch();
    layout->addWidget(recorders);
    layout->addWidget(new StatusMessageLabel(QStringLiteral("需要辅助功能权限才能使用此功能。"),
                                             "exclamationmark.circle.fill"_sym, false));
    layout->addWidget(new StatusMessageLabel(
        QStringLiteral(
            "安装失败：无法写入 "
            "~/.local/bin/"
            "klipta，请检查该文件夹的权限后重试。这条消息很长，会换行显示而不会被截断。"),
        "xmark.circle.fill"_sym, true));
    // Measured after all rows are in, as in makePanel. A window at x 20 ends at 520 and so clears
    // the second one at 560.
    window->resize(500, window->sizeHint().height());
    window->move(at);
    return window;
}

}  // namespace

// Builds the panels and drawers, or the settings windows when the second argument is "settings".
// That word is looked for in second place only, so the time limit has to be given before it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<QWidget*> windows;
    std::unique_ptr<PermissionManager> permissions;
    windows << makePanel(ColorScheme::light, QPoint(20, 20));
    windows << makePanel(ColorScheme::dark, QPoint(560, 20));
    windows << makeDrawer(ColorScheme::light, QPoint(20, 560));
    windows << makeDrawer(ColorScheme::dark, QPoint(560, 560));
    if (argc > 2 && QByteArray(argv[2]) == "settings") {
        // qDeleteAll frees the widgets but leaves their pointers in the list. Without the clear,
        // the loops below would show and delete freed widgets.
        qDeleteAll(windows);
        windows.clear();
        PermissionManager::Environment environment;
        environment.probes = std::make_unique<SystemPermissionProbes>();
        environment.launcher = std::make_unique<SystemDesktopLauncher>();
        environment.executablePath = QCoreApplication::applicationFilePath();
        environment.processId = QCoreApplication::applicationPid();
        // The environment holds its probes and launcher through unique_ptr, so it can only be
        // moved. It must not be used after this line.
        permissions = std::make_unique<PermissionManager>(std::move(environment));
        windows << makeSettings(ColorScheme::light, QPoint(20, 20), *permissions);
        windows << makeSettings(ColorScheme::dark, QPoint(560, 20), *permissions);
    }
    for (QWidget* w : windows) {
        w->show();
    }
    if (argc > 1) {
        // The time is in milliseconds. Text that is not a number gives 0, and then the program
        // quits as soon as the event loop runs.
        QTimer::singleShot(QString::fromLatin1(argv[1]).toInt(), &app, &QApplication::quit);
    }
    const int result = app.exec();
    // Widgets have to be destroyed while the QApplication exists, and the settings windows before
    // the permission manager they were given. Deleting them here ensures both, as the two locals
    // go only when main returns.
    qDeleteAll(windows);
    return result;
}
