#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QHash>
#include <QSet>

#include "platform/KeyGrabber.h"
#include "platform/XcbConnection.h"

class QSocketNotifier;
class QTimer;

namespace klipta {

// Key grabs on the X server: passive GrabKey on the root window of an own
// connection, events read on the main loop through a socket notifier.
//
// A combination is grabbed with and without Caps Lock and Num Lock, so that a
// shortcut works whatever the lock keys show. Alt and Super are found in the
// server's modifier mapping. A key held until it repeats reports one press:
// the grabber asks XKB for detectable auto-repeat and, where the server does
// not offer it, pairs the release and press that a repeat produces.
class X11KeyGrabber final : public KeyGrabber {
    Q_OBJECT

public:
    // The X keycode of a virtual key code on an evdev keyboard, if the key is
    // known.
    using KeyCodeMap = std::function<std::optional<quint8>(quint32 virtualKeyCode)>;

    enum class RepeatDetection {
        // Ask XKB to drop the releases of repeated keys (the normal way).
        Detectable,
        // Pair each release with the press that follows it at the same time,
        // as on a server without XKB.
        ReleasePairing,
    };

    // `connection` may be null (no X server): the grabber is then unavailable
    // and every grab answers so.
    X11KeyGrabber(std::unique_ptr<XcbConnection> connection, KeyCodeMap keyCodeMap,
                  RepeatDetection repeatDetection = RepeatDetection::Detectable,
                  QObject* parent = nullptr);
    ~X11KeyGrabber() override;

    bool isAvailable() const override;
    GrabStatus grab(KeyCombination combination) override;
    void ungrab(KeyCombination combination) override;

    // The X modifier bits that the combination's modifiers stand for now.
    std::optional<uint16_t> xModifiers(quint32 modifiers) const;
    // The X keycode used for a virtual key code: its evdev keycode when the
    // server has a symbol there, else the first key producing its keysym.
    std::optional<xcb_keycode_t> xKeyCode(quint32 virtualKeyCode) const;

private:
    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    void readModifierMapping();
    QList<uint16_t> lockVariants() const;
    GrabStatus grabOnServer(KeyCombination combination);
    void ungrabOnServer(const Grab& grab);
    void regrabAll();
    void readEvents();
    void drainQueued();
    void handleEvent(xcb_generic_event_t* event);
    void handleKeyPress(const xcb_key_press_event_t* event);
    void handleKeyRelease(const xcb_key_release_event_t* event);
    void scheduleDrain();
    void applyPendingRelease();
    bool isRepeatOfPendingRelease(const xcb_generic_event_t* event);

    std::unique_ptr<XcbConnection> connection_;
    KeyCodeMap keyCodeMap_;
    xcb_key_symbols_t* keySymbols_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    bool detectableAutoRepeat_ = false;
    bool drainScheduled_ = false;

    uint16_t altMask_ = XCB_MOD_MASK_1;
    uint16_t superMask_ = XCB_MOD_MASK_4;
    uint16_t numLockMask_ = 0;

    QHash<KeyCombination, Grab> grabs_;
    QSet<xcb_keycode_t> keysDown_;

    // Without detectable auto-repeat: the last release, until it is clear
    // whether a repeat's press follows it.
    struct PendingRelease {
        xcb_keycode_t keycode;
        xcb_timestamp_t time;
    };
    std::optional<PendingRelease> pendingRelease_;
    QTimer* pendingReleaseTimer_ = nullptr;
};

}  // namespace klipta
