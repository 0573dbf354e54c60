#pragma once

#include <QKeyEvent>

namespace klipta::dialogkeys {

// What a key does in a window that behaves like a dialog wherever the focus
// is inside it: Return and keypad Enter press the default button, Escape the
// cancel button. With a modifier other than the keypad's, the key is left to
// the focused widget.
enum class Action { none, accept, reject };

inline Action action(const QKeyEvent& event) {
    if (event.modifiers() & ~Qt::KeypadModifier) {
        return Action::none;
    }
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Action::accept;
        case Qt::Key_Escape:
            return Action::reject;
        default:
            return Action::none;
    }
}

}  // namespace klipta::dialogkeys
