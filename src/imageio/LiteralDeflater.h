#pragma once

#include <cstddef>
#include <cstdint>

namespace klipta {

// Writes raw deflate data made only of literals, each block with a Huffman
// table of its own.
//
// On noisy rows (photos, grain) a match search finds almost nothing and
// costs most of an encoder's time; coding the bytes by their frequencies
// alone keeps nearly all of the gain at a small part of the cost. A block
// that would not get smaller is stored instead.
//
// The blocks join other deflate data of the same stream: what comes before
// must end on a byte boundary (a sync flush), and `flush()` ends these
// blocks on one, so that a zlib stream can go on after them.
class LiteralDeflater {
public:
    // The most bytes `writeBlock` writes for `length` input bytes.
    static std::size_t blockBound(std::size_t length);
    // The most bytes `flush` writes.
    static constexpr std::size_t kFlushBound = 6;

    // Codes `length` bytes (at least one) as one block at `out`, which has
    // room for `blockBound(length)` bytes; `last` marks the stream's final
    // block. Answers the bytes written; up to seven bits wait for the next
    // call.
    std::size_t writeBlock(const unsigned char* data, std::size_t length, bool last,
                           unsigned char* out);

    // Ends on a byte boundary: after the final block its last bits, padded;
    // otherwise an empty stored block (a sync flush, as zlib writes it).
    // Answers the bytes written.
    std::size_t flush(unsigned char* out);

private:
    std::size_t writeStored(const unsigned char* data, std::size_t length, bool last,
                            unsigned char* out);

    std::uint64_t bits_ = 0;  // pending bits, the first to go in the lowest bit
    int count_ = 0;           // how many; below 8 between calls
    bool finished_ = false;
};

}  // namespace klipta
