/*
 * Maps one key press to one Action, judged by the open drawer, the focused item and the modifiers.
 * actionFor tries globalActionFor first, so Escape and Ctrl+, are settled before the map of the
 * open drawer, or of the top bar without one, sees the key. The functions hold no state and carry
 * nothing out; the caller performs the returned Action and leaves the key alone on pass.
 */
#include "quickbar/QuickBarKeys.h"

namespace klipta::quickbarkeys {

namespace {

constexpr Qt::KeyboardModifiers kNone{};

bool isActivationKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

Action topBarAction(const State& state, int key, Qt::KeyboardModifiers mods) {
    if (mods == kNone) {
        switch (key) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                return Action::activateFocusedItem;
            case Qt::Key_Tab:
            case Qt::Key_Right:
                return Action::focusNext;
            case Qt::Key_Backtab:
            case Qt::Key_Left:
                return Action::focusPrevious;
            // Down opens the drawer of the focused button and passes on the other items or when
            // nothing is focused.
            case Qt::Key_Down:
                if (state.focusedItem == QuickBarItem::backgroundPicker) {
                    return Action::openBackgroundDrawer;
                }
                if (state.focusedItem == QuickBarItem::gallery) {
                    return Action::openGalleryDrawer;
                }
                return Action::pass;
            default:
                return Action::pass;
        }
    }
    // The toolkit reports Shift+Tab as Backtab, still with Shift held.
    if (mods == Qt::ShiftModifier && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
        return Action::focusPrevious;
    }
    return Action::pass;
}

Action backgroundAction(int key, Qt::KeyboardModifiers mods) {
    if (mods != kNone) {
        return Action::pass;
    }
    if (isActivationKey(key)) {
        return Action::activateFocusedBackground;
    }
    switch (key) {
        case Qt::Key_Up:
            return Action::backgroundUp;
        case Qt::Key_Down:
            return Action::backgroundDown;
        case Qt::Key_Left:
            return Action::backgroundLeft;
        case Qt::Key_Right:
            return Action::backgroundRight;
        default:
            return Action::pass;
    }
}

Action galleryAction(const State& state, int key, Qt::KeyboardModifiers mods) {
    // The comparison is exact, so Ctrl+Shift+C is not a copy: it fails here and passes at the next
    // check.
    if (mods == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_C:
                return Action::galleryCopy;
            case Qt::Key_R:
                return Action::galleryReveal;
            case Qt::Key_Backspace:
                return Action::galleryTrash;
            default:
                return Action::pass;
        }
    }
    if (mods != kNone) {
        return Action::pass;
    }
    switch (key) {
        case Qt::Key_Up:
            return Action::galleryUp;
        case Qt::Key_Down:
            return Action::galleryDown;
        case Qt::Key_Left:
            return Action::galleryLeft;
        case Qt::Key_Right:
            return Action::galleryRight;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return Action::galleryCopy;
        case Qt::Key_Space:
            // Without a screenshot to preview, Space goes back to the widgets instead of being
            // consumed.
            return state.hasGalleryItem ? Action::galleryPreview : Action::pass;
        default:
            return Action::pass;
    }
}

}  // namespace

Qt::KeyboardModifiers masked(Qt::KeyboardModifiers modifiers) {
    return modifiers &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

Action globalActionFor(const State& state, int key, Qt::KeyboardModifiers modifiers) {
    // Escape is compared without its modifiers, so Shift+Escape closes or hides as well.
    if (key == Qt::Key_Escape) {
        return state.activeDrawer ? Action::closeDrawer : Action::hide;
    }
    if (key == Qt::Key_Comma && masked(modifiers) == Qt::ControlModifier) {
        return Action::openSettings;
    }
    return Action::pass;
}

Action actionFor(const State& state, int key, Qt::KeyboardModifiers modifiers) {
    if (const Action global = globalActionFor(state, key, modifiers); global != Action::pass) {
        return global;
    }
    // Keypad Enter arrives with the keypad flag set. Unmasked, it would differ from kNone and the
    // maps below would pass it.
    const Qt::KeyboardModifiers mods = masked(modifiers);
    if (!state.activeDrawer) {
        return topBarAction(state, key, mods);
    }
    if (*state.activeDrawer == QuickBarDrawer::gallery) {
        return galleryAction(state, key, mods);
    }
    // The background map is the fallback for a drawer that is not the gallery, so a new drawer
    // kind would land here until it gets its own branch.
    return backgroundAction(key, mods);
}

}  // namespace klipta::quickbarkeys
