/*
 * Pins down how a key press becomes a shortcut and how that shortcut is shown, saved and mapped to
 * X11 keycodes. A press is reduced to a virtual key code and a modifier mask, and the recorder's
 * rules decide whether the pair is accepted. The same pair then yields the symbols, the display
 * text, the menu key and the JSON form. The tests share no state and are mostly tables of cases,
 * so a new rule usually means a new row.
 */
#include <QKeyEvent>
#include <QSet>

#include <gtest/gtest.h>

#include "core/HotKeyShortcut.h"

namespace klipta {
namespace {

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;
// Qt's Meta modifier is the Super key on X11, hence the name used in the tables.
constexpr auto Super = Qt::MetaModifier;

// A modifier key is refused whatever else is held. F1 to F12 are accepted on their own, while
// other keys need Ctrl, Alt or Super, and Shift alone does not count. F13 falls under the stricter
// rule.
TEST(HotKeyShortcutTest, RecorderRules) {
    // Expected masks are sums of Ctrl 0x0100, Shift 0x0200, Alt 0x0800 and Super 0x1000. All four
    // give 0x1B00, and Ctrl with Alt gives 0x0900, which the last row writes as 2304.
    const struct {
        const char* name;
        quint32 keyCode;
        Qt::KeyboardModifiers modifiers;
        std::optional<HotKeyShortcut> expected;
    } cases[] = {
        {"Shift key with Ctrl", 56, Ctrl, std::nullopt},
        {"Caps Lock with Super", 57, Super, std::nullopt},
        {"left Ctrl key with Alt", 55, Alt, std::nullopt},
        {"Fn key with everything", 63, Ctrl | Alt | Shift | Super, std::nullopt},
        {"A alone", 0, {}, std::nullopt},
        {"A with Shift alone", 0, Shift, std::nullopt},
        {"A with Ctrl and Shift", 0, Ctrl | Shift, HotKeyShortcut{0, 0x0300}},
        {"F1 alone", 122, {}, HotKeyShortcut{122, 0}},
        {"F5 with Shift alone", 96, Shift, HotKeyShortcut{96, 0x0200}},
        {"F13 alone is not F1-F12", 105, {}, std::nullopt},
        {"F13 with Alt", 105, Alt, HotKeyShortcut{105, 0x0800}},
        {"keypad flag is dropped", 13, Ctrl | Qt::KeypadModifier, HotKeyShortcut{13, 0x0100}},
        {"all four on 1", 18, Ctrl | Alt | Shift | Super, HotKeyShortcut{18, 0x1B00}},
        {"Escape with Ctrl", 53, Ctrl, HotKeyShortcut{53, 0x0100}},
        {"Super alone makes one", 13, Super, HotKeyShortcut{13, 0x1000}},
        {"Ctrl+Alt+W", 13, Ctrl | Alt, HotKeyShortcut{13, 2304}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeyShortcut::from(c.keyCode, c.modifiers), c.expected) << c.name;
    }
}

TEST(HotKeyShortcutTest, ModifierMaskFromQtModifiers) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        quint32 mask;
    } cases[] = {
        {{}, 0},
        {Ctrl, shortcutmask::ctrlKey},
        {Super, shortcutmask::superKey},
        {Alt, shortcutmask::altKey},
        {Shift, shortcutmask::shiftKey},
        {Ctrl | Alt | Shift | Super, 0x1B00},
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeyShortcut::modifiersFrom(c.modifiers), c.mask) << c.mask;
        // The way back from the mask. Keypad and group switch have no bit in it, so they are
        // removed from the expected value as well.
        EXPECT_EQ(HotKeyShortcut({0, c.mask}).menuModifiers(),
                  c.modifiers & (Ctrl | Alt | Shift | Super));
    }
}

