#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtCore/qnamespace.h>
#include <QtGlobal>

class QKeyEvent;

namespace klipta {

// The modifier bits of a stored shortcut. The stored form keeps these values
// whatever the desktop; on Linux they stand for: ctrlKey = Ctrl,
// superKey = Super, altKey = Alt, shiftKey = Shift.
namespace shortcutmask {
inline constexpr quint32 ctrlKey = 0x0100;
inline constexpr quint32 shiftKey = 0x0200;
inline constexpr quint32 altKey = 0x0800;
inline constexpr quint32 superKey = 0x1000;
}  // namespace shortcutmask

// What a pressed global shortcut asks the application to do.
enum class HotKeyAction {
    captureWindow,
    captureRegion,
    captureRepeatRegion,
    captureScroll,
    toggleQuickBar,
    toggleGallery,
};

// A user shortcut: one key, by its position on the keyboard (an ANSI virtual
// key code, the same on every layout), and the modifier keys held with it.
struct HotKeyShortcut {
    quint32 keyCode = 0;
    // A mask of the `shortcutmask` bits; shortcuts made here carry no other bits.
    quint32 modifiers = 0;

    // The shortcut a key press records, or nothing when it cannot be a
    // global shortcut: a modifier key on its own, or a key pressed without
    // Ctrl, Alt or Super (Shift alone does not count), except F1 to F12.
    static std::optional<HotKeyShortcut> from(quint32 keyCode, Qt::KeyboardModifiers modifiers);
    // The same for a key event of the X11 platform: its native scan code is
    // the X keycode. Nothing for a key that has no virtual key code.
    static std::optional<HotKeyShortcut> fromKeyEvent(const QKeyEvent& event);
    // The mask of Ctrl, Alt, Shift and Super; other modifiers are ignored.
    static quint32 modifiersFrom(Qt::KeyboardModifiers modifiers);

    // The modifier glyphs in display order: ⌃ ⌥ ⇧ ⌘.
    QStringList modifierSymbols() const;
    // The key's label ("W", "F1", "Space", "↩"…), or "Key <code>".
    QString keySymbol() const;
    // What a person reads on Linux: "Ctrl+Alt+Shift+Super+" (the held ones,
    // in that order) followed by the key label, e.g. "Ctrl+Alt+W".
    QString displayText() const;

    // The character a menu shows for the key ("a", "1", " "…), or an empty
    // string for keys without one (Return, Tab, arrows, F-keys, …).
    QString menuKeyEquivalent() const;
    // The modifiers a menu shows: the inverse of `modifiersFrom`.
    Qt::KeyboardModifiers menuModifiers() const;

    // The stored form: {"keyCode":13,"carbonModifiers":2304}, compact.
    QByteArray toJson() const;
    // Strict reading of the stored form: an object whose "keyCode" and
    // "carbonModifiers" are both integers in 0 … 4294967295; other members
    // are ignored. Nothing for anything else.
    static std::optional<HotKeyShortcut> fromJson(const QByteArray& json);

    friend bool operator==(const HotKeyShortcut&, const HotKeyShortcut&) = default;
};

// Virtual key codes and X keycodes (Linux input event codes + 8). The mapping
// is positional and one to one; keys without a virtual key code (Print,
// Pause, …) have no entry.
namespace virtualkeys {
std::optional<quint32> fromXKeycode(quint32 xKeycode);
std::optional<quint32> toXKeycode(quint32 keyCode);
}  // namespace virtualkeys

}  // namespace klipta
