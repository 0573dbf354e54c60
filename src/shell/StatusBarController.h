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

class QMenu;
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
    quit,
};

// One row of the status menu.
struct StatusMenuEntry {
    bool isSeparator = false;
    QString title;
    // The symbol's name; its icon is resources/icons/<name>.svg when shipped.
    QString symbol;
    QKeySequence shortcut;
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = true;

    friend bool operator==(const StatusMenuEntry&, const StatusMenuEntry&) = default;
};

// The rows of the menu for a state: a pure function, so the menu is the same
// whenever and however often it is built.
QList<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state);

// The tray icon and its menu. It decides nothing about captures: every row
// calls one of the callbacks the coordinator installs. The menu is rebuilt
// before it opens and whenever the coordinator says the state changed, so a
// tray host that reads the menu ahead of time still shows it right.
//
// Without a system tray (a plain window manager, a desktop without a tray
// extension) the icon cannot be seen: the controller says so once on
// standard error and offers the same rows in a small window instead, shown
// at once and again by presentWindow() (a second launch).
class StatusBarController : public QObject {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onToggleQuickBar;
        std::function<void()> onToggleGallery;
        std::function<void(CaptureMode)> onCapture;
        std::function<void()> onCaptureRepeatRegion;
        std::function<void()> onCaptureScroll;
        std::function<void()> onOpenPermissions;
        std::function<void()> onOpenSettings;
        std::function<void()> onRestoreWindow;
        std::function<void()> onQuit;
    };

    // `state` is read at every rebuild; `beforeOpening` runs first when the
    // menu is about to open (the permission state is refreshed there).
    StatusBarController(std::function<StatusMenuState()> state, std::function<void()> beforeOpening,
                        Callbacks callbacks, QString iconPath, QObject* parent = nullptr);
    // The same, deciding with `trayAvailable` instead of asking the desktop.
    StatusBarController(std::function<StatusMenuState()> state, std::function<void()> beforeOpening,
                        Callbacks callbacks, QString iconPath, bool trayAvailable,
                        QObject* parent = nullptr);
    ~StatusBarController() override;

    void rebuildMenu();
    // Runs the row's callback, as a click on it does.
    void trigger(StatusMenuAction action);

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The window that stands in for the tray; null while a tray holds the icon.
    StatusMenuWindow* statusWindow() const { return window_.get(); }
    // Shows the stand-in window again, in front; nothing with a tray.
    void presentWindow();
    const QList<StatusMenuEntry>& entries() const { return entries_; }

    // The tray icon's picture: the bundled icon, else the desktop theme's
    // camera icon; null when neither exists.
    static QIcon makeMenuBarIcon(const QString& iconPath);

private:
    void menuAboutToShow();

    std::function<StatusMenuState()> state_;
    std::function<void()> beforeOpening_;
    Callbacks callbacks_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<StatusMenuWindow> window_;
    QList<StatusMenuEntry> entries_;
    QString iconsPath_;
};

}  // namespace klipta