// Symbols and words follow different orders and name the keys differently. For 0x1B00 the symbols
// read Super, Alt, Shift, Ctrl, with ⌃ standing for Super and ⌘ for Ctrl, while the text reads
// Ctrl+Alt+Shift+Super.
TEST(HotKeyShortcutTest, WhatAPersonReads) {
    const struct {
        HotKeyShortcut shortcut;
        QStringList symbols;
        // A code without a label of its own falls back to "Key" and its number, as 53 does.
        const char* keySymbol;
        const char* displayText;
        // Empty where the key has no single character to offer, such as F1, Return or an arrow.
        // Letters are in lower case.
        const char* menuKey;
    } cases[] = {
        {{0, 0x0300}, {"⇧", "⌘"}, "A", "Ctrl+Shift+A", "a"},
        {{122, 0}, {}, "F1", "F1", ""},
        {{18, 0x1B00}, {"⌃", "⌥", "⇧", "⌘"}, "1", "Ctrl+Alt+Shift+Super+1", "1"},
        {{53, 0x0100}, {"⌘"}, "Key 53", "Ctrl+Key 53", ""},
        {{49, 0x0900}, {"⌥", "⌘"}, "Space", "Ctrl+Alt+Space", " "},
        {{13, 0x1000}, {"⌃"}, "W", "Super+W", "w"},
        {{36, 0x0800}, {"⌥"}, "↩", "Alt+↩", ""},
        {{42, 0x0100}, {"⌘"}, "\\", "Ctrl+\\", "\\"},
        {{50, 0x0100}, {"⌘"}, "`", "Ctrl+`", "`"},
        {{126, 0x0100}, {"⌘"}, "↑", "Ctrl+↑", ""},
        {{111, 0x0100}, {"⌘"}, "F12", "Ctrl+F12", ""},
        {{13, 0x0001}, {}, "W", "W", "w"},  // foreign bits show nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shortcut.modifierSymbols(), c.symbols) << c.displayText;
        EXPECT_EQ(c.shortcut.keySymbol(), QString::fromUtf8(c.keySymbol));
        EXPECT_EQ(c.shortcut.displayText(), QString::fromUtf8(c.displayText));
        EXPECT_EQ(c.shortcut.menuKeyEquivalent(), QString::fromUtf8(c.menuKey)) << c.displayText;
    }
}

TEST(HotKeyShortcutTest, EveryLetterDigitAndPunctuationKeyHasAMenuEquivalent) {
    int withEquivalent = 0;
    for (quint32 code = 0; code < 128; ++code) {
        const HotKeyShortcut shortcut{code, 0};
        const QString label = shortcut.keySymbol();
        const QString menu = shortcut.menuKeyEquivalent();
        if (!menu.isEmpty()) {
            ++withEquivalent;
            // The menu key is the label in lower case, except for Space (49), whose label is a
            // word while its menu key is the character itself.
            EXPECT_EQ(menu, code == 49 ? QStringLiteral(" ") : label.toLower()) << code;
        }
    }
    // 26 letters, 10 digits, 11 punctuation keys and Space make 48. The count also keeps the loop
    // from passing with no equivalents at all.
    EXPECT_EQ(withEquivalent, 48);
}

// Writing uses a fixed field order without spaces. Reading is more tolerant and accepts another
// order, white space and extra fields.
TEST(HotKeyShortcutTest, JsonForm) {
    EXPECT_EQ(HotKeyShortcut({13, 2304}).toJson(),
              QByteArray(R"({"keyCode":13,"carbonModifiers":2304})"));
    // The largest quint32 has to be written as an unsigned number; a signed 32-bit conversion
    // would turn it into -1.
    EXPECT_EQ(HotKeyShortcut({4294967295u, 0}).toJson(),
              QByteArray(R"({"keyCode":4294967295,"carbonModifiers":0})"));

    // Both fields must be present as whole numbers from 0 to 4294967295. The value 4294967296 is
    // one too many, and 18446744073709551616 is 2 to the power of 64, which would wrap to 0 if it
    // were cut down instead of refused. Strings, booleans and null are not converted to numbers.
    const struct {
        const char* json;
        std::optional<HotKeyShortcut> expected;
    } cases[] = {
        {R"({"keyCode":13,"carbonModifiers":2304})", HotKeyShortcut{13, 2304}},
        {R"({"carbonModifiers":2304,"keyCode":13})", HotKeyShortcut{13, 2304}},
        {R"( { "keyCode" : 0 , "carbonModifiers" : 4294967295 , "extra":[1] } )",
         HotKeyShortcut{0, 4294967295u}},
        {R"({"keyCode":13})", std::nullopt},
        {R"({"carbonModifiers":256})", std::nullopt},
        {R"({"keyCode":13,"carbonModifiers":-1})", std::nullopt},
        {R"({"keyCode":13,"carbonModifiers":13.5})", std::nullopt},
        {R"({"keyCode":13,"carbonModifiers":4294967296})", std::nullopt},
        {R"({"keyCode":13,"carbonModifiers":18446744073709551616})", std::nullopt},
        {R"({"keyCode":"13","carbonModifiers":256})", std::nullopt},
        {R"({"keyCode":true,"carbonModifiers":256})", std::nullopt},
        {R"({"keyCode":null,"carbonModifiers":256})", std::nullopt},
        {R"([13,256])", std::nullopt},
        {R"({"keyCode":13,"carbonModifiers":256)", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HotKeyShortcut::fromJson(QByteArray(c.json)), c.expected) << c.json;
    }
}

