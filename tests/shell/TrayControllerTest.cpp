#include <functional>

#include <QApplication>
#include <QMap>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/Application.h"
#include "shell/StatusMenuWindow.h"
#include "shell/TrayController.h"
#include "ui/SymbolImage.h"

namespace klipta {
namespace {

using A = StatusMenuAction;

QStringList titles(const QList<StatusMenuEntry>& entries) {
    QStringList out;
    for (const StatusMenuEntry& entry : entries) {
        out << (entry.isSeparator ? QStringLiteral("---") : entry.title);
    }
    return out;
}

const StatusMenuEntry* find(const QList<StatusMenuEntry>& entries, A action) {
    for (const StatusMenuEntry& entry : entries) {
        if (!entry.isSeparator && entry.action == action) {
            return &entry;
        }
    }
    return nullptr;
}

StatusMenuState grantedState() {
    StatusMenuState state;
    state.screenRecordingGranted = true;
    state.accessibilityGranted = true;
    return state;
}

TEST(StatusMenuEntriesTest, TheMenuFollowsTheState) {
    struct Case {
        const char* name;
        StatusMenuState state;
        QStringList expected;
    };
    const QString sep = QStringLiteral("---");
    StatusMenuState everything;
    everything.hasOpenWindows = true;
    everything.screenRecordingGranted = true;
    everything.accessibilityGranted = false;  // one grant missing is enough
    everything.lastRegionSizeLabel = QStringLiteral("1280 × 720");
    everything.smartSelectionEnabled = true;

    const Case cases[] = {
        {"Plain",
         grantedState(),
         {"快速启动条", "已保存截图", sep, "窗口截图", "区域截图", "复用上次尺寸（暂无记录）",
          "滚动长图", sep, "设置…", "使用入门…", sep, "退出 Klipta"}},
        {"Everything",
         everything,
         {"返回当前窗口", sep, "完成必要权限设置…", sep, "快速启动条", "已保存截图", sep,
          "窗口截图", "区域截图", "复用上次尺寸 (1280 × 720)", "滚动长图", "智能选区（实验）", sep,
          "设置…", "使用入门…", sep, "退出 Klipta"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titles(statusMenuEntries(c.state)), c.expected) << c.name;
    }
}

TEST(StatusMenuEntriesTest, RepeatItemIsEnabledOnlyWithAUsableLastRegion) {
    StatusMenuState state = grantedState();
    const auto without = statusMenuEntries(state);
    const StatusMenuEntry* none = find(without, A::none);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->enabled);
    EXPECT_EQ(find(without, A::captureRepeatRegion), nullptr);

    state.lastRegionSizeLabel = QStringLiteral("4 × 4");
    const auto entries = statusMenuEntries(state);
    const StatusMenuEntry* repeat = find(entries, A::captureRepeatRegion);
    ASSERT_NE(repeat, nullptr);
    EXPECT_TRUE(repeat->enabled);
    EXPECT_EQ(repeat->title, QStringLiteral("复用上次尺寸 (4 × 4)"));
}

TEST(StatusMenuEntriesTest, ShortcutsAppearOnTheirItemsAndSettingsAndQuitHaveFixedKeys) {
    StatusMenuState state = grantedState();
    state.windowShortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
    const auto entries = statusMenuEntries(state);
    EXPECT_EQ(find(entries, A::captureWindow)->shortcut,
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    EXPECT_TRUE(find(entries, A::captureRegion)->shortcut.isEmpty());
    EXPECT_EQ(find(entries, A::openSettings)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(find(entries, A::quit)->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(find(statusMenuEntries(state), A::captureSmart) == nullptr);
}

TEST(TrayControllerTest, MenuIsRebuiltBeforeOpeningAndRowsReportTheirActions) {
    StatusMenuState state = grantedState();
    int refreshes = 0;
    QList<StatusMenuAction> chosen;

    TrayController controller([&] { return state; });
    QObject::connect(&controller, &TrayController::aboutToOpen, [&] {
        ++refreshes;
        state.screenRecordingGranted = false;  // the refresh found a grant missing
    });
    QObject::connect(&controller, &TrayController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    ASSERT_NE(controller.menu(), nullptr);
    EXPECT_EQ(controller.menu()->actions().first()->text(), QStringLiteral("快速启动条"));

    Q_EMIT controller.menu()->aboutToShow();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(controller.menu()->actions().first()->text(), QStringLiteral("完成必要权限设置…"));

    // A state change reaches the menu without opening it.
    state.smartSelectionEnabled = true;
    controller.rebuildMenu();
    QAction* smart = nullptr;
    QAction* repeat = nullptr;
    QAction* quit = nullptr;
    for (QAction* action : controller.menu()->actions()) {
        if (action->text() == QStringLiteral("智能选区（实验）")) {
            smart = action;
        } else if (action->text().startsWith(QStringLiteral("复用上次尺寸"))) {
            repeat = action;
        } else if (action->text() == QStringLiteral("退出 Klipta")) {
            quit = action;
        }
    }
    ASSERT_TRUE(smart && repeat && quit);
    EXPECT_FALSE(repeat->isEnabled());
    smart->trigger();
    quit->trigger();
    EXPECT_EQ(chosen,
              (QList<StatusMenuAction>{StatusMenuAction::captureSmart, StatusMenuAction::quit}));
}

// A tray host names the row clicked by the id it read; a rebuild for a
// state change (a permission reading ending while the menu is open) keeps
// the rows that stay, so such a click still lands, and the menu shows the
// new rows in order.
TEST(TrayControllerTest, RowsThatStayKeepTheirActionsWhenTheMenuIsRebuilt) {
    StatusMenuState state = grantedState();
    state.screenRecordingGranted = false;
    QList<StatusMenuAction> chosen;
    TrayController controller([&] { return state; });
    QObject::connect(&controller, &TrayController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    const auto shown = [&] {
        QStringList out;
        for (const QAction* action : controller.menu()->actions()) {
            out << (action->isSeparator() ? QStringLiteral("---") : action->text());
        }
        return out;
    };
    const auto row = [&](const QString& title) -> QAction* {
        for (QAction* action : controller.menu()->actions()) {
            if (action->text() == title) {
                return action;
            }
        }
        return nullptr;
    };
    ASSERT_EQ(shown(), titles(statusMenuEntries(state)));
    const QPointer<QAction> settings = row(QStringLiteral("设置…"));
    const QPointer<QAction> region = row(QStringLiteral("区域截图"));
    ASSERT_TRUE(settings && region);

    const struct {
        const char* change;
        std::function<void()> apply;
    } changes[] = {
        {"the grant arrives: a row and a separator go",
         [&] { state.screenRecordingGranted = true; }},
        {"a window opens: a row and a separator come first", [&] { state.hasOpenWindows = true; }},
        {"a last region: the repeat row becomes another",
         [&] { state.lastRegionSizeLabel = QStringLiteral("400 × 300"); }},
        {"a shortcut changes on a row that stays",
         [&] { state.regionShortcut = QKeySequence(QStringLiteral("Ctrl+Alt+Q")); }},
    };
    for (const auto& [change, apply] : changes) {
        SCOPED_TRACE(change);
        apply();
        controller.rebuildMenu();
        EXPECT_EQ(shown(), titles(statusMenuEntries(state)));
        ASSERT_TRUE(settings) << "the settings row was made anew";
        EXPECT_EQ(row(QStringLiteral("设置…")), settings.data());
        EXPECT_EQ(row(QStringLiteral("区域截图")), region.data());
    }
    EXPECT_EQ(region->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Q")));
    settings->trigger();
    EXPECT_EQ(chosen, QList<StatusMenuAction>{StatusMenuAction::openSettings});
}

// Without a tray the same rows are offered in a window, built from the same
// state and doing the same things; with a tray there is no window.
TEST(TrayControllerTest, WithoutATrayTheMenuIsAWindow) {
    StatusMenuState state = grantedState();
    int refreshes = 0;
    QList<StatusMenuAction> chosen;
    const auto rows = [](const QList<StatusMenuEntry>& entries) {
        QStringList out;
        for (const StatusMenuEntry& entry : entries) {
            if (!entry.isSeparator) {
                out << entry.title;
            }
        }
        return out;
    };

    TrayController withTray([&] { return state; }, /*trayAvailable=*/true);
    EXPECT_EQ(withTray.statusWindow(), nullptr);
    withTray.presentWindow();

    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    QObject::connect(&controller, &TrayController::aboutToOpen, [&] { ++refreshes; });
    QObject::connect(&controller, &TrayController::actionTriggered,
                     [&](StatusMenuAction action) { chosen << action; });
    StatusMenuWindow* window = controller.statusWindow();
    ASSERT_NE(window, nullptr);
    // Where it opens is said while it is still hidden (the screen there is
    // kept as it was then), and holds all of it.
    QList<QRect> opening;
    QObject::connect(&controller, &TrayController::windowOpening, [&](const QRect& area) {
        EXPECT_FALSE(window->isVisible());
        opening << area;
    });
    controller.presentWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(refreshes, 1) << "refreshed before it shows, as the menu before it opens";
    ASSERT_EQ(opening.size(), 1);
    EXPECT_TRUE(opening.front().contains(window->frameGeometry()));
    controller.presentWindow();
    EXPECT_EQ(opening.size(), 1) << "nothing more is covered";
    EXPECT_EQ(window->rowTitles(), rows(controller.entries()));
    EXPECT_EQ(window->rowTitles().last(), QStringLiteral("退出 Klipta"));

    EXPECT_TRUE(window->click(QStringLiteral("快速启动条")));
    EXPECT_FALSE(window->click(QStringLiteral("复用上次尺寸（暂无记录）"))) << "disabled";
    EXPECT_TRUE(window->click(QStringLiteral("退出 Klipta")));
    EXPECT_EQ(chosen,
              (QList<StatusMenuAction>{StatusMenuAction::toggleQuickBar, StatusMenuAction::quit}));

    // It follows the state, and comes back when asked.
    state.lastRegionSizeLabel = QStringLiteral("640 × 480");
    controller.rebuildMenu();
    EXPECT_TRUE(window->rowTitles().contains(QStringLiteral("复用上次尺寸 (640 × 480)")));
    window->close();
    controller.presentWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(refreshes, 3);
    EXPECT_EQ(opening.size(), 2);
}

// Rows come and go in the window whenever a window of the application opens
// or closes; the rows that stay are the same widgets, only moved, and the
// keyboard still walks them in the order they are shown.
TEST(TrayControllerTest, TheWindowKeepsTheRowsThatStayWhenRowsComeAndGo) {
    StatusMenuState state = grantedState();
    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    StatusMenuWindow* window = controller.statusWindow();
    ASSERT_NE(window, nullptr);
    controller.presentWindow(false);
    const QStringList before = window->rowTitles();
    QMap<QString, QWidget*> rows;
    for (const QString& title : before) {
        rows.insert(title, window->row(title));
    }
    const QString restore = QStringLiteral("返回当前窗口");
    ASSERT_FALSE(before.contains(restore));

    const auto walksInOrder = [&] {
        const QStringList titles = window->rowTitles();
        for (qsizetype i = 0; i + 1 < titles.size(); ++i) {
            QWidget* from = window->row(titles[i]);
            QWidget* to = window->row(titles[i + 1]);
            if (!from->isEnabled() || !to->isEnabled()) {
                continue;
            }
            from->setFocus(Qt::TabFocusReason);
            QTest::keyClick(from, Qt::Key_Down);
            if (window->focusWidget() != to) {
                return titles[i] + QStringLiteral(" → ") + titles[i + 1];
            }
        }
        return QString();
    };

    for (const bool open : {true, false, true}) {
        SCOPED_TRACE(open ? "a window opens" : "it closes");
        state.hasOpenWindows = open;
        controller.rebuildMenu();
        QCoreApplication::processEvents();
        const QStringList titles = window->rowTitles();
        EXPECT_EQ(titles.contains(restore), open);
        QStringList stayed = titles;
        stayed.removeAll(restore);
        EXPECT_EQ(stayed, before);
        for (const QString& title : before) {
            EXPECT_EQ(window->row(title), rows.value(title)) << qPrintable(title) << " made anew";
        }
        EXPECT_EQ(walksInOrder(), QString()) << "the keyboard skips or goes back";
        if (open) {
            EXPECT_TRUE(window->click(restore));
        }
    }
}

// A row is highlighted under the pointer and when reached with the keyboard,
// not for merely holding the focus the window hands its first row. A change
// of focus that leaves every row's look as it was repaints none: the focus
// leaves the window whenever a capture's overlay takes the keyboard, and a
// repaint then would wait for the display server to take the overlay's
// first frame.
TEST(StatusMenuLookTest, OnlyAFocusChangeThatAltersARowRepaintsIt) {
    const StatusMenuState state = grantedState();
    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    StatusMenuWindow* window = controller.statusWindow();
    controller.presentWindow(true);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* first = window->focusWidget();
    QWidget* second = window->row(QStringLiteral("窗口截图"));
    QWidget* third = window->row(QStringLiteral("快速启动条"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(first, second);
    QCoreApplication::processEvents();

    struct Painted : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                rows.insert(watched);
            }
            return false;
        }
        QSet<QObject*> rows;
    } painted;
    for (QWidget* row : {first, second, third}) {
        row->installEventFilter(&painted);
    }
    QWidget elsewhere;
    elsewhere.resize(80, 40);
    elsewhere.move(window->geometry().bottomRight() + QPoint(50, 50));

    struct Case {
        const char* what;
        std::function<void()> act;
        QSet<QObject*> repainted;
    };
    const Case cases[] = {
        {"another window takes the keyboard",
         [&] {
             elsewhere.show();
             elsewhere.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
         },
         {}},
        {"the window gets it back",
         [&] {
             window->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(window));
         },
         {}},
        {"Tab reaches a row", [&] { second->setFocus(Qt::TabFocusReason); }, {second}},
        {"Tab moves on", [&] { third->setFocus(Qt::TabFocusReason); }, {second, third}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        painted.rows.clear();
        c.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(painted.rows, c.repainted);
    }
}

// The lightness (0 to 1) of the most and the least light opaque pixel in
// `area` of `image`.
struct Lightness {
    double highest = -1;
    double lowest = 2;
};
Lightness lightnessIn(const QImage& image, QRect area = QRect()) {
    Lightness result;
    const QRect region = area.isNull() ? image.rect() : area.intersected(image.rect());
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                result.highest = std::max<double>(result.highest, pixel.lightnessF());
                result.lowest = std::min<double>(result.lowest, pixel.lightnessF());
            }
        }
    }
    return result;
}

// The rows' symbols are drawn in the colours of the theme of the moment, in
// the tray's menu and in the menu's window, also when the theme changes while
// the rows stay as they are; a row that is off reads as plain dimmed text,
// without the style's etched copy, which blurs it on a dark menu.
TEST(StatusMenuLookTest, SymbolsAndDisabledRowsFollowTheTheme) {
    applyAppTheme(AppTheme::light);
    const StatusMenuState state = grantedState();  // no last region: its row is off
    TrayController controller([&] { return state; }, /*trayAvailable=*/false);
    StatusMenuWindow* window = controller.statusWindow();
    controller.presentWindow(false);
    const QString windowRow = QStringLiteral("窗口截图");
    const QString offRow = QStringLiteral("复用上次尺寸（暂无记录）");

    const QIcon trayShape = trayicon::glyph();
    for (const AppTheme theme : {AppTheme::dark, AppTheme::light, AppTheme::dark}) {
        // As the coordinator does on a theme change.
        applyAppTheme(theme);
        controller.followAppearance();
        const bool dark = theme == AppTheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");

        // The tray icon is drawn again at once, though the menu is hidden.
        const QImage expected =
            trayicon::render(
                trayShape,
                trayicon::colorsFor(std::nullopt, dark ? ColorScheme::dark : ColorScheme::light))
                .pixmap(22, 22)
                .toImage();
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(controller.trayIcon()->icon().pixmap(22, 22).toImage(), expected)
            << "the tray icon";

        // The open window takes the theme's palette on a later turn of the
        // event loop, the hidden menu when it is shown.
        const QColor themeWindow = QApplication::palette().color(QPalette::Window);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->palette().color(QPalette::Window) == themeWindow; }));
        controller.menu()->popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.menu()));

