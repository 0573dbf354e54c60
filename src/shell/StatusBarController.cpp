#include "shell/StatusBarController.h"

#include <cstdio>

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include "shell/StatusMenuWindow.h"

namespace klipta {

namespace {

// The status window's distance from the screen's edges.
constexpr int kWindowMargin = 40;

// A monochrome symbol drawn in `color` (the symbols are black on transparent).
QIcon tintedSymbol(const QString& path, const QColor& color) {
    QIcon source(path);
    QIcon icon;
    for (const int size : {16, 18, 32, 36}) {
        QPixmap pixmap = source.pixmap(size, size);
        // A symbol that cannot be rendered at one size gives up tinting altogether: the icon comes
        // back in its own colour instead of half filled.
        if (pixmap.isNull()) {
            return source;
        }
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha already in the pixmap and takes only the colour of the fill, so
        // filling the whole rectangle recolours the strokes, smooth edges included, and leaves the
        // background transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

StatusMenuEntry item(QString title, QString symbol, std::optional<QKeySequence> shortcut,
                     StatusMenuAction action, bool enabled = true) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.symbol = std::move(symbol);
    // A missing shortcut becomes an empty sequence, which shows no key beside the row.
    entry.shortcut = shortcut.value_or(QKeySequence());
    entry.action = action;
    entry.enabled = enabled;
    return entry;
}

StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.isSeparator = true;
    return entry;
}

}  // namespace

QList<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state) {
    using A = StatusMenuAction;
    QList<StatusMenuEntry> entries;
    if (state.hasOpenWindows) {
        entries << item(QStringLiteral("返回当前窗口"), QStringLiteral("macwindow"), std::nullopt,
                        A::restoreWindow)
                << separator();
    }
    // One missing permission is enough for this row; it goes away only when both are granted.
    if (!state.screenRecordingGranted || !state.accessibilityGranted) {
        entries << item(QStringLiteral("完成必要权限设置…"),
                        QStringLiteral("exclamationmark.triangle.fill"), std::nullopt,
                        A::openPermissions)
                << separator();
    }
    entries << item(QStringLiteral("快速启动条"),
                    QStringLiteral("slider.horizontal.below.rectangle"), state.quickBarShortcut,
                    A::toggleQuickBar)
            << item(QStringLiteral("已保存截图"), QStringLiteral("photo.on.rectangle.angled"),
                    state.galleryShortcut, A::toggleGallery)
            << separator()
            << item(QStringLiteral("窗口截图"), QStringLiteral("macwindow"), state.windowShortcut,
                    A::captureWindow)
            << item(QStringLiteral("区域截图"), QStringLiteral("crop"), state.regionShortcut,
                    A::captureRegion);

    // Repeating the last size needs a last region of at least 4 x 4 points,
    // which is exactly when its size label exists.
    const bool usable = state.lastRegionSizeLabel.has_value();
    // The label is dereferenced only on the branch where it exists: "1280 × 720" gives "复用上次尺寸
    // (1280 × 720)". Without it the row stays in place but is disabled and carries the action
    // none, which trigger() drops.
    entries << item(usable ? QStringLiteral("复用上次尺寸 (") + *state.lastRegionSizeLabel +
                                 QLatin1Char(')')
                           : QStringLiteral("复用上次尺寸（暂无记录）"),
                    QStringLiteral("aspectratio"), state.repeatRegionShortcut,
                    usable ? A::captureRepeatRegion : A::none, usable)
            << item(QStringLiteral("滚动长图"), QStringLiteral("rectangle.expand.vertical"),
                    state.scrollShortcut, A::captureScroll);
    if (state.smartSelectionEnabled) {
        entries << item(QStringLiteral("智能选区（实验）"), QStringLiteral("viewfinder"),
                        std::nullopt, A::captureSmart);
    }
    entries << separator()
            << item(QStringLiteral("设置…"), QStringLiteral("gearshape"),
                    QKeySequence(kSettingsKey), A::openSettings)
            << item(QStringLiteral("使用入门…"), QStringLiteral("questionmark.circle"),
                    std::nullopt, A::showWelcome)
            << separator()
            << item(QStringLiteral("退出 Klipta"), QString(), QKeySequence(kQuitKey), A::quit);
    return entries;
}

// Builds the key hint from the shortcut's character and its modifiers: "w" with Ctrl and Alt is
// upper-cased, parsed as the key W and joined to Ctrl+Alt+W. No shortcut, no character or a
// character that does not parse gives nothing, so the row shows no key.
std::optional<QKeySequence> menuKeySequence(const std::optional<HotKeyShortcut>& shortcut) {
    if (!shortcut) {
        return std::nullopt;
    }
    const QString character = shortcut->menuKeyEquivalent();
    if (character.isEmpty()) {
        return std::nullopt;
    }
    const QKeySequence key = character == QLatin1String(" ")
                                 ? QKeySequence(Qt::Key_Space)
                                 : QKeySequence::fromString(character.toUpper());
    if (key.isEmpty()) {
        return std::nullopt;
    }
    // Only the key of the first chord is taken from the parsed text; the modifiers come from the
    // shortcut itself.
    return QKeySequence(QKeyCombination(shortcut->menuModifiers(), key[0].key()));
}

