#pragma once

#include <cstdint>
#include <vector>
#include <xcb/xcb.h>

#include <QByteArray>

#include "platform/XcbConnection.h"

namespace klipta {

// Window properties in two steps: ask for several, then take the answers,
// so that they share one round trip.
namespace x11props {

// `longs` 32-bit units of `property` of `window`, of type `type`.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                              xcb_atom_t type, std::uint32_t longs = 64);
// Null when the window or the server failed.
XcbReply<xcb_get_property_reply_t> take(xcb_connection_t* c, xcb_get_property_cookie_t cookie);

// The 32-bit values of a property (cardinals, atoms, windows); empty when
// the property is missing or not of format 32.
std::vector<std::uint32_t> cardinals(const xcb_get_property_reply_t* reply);
// The bytes of a property of format 8; empty otherwise.
QByteArray bytes(const xcb_get_property_reply_t* reply);

}  // namespace x11props

}  // namespace klipta
