#pragma once

// A small version of a PNG picture, made while its rows are unfiltered, so
// that the full picture is never kept as an image. It takes the kind of PNG
// that screenshots are (8 bits per sample; grey, grey with alpha, RGB or
// RGBA; not interlaced) and leaves every other kind to a general decoder.
// Plain C++ over libdeflate (no Qt), so that the fuzzer builds it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace klipta::pngthumbnail {

struct Thumbnail {
    int width = 0;
    int height = 0;
    // Row by row, 0xAARRGGBB with the colour premultiplied by alpha.
    std::vector<std::uint32_t> pixels;
    // The picture has no alpha channel.
    bool opaque = true;
};

// Decodes beyond this many bytes of filtered rows are left to the general
// decoder (which streams them).
inline constexpr std::size_t kMaxRawBytes = std::size_t{256} << 20;

// The picture scaled down so that its longer side is at most `maxPixelSize`
// (never enlarged; each side at least 1), each pixel the mean of the source
// pixels that fall on it. Nothing for data this decoder does not take, or
// that is damaged.
std::optional<Thumbnail> decode(const std::uint8_t* data, std::size_t size, int maxPixelSize);

}  // namespace klipta::pngthumbnail
