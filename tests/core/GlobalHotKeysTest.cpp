/*
 * Checks that six configurable shortcuts are grabbed through a key registry, that presses come out
 * as actions, and that a shortcut which could not be registered says why. The fixture puts a fake
 * grabber under a HotKeyRegistry and builds the GlobalHotKeys object on first use, so a test
 * arranges settings and refusals first and asks for the object afterwards. Presses injected at the
 * grabber travel up through the registry and arrive as actionTriggered, which the fixture
 * collects. Later edits of the settings reach the registrations through settingsChanged(), whose
 * work waits for a turn of the event loop. The final test runs the same chain over the real
 * preferences.
 */
#include <algorithm>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/GlobalHotKeys.h"
#include "support/FakeKeyGrabber.h"

namespace klipta {
namespace {

using shortcutmask::altKey;
using shortcutmask::ctrlKey;
using shortcutmask::shiftKey;

// Distinct free combinations: Ctrl+Alt+W, +A, +R, +Q, +G, +S.
const HotKeyShortcut kWindow{13, ctrlKey | altKey};
// Key code 0 is a real key, the letter A, so a zero code must not be taken for an empty shortcut.
// A cleared shortcut is std::nullopt instead.
const HotKeyShortcut kRegion{0, ctrlKey | altKey};
const HotKeyShortcut kRepeat{15, ctrlKey | altKey};
const HotKeyShortcut kQuickBar{12, ctrlKey | altKey};
const HotKeyShortcut kGallery{5, ctrlKey | altKey};
const HotKeyShortcut kScroll{1, ctrlKey | altKey};

// Indexes into both settings and the array from conflicts(), so the order here must match the
// order of those two. Being unscoped, the names work as subscripts without a cast.
enum Slot { window, region, repeatRegion, quickBar, gallery, scroll };

KeyCombination combo(const HotKeyShortcut& s) {
    return {s.keyCode, s.modifiers};
}

// hotKeys_ is declared after registry and is therefore destroyed first, while the registry through
// which it releases its keys still exists.
class GlobalHotKeysTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves into the registry. Tests keep using it to
    // inject presses and to look at the grabs, for as long as the registry lives.
    GlobalHotKeysTest() {
        auto fake = std::make_unique<test::FakeKeyGrabber>();
        keyboard = fake.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(fake));
    }

    // The first call builds the object, and building it already performs the first registration.
    // Whatever a test wants that registration to see has to be in place before this call. Later
    // calls return the same object until hotKeys_ is reset.
    GlobalHotKeys& hotKeys() {
        if (!hotKeys_) {
            // The callback returns the current value of settings whenever it is asked, so editing
            // the member after construction is enough for the next registration to see it.
            hotKeys_ = std::make_unique<GlobalHotKeys>([this] { return settings; }, *registry);
            // The connection ends with its sender, so resetting hotKeys_ and building a new object
            // does not make one press count twice.
            QObject::connect(hotKeys_.get(), &GlobalHotKeys::actionTriggered,
                             [this](HotKeyAction a) { actions.append(a); });
        }
        return *hotKeys_;
    }

    // Collects the texts in Slot order. An entry is nullopt when there is nothing to report, which
    // includes a cleared shortcut.
    std::array<std::optional<QString>, 6> conflicts() {
        GlobalHotKeys& h = hotKeys();
        return {h.windowConflict(),   h.regionConflict(),  h.repeatRegionConflict(),
                h.quickBarConflict(), h.galleryConflict(), h.scrollConflict()};
    }

    GlobalHotKeys::Shortcuts settings{kWindow, kRegion, kRepeat, kQuickBar, kGallery, kScroll};
    test::FakeKeyGrabber* keyboard;
    std::unique_ptr<HotKeyRegistry> registry;
    std::unique_ptr<GlobalHotKeys> hotKeys_;
    QList<HotKeyAction> actions;
};

TEST_F(GlobalHotKeysTest, SixFreeShortcutsRegisterInTableOrder) {
    hotKeys();
    EXPECT_EQ(hotKeys().registeredCount(), 6);
    const QList<KeyCombination> expected{combo(kWindow),   combo(kRegion),  combo(kRepeat),
                                         combo(kQuickBar), combo(kGallery), combo(kScroll)};
    // Comparing whole lists checks the order too, and that no combination is grabbed twice.
    EXPECT_EQ(keyboard->grabbed, expected);
    for (const auto& c : conflicts()) {
        EXPECT_FALSE(c.has_value());
    }
}