        QAction* action = nullptr;
        for (QAction* candidate : controller.menu()->actions()) {
            if (candidate->text() == windowRow) {
                action = candidate;
            }
        }
        ASSERT_NE(action, nullptr);
        // Only the symbol is opaque in its icon.
        const Lightness menuSymbol = lightnessIn(action->icon().pixmap(16, 16).toImage());
        if (dark) {
            EXPECT_GT(menuSymbol.lowest, 0.7) << "the tray menu's symbol";
        } else {
            EXPECT_LT(menuSymbol.highest, 0.3) << "the tray menu's symbol";
        }

        const QImage shot = window->grab().toImage();
        QWidget* row = window->row(windowRow);
        ASSERT_NE(row, nullptr);
        // The symbol stands left of the title.
        const QRect symbolArea(row->mapTo(window, QPoint(0, 0)), QSize(26, row->height()));
        // A light symbol on the dark menu, a dark one on the light menu.
        const Lightness windowSymbol = lightnessIn(shot, symbolArea);
        if (dark) {
            EXPECT_GT(windowSymbol.highest, 0.7) << "the window's symbol";
        } else {
            EXPECT_LT(windowSymbol.lowest, 0.3) << "the window's symbol";
        }

        if (dark) {
            // Nothing of the row that is off is lighter than dimmed text.
            const double dimmed =
                QApplication::palette().color(QPalette::Disabled, QPalette::Text).lightnessF();
            QWidget* off = window->row(offRow);
            ASSERT_NE(off, nullptr);
            EXPECT_LE(
                lightnessIn(shot, QRect(off->mapTo(window, QPoint(0, 0)), off->size())).highest,
                dimmed + 0.05)
                << "the window's row that is off";
            QMenu* menu = controller.menu();
            menu->adjustSize();
            QAction* offAction = nullptr;
            for (QAction* candidate : menu->actions()) {
                if (candidate->text() == offRow) {
                    offAction = candidate;
                }
            }
            ASSERT_NE(offAction, nullptr);
            EXPECT_LE(lightnessIn(menu->grab().toImage(), menu->actionGeometry(offAction)).highest,
                      dimmed + 0.05)
                << "the tray menu's row that is off";
        }
        controller.menu()->hide();
    }
    applyAppTheme(AppTheme::automatic);
}

