/*
 * Presses synthetic keys on the X server and checks which grabbed combinations X11KeyGrabber,
 * alone or under HotKeyRegistry, reports as pressed. Grabs come first, then a QSignalSpy on the
 * press signal, then the keys; settledCount finally presses a sentinel combination and waits for
 * it, so that a count of 0 or 1 is final and not merely early. The sentinel must therefore be
 * grabbed by whatever object is being spied on. Tests about conflicts use several connections,
 * because the server settles grabs between clients.
 */
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/HotKeyRegistry.h"
#include "platform/X11KeyGrabber.h"
#include "support/KeySentinel.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

using test::XTestKeyboard;
namespace ks = test::keysym;

constexpr quint32 kCtrlAlt = keymask::ctrlKey | keymask::altKey;
// Virtual key 13 becomes X keycode 25 through testKeyCodes.
constexpr KeyCombination kCtrlAltW{13, kCtrlAlt};
constexpr KeyCombination kEscape{53, 0};

// The evdev keycodes (+ 8) of the few keys these tests press.
std::optional<quint8> testKeyCodes(quint32 virtualKeyCode) {
    // X keycodes lie 8 above the evdev ones: W is 17 in evdev, hence 25, and Escape is 1, hence 9.
    switch (virtualKeyCode) {
        case 0:
            return 38;  // A
        case 13:
            return 25;  // W
        case 53:
            return 9;  // Escape
        case 122:
            return 67;  // F1 (also the sentinel's key)
        default:
            return std::nullopt;
    }
}

// Each call opens a connection of its own, so two grabbers are two clients to the server and can
// refuse each other a combination.
std::unique_ptr<X11KeyGrabber> makeGrabber(
    X11KeyGrabber::RepeatDetection detection = X11KeyGrabber::RepeatDetection::Detectable,
    X11KeyGrabber::KeyCodeMap map = testKeyCodes) {
    return std::make_unique<X11KeyGrabber>(XcbConnection::open(), std::move(map), detection);
}

class X11KeyGrabberTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test presses keys without a
    // server.
    void SetUp() override { ASSERT_TRUE(keyboard.isReady()) << "no X server"; }

    // A grabber that also holds the sentinel combination.
    std::unique_ptr<X11KeyGrabber> makeCountingGrabber(
        X11KeyGrabber::RepeatDetection detection = X11KeyGrabber::RepeatDetection::Detectable,
        X11KeyGrabber::KeyCodeMap map = testKeyCodes) {
        auto grabber = makeGrabber(detection, std::move(map));
        // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void.
        EXPECT_EQ(grabber->grab(test::kSentinelKey), GrabStatus::Grabbed);
        return grabber;
    }

    // The presses `spy` holds once every key pressed so far has reached the
    // grabber's connection; `sentinel` is how the spied signal names the
    // sentinel's press.
    template <typename T = KeyCombination>
    int settledCount(QSignalSpy& spy, const T& sentinel = test::kSentinelKey) {
        // The server sends a client its events in order, so once the sentinel has arrived, every
        // earlier press has too. The counts the tests expect leave the sentinel itself out.
        EXPECT_TRUE(test::pressSentinel(keyboard, spy, sentinel));
        return static_cast<int>(spy.count());
    }

    XTestKeyboard keyboard;
};

TEST_F(X11KeyGrabberTest, WithoutAServerEveryGrabIsUnavailable) {
    // A null connection stands for a missing server: the grabber must still be constructible and
    // answer grabs with a status.
    X11KeyGrabber grabber(nullptr, testKeyCodes);
    EXPECT_FALSE(grabber.isAvailable());
    EXPECT_EQ(grabber.grab(kCtrlAltW), GrabStatus::Unavailable);
}