TEST(HotKeyShortcutTest, KeyPositionsMapBothWays) {
    // X keycode = Linux input event code + 8.
    const struct {
        const char* name;
        // For example, A has the Linux input code 30, so its X keycode is 38.
        quint32 xKeycode;
        quint32 keyCode;
    } cases[] = {
        {"A", 38, 0},
        {"W", 25, 13},
        {"Z", 52, 6},
        {"1", 10, 18},
        {"0", 19, 29},
        {"-", 20, 27},
        {"`", 49, 50},
        {"\\", 51, 42},
        {"Return", 36, 36},
        {"Tab", 23, 48},
        {"Space", 65, 49},
        {"Escape", 9, 53},
        {"F1", 67, 122},
        {"F10", 76, 109},
        {"F11", 95, 103},
        {"F12", 96, 111},
        {"Left", 113, 123},
        {"Right", 114, 124},
        {"Down", 116, 125},
        {"Up", 111, 126},
        {"left Ctrl", 37, 55},
        {"right Ctrl", 105, 54},
        {"left Super", 133, 59},
        {"left Alt", 64, 58},
        {"left Shift", 50, 56},
        {"Caps Lock", 66, 57},
        {"keypad 7", 79, 89},
        {"keypad Enter", 104, 76},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(virtualkeys::fromXKeycode(c.xKeycode), c.keyCode) << c.name;
        EXPECT_EQ(virtualkeys::toXKeycode(c.keyCode), c.xKeycode) << c.name;
    }
    EXPECT_EQ(virtualkeys::fromXKeycode(107), std::nullopt);  // Print
    // X keycodes start at 8, so 0 names no key.
    EXPECT_EQ(virtualkeys::fromXKeycode(0), std::nullopt);
    EXPECT_EQ(virtualkeys::toXKeycode(63), std::nullopt);  // Fn is not an X key
    EXPECT_EQ(virtualkeys::toXKeycode(52), std::nullopt);  // no key there
}

TEST(HotKeyShortcutTest, MappingIsOneToOneAndCoversEveryLabelledKey) {
    QSet<quint32> xKeycodes;
    for (quint32 code = 0; code < 256; ++code) {
        const std::optional<quint32> x = virtualkeys::toXKeycode(code);
        if (!x) {
            continue;
        }
        // X11 keycodes lie between 8 and 255, and a value outside that range could not be grabbed.
        EXPECT_GE(*x, 8u);
        EXPECT_LE(*x, 255u);
        // Two codes sharing one X keycode could not both survive the way back, because the reverse
        // lookup returns a single code.
        EXPECT_FALSE(xKeycodes.contains(*x)) << code;
        xKeycodes.insert(*x);
        EXPECT_EQ(virtualkeys::fromXKeycode(*x), code);
    }
    // A labelled key must have an X keycode. The reverse is not required: 53 shows as "Key 53" and
    // still maps to X keycode 9.
    for (quint32 code = 0; code < 128; ++code) {
        if (!HotKeyShortcut({code, 0}).keySymbol().startsWith(QStringLiteral("Key "))) {
            EXPECT_TRUE(virtualkeys::toXKeycode(code).has_value()) << code;
        }
    }
}

TEST(HotKeyShortcutTest, RecordsFromX11KeyEvents) {
    // The Qt key and the native virtual key are both 0, so the result can come from nothing but
    // the scan code and the modifiers.
    const auto press = [](quint32 xKeycode, Qt::KeyboardModifiers modifiers) {
        return QKeyEvent(QEvent::KeyPress, 0, modifiers, xKeycode, 0, 0);
    };
    // X keycode 25 is virtual key 13, and Ctrl with Alt gives 0x0100 + 0x0800 = 0x0900.
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(25, Ctrl | Alt)), (HotKeyShortcut{13, 0x0900}));
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(38, Super | Shift)), (HotKeyShortcut{0, 0x1200}));
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(67, {})), (HotKeyShortcut{122, 0}));
    // Holding Ctrl and pressing Alt: a modifier on its own is no shortcut.
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(64, Ctrl | Alt)), std::nullopt);
    // The modifier key is recognised by its position, so its own flag being set does not make it a
    // shortcut.
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(37, Ctrl)), std::nullopt);
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(133, Super)), std::nullopt);
    // A key without a virtual key code, and an event without a scan code.
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(107, Ctrl)), std::nullopt);
    EXPECT_EQ(HotKeyShortcut::fromKeyEvent(press(0, Ctrl)), std::nullopt);
}

}  // namespace
}  // namespace klipta