// A tray gives its icons whatever size it likes, square or not (trayer makes
// them 22 × 30 in a 32 pixel panel): the icon is drawn from its shape at that
// size, in the middle of the window, never a larger rendition scaled down,
// which blurs the glyph into grey.
TEST(TrayIconTest, TheIconIsDrawnSharpAtEverySizeATrayGives) {
    const QIcon source = trayicon::glyph();
    ASSERT_FALSE(source.isNull());
    const trayicon::Colors colors{QColor(245, 245, 247), QColor(0, 0, 0, 150)};
    const QIcon icon = trayicon::render(source, colors);
    for (const QSize window :
         {QSize(22, 22), QSize(22, 30), QSize(30, 22), QSize(26, 26), QSize(40, 40)}) {
        SCOPED_TRACE(
            QStringLiteral("%1 × %2").arg(window.width()).arg(window.height()).toStdString());
        QImage shown(window, QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        {
            QPainter painter(&shown);
            icon.paint(&painter, shown.rect());
        }
        const int side = std::min(window.width(), window.height());
        const QPoint origin((window.width() - side) / 2, (window.height() - side) / 2);
        const QImage shape = source.pixmap(QSize(side, side), 1.0).toImage();
        ASSERT_EQ(shape.size(), QSize(side, side));
        // Where the shape is solid, the glyph's colour and nothing else.
        int solid = 0;
        int wrong = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (shape.pixelColor(x, y).alpha() == 255) {
                    ++solid;
                    wrong += shown.pixelColor(origin + QPoint(x, y)) != colors.glyph ? 1 : 0;
                }
            }
        }
        EXPECT_GT(solid, 0);
        EXPECT_EQ(wrong, 0) << "of " << solid << " solid pixels";
    }
}