TEST_F(GlobalHotKeysTest, EachPressAsksForItsAction) {
    hotKeys();
    for (const HotKeyShortcut& s : {kWindow, kRegion, kRepeat, kQuickBar, kGallery, kScroll}) {
        keyboard->press(combo(s));
    }
    const QList<HotKeyAction> expected{
        HotKeyAction::captureWindow,       HotKeyAction::captureRegion,
        HotKeyAction::captureRepeatRegion, HotKeyAction::toggleQuickBar,
        HotKeyAction::toggleGallery,       HotKeyAction::captureScroll};
    EXPECT_EQ(actions, expected);
}

// An id consists of an owner's signature and a number, and both must match before a press becomes
// an action.
TEST_F(GlobalHotKeysTest, OtherOwnersKeysAndUnknownIdsAreLeftAlone) {
    hotKeys();
    // The overlay holds Ctrl+Alt+W too while it is up: its presses reach it,
    // and the shortcut's owner also gets its own.
    const auto overlay = registry->registerHotKey(combo(kWindow), {fourCharCode("KLES"), 1});
    QList<HotKeyId> seen;
    QObject::connect(registry.get(), &HotKeyRegistry::hotKeyPressed,
                     [&](HotKeyId id) { seen.append(id); });
    keyboard->press(combo(kWindow));
    EXPECT_EQ(actions, QList<HotKeyAction>{HotKeyAction::captureWindow});
    // One press is announced once per owner, giving two ids here, but just one of them carries the
    // signature that leads to an action.
    EXPECT_EQ(seen.size(), 2);

    actions.clear();
    registry->registerHotKey({53, 0}, {fourCharCode("KLES"), 1});
    // The signature is right this time, but number 7 belongs to none of the six shortcuts, so the
    // press must be dropped.
    registry->registerHotKey({48, 0}, {GlobalHotKeys::kSignature, 7});
    keyboard->press({53, 0});
    keyboard->press({48, 0});
    EXPECT_TRUE(actions.isEmpty());

    // Releasing the overlay's hold keeps the shortcut working.
    registry->unregisterHotKey(overlay.handle);
    keyboard->press(combo(kWindow));
    EXPECT_EQ(actions, QList<HotKeyAction>{HotKeyAction::captureWindow});
}

