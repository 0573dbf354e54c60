#include "platform/X11KeyGrabber.h"

// xkb.h names a field "explicit", which C++ reserves.
#define explicit xcb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <QDebug>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/VirtualKeySyms.h"

namespace klipta {

namespace {

constexpr uint8_t kBadAccess = 10;

constexpr xcb_keysym_t kNumLock = 0xff7f;
constexpr xcb_keysym_t kMetaL = 0xffe7;
constexpr xcb_keysym_t kMetaR = 0xffe8;
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kAltR = 0xffea;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kSuperR = 0xffec;

// The keysyms that decide which ModN bit a modifier key sets, best first.
bool keycodeHasKeysym(xcb_key_symbols_t* symbols, xcb_keycode_t keycode,
                      std::initializer_list<xcb_keysym_t> keysyms) {
    for (int column = 0; column < 4; ++column) {
        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, keycode, column);
        for (xcb_keysym_t wanted : keysyms) {
            if (sym == wanted) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<XcbConnection> connection, KeyCodeMap keyCodeMap,
                             RepeatDetection repeatDetection, QObject* parent)
    : KeyGrabber(parent), connection_(std::move(connection)), keyCodeMap_(std::move(keyCodeMap)) {
    if (!connection_ || connection_->hasError()) {
        connection_.reset();
        return;
    }
    xcb_connection_t* c = connection_->get();
    keySymbols_ = xcb_key_symbols_alloc(c);

    // Without detectable auto-repeat a held key sends release/press pairs;
    // with it only presses repeat, which the set of keys down absorbs.
    if (repeatDetection == RepeatDetection::Detectable &&
        hasExtension(c, &xcb_xkb_id, "a held key repeats as releases and presses")) {
        XcbReply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
            c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
        if (use && use->supported) {
            const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            XcbReply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
                c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
                nullptr));
            detectableAutoRepeat_ = flags && (flags->value & flag) != 0;
        }
    }
    readModifierMapping();

    // The time stamp decides whether a press repeats a pending release; the
    // timer only settles a release that nothing follows.
    pendingReleaseTimer_ = new QTimer(this);
    pendingReleaseTimer_->setSingleShot(true);
    pendingReleaseTimer_->setInterval(500);
    connect(pendingReleaseTimer_, &QTimer::timeout, this, &X11KeyGrabber::applyPendingRelease);

    notifier_ = new QSocketNotifier(connection_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11KeyGrabber::readEvents);
    connection_->flush();
}

X11KeyGrabber::~X11KeyGrabber() {
    if (connection_) {
        for (const Grab& grab : std::as_const(grabs_)) {
            ungrabOnServer(grab);
        }
        connection_->flush();
    }
    if (keySymbols_ != nullptr) {
        xcb_key_symbols_free(keySymbols_);
    }
}

bool X11KeyGrabber::isAvailable() const {
    return connection_ && !connection_->hasError();
}

void X11KeyGrabber::readModifierMapping() {
    xcb_connection_t* c = connection_->get();
    altMask_ = XCB_MOD_MASK_1;
    superMask_ = XCB_MOD_MASK_4;
    numLockMask_ = 0;
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!reply) {
        return;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    uint16_t alt = 0;
    uint16_t meta = 0;
    uint16_t super = 0;
    // Shift, Lock and Control have fixed bits; the keys behind Mod1..Mod5
    // differ between keymaps.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto bit = static_cast<uint16_t>(1u << modifier);
        for (int j = 0; j < perModifier; ++j) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + j];
            if (keycode == 0) {
                continue;
            }
            if (alt == 0 && keycodeHasKeysym(keySymbols_, keycode, {kAltL, kAltR})) {
                alt = bit;
            }
            if (meta == 0 && keycodeHasKeysym(keySymbols_, keycode, {kMetaL, kMetaR})) {
                meta = bit;
            }
            if (super == 0 && keycodeHasKeysym(keySymbols_, keycode, {kSuperL, kSuperR})) {
                super = bit;
            }
            if (numLockMask_ == 0 && keycodeHasKeysym(keySymbols_, keycode, {kNumLock})) {
                numLockMask_ = bit;
            }
        }
    }
    if (alt != 0 || meta != 0) {
        altMask_ = alt != 0 ? alt : meta;
    }
    if (super != 0) {
        superMask_ = super;
    }
    if (numLockMask_ == altMask_ || numLockMask_ == superMask_) {
        numLockMask_ = 0;
    }
}

