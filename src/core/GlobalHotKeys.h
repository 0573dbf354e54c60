#pragma once

#include <array>
#include <functional>
#include <optional>

#include <QObject>
#include <QSet>
#include <QUuid>

#include "core/HotKeyShortcut.h"
#include "platform/HotKeyRegistry.h"

namespace klipta {

class CapturePreferences;

// The six user shortcuts, registered system-wide under the signature "KLPT"
// while the application runs, re-registered whenever a shortcut setting
// changes, with the reason for each one that is not active. The shortcut
// recorder suspends them with pause tokens while the user types a new
// combination. Presses of other owners' keys (the overlay, the cover, the
// scrolling capture) are left to them. Main thread only.
class GlobalHotKeys : public QObject {
    Q_OBJECT

public:
    static constexpr quint32 kSignature = fourCharCode("KLPT");

    // The six shortcuts in the order in which they are compared and
    // registered: window, region, repeat region, quick bar, gallery, scroll.
    using Shortcuts = std::array<std::optional<HotKeyShortcut>, 6>;
    using ShortcutReader = std::function<Shortcuts()>;

    // Registers at once and follows the preferences' six shortcut settings:
    // every change gives one full re-registration.
    GlobalHotKeys(CapturePreferences& preferences, HotKeyRegistry& registry,
                  QObject* parent = nullptr);
    // The same over any source of the six settings as they are now; the
    // owner calls settingsChanged() after each change.
    GlobalHotKeys(ShortcutReader reader, HotKeyRegistry& registry, QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // Why each shortcut is not active; nothing when it is active or not set.
    const std::optional<QString>& windowConflict() const { return conflicts_[0]; }
    const std::optional<QString>& regionConflict() const { return conflicts_[1]; }
    const std::optional<QString>& repeatRegionConflict() const { return conflicts_[2]; }
    const std::optional<QString>& quickBarConflict() const { return conflicts_[3]; }
    const std::optional<QString>& galleryConflict() const { return conflicts_[4]; }
    const std::optional<QString>& scrollConflict() const { return conflicts_[5]; }

    // Unregisters everything and registers the six shortcuts again,
    // recomputing every conflict text; does nothing more while paused.
    void registerHotKeys();
    // Suspends every shortcut until each token handed out is returned.
    QUuid beginPause();
    // A token that is not outstanding changes nothing.
    void endPause(const QUuid& token);
    // Forgets every outstanding token and registers again; nothing when not
    // paused. For a recorder that went away without ending its pause.
    void dropPauses();
    bool isPaused() const { return !pauseTokens_.isEmpty(); }

    // Schedules one re-registration on a later turn of the event loop, when
    // the changed setting holds its new value.
    void settingsChanged();

    // The handles registered now, in registration order (for inspection).
    qsizetype registeredCount() const { return keys_.size(); }

Q_SIGNALS:
    // One of this object's shortcuts was pressed.
    void actionTriggered(klipta::HotKeyAction action);
    void windowConflictChanged();
    void regionConflictChanged();
    void repeatRegionConflictChanged();
    void quickBarConflictChanged();
    void galleryConflictChanged();
    void scrollConflictChanged();

private:
    void unregisterAll();
    void setConflict(int index, const std::optional<QString>& text);
    void handlePress(HotKeyId id);

    ShortcutReader reader_;
    HotKeyRegistry& registry_;
    QList<quint64> keys_;
    QSet<QUuid> pauseTokens_;
    std::array<std::optional<QString>, 6> conflicts_;
};

}  // namespace klipta
