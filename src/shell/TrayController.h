#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include "core/CaptureTypes.h"
#include "core/HotKeyShortcut.h"
#include "ui/ColorTokens.h"
#include "ui/SymbolImage.h"

class QMenu;
class QPalette;
class QSystemTrayIcon;

namespace klipta {

class StatusMenuWindow;

// What the status menu shows, read fresh before every rebuild.
struct StatusMenuState {
    bool hasOpenWindows = false;
    bool screenRecordingGranted = false;
    bool accessibilityGranted = false;
    // The user's global shortcuts, as the keys a person reads ("Ctrl+Alt+W").
    std::optional<QKeySequence> quickBarShortcut;
    std::optional<QKeySequence> galleryShortcut;
    std::optional<QKeySequence> windowShortcut;
    std::optional<QKeySequence> regionShortcut;
    std::optional<QKeySequence> repeatRegionShortcut;
    std::optional<QKeySequence> scrollShortcut;
    // "1280 × 720" while a last region of at least 4 × 4 points is known.
    std::optional<QString> lastRegionSizeLabel;
    bool smartSelectionEnabled = false;
};

enum class StatusMenuAction {
    none,
    restoreWindow,
    openPermissions,
    toggleQuickBar,
    toggleGallery,
    captureWindow,
    captureRegion,
    captureRepeatRegion,
    captureScroll,
    captureSmart,
    openSettings,
    // Without an application menu, the tray menu is where the welcome
    // window can be opened again after the first launch.
    showWelcome,
    quit,
};

// One row of the status menu.
struct StatusMenuEntry {
    bool isSeparator = false;
    QString title;
    // Drawn in the colours of the menu's text; none for the quit row.
    SymbolName symbol;
    QKeySequence shortcut;
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = true;

    friend bool operator==(const StatusMenuEntry&, const StatusMenuEntry&) = default;
};

// The keys of the settings and quit rows. The menu only shows them; they work
// in every window of the application (see KeyEquivalents).
inline constexpr QKeyCombination kSettingsKey = Qt::CTRL | Qt::Key_Comma;
inline constexpr QKeyCombination kQuitKey = Qt::CTRL | Qt::Key_Q;

// The rows of the menu for a state: a pure function, so the menu is the same
// whenever and however often it is built.
QList<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state);

// The key sequence a menu shows for a global shortcut: nothing when the key
// has no menu character.
std::optional<QKeySequence> menuKeySequence(const std::optional<HotKeyShortcut>& shortcut);

// `palette` with disabled text drawn plain: styles etch it with a copy in
// the light colour, which blurs it on a dark menu.
QPalette withoutEtching(QPalette palette);

// A row's symbol in the colours the style draws the row's text in with
// `palette`: the text colour, the highlighted text's on a selected row and
// the disabled text's on a row that is off. Null for an unknown symbol.
QIcon menuSymbolIcon(const SymbolName& symbol, const QPalette& palette);

// The tray icon's look. A panel may be light or dark whatever the
// application's theme, so the glyph carries an outline in the opposite
// tone and reads on either.
namespace trayicon {

struct Colors {
    QColor glyph;
    QColor outline;
};

// The panel's foreground when the tray says what it is; otherwise a light
// glyph for the dark scheme and a dark one for the light scheme.
Colors colorsFor(std::optional<QColor> panelForeground, ColorScheme scheme);
// `source`'s shape (its alpha) in those colours, drawn at whatever size a
// tray shows it.
QIcon render(const QIcon& source, const Colors& colors);
// The tray icon's shape: corner marks around a lens, drawn as paths at any
// size. Drawn by the program itself so that start-up loads no SVG renderer
// for it; share/klipta/icons/KliptaTray.svg is the same drawing.
QIcon glyph();

}  // namespace trayicon

// The tray icon and its menu. It decides nothing about captures: every row
// reports its action, and the coordinator acts on it. The menu is rebuilt
// before it opens and whenever the coordinator says the state changed, so a
// tray host that reads the menu ahead of time still shows it right.
//
// Without a system tray (a plain window manager, a desktop without a tray
// extension) the icon cannot be seen: the controller says so once on
// standard error and offers the same rows in a small window instead, shown
// by presentWindow(): by the owner once it listens to the signals, and again
// on a second launch.
class TrayController : public QObject {
    Q_OBJECT

public:
    // `state` is read at every rebuild.
    explicit TrayController(std::function<StatusMenuState()> state, QObject* parent = nullptr);
    // The same, deciding with `trayAvailable` instead of asking the desktop.
    TrayController(std::function<StatusMenuState()> state, bool trayAvailable,
                   QObject* parent = nullptr);
    ~TrayController() override;

    void rebuildMenu();
    // Reports the row's action, as a click on it does.
    void trigger(StatusMenuAction action);

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The window that stands in for the tray; null while a tray holds the icon.
    StatusMenuWindow* statusWindow() const { return window_.get(); }
    // Shows the stand-in window, in front; nothing with a tray. At start it
    // comes without `activate`, so that it takes the focus from no one; a
    // second launch asks for it and gets it activated.
    void presentWindow(bool activate = true);
    const QList<StatusMenuEntry>& entries() const { return entries_; }

    // The theme changed: the tray icon, always in sight, is drawn again in
    // its colours now. The menu's symbols follow the menu's palette, which a
    // hidden menu takes when it is next shown.
    void followAppearance();

protected:
    // The theme changed: the icons are drawn again in its colours.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // The menu is about to open; it is rebuilt right after (the permission
    // state is refreshed here).
    void aboutToOpen();
    // A row was chosen.
    void actionTriggered(klipta::StatusMenuAction action);
    // The stand-in window is about to open over `area` (global points): at
    // most this, its frame included.
    void windowOpening(const QRect& area);

private:
    void menuAboutToShow();
    void refreshIcons();
    void refreshTrayIcon();

    std::function<StatusMenuState()> state_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon trayShape_;
    std::unique_ptr<StatusMenuWindow> window_;
    QList<StatusMenuEntry> entries_;
};

}  // namespace klipta
