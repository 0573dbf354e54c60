#pragma once

#include <optional>

#include <Qt>

#include "quickbar/QuickBarServices.h"
#include "quickbar/QuickBarViewModel.h"

namespace klipta::quickbarkeys {

// What a key does while the quick bar shows. `pass` leaves the key to the
// widgets; every other action consumes it.
enum class Action {
    pass,
    hide,                       // Escape without a drawer
    closeDrawer,                // Escape with a drawer open
    openSettings,               // Ctrl+,
    activateFocusedItem,        // top bar: Return, Enter, Space
    focusNext,                  // top bar: Tab, Right
    focusPrevious,              // top bar: Shift+Tab, Left
    openBackgroundDrawer,       // top bar: Down on the background picker
    openGalleryDrawer,          // top bar: Down on the gallery button
    activateFocusedBackground,  // background grid: Return, Enter, Space
    backgroundUp,
    backgroundDown,
    backgroundLeft,
    backgroundRight,
    galleryUp,
    galleryDown,
    galleryLeft,
    galleryRight,
    galleryCopy,     // Return, Enter, Ctrl+C
    galleryPreview,  // Space, with a screenshot to show
    galleryReveal,   // Ctrl+R
    galleryTrash,    // Ctrl+Backspace
};

// The modifiers the key maps look at: Shift, Ctrl, Alt and Super. The keypad
// flag that Enter and the arrows may carry is dropped.
Qt::KeyboardModifiers masked(Qt::KeyboardModifiers modifiers);

struct State {
    std::optional<QuickBarDrawer> activeDrawer;
    std::optional<QuickBarItem> focusedItem;
    // The gallery has a screenshot that Space would open.
    bool hasGalleryItem = false;
};

// The action of a key pressed in the quick bar, for the drawer open now.
// `modifiers` are taken as they come; they are masked here.
Action actionFor(const State& state, int key, Qt::KeyboardModifiers modifiers);

// The action of a key pressed while another application has the keyboard:
// only Escape and Ctrl+, act then.
Action globalActionFor(const State& state, int key, Qt::KeyboardModifiers modifiers);

}  // namespace klipta::quickbarkeys
