/*
 * Exercises the registry against a fake keyboard that records grabs and lets a test simulate
 * presses. Owners that register the same combination share one grab, and a press is passed on to
 * them in the order they registered. Each registration has its own handle, and the grab ends when
 * the last handle for its combination is released. Further cases cover refused grabs, an
 * unavailable keyboard, releases made from inside a press, and destruction of the registry.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "platform/HotKeyRegistry.h"
#include "support/FakeKeyGrabber.h"

namespace klipta {
namespace {

constexpr KeyCombination kEscape{53, 0};
constexpr KeyCombination kCtrlAltW{13, keymask::ctrlKey | keymask::altKey};
// Two owners of the same key: their ids differ, so a test can tell which of them a press reached.
constexpr HotKeyId kOverlayEscape{fourCharCode("KLES"), 1};
constexpr HotKeyId kCoverEscape{fourCharCode("KLFC"), 1};

class HotKeyRegistryTest : public ::testing::Test {
protected:
    HotKeyRegistryTest() {
        auto fake = std::make_unique<test::FakeKeyGrabber>();
        // The plain pointer is taken before the move hands ownership to the registry; it is valid
        // only as long as the registry lives.
        keyboard = fake.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(fake));
    }

    // Collects the ids signalled for one simulated press. The signal arrives during press()
    // itself, so the list is complete when that returns. The connection is cut before returning
    // because the lambda refers to the local list.
    QList<HotKeyId> pressesOf(KeyCombination combination) {
        QList<HotKeyId> ids;
        auto connection = QObject::connect(registry.get(), &HotKeyRegistry::hotKeyPressed,
                                           [&](HotKeyId id) { ids.append(id); });
        keyboard->press(combination);
        QObject::disconnect(connection);
        return ids;
    }

    test::FakeKeyGrabber* keyboard;
    std::unique_ptr<HotKeyRegistry> registry;
};

TEST(FourCharCodeTest, FirstCharacterIsMostSignificant) {
    // One byte for each character, from the top down: K is 0x4B, L 0x4C, P 0x50 and T 0x54.
    EXPECT_EQ(fourCharCode("KLPT"), 0x4B4C5054u);
    EXPECT_EQ(fourCharCode("KLES"), 0x4B4C4553u);
}

TEST_F(HotKeyRegistryTest, SharedCombinationIsGrabbedOnceAndReleasedWithItsLastOwner) {
    const HotKeyRegistration overlay = registry->registerHotKey(kEscape, kOverlayEscape);
    const HotKeyRegistration cover = registry->registerHotKey(kEscape, kCoverEscape);
    ASSERT_TRUE(overlay.isRegistered());
    ASSERT_TRUE(cover.isRegistered());
    EXPECT_NE(overlay.handle, cover.handle);
    // Two registrations, yet the keyboard was asked once: the second owner joined the existing
    // grab.
    EXPECT_EQ(keyboard->calls.size(), 1);

    EXPECT_EQ(pressesOf(kEscape), (QList<HotKeyId>{kOverlayEscape, kCoverEscape}));

    registry->unregisterHotKey(overlay.handle);
    // The cover still owns the key, so releasing the overlay must not ungrab it.
    EXPECT_EQ(keyboard->grabbed, QList<KeyCombination>{kEscape});
    EXPECT_EQ(pressesOf(kEscape), QList<HotKeyId>{kCoverEscape});

    registry->unregisterHotKey(cover.handle);
    EXPECT_TRUE(keyboard->grabbed.isEmpty());
    EXPECT_TRUE(pressesOf(kEscape).isEmpty());
}

TEST_F(HotKeyRegistryTest, TheSameOwnerTwiceNeedsTwoReleases) {
    // Same combination and same id: only the handles tell these registrations apart, so releasing
    // by id would not do.
    const auto first = registry->registerHotKey(kCtrlAltW, {fourCharCode("KLPT"), 1});
    const auto second = registry->registerHotKey(kCtrlAltW, {fourCharCode("KLPT"), 1});
    registry->unregisterHotKey(first.handle);
    registry->unregisterHotKey(first.handle);  // already gone: must not release the second
    EXPECT_EQ(registry->grabbedCombinations(), QList<KeyCombination>{kCtrlAltW});
    registry->unregisterHotKey(second.handle);
    EXPECT_TRUE(registry->grabbedCombinations().isEmpty());
    // Neither 0 nor 9999 belongs to a live registration; releasing them must leave the keyboard
    // alone.
    registry->unregisterHotKey(0);
    registry->unregisterHotKey(9999);
    // The first registration's grab and the last release's ungrab; nothing in between reached the
    // keyboard.
    EXPECT_EQ(keyboard->calls.size(), 2);
}

TEST_F(HotKeyRegistryTest, RefusedGrabKeepsNothingAndIsTriedAgainLater) {
    for (GrabStatus refusal :
         {GrabStatus::TakenByOtherProgram, GrabStatus::UnknownKey, GrabStatus::Failed}) {
        keyboard->refusals.insert(kCtrlAltW, refusal);
        const auto result = registry->registerHotKey(kCtrlAltW, {fourCharCode("KLPT"), 2});
        EXPECT_EQ(result.status, refusal);
        EXPECT_FALSE(result.isRegistered());
        // A refused registration must leave no owner behind, or the next one would join a grab
        // that does not exist.
        EXPECT_TRUE(registry->grabbedCombinations().isEmpty());
    }
    // With the refusals gone the same request succeeds, which shows that the registry asks the
    // keyboard again instead of remembering the earlier answer.
    keyboard->refusals.clear();
    const auto result = registry->registerHotKey(kCtrlAltW, {fourCharCode("KLPT"), 2});
    EXPECT_EQ(result.status, GrabStatus::Grabbed);
    EXPECT_TRUE(result.isRegistered());
}

TEST_F(HotKeyRegistryTest, UnavailableKeyboardRefusesEveryRegistration) {
    // Switched off after the registry was built, so the state has to be read when asked for, not
    // kept from construction.
    keyboard->available = false;
    EXPECT_FALSE(registry->isAvailable());
    EXPECT_EQ(registry->registerHotKey(kEscape, kOverlayEscape).status, GrabStatus::Unavailable);
}

TEST_F(HotKeyRegistryTest, OwnerReleasedDuringAPressIsNotCalledAnyMore) {
    const auto overlay = registry->registerHotKey(kEscape, kOverlayEscape);
    // The returned handle is not kept: the handler below reaches it as overlay.handle + 1, which
    // relies on handles being given out consecutively.
    registry->registerHotKey(kEscape, kCoverEscape);
    QList<HotKeyId> ids;
    QObject::connect(registry.get(), &HotKeyRegistry::hotKeyPressed, [&](HotKeyId id) {
        ids.append(id);
        if (id == kCoverEscape) {
            return;
        }
        // The overlay's handler closes the overlay, whose clean-up releases
        // the cover's key too.
        registry->unregisterHotKey(overlay.handle + 1);
    });
    keyboard->press(kEscape);
    // Both owners were registered when the key went down, but the second was released before its
    // turn, so its id must not appear.
    EXPECT_EQ(ids, QList<HotKeyId>{kOverlayEscape});
}

TEST(HotKeyRegistryLifetimeTest, DestroyingTheRegistryReleasesEveryGrab) {
    // Records into a list that outlives the grabber, which the registry owns.
    struct LoggingGrabber : test::FakeKeyGrabber {
        explicit LoggingGrabber(QList<QPair<char, KeyCombination>>& log) : log(log) {}
        GrabStatus grab(KeyCombination c) override {
            // Logged before the base class acts, so the list keeps the order in which the registry
            // made its calls.
            log.append({'+', c});
            return FakeKeyGrabber::grab(c);
        }
        void ungrab(KeyCombination c) override {
            log.append({'-', c});
            FakeKeyGrabber::ungrab(c);
        }
        QList<QPair<char, KeyCombination>>& log;
    };
    QList<QPair<char, KeyCombination>> calls;
    {
        HotKeyRegistry registry(std::make_unique<LoggingGrabber>(calls));
        registry.registerHotKey(kEscape, kOverlayEscape);
        registry.registerHotKey(kEscape, kCoverEscape);
        registry.registerHotKey(kCtrlAltW, {fourCharCode("KLPT"), 1});
    }
    // Three registrations on two combinations give two grabs, and destruction releases each once,
    // in the order they were grabbed.
    const QList<QPair<char, KeyCombination>> expected{
        {'+', kEscape}, {'+', kCtrlAltW}, {'-', kEscape}, {'-', kCtrlAltW}};
    EXPECT_EQ(calls, expected);
}

}  // namespace
}  // namespace klipta
