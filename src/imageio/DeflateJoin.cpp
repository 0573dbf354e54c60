/*
 * Finds the end of a raw deflate stream and rewrites that end so more data can follow. The blocks
 * are walked without decompressing: the codes of each block are built, its symbols are decoded
 * just to learn how many bits to step over, and no output is produced. The bit reader does not
 * fail at the end of the data but yields zeros, so the walking code tests for overrun before it
 * trusts a result. The join then edits the buffer in place, using the bit positions the walk
 * found.
 */
#include "imageio/DeflateJoin.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace klipta::deflatejoin {

namespace {

constexpr int kMaxBits = 15;
// Codes up to this long are decoded with one table look-up; longer ones
// (rare: only the least frequent symbols get them) bit by bit.
constexpr int kFastBits = 10;

// The stream's bits, lowest first; reads past the end give zeros and mark
// the reader overrun.
class BitReader {
public:
    BitReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    // The next `count` bits (at most 32) without taking them.
    std::uint32_t peek(int count) const {
        // Up to seven bits are shifted out of the 64-bit window, leaving at least 57, enough for
        // the 32 a caller may ask for. Near the end only the remaining bytes are copied and the
        // rest stays zero. Copying straight into an integer relies on little-endian byte order.
        const std::size_t byte = position_ >> 3;
        std::uint64_t window = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&window, data_ + byte, 8);
        } else if (byte < size_) {
            std::memcpy(&window, data_ + byte, size_ - byte);
        }
        window >>= position_ & 7;
        return static_cast<std::uint32_t>(window & ((std::uint64_t{1} << count) - 1));
    }
    void skip(int count) { position_ += static_cast<std::size_t>(count); }
    std::uint32_t take(int count) {
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }
    // Position 13 becomes 16; a position already on a byte boundary stays.
    void alignToByte() { position_ = (position_ + 7) & ~std::size_t{7}; }
    std::size_t position() const { return position_; }
    // Ending exactly at the last bit is no overrun.
    bool overrun() const { return position_ > size_ * 8; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A canonical Huffman code as deflate defines it.
class Huffman {
public:
    // False when the lengths over-subscribe the code; an incomplete code is
    // allowed (deflate permits one for a single distance).
    bool build(const std::uint8_t* lengths, int count) {
        // The same object is built anew for block after block, so nothing of the previous code may
        // remain.
        counts_.fill(0);
        fast_.fill(0);
        for (int i = 0; i < count; ++i) {
            ++counts_[lengths[i]];
        }
        // Length 0 means that the symbol is unused; counted, it would shift the first codes
        // computed below.
        counts_[0] = 0;
        // `left` is the number of codes still free at the current length; it doubles with each
        // bit. Lengths 1, 2, 2 leave 1 and then 0, a complete code; lengths 1, 1, 1 give 2 - 3 =
        // -1 and are refused.
        int left = 1;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            left = left * 2 - counts_[bits];
            if (left < 0) {
                return false;
            }
        }
        // Where the symbols of each length begin in `symbols_`, which ends up sorted by length and
        // then by symbol. decode() depends on that order.
        std::array<std::uint16_t, kMaxBits + 2> offsets{};
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            offsets[bits + 1] = static_cast<std::uint16_t>(offsets[bits] + counts_[bits]);
        }
        // The first code of each length, for the fast table.
        std::array<std::uint32_t, kMaxBits + 1> next{};
        std::uint32_t code = 0;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            // For symbols 0, 1, 2 with lengths 2, 1, 2 the first codes are 0 for one bit and (0 +
            // 1) << 1 = 2 for two bits: symbol 1 gets 0, symbol 0 gets 10 and symbol 2 gets 11.
            code = (code + counts_[bits - 1]) << 1;
            next[bits] = code;
        }
        for (int symbol = 0; symbol < count; ++symbol) {
            const int bits = lengths[symbol];
            if (bits == 0) {
                continue;
            }
            symbols_[offsets[bits]++] = static_cast<std::uint16_t>(symbol);
            const std::uint32_t assigned = next[bits]++;
            if (bits <= kFastBits) {
                // Codes go out highest bit first: the table is indexed by
                // the bits as read, so by the code reversed.
                std::uint32_t reversed = 0;
                for (int b = 0; b < bits; ++b) {
                    reversed |= ((assigned >> b) & 1u) << (bits - 1 - b);
                }
                // Fills each slot whose low `bits` bits are this code, whatever follows it: a
                // 3-bit code takes 128 of the 1024 slots.
                for (std::uint32_t i = reversed; i < (1u << kFastBits); i += 1u << bits) {
                    // Never 0, since `bits` is at least 1, so 0 can stand for "no short code".
                    // Symbols stay below 288 and fit the nine low bits.
                    fast_[i] = static_cast<std::uint16_t>((bits << 9) | symbol);
                }
            }
        }
        return true;
    }

    // The next symbol, or -1 for a code the table does not have.
    int decode(BitReader& in) const {
        // The peek may look past the code, even past the data; only the code's own length is then
        // skipped.
        const std::uint16_t entry = fast_[in.peek(kFastBits)];
        if (entry != 0) {
            in.skip(entry >> 9);
            return entry & 0x1ff;
        }
        // Starts again at the code's first bit, as the peek took nothing. `first` is the first
        // code of the current length and `index` its place in `symbols_`. With lengths 2, 1, 2 and
        // the bits 1, 1: one bit gives code 1, not below 0 + 1; two bits give code 3 with `first`
        // 2 and `index` 1, so the answer is symbols_[2], symbol 2.
        int code = 0;
        int first = 0;
        int index = 0;
        for (int bits = 1; bits <= kMaxBits; ++bits) {
            code |= static_cast<int>(in.take(1));
            const int count = counts_[bits];
            if (code - count < first) {
                return symbols_[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    std::array<std::uint16_t, kMaxBits + 1> counts_{};
    std::array<std::uint16_t, 288> symbols_{};
    // (length << 9) | symbol; 0 for codes longer than kFastBits.
    std::array<std::uint16_t, 1u << kFastBits> fast_{};
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Skips the coded data of one block up to and including its end code.
bool skipCodes(BitReader& in, const Huffman& literals, const Huffman& distances) {
    // Zeros read past the end can decode as literals without limit; the overrun test after each
    // symbol is what ends the loop on truncated data.
    for (;;) {
        const int symbol = literals.decode(in);
        if (symbol < 0 || in.overrun()) {
            return false;
        }
        if (symbol < 256) {
            continue;
        }
        if (symbol == 256) {
            return true;
        }
        // The fixed code also contains symbols 286 and 287, which stand for no length; the test
        // refuses them and keeps the table index in range.
        const int length = symbol - 257;
        if (length >= 29) {
            return false;
        }
        // The extra bits have to be stepped over in stream order, length before distance, or the
        // next code would be read from the wrong bit. Their values do not matter here.
        in.skip(kLengthExtra[length]);
        const int distance = distances.decode(in);
        if (distance < 0 || distance >= 30) {
            return false;
        }
        in.skip(kDistanceExtra[distance]);
    }
}

// The 30 distance codes leave two of the 32 five-bit codes unassigned. build() accepts that, and
// decode() answers -1 for them.
bool fixedCodes(Huffman& literals, Huffman& distances) {
    std::uint8_t lengths[288];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::uint8_t distanceLengths[30];
    std::memset(distanceLengths, 5, sizeof distanceLengths);
    return literals.build(lengths, 288) && distances.build(distanceLengths, 30);
}

bool dynamicCodes(BitReader& in, Huffman& literals, Huffman& distances) {
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int literalCount = static_cast<int>(in.take(5)) + 257;
    const int distanceCount = static_cast<int>(in.take(5)) + 1;
    const int codeCount = static_cast<int>(in.take(4)) + 4;
    // The fields can reach 288 and 32; the check keeps both within the `lengths` array and the
    // tables.
    if (literalCount > 286 || distanceCount > 30) {
        return false;
    }
    std::uint8_t lengths[286 + 30] = {};
    for (int i = 0; i < codeCount; ++i) {
        lengths[kOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    }
    Huffman codeLengths;
    if (!codeLengths.build(lengths, 19)) {
        return false;
    }
    std::memset(lengths, 0, 19);
    // Literal and distance lengths form one sequence, so a repeat may run from the first group
    // into the second. They are split only when the two codes are built.
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = codeLengths.decode(in);
        if (symbol < 0 || in.overrun()) {
            return false;
        }
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length, and at the start there is none.
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (symbol == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        // Checked before the fill, which could otherwise write beyond the array.
        if (i + repeat > total) {
            return false;
        }
        std::memset(lengths + i, value, static_cast<std::size_t>(repeat));
        i += repeat;
    }
    if (lengths[256] == 0) {
        return false;  // a block without an end code
    }
    return literals.build(lengths, literalCount) &&
           distances.build(lengths + literalCount, distanceCount);
}

}  // namespace

std::optional<StreamEnd> findEnd(const unsigned char* data, std::size_t size) {
    BitReader in(data, size);
    Huffman literals;
    Huffman distances;
    for (;;) {
        const std::size_t start = in.position();
        const bool final = in.take(1) != 0;
        const std::uint32_t type = in.take(2);
        if (type == 0) {
            in.alignToByte();
            const std::uint32_t length = in.take(16);
            const std::uint32_t complement = in.take(16);
            // A stored length comes with its bitwise complement: length 5 needs 0xfffa.
            if ((length ^ 0xffffu) != complement) {
                return std::nullopt;
            }
            // At most 65535 * 8 = 524280 bits, well within an int. A length that leads past the
            // data shows up in the overrun test below.
            in.skip(static_cast<int>(length) * 8);
        } else if (type == 1 || type == 2) {
            const bool built =
                type == 1 ? fixedCodes(literals, distances) : dynamicCodes(in, literals, distances);
            if (!built || !skipCodes(in, literals, distances)) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        // Comes before the final bit is acted on, so a last block that was cut short is not
        // reported as a complete stream.
        if (in.overrun()) {
            return std::nullopt;
        }
        if (final) {
            return StreamEnd{start, in.position()};
        }
    }
}

std::optional<std::size_t> makeJoinable(unsigned char* data, std::size_t size) {
    const std::optional<StreamEnd> end = findEnd(data, size);
    if (!end) {
        return std::nullopt;
    }
    // Bit 21 of the stream, for example, is bit 5 of byte 2.
    data[end->finalBlockBit >> 3] &= static_cast<unsigned char>(~(1u << (end->finalBlockBit & 7)));
    // An empty stored block: three header bits of zero (not final, stored),
    // zeros to the byte boundary, then its length 0 and the length's
    // complement.
    const std::size_t usedBytes = (end->endBit + 7) / 8;
    // What lies above the end bit in the last byte becomes the new block's header and padding, so
    // it must be zero.
    if (end->endBit % 8 != 0) {
        data[usedBytes - 1] &= static_cast<unsigned char>((1u << (end->endBit % 8)) - 1);
    }
    // With the end at bit 83, the header fits into byte 10 and the lengths start at byte 11. At
    // bit 86 or 88 it needs byte 11 too, which is zeroed, and they start at byte 12. One extra
    // byte plus four is the most that is added. The new size counts from the end bit, not from
    // `size`.
    std::size_t out = (end->endBit + 3 + 7) / 8;
    if (out > usedBytes) {
        data[usedBytes] = 0;
    }
    static constexpr unsigned char kEmptyStored[4] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(data + out, kEmptyStored, sizeof kEmptyStored);
    out += sizeof kEmptyStored;
    return out;
}

}  // namespace klipta::deflatejoin
