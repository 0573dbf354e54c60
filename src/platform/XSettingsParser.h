#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// Reading the desktop's settings that an XSETTINGS manager (the desktop's
// settings daemon) publishes on the X server as one binary property. The
// bytes come from another program: every length and count is checked and
// malformed data reads as nothing. No Qt, so that it can be fuzzed alone.
namespace klipta::xsettings {

// The integer setting `name` ("Gtk/EnableAnimations") in the bytes of an
// _XSETTINGS_SETTINGS property; nothing when it is absent, of another type,
// or the data are malformed before it is found.
std::optional<std::int32_t> integerSetting(std::span<const std::uint8_t> data,
                                           std::string_view name);

}  // namespace klipta::xsettings
