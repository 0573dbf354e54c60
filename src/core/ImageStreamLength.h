#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// Where the picture of an image file ends. A file can carry any amount of
// bytes after its picture (a few kilobytes of PNG followed by gigabytes of
// zeros); a copy of the picture needs only the stream itself. Pure byte work
// without Qt, so that it can be fuzzed on its own.
namespace klipta::imagestream {

// Reads up to `size` bytes at `offset` into `out`: how many were read (fewer
// only at the end of the file), or -1 on a read error.
using ReadAt = std::function<std::int64_t(std::uint64_t offset, char* out, std::size_t size)>;

// Reads from a file's bytes held in memory (which must outlive the reader).
ReadAt readFromMemory(std::string_view bytes);

// The formats whose stream carries its own end.
enum class Kind { png, jpeg, webp, other };

// The kind of stream a file whose first bytes are `head` holds (12 bytes
// tell every kind).
Kind kindOf(std::string_view head);

// How many bytes from the start of the file the picture takes: a PNG through
// its IEND chunk, a JPEG through its end-of-image marker, a WebP through its
// RIFF container. Nothing for `other`, and when the stream is malformed, ends
// before it is complete, or would be longer than `maxLength`: no more than
// `maxLength` bytes are ever looked at.
std::optional<std::uint64_t> length(Kind kind, const ReadAt& read, std::uint64_t maxLength);

}  // namespace klipta::imagestream