std::optional<uint16_t> X11KeyGrabber::xModifiers(quint32 modifiers) const {
    if ((modifiers & ~keymask::all) != 0) {
        return std::nullopt;
    }
    uint16_t mask = 0;
    if (modifiers & keymask::ctrlKey) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & keymask::shiftKey) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & keymask::altKey) {
        mask |= altMask_;
    }
    if (modifiers & keymask::superKey) {
        mask |= superMask_;
    }
    return mask;
}

std::optional<xcb_keycode_t> X11KeyGrabber::xKeyCode(quint32 virtualKeyCode) const {
    if (!connection_) {
        return std::nullopt;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection_->get());
    if (keyCodeMap_) {
        if (const std::optional<quint8> evdev = keyCodeMap_(virtualKeyCode)) {
            const xcb_keycode_t keycode = *evdev;
            if (keycode >= setup->min_keycode && keycode <= setup->max_keycode &&
                xcb_key_symbols_get_keysym(keySymbols_, keycode, 0) != XCB_NO_SYMBOL) {
                return keycode;
            }
        }
    }
    // Not an evdev keyboard (or the key is unknown to the map): find the key
    // by the symbol it carries on a US layout.
    const quint32 keysym = virtualkeysyms::keysymForKeyCode(virtualKeyCode);
    if (keysym == 0) {
        return std::nullopt;
    }
    XcbReply<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(keySymbols_, keysym));
    if (!keycodes || keycodes.get()[0] == XCB_NO_SYMBOL) {
        return std::nullopt;
    }
    return keycodes.get()[0];
}

QList<uint16_t> X11KeyGrabber::lockVariants() const {
    QList<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLockMask_ != 0) {
        variants.append(numLockMask_);
        variants.append(static_cast<uint16_t>(numLockMask_ | XCB_MOD_MASK_LOCK));
    }
    return variants;
}

GrabStatus X11KeyGrabber::grab(KeyCombination combination) {
    if (!isAvailable()) {
        return GrabStatus::Unavailable;
    }
    if (grabs_.contains(combination)) {
        return GrabStatus::Grabbed;
    }
    const GrabStatus status = grabOnServer(combination);
    scheduleDrain();
    return status;
}

GrabStatus X11KeyGrabber::grabOnServer(KeyCombination combination) {
    const std::optional<xcb_keycode_t> keycode = xKeyCode(combination.keyCode);
    const std::optional<uint16_t> modifiers = xModifiers(combination.modifiers);
    if (!keycode || !modifiers) {
        return GrabStatus::UnknownKey;
    }
    xcb_connection_t* c = connection_->get();
    const QList<uint16_t> variants = lockVariants();

    // Send every variant first and check the replies in one batch: one round
    // trip however many variants there are.
    QList<xcb_void_cookie_t> cookies;
    for (uint16_t lock : variants) {
        cookies.append(xcb_grab_key_checked(c, 1, connection_->root(),
                                            static_cast<uint16_t>(*modifiers | lock), *keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    GrabStatus status = GrabStatus::Grabbed;
    QList<uint16_t> held;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookies[i]));
        if (!error) {
            held.append(variants[i]);
        } else if (error->error_code == kBadAccess) {
            status = GrabStatus::TakenByOtherProgram;
        } else if (status == GrabStatus::Grabbed) {
            status = GrabStatus::Failed;
        }
    }
    if (connection_->hasError()) {
        status = GrabStatus::Failed;
    }
    if (status != GrabStatus::Grabbed) {
        // All or nothing: a shortcut that works only with Num Lock off would
        // look randomly broken.
        for (uint16_t lock : held) {
            xcb_ungrab_key(c, *keycode, connection_->root(),
                           static_cast<uint16_t>(*modifiers | lock));
        }
        connection_->flush();
        return status;
    }
    grabs_.insert(combination, {*keycode, *modifiers});
    return GrabStatus::Grabbed;
}

void X11KeyGrabber::ungrabOnServer(const Grab& grab) {
    for (uint16_t lock : lockVariants()) {
        xcb_ungrab_key(connection_->get(), grab.keycode, connection_->root(),
                       static_cast<uint16_t>(grab.modifiers | lock));
    }
}

