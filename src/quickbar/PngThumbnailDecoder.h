#pragma once

// A small version of a PNG picture, made while its rows are unfiltered, so
// that the full picture is never kept as an image. It takes the kind of PNG
// that screenshots are (8 bits per sample; grey, grey with alpha, RGB or
// RGBA; not interlaced) and leaves every other kind to a general decoder.
// Plain C++ over libdeflate and zlib (no Qt), so that the fuzzer builds it
// alone.
//
// The file is read through bounded reads: the chunk headers, then only the
// image data, up to the end chunk; whatever follows the end chunk is never
// read. Pictures whose filtered rows fit kMaxWholeRawBytes are inflated in one
// go (fast); larger ones are inflated row by row, so that memory stays at a
// few rows whatever the picture's size. Large buffers are mapped from the
// system, never left in the allocator: each thread keeps those of its last
// whole inflate (up to 32 MB) for its next one, and gives them back when it
// ends; larger ones go back when the decode ends.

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

// Filtered rows up to this size are inflated whole (about 16 Mpx of RGBA);
// larger pictures are inflated row by row.
inline constexpr std::size_t kMaxWholeRawBytes = std::size_t{64} << 20;

// The picture scaled down so that its longer side is at most `maxPixelSize`
// (never enlarged; each side at least 1), each pixel the mean of the source
// pixels that fall on it. Pictures of more than `maxPixels` pixels are
// refused before any image data is read. Filtered rows of up to
// `maxWholeRawBytes` are inflated whole, larger ones row by row.
Result decode(const imageheader::ReadAt& read, int maxPixelSize, std::uint64_t maxPixels,
              std::size_t maxWholeRawBytes = kMaxWholeRawBytes);
// The same over bytes in memory.
Result decode(const std::uint8_t* data, std::size_t size, int maxPixelSize, std::uint64_t maxPixels,
              std::size_t maxWholeRawBytes = kMaxWholeRawBytes);

}  // namespace klipta::pngthumbnail
