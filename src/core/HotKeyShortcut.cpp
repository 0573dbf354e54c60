#include "core/HotKeyShortcut.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include <QHash>
#include <QKeyEvent>
#include <QSet>

namespace klipta {

namespace {

struct KeyLabel {
    quint32 keyCode;
    const char16_t* label;
};

// Every labelled key, in groups: letters, digits, punctuation (these three
// also have a menu equivalent), named keys, function keys.
constexpr KeyLabel keyLabelEntries[] = {
    {0, u"A"},      {11, u"B"},   {8, u"C"},    {2, u"D"},     {14, u"E"},    {3, u"F"},
    {5, u"G"},      {4, u"H"},    {34, u"I"},   {38, u"J"},    {40, u"K"},    {37, u"L"},
    {46, u"M"},     {45, u"N"},   {31, u"O"},   {35, u"P"},    {12, u"Q"},    {15, u"R"},
    {1, u"S"},      {17, u"T"},   {32, u"U"},   {9, u"V"},     {13, u"W"},    {7, u"X"},
    {16, u"Y"},     {6, u"Z"},

    {29, u"0"},     {18, u"1"},   {19, u"2"},   {20, u"3"},    {21, u"4"},    {23, u"5"},
    {22, u"6"},     {26, u"7"},   {28, u"8"},   {25, u"9"},

    {27, u"-"},     {24, u"="},   {33, u"["},   {30, u"]"},    {42, u"\\"},   {41, u";"},
    {39, u"'"},     {43, u","},   {47, u"."},   {44, u"/"},    {50, u"`"},

    {49, u"Space"}, {36, u"↩"},   {48, u"⇥"},   {123, u"←"},   {124, u"→"},   {126, u"↑"},
    {125, u"↓"},

    {122, u"F1"},   {120, u"F2"}, {99, u"F3"},  {118, u"F4"},  {96, u"F5"},   {97, u"F6"},
    {98, u"F7"},    {100, u"F8"}, {101, u"F9"}, {109, u"F10"}, {103, u"F11"}, {111, u"F12"},
};

// The keys that have a menu equivalent: letters, digits and punctuation.
constexpr int menuEquivalentLabelCount = 26 + 10 + 11;

constexpr quint32 spaceKeyCode = 49;

const QHash<quint32, QString>& keyCodeLabels() {
    static const QHash<quint32, QString> table = [] {
        QHash<quint32, QString> labels;
        for (const KeyLabel& entry : keyLabelEntries) {
            labels.insert(entry.keyCode, QString::fromUtf16(entry.label));
        }
        return labels;
    }();
    return table;
}

const QHash<quint32, QString>& menuEquivalents() {
    static const QHash<quint32, QString> table = [] {
        QHash<quint32, QString> equivalents;
        for (int i = 0; i < menuEquivalentLabelCount; ++i) {
            const KeyLabel& entry = keyLabelEntries[i];
            equivalents.insert(entry.keyCode, QString::fromUtf16(entry.label).toLower());
        }
        equivalents.insert(spaceKeyCode, QStringLiteral(" "));
        return equivalents;
    }();
    return table;
}

// Command, right Command, Shift, right Shift, Option, right Option, Control,
// right Control, Caps Lock, Function.
const QSet<quint32>& modifierOnlyKeyCodes() {
    static const QSet<quint32> table{55, 54, 56, 60, 58, 61, 59, 62, 57, 63};
    return table;
}

// F1 to F12.
const QSet<quint32>& functionKeyCodes() {
    static const QSet<quint32> table{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    return table;
}

struct KeyPosition {
    quint32 keyCode;
    quint32 evdevCode;
};

// Virtual key code to Linux input event code, by position on the keyboard.
// The modifier keys follow the desktop's convention for the stored bits:
// Command is Ctrl, Control is Super, Option is Alt.
constexpr KeyPosition keyPositions[] = {
    {0, 30},     // A
    {1, 31},     // S
    {2, 32},     // D
    {3, 33},     // F
    {4, 35},     // H
    {5, 34},     // G
    {6, 44},     // Z
    {7, 45},     // X
    {8, 46},     // C
    {9, 47},     // V
    {10, 86},    // ISO section key, the extra key left of Z
    {11, 48},    // B
    {12, 16},    // Q
    {13, 17},    // W
    {14, 18},    // E
    {15, 19},    // R
    {16, 21},    // Y
    {17, 20},    // T
    {18, 2},     // 1
    {19, 3},     // 2
    {20, 4},     // 3
    {21, 5},     // 4
    {22, 7},     // 6
    {23, 6},     // 5
    {24, 13},    // =
    {25, 10},    // 9
    {26, 8},     // 7
    {27, 12},    // -
    {28, 9},     // 8
    {29, 11},    // 0
    {30, 27},    // ]
    {31, 24},    // O
    {32, 22},    // U
    {33, 26},    // [
    {34, 23},    // I
    {35, 25},    // P
    {36, 28},    // Return
    {37, 38},    // L
    {38, 36},    // J
    {39, 40},    // '
    {40, 37},    // K
    {41, 39},    // ;
    {42, 43},    // backslash
    {43, 51},    // ,
    {44, 53},    // /
    {45, 49},    // N
    {46, 50},    // M
    {47, 52},    // .
    {48, 15},    // Tab
    {49, 57},    // Space
    {50, 41},    // `
    {51, 14},    // Backspace
    {53, 1},     // Escape
    {54, 97},    // right Command = right Ctrl
    {55, 29},    // Command = left Ctrl
    {56, 42},    // left Shift
    {57, 58},    // Caps Lock
    {58, 56},    // Option = left Alt
    {59, 125},   // Control = left Super
    {60, 54},    // right Shift
    {61, 100},   // right Option = right Alt
    {62, 126},   // right Control = right Super
    {64, 187},   // F17
    {65, 83},    // keypad .
    {67, 55},    // keypad *
    {69, 78},    // keypad +
    {72, 115},   // volume up
    {73, 114},   // volume down
    {74, 113},   // mute
    {75, 98},    // keypad /
    {76, 96},    // keypad Enter
    {78, 74},    // keypad -
    {79, 188},   // F18
    {80, 189},   // F19
    {81, 117},   // keypad =
    {82, 82},    // keypad 0
    {83, 79},    // keypad 1
    {84, 80},    // keypad 2
    {85, 81},    // keypad 3
    {86, 75},    // keypad 4
    {87, 76},    // keypad 5
    {88, 77},    // keypad 6
    {89, 71},    // keypad 7
    {90, 190},   // F20
    {91, 72},    // keypad 8
    {92, 73},    // keypad 9
    {96, 63},    // F5
    {97, 64},    // F6
    {98, 65},    // F7
    {99, 61},    // F3
    {100, 66},   // F8
    {101, 67},   // F9
    {103, 87},   // F11
    {105, 183},  // F13
    {106, 186},  // F16
    {107, 184},  // F14
    {109, 68},   // F10
    {110, 127},  // context menu key
    {111, 88},   // F12
    {113, 185},  // F15
    {114, 110},  // Help sits where Insert is
    {115, 102},  // Home
    {116, 104},  // Page Up
    {117, 111},  // forward Delete
    {118, 62},   // F4
    {119, 107},  // End
    {120, 60},   // F2
    {121, 109},  // Page Down
    {122, 59},   // F1
    {123, 105},  // Left
    {124, 106},  // Right
    {125, 108},  // Down
    {126, 103},  // Up
};

constexpr quint32 xKeycodeOffset = 8;

struct KeyPositionTables {
    QHash<quint32, quint32> toX;
    QHash<quint32, quint32> fromX;
};

const KeyPositionTables& keyPositionTables() {
    static const KeyPositionTables tables = [] {
        KeyPositionTables t;
        for (const KeyPosition& entry : keyPositions) {
            t.toX.insert(entry.keyCode, entry.evdevCode + xKeycodeOffset);
            t.fromX.insert(entry.evdevCode + xKeycodeOffset, entry.keyCode);
        }
        return t;
    }();
    return tables;
}

std::optional<quint32> readUInt32(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::numeric_limits<quint32>::max()) {
            return std::nullopt;
        }
        return quint32(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < 0 || value > std::int64_t(std::numeric_limits<quint32>::max())) {
            return std::nullopt;
        }
        return quint32(value);
    }
    return std::nullopt;
}

}  // namespace

