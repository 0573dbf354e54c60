#pragma once

// The pixel size and resolution of a PNG or JPEG file, read from its headers
// by libspng and libjpeg without decoding any pixel. Plain C++ (no Qt), so
// that the fuzzer builds it alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace klipta::imageheader {

enum class Format { unknown, png, jpeg };

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Reads up to `size` bytes at `offset` into `buffer`; returns how many were
// read (fewer at the end of the data), or a negative number on failure.
using ReadAt = std::function<long(std::uint64_t offset, unsigned char* buffer, std::size_t size)>;

// Reads a file descriptor through one small block, so that walking chunk or
// segment headers costs a read or two rather than one per field; reads of a
// block or more go to the file directly. Never reads past what is asked.
class BlockReader {
public:
    explicit BlockReader(int fd) : fd_(fd) {}

    long operator()(std::uint64_t offset, unsigned char* buffer, std::size_t size);

private:
    static constexpr std::size_t kBlockSize = 4096;

    int fd_;
    unsigned char block_[kBlockSize];
    std::uint64_t blockStart_ = 0;
    std::size_t blockLength_ = 0;
};

// The format the first bytes announce.
Format sniff(const unsigned char* head, std::size_t size);
bool hasPngSignature(const unsigned char* head, std::size_t size);

// The size the header gives; nothing when the data is not a PNG or JPEG
// the libraries understand, or its headers are damaged, give a zero side or
// (a JPEG) end before the image data.
std::optional<PixelSize> readPixelSize(const ReadAt& read);

// The horizontal resolution the file records before its pixel data, in dots
// per inch: a PNG's pHYs chunk (per metre) or a JPEG's JFIF density (per inch
// or centimetre). Nothing when it records none, uses another unit, or its
// headers are damaged.
std::optional<double> horizontalDotsPerInch(const ReadAt& read);

// Where a PNG's image data ends: the offset just past its end chunk, found
// by walking the chunk headers (no chunk body is read). Nothing when the data
// is no PNG, its chunks are damaged or it has no end chunk.
std::optional<std::uint64_t> pngEnd(const ReadAt& read);

}  // namespace klipta::imageheader
