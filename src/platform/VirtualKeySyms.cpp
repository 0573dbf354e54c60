/*
 * Translates virtual key codes to X keysyms by a linear search through a fixed table.
 */
#include "platform/VirtualKeySyms.h"

#include <array>
#include <utility>

namespace klipta::virtualkeysyms {

namespace {

// Each row pairs a key code with its keysym. The codes do not follow the alphabet: 0 is 'a' and 11
// is 'b'. Printable keys can be written as characters because keysyms in the Latin-1 range equal
// the character codes; the other keys need their 0xff.. values.
constexpr std::array<std::pair<quint32, quint32>, 76> kKeysyms{{
    // Letters
    {0, 'a'},
    {11, 'b'},
    {8, 'c'},
    {2, 'd'},
    {14, 'e'},
    {3, 'f'},
    {5, 'g'},
    {4, 'h'},
    {34, 'i'},
    {38, 'j'},
    {40, 'k'},
    {37, 'l'},
    {46, 'm'},
    {45, 'n'},
    {31, 'o'},
    {35, 'p'},
    {12, 'q'},
    {15, 'r'},
    {1, 's'},
    {17, 't'},
    {32, 'u'},
    {9, 'v'},
    {13, 'w'},
    {7, 'x'},
    {16, 'y'},
    {6, 'z'},
    // Digits
    {29, '0'},
    {18, '1'},
    {19, '2'},
    {20, '3'},
    {21, '4'},
    {23, '5'},
    {22, '6'},
    {26, '7'},
    {28, '8'},
    {25, '9'},
    // Punctuation
    {27, '-'},
    {24, '='},
    {33, '['},
    {30, ']'},
    {42, '\\'},
    {41, ';'},
    {39, '\''},
    {43, ','},
    {47, '.'},
    {44, '/'},
    {50, '`'},
    // Named keys: Space, Return, Tab, arrows
    {49, 0x0020},
    {36, 0xff0d},
    {48, 0xff09},
    {123, 0xff51},
    {124, 0xff53},
    {126, 0xff52},
    {125, 0xff54},
    // F1 to F12
    {122, 0xffbe},
    {120, 0xffbf},
    {99, 0xffc0},
    {118, 0xffc1},
    {96, 0xffc2},
    {97, 0xffc3},
    {98, 0xffc4},
    {100, 0xffc5},
    {101, 0xffc6},
    {109, 0xffc7},
    {103, 0xffc8},
    {111, 0xffc9},
    // Escape, Delete (BackSpace), forward delete, Home, End, Page Up/Down,
    // keypad Enter
    {53, 0xff1b},
    {51, 0xff08},
    {117, 0xffff},
    {115, 0xff50},
    {119, 0xff57},
    {116, 0xff55},
    {121, 0xff56},
    {76, 0xff8d},
}};

}  // namespace

// The first row with a matching code wins, so a code listed twice would give its earlier keysym.
// Code 126, for instance, gives 0xff52.
quint32 keysymForKeyCode(quint32 virtualKeyCode) {
    for (const auto& [code, keysym] : kKeysyms) {
        if (code == virtualKeyCode) {
            return keysym;
        }
    }
    // Zero can mean "not found" because no listed key has it as its keysym. As a key code, though,
    // 0 is valid and gives 'a'.
    return 0;
}

}  // namespace klipta::virtualkeysyms