quint32 HotKeyShortcut::modifiersFrom(Qt::KeyboardModifiers modifiers) {
    quint32 mask = 0;
    if (modifiers & Qt::MetaModifier) {
        mask |= shortcutmask::superKey;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= shortcutmask::altKey;
    }
    if (modifiers & Qt::ShiftModifier) {
        mask |= shortcutmask::shiftKey;
    }
    if (modifiers & Qt::ControlModifier) {
        mask |= shortcutmask::ctrlKey;
    }
    return mask;
}

std::optional<HotKeyShortcut> HotKeyShortcut::from(quint32 keyCode,
                                                   Qt::KeyboardModifiers modifiers) {
    if (modifierOnlyKeyCodes().contains(keyCode)) {
        return std::nullopt;
    }
    const bool holdsShortcutModifier =
        modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!holdsShortcutModifier && !functionKeyCodes().contains(keyCode)) {
        return std::nullopt;
    }
    return HotKeyShortcut{keyCode, modifiersFrom(modifiers)};
}

std::optional<HotKeyShortcut> HotKeyShortcut::fromKeyEvent(const QKeyEvent& event) {
    const std::optional<quint32> keyCode = virtualkeys::fromXKeycode(event.nativeScanCode());
    if (!keyCode) {
        return std::nullopt;
    }
    return from(*keyCode, event.modifiers());
}