// A shortcut is compared with those before it in table order. The later one of an equal pair gets
// the text, names the first match and is not registered, while the earlier one stays active.
// Comparing all six texts also shows that the untouched shortcuts remain without one.
TEST_F(GlobalHotKeysTest, ConflictTexts) {
    const QString dupWindow = QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合");
    const QString dupQuickBar = QStringLiteral("与「快速启动条」快捷键重复，请设置其他组合");
    const QString dupGallery = QStringLiteral("与「已保存截图」快捷键重复，请设置其他组合");
    const QString dupRepeat = QStringLiteral("与「复用上次尺寸」快捷键重复，请设置其他组合");
    const QString dupRegion = QStringLiteral("与「区域截图」快捷键重复，请设置其他组合");
    const QString quickBarTaken = QStringLiteral("快捷键 Ctrl+Alt+Q 已被其他应用占用");

    struct Case {
        const char* name;
        std::function<void(GlobalHotKeys::Shortcuts&)> edit;
        bool quickBarTakenElsewhere;
        std::array<std::optional<QString>, 6> expected;
        int registered;
    };
    // The registered count is six less the cleared, duplicate and refused shortcuts. With the
    // quick bar refused and the gallery equal to it, that is 6 - 1 - 1 = 4. The gallery still
    // counts as a duplicate there, because settings are compared, not successful grabs.
    const Case cases[] = {
        {"region equal to window",
         [](auto& s) { s[region] = kWindow; },
         false,
         {std::nullopt, dupWindow, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         5},
        {"window, region and scroll equal: the first earlier match is named",
         [](auto& s) {
             s[region] = kWindow;
             s[scroll] = kWindow;
         },
         false,
         {std::nullopt, dupWindow, std::nullopt, std::nullopt, std::nullopt, dupWindow},
         4},
        {"gallery equal to a quick bar that another program holds",
         [](auto& s) { s[gallery] = kQuickBar; },
         true,
         {std::nullopt, std::nullopt, std::nullopt, quickBarTaken, dupQuickBar, std::nullopt},
         4},
        {"window cleared: region may take its old combination",
         [](auto& s) {
             s[window] = std::nullopt;
             s[region] = kWindow;
         },
         false,
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         5},
        {"scroll equal to gallery",
         [](auto& s) { s[scroll] = kGallery; },
         false,
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, dupGallery},
         5},
        {"quick bar equal to repeat region",
         [](auto& s) { s[quickBar] = kRepeat; },
         false,
         {std::nullopt, std::nullopt, std::nullopt, dupRepeat, std::nullopt, std::nullopt},
         5},
        {"repeat region equal to region",
         [](auto& s) { s[repeatRegion] = kRegion; },
         false,
         {std::nullopt, std::nullopt, dupRegion, std::nullopt, std::nullopt, std::nullopt},
         5},
        {"modifiers differ: no duplicate",
         [](auto& s) {
             s[region] = HotKeyShortcut{13, ctrlKey | altKey | shiftKey};
         },
         false,
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         6},
        {"all cleared", [](auto& s) { s = {}; }, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset hotKeys() would return the previous case's object, with its texts
        // already computed from the old settings.
        hotKeys_.reset();
        keyboard->refusals.clear();
        settings = {kWindow, kRegion, kRepeat, kQuickBar, kGallery, kScroll};
        c.edit(settings);
        if (c.quickBarTakenElsewhere) {
            keyboard->refusals.insert(combo(kQuickBar), GrabStatus::TakenByOtherProgram);
        }
        // The object is built inside this call, after both the settings and the refusals are in
        // place.
        EXPECT_EQ(conflicts(), c.expected);
        EXPECT_EQ(hotKeys().registeredCount(), c.registered);
    }
}

TEST_F(GlobalHotKeysTest, EveryRefusalButAMissingServerReadsAsOccupied) {
    for (GrabStatus refusal :
         {GrabStatus::TakenByOtherProgram, GrabStatus::UnknownKey, GrabStatus::Failed}) {
        hotKeys_.reset();
        // Assigning replaces the previous round's refusal, so one reason is tested at a time.
        keyboard->refusals = {{combo(kWindow), refusal}};
        EXPECT_EQ(hotKeys().windowConflict(), QStringLiteral("快捷键 Ctrl+Alt+W 已被其他应用占用"));
    }
}

TEST_F(GlobalHotKeysTest, WithoutAnXServerShortcutsAreUnavailableNotTaken) {
    // Set before the object exists, so that its first registration already finds no server.
    keyboard->available = false;
    settings[region] = kWindow;
    const auto c = conflicts();
    EXPECT_EQ(c[window],
              QStringLiteral("快捷键 Ctrl+Alt+W 在当前会话中不可用：全局快捷键需要 X11 会话"));
    // A duplicate is still a duplicate: fixing it is up to the user anyway.
    EXPECT_EQ(c[region], QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合"));
    EXPECT_EQ(hotKeys().registeredCount(), 0);
}

// Pausing releases the grabs at once, and they return when no token is outstanding any more.
TEST_F(GlobalHotKeysTest, PauseTokens) {
    GlobalHotKeys& h = hotKeys();
    const QUuid first = h.beginPause();
    EXPECT_TRUE(keyboard->grabbed.isEmpty());
    const QUuid second = h.beginPause();

    // A change while paused registers nothing...
    settings[window] = HotKeyShortcut{7, ctrlKey | altKey};
    h.settingsChanged();
    // Gives the deferred registration its turn, which must find the pause still in force.
    QCoreApplication::processEvents();
    EXPECT_TRUE(keyboard->grabbed.isEmpty());

    h.endPause(first);
    EXPECT_TRUE(keyboard->grabbed.isEmpty());
    // A plain counter would fail here: two pauses, one ended, and this unknown token would bring
    // it to zero and resume too early.
    h.endPause(QUuid::createUuid());
    EXPECT_TRUE(keyboard->grabbed.isEmpty());

    // ...and is active once the last token comes back.
    h.endPause(second);
    // The last token registers within the call itself, using the settings as they are now. No
    // event loop turn is needed.
    EXPECT_EQ(h.registeredCount(), 6);
    EXPECT_TRUE(keyboard->grabbed.contains(KeyCombination{7, ctrlKey | altKey}));
    EXPECT_FALSE(keyboard->grabbed.contains(combo(kWindow)));

    const auto grabsBefore = keyboard->calls.size();
    h.endPause(second);  // the same token again: nothing
    EXPECT_EQ(keyboard->calls.size(), grabsBefore);
}

TEST_F(GlobalHotKeysTest, PauseKeepsTheConflictTexts) {
    settings[region] = kWindow;
    GlobalHotKeys& h = hotKeys();
    h.beginPause();
    // Asking for registration during a pause must not wipe the text found at construction.
    h.registerHotKeys();
    EXPECT_EQ(h.regionConflict(), QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合"));
}

TEST_F(GlobalHotKeysTest, ChangeReRegistersOnALaterTurnAndRecomputesAllTexts) {
    settings[region] = kWindow;
    GlobalHotKeys& h = hotKeys();
    // Attached after the first registration, so the spies count just the changes that
    // settingsChanged() brings about.
    QSignalSpy regionSpy(&h, &GlobalHotKeys::regionConflictChanged);
    QSignalSpy gallerySpy(&h, &GlobalHotKeys::galleryConflictChanged);

    // Region becomes free and gallery becomes a duplicate of the quick bar, so one text disappears
    // and another appears in the same round.
    settings[region] = kRegion;
    settings[gallery] = kQuickBar;
    h.settingsChanged();
    // The setting's notification comes before its value is stored, so the
    // work waits for the event loop.
    EXPECT_EQ(h.regionConflict(), QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(h.regionConflict().has_value());
    EXPECT_EQ(h.galleryConflict(), QStringLiteral("与「快速启动条」快捷键重复，请设置其他组合"));
    EXPECT_EQ(regionSpy.count(), 1);
    EXPECT_EQ(gallerySpy.count(), 1);
    EXPECT_EQ(h.registeredCount(), 5);
}

TEST_F(GlobalHotKeysTest, DestructionReleasesEveryShortcut) {
    hotKeys();
    hotKeys_.reset();
    // The pointer is still valid because the grabber belongs to the registry, not to the object
    // just destroyed.
    EXPECT_TRUE(keyboard->grabbed.isEmpty());
}

}  // namespace
}  // namespace klipta

namespace klipta {
namespace {

// Over the real preferences: a reset of the six defaults announces six
// changes, each giving one re-registration on a later turn.
TEST(GlobalHotKeysPreferencesTest, FollowsTheShortcutSettings) {
    QTemporaryDir dir;
    MemorySettingsStore defaults;
    CapturePreferences preferences(
        defaults, std::make_shared<BackgroundImageStorage>(dir.path() + "/Backgrounds"));
    auto fake = std::make_unique<test::FakeKeyGrabber>();
    test::FakeKeyGrabber* keyboard = fake.get();
    HotKeyRegistry registry(std::move(fake));
    // Built from the preferences instead of a callback, the object follows their change
    // notifications by itself; the test never calls settingsChanged().
    GlobalHotKeys hotKeys(preferences, registry);
    EXPECT_EQ(hotKeys.registeredCount(), 6);

    preferences.setRegionShortcut(preferences.windowShortcut());
    // The new value is stored but the registration is still queued, so the old state shows.
    EXPECT_FALSE(hotKeys.regionConflict().has_value());
    QCoreApplication::processEvents();
    EXPECT_EQ(hotKeys.regionConflict(), QStringLiteral("与「窗口截图」快捷键重复，请设置其他组合"));
    EXPECT_EQ(hotKeys.registeredCount(), 5);

    // Cleared so that the count below covers the reset alone. Merging the queued rounds into one
    // would give 6 grabs there instead of 36.
    keyboard->calls.clear();
    preferences.resetShortcutsToDefault();
    QCoreApplication::processEvents();
    EXPECT_FALSE(hotKeys.regionConflict().has_value());
    EXPECT_EQ(hotKeys.registeredCount(), 6);
    // Six announcements, six full rounds of six grabs.
    EXPECT_EQ(std::count_if(keyboard->calls.cbegin(), keyboard->calls.cend(),
                            [](const auto& call) { return call.first == '+'; }),
              36);
}

}  // namespace
}  // namespace klipta