StatusBarController::StatusBarController(std::function<StatusMenuState()> state, QString iconPath,
                                         QObject* parent)
    : StatusBarController(std::move(state), std::move(iconPath),
                          QSystemTrayIcon::isSystemTrayAvailable(), parent) {
}

StatusBarController::StatusBarController(std::function<StatusMenuState()> state, QString iconPath,
                                         bool trayAvailable, QObject* parent)
    : QObject(parent),
      state_(std::move(state)),
      menu_(std::make_unique<QMenu>()),
      iconsPath_(QFileInfo(iconPath).absolutePath()) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setIcon(makeTrayIcon(iconPath));
    tray_->setToolTip(QStringLiteral("Klipta"));
    tray_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusBarController::menuAboutToShow);
    // A plain click opens the menu as well: the tray icon has no other use.
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    menu_->popup(QCursor::pos());
                }
            });
    if (!trayAvailable) {
        std::fputs(
            "Klipta: no system tray is available here, so its menu is shown in a small "
            "window instead. Closing the window hides it; starting klipta-app again shows "
            "it; its last row quits Klipta.\n",
            stderr);
        window_ = std::make_unique<StatusMenuWindow>();
        // The rows act as the menu's do; the window stays.
        connect(window_.get(), &StatusMenuWindow::triggered, this, &StatusBarController::trigger);
    }
    // The window must exist before this first rebuild: later rebuilds return early while the rows
    // are unchanged, so a window made afterwards would stay without rows.
    rebuildMenu();
    tray_->show();
}

StatusBarController::~StatusBarController() {
    // The tray icon is a child object, deleted by the QObject base only after the member menu_ is
    // gone, so it must let go of the menu first.
    tray_->setContextMenu(nullptr);
}

void StatusBarController::presentWindow(bool activate) {
    if (!window_) {
        return;
    }
    Q_EMIT aboutToOpen();
    rebuildMenu();
    // Only a hidden window is placed; one that is already visible stays where the user moved it.
    if (!window_->isVisible()) {
        // Where a tray's menu would open: the top right of the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const QSize size = window_->sizeHint();
            // On a free area of 1920 x 1080 at the origin, right() is 1919, so a window 300 wide
            // goes to x = 1919 - 300 - 40 = 1579 and y = 40.
            window_->move(area.right() - size.width() - kWindowMargin, area.top() + kWindowMargin);
        }
    }
    // Set before show(), which reads it, and set both ways, because the attribute would otherwise
    // persist from an earlier call.
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    window_->show();
    window_->raise();
    if (activate) {
        window_->activateWindow();
    }
}

QIcon StatusBarController::makeTrayIcon(const QString& iconPath) {
    if (!iconPath.isEmpty() && QFileInfo::exists(iconPath)) {
        QIcon icon(iconPath);
        // A scalable icon may list no sizes and still be usable, so an empty list leads to a trial
        // rendering below rather than to rejection.
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) {
            return icon;
        }
        if (!icon.pixmap(18, 18).isNull()) {
            return icon;
        }
    }
    return QIcon::fromTheme(QStringLiteral("camera-photo"));
}

void StatusBarController::menuAboutToShow() {
    Q_EMIT aboutToOpen();
    rebuildMenu();
}

void StatusBarController::rebuildMenu() {
    const QList<StatusMenuEntry> entries = statusMenuEntries(state_());
    // Unchanged rows leave the existing actions alone. The check for an empty menu makes sure that
    // a menu without actions is filled even when the rows match.
    if (entries == entries_ && !menu_->isEmpty()) {
        return;
    }
    entries_ = entries;
    if (window_) {
        window_->setEntries(entries_, iconsPath_);
    }
    // clear() deletes the actions the menu owns, and their connections with them, so a QAction
    // pointer must not be kept across a rebuild.
    menu_->clear();
    for (const StatusMenuEntry& entry : entries_) {
        if (entry.isSeparator) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(entry.title);
        const QString iconFile =
            iconsPath_ + QLatin1Char('/') + entry.symbol + QStringLiteral(".svg");
        // A row without a symbol, such as the quit row, or with no matching file is shown as text
        // alone.
        if (!entry.symbol.isEmpty() && QFileInfo::exists(iconFile)) {
            action->setIcon(tintedSymbol(iconFile, menu_->palette().color(QPalette::WindowText)));
        }
        // The keys are shown as a hint only: the global shortcuts are
        // registered elsewhere, and the settings and quit keys work in every
        // window (KeyEquivalents), so the menu must not take them.
        action->setShortcut(entry.shortcut);
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(entry.enabled);
        // The action is copied into the handler because `entry` refers into entries_, which a
        // later rebuild replaces.
        const StatusMenuAction what = entry.action;
        connect(action, &QAction::triggered, this, [this, what] { trigger(what); });
    }
}

void StatusBarController::trigger(StatusMenuAction action) {
    if (action != StatusMenuAction::none) {
        Q_EMIT actionTriggered(action);
    }
}

}  // namespace klipta
