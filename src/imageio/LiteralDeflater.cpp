#include "imageio/LiteralDeflater.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>

namespace klipta {

namespace {

constexpr int kLiteralCodes = 257;  // the 256 byte values and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kDistanceCodes = 2;
constexpr int kLengthCodes = 19;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxLengthCodeBits = 7;
constexpr std::size_t kMaxStoredPiece = 65535;
// The order in which the lengths of the code-length code are sent.
constexpr std::array<int, kLengthCodes> kLengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths of at most `limit` bits for `count` symbols with the
// given frequencies; unused symbols get 0. Longer codes than allowed are
// avoided by halving the frequencies (keeping every used symbol) until the
// tree is flat enough, which costs little because it only happens for very
// skewed counts.
void buildLengths(const std::uint64_t* frequencies, int count, int limit, std::uint8_t* lengths) {
    std::array<std::uint64_t, kLiteralCodes> weights{};
    std::array<int, kLiteralCodes> symbols{};
    int used = 0;
    for (int s = 0; s < count; ++s) {
        lengths[s] = 0;
        if (frequencies[s] > 0) {
            symbols[used] = s;
            weights[used] = frequencies[s];
            ++used;
        }
    }
    if (used == 1) {
        lengths[symbols[0]] = 1;
        return;
    }
    if (used == 0) {
        return;
    }
    // Nodes: leaves 0..used-1 sorted by weight, then the inner nodes in the
    // order they are made, which is also by weight (two-queue construction).
    std::array<std::uint64_t, 2 * kLiteralCodes> weight{};
    std::array<int, 2 * kLiteralCodes> parent{};
    std::array<int, 2 * kLiteralCodes> depth{};
    std::array<int, kLiteralCodes> order{};
    for (;;) {
        std::iota(order.begin(), order.begin() + used, 0);
        std::sort(order.begin(), order.begin() + used, [&](int a, int b) {
            return weights[a] != weights[b] ? weights[a] < weights[b] : symbols[a] < symbols[b];
        });
        for (int i = 0; i < used; ++i) {
            weight[i] = weights[order[i]];
        }
        int nextLeaf = 0;
        int nextNode = used;
        int end = used;
        const auto take = [&] {
            if (nextLeaf < used && (nextNode >= end || weight[nextLeaf] <= weight[nextNode])) {
                return nextLeaf++;
            }
            return nextNode++;
        };
        for (int merged = 0; merged < used - 1; ++merged) {
            const int a = take();
            const int b = take();
            weight[end] = weight[a] + weight[b];
            parent[a] = end;
            parent[b] = end;
            ++end;
        }
        const int root = end - 1;
        depth[root] = 0;
        int deepest = 0;
        for (int i = root - 1; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < used; ++i) {
                lengths[symbols[order[i]]] = static_cast<std::uint8_t>(depth[i]);
            }
            return;
        }
        for (int i = 0; i < used; ++i) {
            weights[i] = (weights[i] + 1) / 2;
        }
    }
}

// Canonical codes for the lengths, bit-reversed: deflate sends Huffman codes
// from their highest bit while everything else goes out lowest bit first.
void buildCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
    std::array<int, kMaxCodeBits + 1> perLength{};
    for (int s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
    }
    perLength[0] = 0;
    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxCodeBits; ++bits) {
        code = (code + static_cast<unsigned>(perLength[bits - 1])) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < count; ++s) {
        const int length = lengths[s];
        codes[s] = 0;
        if (length == 0) {
            continue;
        }
        unsigned value = next[length]++;
        unsigned reversed = 0;
        for (int i = 0; i < length; ++i) {
            reversed = (reversed << 1) | (value & 1);
            value >>= 1;
        }
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// Stored blocks hold at most 65535 bytes each; every one costs its 3 header
// bits, up to 7 bits of padding and 4 bytes of lengths.
std::size_t storedPieces(std::size_t length) {
    return std::max<std::size_t>(1, (length + kMaxStoredPiece - 1) / kMaxStoredPiece);
}

}  // namespace