// The glyph is drawn by the program so that start-up loads no SVG renderer;
// it must cover the same pixels as the bundled drawing of the same icon, as
// much each, at the sizes trays use.
TEST(TrayIconTest, TheDrawnGlyphCoversThePixelsOfTheBundledDrawing) {
    const QIcon drawing(QStringLiteral(KLIPTA_BUILD_DIR "/share/klipta/icons/KliptaTray.svg"));
    ASSERT_FALSE(drawing.isNull());
    const QIcon glyph = trayicon::glyph();
    for (const int side : {16, 22, 24, 28, 32, 48, 64}) {
        SCOPED_TRACE(side);
        const QImage expected =
            drawing.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage drawn =
            glyph.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(drawn.size(), expected.size());
        int inked = 0;
        int differing = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int a = qAlpha(expected.pixel(x, y));
                inked += a > 0 ? 1 : 0;
                differing += a != qAlpha(drawn.pixel(x, y)) ? 1 : 0;
            }
        }
        EXPECT_GT(inked, side) << "the bundled drawing rendered nothing";
        EXPECT_EQ(differing, 0) << "pixels covered differently";
    }
}

// A row's symbol is drawn when the menu first asks for it, in the colour of
// its mode, at ratio 1 and 2: the same pixels the symbol gives drawn
// directly; a name without a drawing gives no icon.
TEST(TrayMenuIconTest, RowSymbolsAreDrawnOnFirstUseInTheirModesColours) {
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Text, QColor(10, 20, 30));
    palette.setColor(QPalette::Active, QPalette::HighlightedText, QColor(250, 240, 230));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(128, 128, 128));
    const SymbolName symbol = "macwindow"_sym;
    ASSERT_TRUE(symbols::exists(symbol.name()));
    const QIcon icon = menuSymbolIcon(symbol, palette);
    ASSERT_FALSE(icon.isNull());
    const struct {
        QIcon::Mode mode;
        QColor tint;
    } cases[] = {
        {QIcon::Normal, QColor(10, 20, 30)},
        {QIcon::Active, QColor(250, 240, 230)},
        {QIcon::Selected, QColor(250, 240, 230)},
        {QIcon::Disabled, QColor(128, 128, 128)},
    };
    for (const auto& c : cases) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", ratio " << ratio);
            const QPixmap drawn = icon.pixmap(QSize(16, 16), ratio, c.mode);
            const QPixmap expected = symbols::pixmap(symbol, 16, c.tint, ratio);
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(drawn.size(), expected.size());
            EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32),
                      expected.toImage().convertToFormat(QImage::Format_ARGB32));
        }
    }
    EXPECT_TRUE(
        menuSymbolIcon(SymbolName::fromString(QStringLiteral("no.such.symbol")), palette).isNull());
    EXPECT_TRUE(menuSymbolIcon(SymbolName(), palette).isNull());
}

}  // namespace
}  // namespace klipta
