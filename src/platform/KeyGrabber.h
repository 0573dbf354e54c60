#pragma once

#include <cstdint>

#include <QHashFunctions>
#include <QMetaType>
#include <QObject>

namespace klipta {

// Modifier bits of a key combination. Shortcuts keep the stored mask values in
// the model; each stands for the key Qt maps to it.
namespace keymask {
inline constexpr quint32 ctrlKey = 0x0100;   // Ctrl
inline constexpr quint32 shiftKey = 0x0200;  // Shift
inline constexpr quint32 altKey = 0x0800;    // Alt
inline constexpr quint32 superKey = 0x1000;  // Super
inline constexpr quint32 all = ctrlKey | shiftKey | altKey | superKey;
}  // namespace keymask

// One key and the modifiers held with it: an ANSI virtual key code,
// the position of the key rather than its character, and a modifier
// mask (see keymask).
struct KeyCombination {
    quint32 keyCode = 0;
    quint32 modifiers = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

inline size_t qHash(const KeyCombination& combination, size_t seed = 0) noexcept {
    return qHashMulti(seed, combination.keyCode, combination.modifiers);
}

enum class GrabStatus {
    Grabbed,
    // Another program already holds the combination.
    TakenByOtherProgram,
    // The keyboard has no key for the key code.
    UnknownKey,
    // No X server in this session (for example a Wayland session).
    Unavailable,
    // Any other refusal of the server.
    Failed,
};

// Grabs key combinations system-wide and reports their presses. The real
// implementation works on the X server; unit tests use an in-memory fake.
// One grab per combination: reference counting between several owners is the
// job of HotKeyRegistry. Main thread only.
class KeyGrabber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // False when hot keys cannot work in this session at all.
    virtual bool isAvailable() const = 0;
    // Grabs the combination; anything but Grabbed leaves nothing held.
    virtual GrabStatus grab(KeyCombination combination) = 0;
    // Releases a combination grabbed earlier; others are ignored.
    virtual void ungrab(KeyCombination combination) = 0;

Q_SIGNALS:
    // Once per press of a grabbed combination, on the main event loop; a key
    // held down until it repeats is still one press.
    void pressed(klipta::KeyCombination combination);
};

}  // namespace klipta

Q_DECLARE_METATYPE(klipta::KeyCombination)