QStringList HotKeyShortcut::modifierSymbols() const {
    QStringList symbols;
    if (modifiers & shortcutmask::superKey) {
        symbols << QStringLiteral("⌃");
    }
    if (modifiers & shortcutmask::altKey) {
        symbols << QStringLiteral("⌥");
    }
    if (modifiers & shortcutmask::shiftKey) {
        symbols << QStringLiteral("⇧");
    }
    if (modifiers & shortcutmask::ctrlKey) {
        symbols << QStringLiteral("⌘");
    }
    return symbols;
}

QString HotKeyShortcut::keySymbol() const {
    const auto& labels = keyCodeLabels();
    const auto it = labels.constFind(keyCode);
    if (it != labels.constEnd()) {
        return *it;
    }
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString HotKeyShortcut::displayText() const {
    QString text;
    if (modifiers & shortcutmask::ctrlKey) {
        text += QStringLiteral("Ctrl+");
    }
    if (modifiers & shortcutmask::altKey) {
        text += QStringLiteral("Alt+");
    }
    if (modifiers & shortcutmask::shiftKey) {
        text += QStringLiteral("Shift+");
    }
    if (modifiers & shortcutmask::superKey) {
        text += QStringLiteral("Super+");
    }
    return text + keySymbol();
}

QString HotKeyShortcut::menuKeyEquivalent() const {
    return menuEquivalents().value(keyCode);
}

Qt::KeyboardModifiers HotKeyShortcut::menuModifiers() const {
    Qt::KeyboardModifiers shown;
    if (modifiers & shortcutmask::ctrlKey) {
        shown |= Qt::ControlModifier;
    }
    if (modifiers & shortcutmask::shiftKey) {
        shown |= Qt::ShiftModifier;
    }
    if (modifiers & shortcutmask::altKey) {
        shown |= Qt::AltModifier;
    }
    if (modifiers & shortcutmask::superKey) {
        shown |= Qt::MetaModifier;
    }
    return shown;
}

QByteArray HotKeyShortcut::toJson() const {
    return QByteArrayLiteral("{\"keyCode\":") + QByteArray::number(keyCode) +
           QByteArrayLiteral(",\"carbonModifiers\":") + QByteArray::number(modifiers) +
           QByteArrayLiteral("}");
}

std::optional<HotKeyShortcut> HotKeyShortcut::fromJson(const QByteArray& json) {
    const nlohmann::json document =
        nlohmann::json::parse(json.cbegin(), json.cend(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const std::optional<quint32> keyCode = readUInt32(document, "keyCode");
    if (!keyCode) {
        return std::nullopt;
    }
    const std::optional<quint32> modifiers = readUInt32(document, "carbonModifiers");
    if (!modifiers) {
        return std::nullopt;
    }
    return HotKeyShortcut{*keyCode, *modifiers};
}

namespace virtualkeys {

std::optional<quint32> fromXKeycode(quint32 xKeycode) {
    const auto& table = keyPositionTables().fromX;
    const auto it = table.constFind(xKeycode);
    if (it == table.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<quint32> toXKeycode(quint32 keyCode) {
    const auto& table = keyPositionTables().toX;
    const auto it = table.constFind(keyCode);
    if (it == table.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

}  // namespace virtualkeys

}  // namespace klipta
