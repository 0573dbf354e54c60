#pragma once

// A small version of a PNG picture, made while its rows are decoded one by
// one, so that the full picture is never kept as an image. It takes every
// PNG but interlaced ones, which it leaves to a general decoder. Plain C++
// over libspng and ISA-L (no Qt), so that the fuzzer builds it alone.
//
// libspng reads the header and the chunks before the image data. The image
// data of 8-bit RGB and RGBA pictures, most screenshots, then takes a quick
// road: ISA-L's inflate, which is several times faster than zlib's, with the
// same checks (each chunk's CRC, the data's Adler-32). Any other picture, and
// any file the quick road finds anything amiss in, is decoded by libspng, so
// that a damaged file fails as it always did.
//
// The file is read in order through bounded reads, up to its end chunk;
// whatever follows the end chunk is never read. Memory stays at a few rows
// whatever the picture's size.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imageio/ImageHeader.h"

namespace klipta::pngthumbnail {

// Pixels in memory of their own, mapped from the system: unmapped as soon as
// they are released, whichever thread allocated them.
class PixelMemory {
public:
    PixelMemory() = default;
    // Null when the memory cannot be had.
    static PixelMemory allocate(std::size_t bytes);
    ~PixelMemory();
    PixelMemory(PixelMemory&& other) noexcept;
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Gives up ownership: the returned data pointer is freed with free().
    std::uint8_t* release();
    static void free(void* data);

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct Thumbnail {
    int width = 0;
    int height = 0;
    // Row by row, 0xAARRGGBB with the colour premultiplied by alpha;
    // width × height values.
    PixelMemory pixels;
    // The picture has no alpha channel.
    bool opaque = true;

    const std::uint32_t* pixelData() const {
        return reinterpret_cast<const std::uint32_t*>(pixels.data());
    }
};

enum class Failure {
    none,
    // Not a PNG, or a kind this decoder leaves to a general one.
    notTaken,
    // A PNG whose chunks or data are damaged.
    damaged,
    // More pixels than the caller allows: no decoder should try.
    tooLarge,
};

struct Result {
    std::optional<Thumbnail> thumbnail;
    Failure failure = Failure::none;
};

// Which decoder reads the image data.
enum class Route {
    // 8-bit RGB and RGBA through the quick road, the rest and whatever it
    // declines through libspng.
    best,
    // libspng alone.
    general,
    // The quick road alone: a picture it declines fails as notTaken. For
    // checking that both roads agree.
    quickOnly,
};

// The picture scaled down so that its longer side is at most `maxPixelSize`
// (never enlarged; each side at least 1), each pixel the mean of the source
// pixels that fall on it. Pictures of more than `maxPixels` pixels are
// refused before any image data is read.
Result decode(const imageheader::ReadAt& read, int maxPixelSize, std::uint64_t maxPixels,
              Route route = Route::best);
// The same over bytes in memory.
Result decode(const std::uint8_t* data, std::size_t size, int maxPixelSize, std::uint64_t maxPixels,
              Route route = Route::best);

}  // namespace klipta::pngthumbnail
