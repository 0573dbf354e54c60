/*
 * Clicks and types into the shortcut recorder and checks what it writes to its binding and whether
 * the global shortcuts are paused meanwhile. The recorder reads and writes the binding through
 * callbacks into the fixture and takes the time from it too, so a test controls both directly.
 * Starting a recording empties the list of grabbed combinations, and ending it must fill the list
 * again. Those grabs come from settings, not from the binding, so the same two combinations are
 * expected back even after a different key was recorded.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/GlobalHotKeys.h"
#include "support/FakeKeyGrabber.h"
#include "ui/ShortcutRecorderView.h"

namespace klipta {
namespace {

using shortcutmask::altKey;
using shortcutmask::ctrlKey;
using shortcutmask::shiftKey;

// The first number is the stored key code, which differs from the X keycode a key event carries: W
// is 13 here and 25 in kXKeyW.
const HotKeyShortcut kWindow{13, ctrlKey | altKey};  // Ctrl+Alt+W
// Key code 0 is a real key, A, so zero cannot mean "no shortcut"; an empty optional does.
const HotKeyShortcut kRegion{0, ctrlKey | altKey};   // Ctrl+Alt+A

// X keycodes (evdev + 8) of the keys the tests press.
constexpr quint32 kXKeyK = 45;
// Evdev code 30 plus 8.
constexpr quint32 kXKeyA = 38;
constexpr quint32 kXKeyQ = 24;
constexpr quint32 kXKeyW = 25;
constexpr quint32 kXBackspace = 22;
constexpr quint32 kXF5 = 71;

KeyCombination combo(const HotKeyShortcut& s) {
    return {s.keyCode, s.modifiers};
}

// The recorder over the real global shortcuts and their registry, on an
// in-memory keyboard: what is grabbed shows whether the shortcuts are paused.
class ShortcutRecorderTest : public ::testing::Test {
public:
    // The order matters: the raw keyboard pointer is taken before the registry receives ownership,
    // the registry exists before GlobalHotKeys refers to it, and the recorder comes last because
    // it is handed the finished hotKeys.
    ShortcutRecorderTest() {
        auto fake = std::make_unique<test::FakeKeyGrabber>();
        keyboard = fake.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(fake));
        hotKeys = std::make_unique<GlobalHotKeys>([this] { return settings; }, *registry);
        QObject::connect(hotKeys.get(), &GlobalHotKeys::actionTriggered,
                         [this](HotKeyAction a) { actions.append(a); });
        auto* layout = new QVBoxLayout(&window);
        recorder = new ShortcutRecorderView([this] { return binding; },
                                            [this](const std::optional<HotKeyShortcut>& value) {
                                                binding = value;
                                                ++writes;
                                            },
                                            hotKeys.get());
        // A clock moved by hand lets the tests step past the guard time after a recording without
        // sleeping.
        recorder->setClock([this] { return now; });
        other = new QLineEdit;
        layout->addWidget(recorder);
        layout->addWidget(other);
        window.show();
        window.activateWindow();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor. The window has to be active, since losing the focus ends a recording.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // What the grabber must hold whenever no recording runs, in the order of settings: window
    // first, then region.
    QList<KeyCombination> registered() const { return {combo(kWindow), combo(kRegion)}; }

    // Moves the clock by a full unit so that the guard time of an earlier recording cannot swallow
    // the click. A failed ASSERT leaves only this helper, and the calling test carries on.
    void startRecording() {
        now += 1;
        QTest::mouseClick(recorder->fieldButton(), Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        // Paused: nothing is grabbed, so a press of a shortcut reaches us.
        ASSERT_TRUE(keyboard->grabbed.isEmpty());
    }

    // A key press as X11 delivers it: the key, the held modifiers and the
    // keycode the shortcut is made from.
    static void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, quint32 xKeycode) {
        // The X keycode travels as the native scan code. QTest::keyClick has no parameter for it,
        // so tests that record a combination build the event here.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, xKeycode, 0, 0);
        // Delivered before the call returns, so a test can check the result on its next line.
        QApplication::sendEvent(target, &event);
    }

    GlobalHotKeys::Shortcuts settings{kWindow, kRegion};
    test::FakeKeyGrabber* keyboard;
    // Members are destroyed in reverse order: the window with the recorder inside goes first, then
    // hotKeys, then the registry that owns the keyboard. Each one is gone before the object it
    // refers to, so keep this order.
    std::unique_ptr<HotKeyRegistry> registry;
    std::unique_ptr<GlobalHotKeys> hotKeys;
    QList<HotKeyAction> actions;
    std::optional<HotKeyShortcut> binding = kRegion;
    // Counted separately because writing the old value back would leave binding unchanged and go
    // unnoticed.
    int writes = 0;
    double now = 10;
    QWidget window;
    ShortcutRecorderView* recorder;
    QLineEdit* other;
};

TEST_F(ShortcutRecorderTest, TheFieldShowsTheShortcutAsLinuxKeyCaps) {
    EXPECT_EQ(recorder->fieldContent(), (QStringList{"Ctrl", "Alt", "A"}));
    EXPECT_EQ(recorder->fieldButton()->accessibleName(), QStringLiteral("录制快捷键"));
    EXPECT_EQ(recorder->fieldButton()->accessibleDescription(), QStringLiteral("Ctrl+Alt+A"));
    // The modifiers are bits in one number, so their order here carries no meaning; the caps come
    // out in a fixed order, Ctrl, Alt, Shift, Super, and then the key.
    EXPECT_EQ(shortcutKeyCaps({21, ctrlKey | shiftKey | shortcutmask::superKey | altKey}),
              (QStringList{"Ctrl", "Alt", "Shift", "Super", "4"}));
    EXPECT_TRUE(recorder->clearButton()->isVisible());

    binding.reset();
    // The binding was changed directly, not through the recorder, so the field has to be told to
    // read it again.
    recorder->sync();
    EXPECT_EQ(recorder->fieldContent(), QStringList{QStringLiteral("点击录制")});
    EXPECT_EQ(recorder->fieldButton()->accessibleDescription(), QStringLiteral("未设置"));
    // Gone, but its place is kept.
    EXPECT_FALSE(recorder->clearButton()->isVisible());
    EXPECT_TRUE(recorder->clearButton()->sizePolicy().retainSizeWhenHidden());
    EXPECT_GE(recorder->fieldButton()->width(), 128);
}

// Every way out of a recording gives the pause back at once, and only an
// accepted key, a clear or Backspace writes the binding.
TEST_F(ShortcutRecorderTest, EveryEndOfARecordingBringsTheGrabsBack) {
    struct Case {
        const char* name;
        std::function<void(ShortcutRecorderTest&)> end;
        // The binding expected afterwards. Each case starts from kRegion, so kRegion here means it
        // was left alone and nullopt that it was cleared.
        std::optional<HotKeyShortcut> binding;
        int writes;
    };
    const Case cases[] = {
        {"Escape",
         [](ShortcutRecorderTest& t) {
             QTest::keyClick(t.recorder->fieldButton(), Qt::Key_Escape);
         },
         kRegion, 0},
        {"a recorded combination",
         [](ShortcutRecorderTest& t) {
             // K arrives as X keycode 45 and is stored as key code 40, with Ctrl and Alt kept as
             // its modifiers.
             press(t.recorder->fieldButton(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier,
                   kXKeyK);
         },
         HotKeyShortcut{40, ctrlKey | altKey}, 1},
        {"a function key alone",
         [](ShortcutRecorderTest& t) {
             // A function key is accepted without a modifier: X keycode 71 becomes key code 96
             // with modifiers 0.
             press(t.recorder->fieldButton(), Qt::Key_F5, Qt::NoModifier, kXF5);
         },
         HotKeyShortcut{96, 0}, 1},
        {"Backspace",
         [](ShortcutRecorderTest& t) {
             press(t.recorder->fieldButton(), Qt::Key_Backspace, Qt::NoModifier, kXBackspace);
         },
         std::nullopt, 1},
        {"Alt+Backspace, which is a combination",
         [](ShortcutRecorderTest& t) {
             // The same key as in the case before, but with Alt held it is recorded as key code 51
             // instead of clearing the binding.
             press(t.recorder->fieldButton(), Qt::Key_Backspace, Qt::AltModifier, kXBackspace);
         },
         HotKeyShortcut{51, altKey}, 1},
        {"a click elsewhere in the window",
         [](ShortcutRecorderTest& t) { QTest::mouseClick(t.other, Qt::LeftButton); }, kRegion, 0},
        {"the field hidden", [](ShortcutRecorderTest& t) { t.recorder->hide(); }, kRegion, 0},
        {"the window closed", [](ShortcutRecorderTest& t) { t.window.close(); }, kRegion, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each round first undoes the previous one: the binding
        // and the count are reset, and the recorder and the window are shown again because two of
        // the cases hide or close them.
        binding = kRegion;
        writes = 0;
        recorder->sync();
        recorder->show();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        startRecording();

        c.end(*this);
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_EQ(binding, c.binding);
        EXPECT_EQ(writes, c.writes);
        // Equal to the original pair even in the rounds that record a new key, because settings
        // was never changed.
        EXPECT_EQ(keyboard->grabbed, registered());
    }
}

TEST_F(ShortcutRecorderTest, DestroyingARecordingFieldBringsTheGrabsBack) {
    startRecording();
    // Deleting a child widget also removes it from its parent, so the window will not delete it
    // again. The pointer must not be used after this.
    delete recorder;
    EXPECT_EQ(keyboard->grabbed, registered());
}

TEST_F(ShortcutRecorderTest, AnotherWindowTakingTheFocusEndsTheRecording) {
    startRecording();
    QWidget second;
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(keyboard->grabbed, registered());
}

TEST_F(ShortcutRecorderTest, AKeyForAnotherWindowEndsTheRecordingAndIsNotConsumed) {
    // Never shown, so the active window does not change and the key's target alone has to end the
    // recording.
    QLineEdit elsewhere;
    startRecording();
    press(&elsewhere, Qt::Key_Q, Qt::NoModifier, kXKeyQ);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(binding, kRegion);
    EXPECT_EQ(keyboard->grabbed, registered());
}

TEST_F(ShortcutRecorderTest, ACombinationWithoutCtrlAltOrSuperIsRefusedAndRecordingGoesOn) {
    startRecording();
    // Shift+A: refused with the hint.
    press(recorder->fieldButton(), Qt::Key_A, Qt::ShiftModifier, kXKeyA);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->showsInvalidHint());
    EXPECT_EQ(recorder->fieldContent(), QStringList{QStringLiteral("需包含 Ctrl / Alt / Super")});
    EXPECT_EQ(writes, 0);
    // A refused key must not end the pause, or the next attempt could fire a global shortcut
    // instead of being recorded.
    EXPECT_TRUE(keyboard->grabbed.isEmpty());
    // A modifier pressed on its own neither records nor hints.
    press(recorder->fieldButton(), Qt::Key_Control, Qt::ControlModifier, 37);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(writes, 0);
    // The next valid combination is taken.
    press(recorder->fieldButton(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, kXKeyA);
    EXPECT_FALSE(recorder->isRecording());
    // The same A key that was refused with Shift alone is taken once Ctrl is held, and Shift stays
    // part of the result.
    EXPECT_EQ(binding, (HotKeyShortcut{0, ctrlKey | shiftKey}));
    EXPECT_EQ(recorder->fieldContent(), (QStringList{"Ctrl", "Shift", "A"}));
}

TEST_F(ShortcutRecorderTest, RecordingAShortcutThatIsRegisteredTakesItInsteadOfFiringIt) {
    startRecording();
    // The keyboard only delivers grabbed combinations, and none is grabbed.
    keyboard->press(combo(kWindow));
    EXPECT_TRUE(actions.isEmpty());
    press(recorder->fieldButton(), Qt::Key_W, Qt::ControlModifier | Qt::AltModifier, kXKeyW);
    // Accepted although settings already uses this combination for the window shortcut.
    EXPECT_EQ(binding, kWindow);
    // The recorder reports no conflict itself; the grabs come back as they were.
    EXPECT_EQ(keyboard->grabbed, registered());
}

TEST_F(ShortcutRecorderTest, AClickThatEndsARecordingDoesNotStartAnother) {
    startRecording();
    // The click on the field ends the recording first; its own click then
    // comes within the guard time and starts nothing.
    QTest::mouseClick(recorder->fieldButton(), Qt::LeftButton);
    EXPECT_FALSE(recorder->isRecording());
    now += 0.2;
    // Only 0.2 after the recording ended, so still inside the guard time.
    QTest::mouseClick(recorder->fieldButton(), Qt::LeftButton);
    EXPECT_FALSE(recorder->isRecording());
    now += 0.2;
    // Now 0.4 after the end, and accepted. The ignored click did not restart the guard time, or
    // this one, again just 0.2 later, would have been ignored too.
    QTest::mouseClick(recorder->fieldButton(), Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording());
    // Pressed from the keyboard, the field toggles the recording off.
    QTest::keyClick(recorder->fieldButton(), Qt::Key_Space);
    EXPECT_TRUE(recorder->isRecording()) << "Space is a key to record, not a toggle";
    // click() triggers the button without any mouse or key event, so this is the button's own
    // toggle and not a key to record.
    recorder->fieldButton()->click();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(keyboard->grabbed, registered());
}

TEST_F(ShortcutRecorderTest, TheClearButtonClearsAndIsHiddenWhileRecording) {
    startRecording();
    EXPECT_FALSE(recorder->clearButton()->isVisible());
    // Escape leaves the binding as it was, so there is still a shortcut to clear and the button
    // has to come back.
    QTest::keyClick(recorder->fieldButton(), Qt::Key_Escape);
    ASSERT_TRUE(recorder->clearButton()->isVisible());
    EXPECT_EQ(recorder->clearButton()->accessibleName(), QStringLiteral("清除快捷键"));
    QTest::mouseClick(recorder->clearButton(), Qt::LeftButton);
    EXPECT_EQ(binding, std::nullopt);
    // One write in total: the cancelled recording before it added none.
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(recorder->clearButton()->isVisible());
}

}  // namespace
}  // namespace klipta
