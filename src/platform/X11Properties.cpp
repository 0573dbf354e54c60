/*
 * Sends property requests and turns their replies into plain values; both converters copy out of
 * the reply and accept null, so a failed take() can be passed straight on.
 */
#include "platform/X11Properties.h"

namespace klipta::x11props {

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                              xcb_atom_t type, std::uint32_t longs) {
    // Reads from the start and leaves the property in place; a longer value is cut off, at 256
    // bytes for 64 longs.
    return xcb_get_property(c, 0, window, property, type, 0, longs);
}

XcbReply<xcb_get_property_reply_t> take(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply) {
    std::vector<std::uint32_t> out;
    // A missing property is answered with format 0, so it ends here too.
    if (reply == nullptr || reply->format != 32) {
        return out;
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes give 3 values.
    const int count = xcb_get_property_value_length(reply) / 4;
    out.assign(data, data + count);
    return out;
}

QByteArray bytes(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8) {
        return {};
    }
    // The explicit length keeps zero bytes inside the value.
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

}  // namespace klipta::x11props
