#pragma once

// One thumbnail kept on disk between runs: the file it was made of (path,
// size, time of last change), the size it was made for, and the thumbnail
// as PNG. The cache folder is the user's, but its files may be cut short by
// a crash, left by another version or put there by anything the user runs:
// a record is trusted only once its key matches the file asked for and its
// picture decodes within the size asked for. Plain C++ over the thumbnail
// decoder (no Qt), so that the fuzzer builds it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quickbar/PngThumbnailDecoder.h"

namespace klipta::thumbnailrecord {

struct Key {
    // The file system's bytes of the picture's path.
    std::string_view path;
    std::uint64_t fileSize = 0;
    std::int64_t modifiedMs = 0;
    std::uint32_t maxPixelSize = 0;
};

// Longer records are never read: a thumbnail of at most 1024 × 1024 pixels
// takes less as PNG, even of noise.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{6} << 20;
inline constexpr std::uint32_t kMaxThumbnailPixelSize = 1024;

struct Parsed {
    Key key;
    std::span<const std::uint8_t> png;
};

// The record of `png` for `key`; empty when the key cannot be stored (a path
// of more than 4096 bytes, a size of thumbnail out of range).
std::vector<std::uint8_t> encode(const Key& key, std::span<const std::uint8_t> png);

// The fields of a well-formed record (views into `record`), whatever its key.
std::optional<Parsed> parse(std::span<const std::uint8_t> record);

// The thumbnail the record holds for exactly `key`: a record of another key,
// a malformed one or a picture that does not decode or is larger than
// `key.maxPixelSize` on either side give none.
std::optional<pngthumbnail::Thumbnail> read(std::span<const std::uint8_t> record, const Key& key);

}  // namespace klipta::thumbnailrecord
