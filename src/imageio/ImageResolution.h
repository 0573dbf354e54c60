#pragma once

#include <optional>
#include <string_view>

namespace klipta::imageresolution {

// Metadata comes before the pixel data; this much of a file is plenty.
inline constexpr std::size_t kHeadBytes = 256 * 1024;

// The horizontal resolution the start of a PNG (pHYs, per metre) or JPEG
// (JFIF density, per inch or centimetre) file records, in dots per inch;
// nothing when it records none, uses another unit or is malformed. Pure
// byte work without Qt, so that it can be fuzzed on its own.
std::optional<double> horizontalDotsPerInch(std::string_view head);

}  // namespace klipta::imageresolution
