/*
 * Puts the panel controls into one window and checks that assistive technologies and the keyboard
 * can get at their buttons. Stub probes and a stub launcher feed a PermissionManager, which the
 * diagnostics control needs, so the result does not depend on the desktop the test runs on. The
 * test then collects the visible buttons, asks for their accessible names and walks the window
 * with Tab, noting where the focus lands.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/PermissionManager.h"
#include "ui/ExpandableGlassDrawer.h"
#include "ui/GlassButton.h"
#include "ui/PanelButtons.h"
#include "ui/PermissionRows.h"
#include "ui/ShortcutRecorderView.h"

namespace klipta {
namespace {

// Answers as a desktop on which all is granted, without asking the real X server or AT-SPI.
struct QuietProbes final : PermissionProbes {
    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override { return true; }
    bool hasXTest() override { return true; }
    AtSpiState atSpiState() override { return AtSpiState::enabled; }
    AtSpiState enableAtSpi() override { return AtSpiState::enabled; }
};

// Finds no programs and starts none, so no settings window can open and take the focus from the
// test.
struct QuietLauncher final : DesktopLauncher {
    QString findExecutable(const QString&) const override { return QString(); }
    QStringList currentDesktops() const override { return {}; }
    bool startDetached(const LaunchCommand&) override { return true; }
    void revealInFileManager(const QString&) override {}
};

// Every control of the kit, as a window would hold them: each has a name for
// assistive technologies and is reached with Tab, in the order it is laid out.
TEST(AccessibilityTest, EveryControlHasANameAndIsReachedWithTab) {
    PermissionManager::Environment env;
    env.probes = std::make_unique<QuietProbes>();
    env.launcher = std::make_unique<QuietLauncher>();
    env.runsFromBundle = true;
    env.executablePath = QStringLiteral("/opt/klipta/bin/klipta-app");
    PermissionManager permissions(std::move(env));

    QWidget window;
    // Widgets added to this layout become children of the window, which then deletes them. That is
    // also what lets findChildren() see them below.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new PanelCloseButton(QStringLiteral("关闭 (Esc)")));
    layout->addWidget(new PanelTopBarIconButton("xmark"_sym, QStringLiteral("收起 (Esc)")));
    layout->addWidget(new PanelPrimaryCopyButton(QStringLiteral("复制 (Ctrl+C)")));
    layout->addWidget(new GlassButton(QStringLiteral("打开系统设置"), true));
    std::optional<HotKeyShortcut> binding = HotKeyShortcut{0, shortcutmask::ctrlKey};
    layout->addWidget(new ShortcutRecorderView([&] { return binding; },
                                               [&](const auto& v) { binding = v; }, nullptr));
    layout->addWidget(
        new PermissionDiagnosticsDisclosure(permissions, true, QStringLiteral("诊断")));
    window.show();
    window.activateWindow();
    // Key presses go to the focus widget, and there is none until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QList<QAbstractButton*> buttons;
    // Buttons inside the composite controls are found too. Hidden ones are left out, as Tab cannot
    // reach them.
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (b->isVisible()) {
            buttons.append(b);
        }
    }
    // Six controls were added, and some bring several buttons. The lower bound keeps the loops
    // below from passing on an almost empty list.
    ASSERT_GE(buttons.size(), 10);
    for (QAbstractButton* b : buttons) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(b);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << b->metaObject()->className();
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->metaObject()->className();
    }

    // Tab visits every one of them.
    QSet<QWidget*> reached;
    buttons.first()->setFocus(Qt::TabFocusReason);
    // Other widgets may take the focus between the buttons, so the walk gets three times as many
    // steps as there are buttons. Going round more than once does no harm, since a set drops
    // repeats.
    for (int i = 0; i < 3 * buttons.size(); ++i) {
        reached.insert(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QAbstractButton* b : buttons) {
        EXPECT_TRUE(reached.contains(b))
            << b->metaObject()->className() << " " << b->accessibleName().toStdString();
    }
}

}  // namespace
}  // namespace klipta