std::size_t LiteralDeflater::blockBound(std::size_t length) {
    // A Huffman block is only written when it is no larger than the stored
    // form, so the stored form bounds both; one byte for the pending bits,
    // and 8 for the last wide store of the coding loop.
    return length + storedPieces(length) * 6 + 2 + 8;
}

std::size_t LiteralDeflater::writeBlock(const unsigned char* data, std::size_t length, bool last,
                                        unsigned char* out) {
    if (length == 0) {
        return last ? writeStored(data, 0, true, out) : 0;
    }
    // Byte counts in four tables: consecutive equal bytes do not wait on
    // each other's increments.
    std::array<std::array<std::uint32_t, 256>, 4> partial{};
    std::size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        ++partial[0][data[i]];
        ++partial[1][data[i + 1]];
        ++partial[2][data[i + 2]];
        ++partial[3][data[i + 3]];
    }
    for (; i < length; ++i) {
        ++partial[0][data[i]];
    }
    std::array<std::uint64_t, kLiteralCodes> frequencies{};
    for (int b = 0; b < 256; ++b) {
        frequencies[b] =
            std::uint64_t{partial[0][b]} + partial[1][b] + partial[2][b] + partial[3][b];
    }
    frequencies[kEndOfBlock] = 1;

    // Literal lengths, then the two distance codes of one bit each that the
    // format asks for even when no distance is used.
    std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    buildLengths(frequencies.data(), kLiteralCodes, kMaxCodeBits, lengths.data());
    lengths[kLiteralCodes] = 1;
    lengths[kLiteralCodes + 1] = 1;
    std::array<std::uint16_t, kLiteralCodes> codes{};
    buildCodes(lengths.data(), kLiteralCodes, codes.data());

    // The lengths are sent with a code of their own (no run-length symbols:
    // 259 lengths are a few hundred bits against a block of many thousand
    // bytes). Decoders refuse an incomplete code-length code, so at least
    // two of its symbols are given a code.
    std::array<std::uint64_t, kLengthCodes> lengthFrequencies{};
    for (std::uint8_t length : lengths) {
        ++lengthFrequencies[length];
    }
    if (std::count_if(lengthFrequencies.begin(), lengthFrequencies.end(),
                      [](std::uint64_t f) { return f > 0; }) < 2) {
        ++lengthFrequencies[lengthFrequencies[0] > 0 ? 1 : 0];
    }
    std::array<std::uint8_t, kLengthCodes> lengthCodeLengths{};
    buildLengths(lengthFrequencies.data(), kLengthCodes, kMaxLengthCodeBits,
                 lengthCodeLengths.data());
    std::array<std::uint16_t, kLengthCodes> lengthCodes{};
    buildCodes(lengthCodeLengths.data(), kLengthCodes, lengthCodes.data());
    int sentLengthCodes = kLengthCodes;
    while (sentLengthCodes > 4 && lengthCodeLengths[kLengthCodeOrder[sentLengthCodes - 1]] == 0) {
        --sentLengthCodes;
    }

    std::uint64_t huffmanBits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(sentLengthCodes);
    for (std::uint8_t length : lengths) {
        huffmanBits += lengthCodeLengths[length];
    }
    for (int s = 0; s < kLiteralCodes; ++s) {
        huffmanBits += frequencies[s] * lengths[s];
    }
    const std::uint64_t storedBits =
        storedPieces(length) * (3 + 7 + 32) + 8 * std::uint64_t{length};
    if (huffmanBits >= storedBits) {
        return writeStored(data, length, last, out);
    }

    unsigned char* o = out;
    std::uint64_t bits = bits_;
    int count = count_;
    // Adds up to 32 bits and writes out whole 32-bit words; `count` stays
    // below 32 between calls, so a code of up to 32 bits always fits.
    const auto put = [&](std::uint32_t value, int width) {
        bits |= std::uint64_t{value} << count;
        count += width;
        if (count >= 32) {
            o[0] = static_cast<unsigned char>(bits);
            o[1] = static_cast<unsigned char>(bits >> 8);
            o[2] = static_cast<unsigned char>(bits >> 16);
            o[3] = static_cast<unsigned char>(bits >> 24);
            o += 4;
            bits >>= 32;
            count -= 32;
        }
    };
    put(last ? 1 : 0, 1);
    put(2, 2);  // dynamic Huffman codes
    put(kLiteralCodes - 257, 5);
    put(kDistanceCodes - 1, 5);
    put(static_cast<std::uint32_t>(sentLengthCodes - 4), 4);
    for (int k = 0; k < sentLengthCodes; ++k) {
        put(lengthCodeLengths[kLengthCodeOrder[k]], 3);
    }
    for (std::uint8_t length : lengths) {
        put(lengthCodes[length], lengthCodeLengths[length]);
    }
    std::array<std::uint32_t, 256> table{};  // code in the low bits, its length above
    for (int b = 0; b < 256; ++b) {
        table[b] = codes[b] | (std::uint32_t{lengths[b]} << 16);
    }
    // The data in groups of three codes: with fewer than 8 bits waiting,
    // three codes of at most 15 bits fit in 64, and the whole bytes go out
    // in one 8-byte store (blockBound leaves room for its tail).
    while (count >= 8) {
        *o++ = static_cast<unsigned char>(bits);
        bits >>= 8;
        count -= 8;
    }
    std::size_t k = 0;
    for (; k + 3 <= length; k += 3) {
        for (std::size_t j = 0; j < 3; ++j) {
            const std::uint32_t entry = table[data[k + j]];
            bits |= std::uint64_t{entry & 0xffff} << count;
            count += static_cast<int>(entry >> 16);
        }
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(o, &bits, sizeof bits);
        } else {
            for (int b = 0; b < 8; ++b) {
                o[b] = static_cast<unsigned char>(bits >> (8 * b));
            }
        }
        o += count >> 3;
        bits >>= count & ~7;
        count &= 7;
    }
    for (; k < length; ++k) {
        const std::uint32_t entry = table[data[k]];
        put(entry & 0xffff, static_cast<int>(entry >> 16));
    }
    put(codes[kEndOfBlock], lengths[kEndOfBlock]);
    while (count >= 8) {
        *o++ = static_cast<unsigned char>(bits);
        bits >>= 8;
        count -= 8;
    }
    bits_ = bits;
    count_ = count;
    finished_ = last;
    return static_cast<std::size_t>(o - out);
}