// A passive grab matches the modifier state exactly, and an engaged lock is part of that state.
// One combination therefore needs a grab for each lock variant, yet must give a single signal per
// press.
TEST_F(X11KeyGrabberTest, PressArrivesWhateverTheLockKeysShow) {
    auto grabber = makeCountingGrabber();
    ASSERT_EQ(grabber->grab(kCtrlAltW), GrabStatus::Grabbed);
    QSignalSpy spy(grabber.get(), &KeyGrabber::pressed);

    struct Case {
        const char* name;
        std::vector<xcb_keysym_t> locks;
    };
    const Case cases[] = {
        {"no lock", {}},
        {"Num Lock", {ks::NumLock}},
        {"Caps Lock", {ks::CapsLock}},
        {"Num Lock and Caps Lock", {ks::NumLock, ks::CapsLock}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t before = keyboard.state();
        for (xcb_keysym_t lock : c.locks) {
            keyboard.chord({}, lock);
        }
        if (!c.locks.empty()) {
            // Without this check a lock key that did nothing would let the case pass as a repeat
            // of "no lock".
            ASSERT_NE(keyboard.state(), before) << "the lock did not engage";
        }
        spy.clear();
        keyboard.chord({ks::ControlL, ks::AltL}, 'w');
        EXPECT_EQ(settledCount(spy), 1);
        if (spy.count() == 1) {
            EXPECT_EQ(spy.at(0).at(0).value<KeyCombination>(), kCtrlAltW);
        }
        for (xcb_keysym_t lock : c.locks) {
            keyboard.chord({}, lock);  // toggle back
        }
        // Lock state lives in the server and outlasts this test, so a lock left on would change
        // what later cases and tests press.
        EXPECT_EQ(keyboard.state(), before);
    }
}

TEST_F(X11KeyGrabberTest, OtherModifiersOrNoneDoNotTrigger) {
    auto grabber = makeCountingGrabber();
    ASSERT_EQ(grabber->grab(kCtrlAltW), GrabStatus::Grabbed);
    QSignalSpy spy(grabber.get(), &KeyGrabber::pressed);
    keyboard.chord({}, 'w');
    keyboard.chord({ks::ControlL}, 'w');
    keyboard.chord({ks::ControlL, ks::AltL, ks::ShiftL}, 'w');
    keyboard.chord({ks::ControlL, ks::AltL, ks::SuperL}, 'w');
    EXPECT_EQ(settledCount(spy), 0);
}

TEST_F(X11KeyGrabberTest, EveryModifierMapsToItsKey) {
    const struct {
        quint32 modifiers;
        std::vector<xcb_keysym_t> keys;
    } cases[] = {
        {keymask::ctrlKey, {ks::ControlL}},
        {keymask::altKey, {ks::AltL}},
        {keymask::superKey, {ks::SuperL}},
        {keymask::shiftKey | keymask::ctrlKey, {ks::ShiftL, ks::ControlL}},
        {keymask::all, {ks::ControlL, ks::AltL, ks::ShiftL, ks::SuperL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers);
        // A fresh grabber for each case; the previous one is gone by then, so its combinations
        // cannot add signals here.
        auto grabber = makeCountingGrabber();
        const KeyCombination combination{0, c.modifiers};
        ASSERT_EQ(grabber->grab(combination), GrabStatus::Grabbed);
        QSignalSpy spy(grabber.get(), &KeyGrabber::pressed);
        // The modifiers go down before the key and up after it, so the server sees the whole set
        // at the moment A is pressed.
        for (xcb_keysym_t m : c.keys) {
            keyboard.key(m, true);
        }
        keyboard.chord({}, 'a');
        for (xcb_keysym_t m : c.keys) {
            keyboard.key(m, false);
        }
        EXPECT_EQ(settledCount(spy), 1);
    }
}

TEST_F(X11KeyGrabberTest, AnotherClientsGrabIsReportedAsTaken) {
    // Another program holds Ctrl+Alt+W with Num Lock on only: the grab must
    // still fail as a whole and leave none of its variants behind.
    auto other = XcbConnection::open();
    ASSERT_TRUE(other);
    auto probe = makeGrabber();
    // The probe only translates the combination into X terms. With Alt on Mod1 that is 4 + 8 = 12,
    // and the Num Lock variant taken below adds Mod2's 16, giving 28.
    const uint16_t ctrlAlt = *probe->xModifiers(kCtrlAlt);
    const xcb_keycode_t w = *probe->xKeyCode(13);
    probe.reset();
    // Waiting for the check makes sure the grab is in place on the server before the grabber, on
    // another connection, tries its own.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        other->get(), xcb_grab_key_checked(other->get(), 1, other->root(),
                                           static_cast<uint16_t>(ctrlAlt | XCB_MOD_MASK_2), w,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    ASSERT_FALSE(error);

    auto grabber = makeGrabber();
    EXPECT_EQ(grabber->grab(kCtrlAltW), GrabStatus::TakenByOtherProgram);

    // Nothing of ours is left: a third client can take the plain variant.
    auto third = XcbConnection::open();
    XcbReply<xcb_generic_error_t> thirdError(xcb_request_check(
        third->get(), xcb_grab_key_checked(third->get(), 1, third->root(), ctrlAlt, w,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    // An error here would mean that the failed grab had kept its plain variant. The other
    // program's Num Lock variant does not clash, being a different modifier state.
    EXPECT_FALSE(thirdError);
    // The third client has to let go of the plain variant, or the last grab below would be refused
    // because of it.
    third.reset();

    other.reset();  // the other program quits: its grabs go with it
    EXPECT_EQ(grabber->grab(kCtrlAltW), GrabStatus::Grabbed);
}

TEST_F(X11KeyGrabberTest, HeldKeyFiresOnceInEitherRepeatDetection) {
    // The server reports a held key either as repeated presses with one release at the end, when
    // detectable repeat is on, or as release and press pairs. Both must come down to one signal.
    for (auto detection : {X11KeyGrabber::RepeatDetection::Detectable,
                           X11KeyGrabber::RepeatDetection::ReleasePairing}) {
        SCOPED_TRACE(int(detection));
        auto grabber = makeCountingGrabber(detection);
        ASSERT_EQ(grabber->grab(kEscape), GrabStatus::Grabbed);
        QSignalSpy spy(grabber.get(), &KeyGrabber::pressed);
        // The server repeats a held key on its own clock: only holding it past
        // the repeat delay makes the repeats this checks.
        keyboard.chord({}, ks::Escape, 1200);
        EXPECT_EQ(settledCount(spy), 1);
        keyboard.chord({}, ks::Escape);  // and a new press counts again
        // The spy is not cleared in between, so 2 is the long hold plus the new press.
        EXPECT_EQ(settledCount(spy), 2);
    }
}

TEST_F(X11KeyGrabberTest, KeyFoundByItsSymbolWhenTheKeyCodeMapHasNone) {
    // Neither a missing entry nor a keycode without a symbol stops the key
    // from being found.
    const X11KeyGrabber::KeyCodeMap maps[] = {
        [](quint32) -> std::optional<quint8> { return std::nullopt; },
        [](quint32) -> std::optional<quint8> { return 93; },  // no symbol on this keymap
    };
    for (const auto& map : maps) {
        // The sentinel uses the same key, 122, so grabbing it here already depends on the lookup
        // by symbol.
        auto grabber = makeCountingGrabber(X11KeyGrabber::RepeatDetection::Detectable, map);
        SCOPED_TRACE(testing::Message()
                     << "map gives " << (map(122) ? int(*map(122)) : -1) << ", key found at "
                     << int(grabber->xKeyCode(122).value_or(0)));
        ASSERT_EQ(grabber->grab({122, 0}), GrabStatus::Grabbed);
        QSignalSpy spy(grabber.get(), &KeyGrabber::pressed);
        keyboard.chord({}, ks::F1);
        EXPECT_EQ(settledCount(spy), 1);
    }
    auto grabber = makeGrabber(X11KeyGrabber::RepeatDetection::Detectable,
                               [](quint32) { return std::nullopt; });
    // Key 200 has neither a keycode from the map nor a symbol to fall back on, so the grab is
    // refused before any key is pressed.
    EXPECT_EQ(grabber->grab({200, 0}), GrabStatus::UnknownKey);
}

// Two owners share one key, so releasing the first must not end the grab the second still relies
// on; only the last release frees Escape.
TEST_F(X11KeyGrabberTest, TwoOwnersOfEscapeAndOneReleased) {
    HotKeyRegistry registry(makeGrabber());
    const HotKeyId overlay{fourCharCode("KLES"), 1};
    const HotKeyId cover{fourCharCode("KLFC"), 1};
    const auto first = registry.registerHotKey(kEscape, overlay);
    const auto second = registry.registerHotKey(kEscape, cover);
    const HotKeyId sentinel{fourCharCode("KLTS"), 1};
    // The sentinel is registered like any other hot key, because the spied signal carries a
    // HotKeyId and settledCount has to recognise it by that.
    ASSERT_TRUE(registry.registerHotKey(test::kSentinelKey, sentinel).isRegistered());
    ASSERT_TRUE(first.isRegistered());
    ASSERT_TRUE(second.isRegistered());
    QSignalSpy spy(&registry, &HotKeyRegistry::hotKeyPressed);

    registry.unregisterHotKey(first.handle);
    keyboard.chord({}, ks::Escape);
    ASSERT_EQ(settledCount(spy, sentinel), 1);
    EXPECT_EQ(spy.at(0).at(0).value<HotKeyId>(), cover);

    registry.unregisterHotKey(second.handle);
    spy.clear();
    keyboard.chord({}, ks::Escape);
    EXPECT_EQ(settledCount(spy, sentinel), 0);
}

TEST_F(X11KeyGrabberTest, UngrabbedCombinationIsFreeForOthers) {
    auto grabber = makeGrabber();
    ASSERT_EQ(grabber->grab(kCtrlAltW), GrabStatus::Grabbed);
    auto other = makeGrabber();
    EXPECT_EQ(other->grab(kCtrlAltW), GrabStatus::TakenByOtherProgram);
    // The other grabber asks on its own connection straight afterwards, so the release must have
    // taken effect on the server by then.
    grabber->ungrab(kCtrlAltW);
    EXPECT_EQ(other->grab(kCtrlAltW), GrabStatus::Grabbed);
}

}  // namespace
}  // namespace klipta
