#include "platform/DesktopMotion.h"

#include <span>

#include "platform/CompositingManager.h"
#include "platform/XSettingsParser.h"
#include "platform/XcbConnection.h"

namespace klipta {

namespace {

// Far more than any desktop publishes; a larger property is not read.
constexpr uint32_t kMaxPropertyWords = 64 * 1024;

}  // namespace

std::optional<bool> desktopAnimationsEnabled() {
    std::unique_ptr<XcbConnection> x = XcbConnection::open();
    if (!x) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->get();
    const QByteArray selection = QByteArrayLiteral("_XSETTINGS_S") +
                                 QByteArray::number(screenNumberOfDisplay(qgetenv("DISPLAY")));
    const xcb_atom_t selectionAtom = x->atom(selection);
    const xcb_atom_t settingsAtom = x->atom(QByteArrayLiteral("_XSETTINGS_SETTINGS"));
    if (selectionAtom == XCB_ATOM_NONE || settingsAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selectionAtom), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner->owner, settingsAtom, settingsAtom, 0, kMaxPropertyWords),
        nullptr));
    if (!property || property->format != 8 || property->bytes_after != 0) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(property.get()));
    const int length = xcb_get_property_value_length(property.get());
    if (bytes == nullptr || length <= 0) {
        return std::nullopt;
    }
    const std::optional<int32_t> value = xsettings::integerSetting(
        std::span<const uint8_t>(bytes, static_cast<size_t>(length)), "Gtk/EnableAnimations");
    if (!value) {
        return std::nullopt;
    }
    return *value != 0;
}

}  // namespace klipta