std::size_t LiteralDeflater::writeStored(const unsigned char* data, std::size_t length, bool last,
                                         unsigned char* out) {
    unsigned char* o = out;
    const std::size_t pieces = storedPieces(length);
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        const std::size_t size = std::min(kMaxStoredPiece, length - piece * kMaxStoredPiece);
        const bool final = last && piece + 1 == pieces;
        // Three header bits (BTYPE 00), then the rest of the byte is padding.
        bits_ |= std::uint64_t{final ? 1u : 0u} << count_;
        count_ += 3;
        while (count_ > 0) {
            *o++ = static_cast<unsigned char>(bits_);
            bits_ >>= 8;
            count_ -= 8;
        }
        bits_ = 0;
        count_ = 0;
        o[0] = static_cast<unsigned char>(size);
        o[1] = static_cast<unsigned char>(size >> 8);
        o[2] = static_cast<unsigned char>(~size);
        o[3] = static_cast<unsigned char>(~size >> 8);
        o += 4;
        if (size > 0) {
            std::memcpy(o, data + piece * kMaxStoredPiece, size);
            o += size;
        }
    }
    finished_ = last;
    return static_cast<std::size_t>(o - out);
}

std::size_t LiteralDeflater::flush(unsigned char* out) {
    if (finished_) {
        unsigned char* o = out;
        while (count_ > 0) {
            *o++ = static_cast<unsigned char>(bits_);
            bits_ >>= 8;
            count_ -= 8;
        }
        bits_ = 0;
        count_ = 0;
        return static_cast<std::size_t>(o - out);
    }
    return writeStored(nullptr, 0, false, out);
}

}  // namespace klipta
