/*
 * Gets the tray's colours in two steps: readColors finds the tray manager's window and fetches its
 * property, and parseColors checks the raw numbers and turns them into colours. A failure at
 * either step gives nothing, so a caller gets all four colours or none.
 */
#include "platform/X11SystemTray.h"

#include "platform/XcbConnection.h"

namespace klipta::systemtray {

namespace {

constexpr std::size_t kValueCount = 12;
constexpr std::uint32_t kMaxChannel = 65535;

}  // namespace

std::optional<SystemTrayColors> parseColors(const std::uint32_t* values, std::size_t count) {
    if (values == nullptr || count < kValueCount) {
        return std::nullopt;
    }
    QColor colors[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t* rgb = values + i * 3;
        // Checked before the casts to 16 bits, where 65536 would wrap to 0 and pass as black.
        if (rgb[0] > kMaxChannel || rgb[1] > kMaxChannel || rgb[2] > kMaxChannel) {
            return std::nullopt;
        }
        colors[i] = QColor::fromRgba64(static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]),
                                       static_cast<quint16>(rgb[2]));
    }
    return SystemTrayColors{colors[0], colors[1], colors[2], colors[3]};
}

std::optional<SystemTrayColors> readColors() {
    const std::unique_ptr<XcbConnection> x = XcbConnection::open();
    if (!x) {
        return std::nullopt;
    }
    // The manager owns the selection named after the screen it serves.
    int screen = 0;
    // Counts the screens up to the one whose root is ours; if that is the second, screen is 1 and
    // the selection is _NET_SYSTEM_TRAY_S1.
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x->get())); it.rem;
         xcb_screen_next(&it), ++screen) {
        if (it.data->root == x->root()) {
            break;
        }
    }
    const xcb_atom_t selection = x->atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen));
    const xcb_atom_t property = x->atom("_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x->get(), xcb_get_selection_owner(x->get(), selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x->get(),
        xcb_get_property(x->get(), 0, owner->owner, property, XCB_ATOM_CARDINAL, 0, kValueCount),
        nullptr));
    // A property that is not set is answered with format 0 and no type, so it ends here as well.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL) {
        return std::nullopt;
    }
    const int bytes = xcb_get_property_value_length(reply.get());
    // A full property is 48 bytes, which makes 12 values; a shorter one is refused by parseColors.
    return parseColors(static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(bytes) / 4);
}

}  // namespace klipta::systemtray
