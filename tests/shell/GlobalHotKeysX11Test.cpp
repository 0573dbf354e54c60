/*
 * Takes global shortcuts through a real X server, from key press or key grab to the action or
 * conflict text that comes out. Each test builds a HotKeyRegistry on the platform's own key
 * grabber and hands it by reference to GlobalHotKeys, which reads its shortcuts through a
 * callback. Registry and settings are therefore declared before the GlobalHotKeys object and
 * outlive it.
 */
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/GlobalHotKeys.h"
#include "platform/KeyGrabber.h"
#include "shell/PlatformFactory.h"
#include "support/KeySentinel.h"
#include "support/XTestKeyboard.h"

namespace klipta {
namespace {

using shortcutmask::altKey;
using shortcutmask::ctrlKey;
namespace ks = test::keysym;

// A registry on the product's own key grabber, with the shipped key map:
// what a person pressing the keys goes through.
std::unique_ptr<HotKeyRegistry> productRegistry() {
    return std::make_unique<HotKeyRegistry>(X11PlatformFactory().makeKeyGrabber());
}

TEST(GlobalHotKeysX11Test, CtrlAltAReachesTheRegionCapture) {
    test::XTestKeyboard keyboard;
    ASSERT_TRUE(keyboard.isReady());
    const auto registry = productRegistry();
    ASSERT_TRUE(registry->isAvailable());

    GlobalHotKeys::Shortcuts settings{};
    settings[1] = HotKeyShortcut{0, ctrlKey | altKey};  // region: Ctrl+Alt+A
    QList<HotKeyAction> actions;
    GlobalHotKeys hotKeys([&] { return settings; }, *registry);
    QObject::connect(&hotKeys, &GlobalHotKeys::actionTriggered,
                     [&](HotKeyAction a) { actions.append(a); });
    ASSERT_FALSE(hotKeys.regionConflict().has_value()) << hotKeys.regionConflict()->toStdString();

    const HotKeyId sentinel{fourCharCode("KLTS"), 1};
    // The sentinel key is pressed after the chord, so once it arrives the chord's own events have
    // been through the registry, and the list can be compared without a fixed delay. The spy
    // records only what is emitted after its construction, so it is made before the first key
    // press.
    ASSERT_TRUE(registry->registerHotKey(test::kSentinelKey, sentinel).isRegistered());
    QSignalSpy presses(registry.get(), &HotKeyRegistry::hotKeyPressed);

    keyboard.chord({ks::ControlL, ks::AltL}, 'a');
    ASSERT_TRUE(test::pressSentinel(keyboard, presses, sentinel));
    // Comparing the whole list also catches a second trigger or a wrong action, not just a missing
    // one.
    EXPECT_EQ(actions, QList<HotKeyAction>{HotKeyAction::captureRegion});
}

TEST(GlobalHotKeysX11Test, AnotherProgramsGrabGivesTheOccupiedText) {
    test::XTestKeyboard other;  // a program of its own, holding Ctrl+Alt+W
    ASSERT_TRUE(other.isReady());
    XcbConnection& x = other.connection();
    const uint16_t ctrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    // The checked request with xcb_request_check waits for the server's verdict, so the grab is in
    // force before the registry asks for the same key. A null result means the grab succeeded.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        x.get(), xcb_grab_key_checked(x.get(), 1, x.root(), ctrlAlt, other.keycode('w'),
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    ASSERT_FALSE(error);

    GlobalHotKeys::Shortcuts settings{};
    settings[0] = HotKeyShortcut{13, ctrlKey | altKey};  // window: Ctrl+Alt+W
    settings[1] = HotKeyShortcut{0, ctrlKey | altKey};
    const auto registry = productRegistry();
    GlobalHotKeys hotKeys([&] { return settings; }, *registry);
    EXPECT_EQ(hotKeys.windowConflict(), QStringLiteral("快捷键 Ctrl+Alt+W 已被其他应用占用"));
    EXPECT_FALSE(hotKeys.regionConflict().has_value());
    EXPECT_EQ(hotKeys.registeredCount(), 1);
}

}  // namespace
}  // namespace klipta