void X11KeyGrabber::ungrab(KeyCombination combination) {
    const auto it = grabs_.constFind(combination);
    if (it == grabs_.constEnd() || !connection_) {
        return;
    }
    ungrabOnServer(it.value());
    grabs_.erase(it);
    connection_->flush();
}

void X11KeyGrabber::regrabAll() {
    // The keyboard or modifier mapping changed: the same combinations may now
    // sit on other keycodes or bits.
    const QList<KeyCombination> combinations = grabs_.keys();
    for (const Grab& grab : std::as_const(grabs_)) {
        ungrabOnServer(grab);
    }
    grabs_.clear();
    readModifierMapping();
    for (const KeyCombination& combination : combinations) {
        const GrabStatus status = grabOnServer(combination);
        if (status != GrabStatus::Grabbed) {
            qWarning() << "hot key" << combination.keyCode << combination.modifiers
                       << "lost after a keyboard mapping change";
        }
    }
    connection_->flush();
}

void X11KeyGrabber::scheduleDrain() {
    // Waiting for replies can move events from the socket into xcb's queue,
    // where the socket notifier no longer sees them.
    if (drainScheduled_) {
        return;
    }
    drainScheduled_ = true;
    QMetaObject::invokeMethod(this, &X11KeyGrabber::drainQueued, Qt::QueuedConnection);
}

void X11KeyGrabber::drainQueued() {
    drainScheduled_ = false;
    readEvents();
}

void X11KeyGrabber::readEvents() {
    if (!connection_) {
        return;
    }
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_->get())) {
        XcbReply<xcb_generic_event_t> event(raw);
        handleEvent(event.get());
    }
    if (connection_->hasError()) {
        qWarning() << "connection to the X server lost; hot keys stop working";
        notifier_->setEnabled(false);
    }
}

void X11KeyGrabber::handleEvent(xcb_generic_event_t* event) {
    if (pendingRelease_) {
        if (isRepeatOfPendingRelease(event)) {
            return;  // the key stays down
        }
        applyPendingRelease();
    }
    switch (event->response_type & ~0x80) {
        case XCB_KEY_PRESS:
            handleKeyPress(reinterpret_cast<const xcb_key_press_event_t*>(event));
            break;
        case XCB_KEY_RELEASE:
            handleKeyRelease(reinterpret_cast<const xcb_key_release_event_t*>(event));
            break;
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_POINTER) {
                break;
            }
            xcb_refresh_keyboard_mapping(keySymbols_, mapping);
            regrabAll();
            scheduleDrain();
            break;
        }
        default:
            break;
    }
}

void X11KeyGrabber::handleKeyPress(const xcb_key_press_event_t* event) {
    if (keysDown_.contains(event->detail)) {
        return;  // auto-repeat of a key already reported
    }
    const auto relevant = static_cast<uint16_t>(
        event->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | altMask_ | superMask_));
    for (auto it = grabs_.cbegin(); it != grabs_.cend(); ++it) {
        if (it->keycode == event->detail && it->modifiers == relevant) {
            // Only a press that starts a grab is tracked: the grab lasts until
            // that key is released, so its release is sure to come here and a
            // stale entry cannot swallow a later press.
            keysDown_.insert(event->detail);
            Q_EMIT pressed(it.key());
            return;
        }
    }
}

void X11KeyGrabber::handleKeyRelease(const xcb_key_release_event_t* event) {
    if (detectableAutoRepeat_) {
        keysDown_.remove(event->detail);
        return;
    }
    // A repeat arrives as a release and a press of the same key with the same
    // time stamp, but the press may not have been read yet: keep the release
    // pending until the next event shows which it was.
    applyPendingRelease();
    pendingRelease_ = PendingRelease{event->detail, event->time};
    pendingReleaseTimer_->start();
}

void X11KeyGrabber::applyPendingRelease() {
    pendingReleaseTimer_->stop();
    if (pendingRelease_) {
        keysDown_.remove(pendingRelease_->keycode);
        pendingRelease_.reset();
    }
}

bool X11KeyGrabber::isRepeatOfPendingRelease(const xcb_generic_event_t* event) {
    if (!pendingRelease_ || (event->response_type & ~0x80) != XCB_KEY_PRESS) {
        return false;
    }
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (press->detail != pendingRelease_->keycode || press->time != pendingRelease_->time) {
        return false;
    }
    pendingReleaseTimer_->stop();
    pendingRelease_.reset();
    return true;
}

}  // namespace klipta
