#include "platform/GlobalInputMonitor.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <QSocketNotifier>

namespace klipta {

namespace {

struct RawEventMask {
    xcb_input_event_mask_t head;
    uint32_t bits;
};

Qt::KeyboardModifier modifierOfKeysym(xcb_keysym_t keysym) {
    switch (keysym) {
        case 0xffe1:  // Shift_L
        case 0xffe2:
            return Qt::ShiftModifier;
        case 0xffe3:  // Control_L
        case 0xffe4:
            return Qt::ControlModifier;
        case 0xffe9:  // Alt_L
        case 0xffea:
            return Qt::AltModifier;
        case 0xffeb:  // Super_L
        case 0xffec:
        case 0xffe7:  // Meta_L
        case 0xffe8:
            return Qt::MetaModifier;
        default:
            return Qt::NoModifier;
    }
}

}  // namespace

int qtKeyForKeysym(uint32_t keysym) {
    switch (keysym) {
        case 0xff1b:
            return Qt::Key_Escape;
        case 0xff0d:
            return Qt::Key_Return;
        case 0xff8d:
            return Qt::Key_Enter;
        case 0xff09:
            return Qt::Key_Tab;
        case 0xfe20:
            return Qt::Key_Backtab;
        case 0xff08:
            return Qt::Key_Backspace;
        case 0xff51:
            return Qt::Key_Left;
        case 0xff52:
            return Qt::Key_Up;
        case 0xff53:
            return Qt::Key_Right;
        case 0xff54:
            return Qt::Key_Down;
        default:
            break;
    }
    // Printable Latin-1 keysyms are their characters; Qt names letters by
    // their capitals.
    if (keysym >= 0x20 && keysym <= 0x7e) {
        return keysym >= 'a' && keysym <= 'z' ? static_cast<int>(keysym - 'a' + 'A')
                                              : static_cast<int>(keysym);
    }
    return 0;
}

X11GlobalInputMonitor::X11GlobalInputMonitor(QObject* parent) : GlobalInputMonitor(parent) {
}

X11GlobalInputMonitor::~X11GlobalInputMonitor() {
    stop();
    delete notifier_;
    if (symbols_ != nullptr) {
        xcb_key_symbols_free(symbols_);
    }
}

bool X11GlobalInputMonitor::connectOnce() {
    if (x_) {
        return true;
    }
    if (unavailable_) {
        return false;
    }
    unavailable_ = true;  // until everything below succeeded
    auto connection = XcbConnection::open();
    if (!connection) {
        return false;
    }
    if (!hasExtension(connection->get(), &xcb_input_id, "clicks elsewhere will not close panels")) {
        return false;
    }
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection->get(), &xcb_input_id);
    // Raw events reach root listeners during other clients' grabs from 2.1 on.
    const auto cookie = xcb_input_xi_query_version(connection->get(), 2, 2);
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(connection->get(), cookie, nullptr));
    if (!version || version->major_version < 2 ||
        (version->major_version == 2 && version->minor_version < 1)) {
        qWarning("The X server's XInput is older than 2.1: clicks elsewhere will not close panels");
        return false;
    }
    opcode_ = extension->major_opcode;
    symbols_ = xcb_key_symbols_alloc(connection->get());
    x_ = std::move(connection);
    notifier_ = new QSocketNotifier(x_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11GlobalInputMonitor::readEvents);
    unavailable_ = false;
    return true;
}

void X11GlobalInputMonitor::select(uint32_t bits) {
    RawEventMask mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.bits = bits;
    xcb_input_xi_select_events(x_->get(), x_->root(), 1, &mask.head);
    x_->flush();
}

bool X11GlobalInputMonitor::start() {
    if (running_) {
        return true;
    }
    if (!connectOnce()) {
        return false;
    }
    // Events left from an earlier run are not this run's.
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
        std::free(event);
    }
    select(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE);
    heldModifierKeys_.clear();
    heldAtStart_ = queryModifiers();
    running_ = true;
    return true;
}

void X11GlobalInputMonitor::stop() {
    if (!running_) {
        return;
    }
    running_ = false;
    if (x_ && !x_->hasError()) {
        select(0);
    }
}

Qt::KeyboardModifiers X11GlobalInputMonitor::queryModifiers() {
    const auto cookie = xcb_query_pointer(x_->get(), x_->root());
    XcbReply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(x_->get(), cookie, nullptr));
    Qt::KeyboardModifiers modifiers;
    if (!reply) {
        return modifiers;
    }
    modifiers.setFlag(Qt::ShiftModifier, (reply->mask & XCB_MOD_MASK_SHIFT) != 0);
    modifiers.setFlag(Qt::ControlModifier, (reply->mask & XCB_MOD_MASK_CONTROL) != 0);
    modifiers.setFlag(Qt::AltModifier, (reply->mask & XCB_MOD_MASK_1) != 0);
    modifiers.setFlag(Qt::MetaModifier, (reply->mask & XCB_MOD_MASK_4) != 0);
    return modifiers;
}

void X11GlobalInputMonitor::handleRawKey(xcb_keycode_t keycode, bool down) {
    if (symbols_ == nullptr) {
        return;
    }
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols_, keycode, 0);
    const Qt::KeyboardModifier modifier = modifierOfKeysym(keysym);
    if (modifier != Qt::NoModifier) {
        if (down) {
            heldModifierKeys_.insert(keycode);
        } else {
            heldModifierKeys_.remove(keycode);
            // A modifier held when the monitor started is let go now.
            heldAtStart_.setFlag(modifier, false);
        }
        return;
    }
    if (!down) {
        return;
    }
    Qt::KeyboardModifiers modifiers = heldAtStart_;
    for (const xcb_keycode_t held : std::as_const(heldModifierKeys_)) {
        modifiers |= modifierOfKeysym(xcb_key_symbols_get_keysym(symbols_, held, 0));
    }
    Q_EMIT keyPressed(qtKeyForKeysym(keysym), modifiers);
}

void X11GlobalInputMonitor::readEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY && symbols_ != nullptr) {
            xcb_refresh_keyboard_mapping(symbols_,
                                         reinterpret_cast<xcb_mapping_notify_event_t*>(event));
        } else if (type == XCB_GE_GENERIC && running_) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            if (generic->extension == opcode_) {
                const auto* raw =
                    reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
                if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                    Q_EMIT buttonPressed(static_cast<int>(raw->detail));
                } else if (generic->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                           generic->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
                    handleRawKey(static_cast<xcb_keycode_t>(raw->detail),
                                 generic->event_type == XCB_INPUT_RAW_KEY_PRESS);
                }
            }
        }
        std::free(event);
    }
    if (x_->hasError()) {
        notifier_->setEnabled(false);
        running_ = false;
    }
}

}  // namespace klipta
