#pragma once

#include <cstddef>
#include <optional>

namespace klipta::deflatejoin {

// Joins complete raw deflate streams into one.
//
// Some deflaters (libdeflate) only make whole streams, whose last block is
// marked final, and cannot end a piece on a byte boundary the way zlib's
// sync flush does. Such a stream can still be followed by more deflate
// data: its blocks are walked to find where the final block starts, that
// block's final bit is cleared, and an empty stored block brings the end to
// a byte boundary, as a sync flush would.

// Bit positions in a raw deflate stream (bit 0 is the lowest bit of the
// first byte).
struct StreamEnd {
    std::size_t finalBlockBit = 0;  // the final block's first header bit
    std::size_t endBit = 0;         // just past the final block
};

// Walks the blocks of the raw deflate stream in `data`; nothing when it is
// malformed or ends before its final block does.
std::optional<StreamEnd> findEnd(const unsigned char* data, std::size_t size);

// The most bytes `makeJoinable` adds.
constexpr std::size_t kJoinGrowth = 5;

// Turns the complete raw deflate stream in the first `size` bytes of `data`
// into a piece that ends on a byte boundary without ending the stream, so
// that other deflate data can follow it. `data` has room for `size +
// kJoinGrowth` bytes. Answers the new size; nothing when the stream is
// malformed.
std::optional<std::size_t> makeJoinable(unsigned char* data, std::size_t size);

}  // namespace klipta::deflatejoin
