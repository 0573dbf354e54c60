#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "imageio/LiteralDeflater.h"

namespace klipta {
namespace {

using Bytes = std::vector<unsigned char>;

// Inflates raw deflate data with zlib; nothing when zlib refuses it, stops
// before the final block or leaves bytes over.
std::optional<Bytes> inflateRaw(const Bytes& compressed) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) {
        return std::nullopt;
    }
    Bytes out(1 << 16);
    std::size_t produced = 0;
    zs.next_in = const_cast<unsigned char*>(compressed.data());
    zs.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (produced == out.size()) {
            out.resize(out.size() * 2);
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && zs.avail_out != 0) {
            break;  // input ended before the final block
        }
        if (rc == Z_BUF_ERROR) {
            rc = Z_OK;
        }
    }
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    if (!whole) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

// Codes `blocks` one after the other, the last one final, then flushes.
Bytes deflateBlocks(const std::vector<Bytes>& blocks) {
    LiteralDeflater deflater;
    Bytes out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t at = out.size();
        out.resize(at + LiteralDeflater::blockBound(blocks[i].size()));
        const std::size_t n = deflater.writeBlock(blocks[i].data(), blocks[i].size(),
                                                  i + 1 == blocks.size(), out.data() + at);
        EXPECT_LE(n, LiteralDeflater::blockBound(blocks[i].size()));
        out.resize(at + n);
    }
    const std::size_t at = out.size();
    out.resize(at + LiteralDeflater::kFlushBound);
    out.resize(at + deflater.flush(out.data() + at));
    return out;
}

Bytes generated(std::size_t size, const std::function<unsigned char(std::size_t)>& byte) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = byte(i);
    }
    return bytes;
}

std::uint32_t hashed(std::size_t i) {
    return static_cast<std::uint32_t>(i) * 2654435761u ^ static_cast<std::uint32_t>(i >> 7);
}

struct Case {
    std::string name;
    std::vector<Bytes> blocks;
    bool mustShrink;  // a Huffman block pays off for this data
};

std::vector<Case> cases() {
    // Byte frequencies that double from one value to the next: an unlimited
    // Huffman code would need codes of up to 21 bits, twice the longest
    // deflate allows.
    Bytes doubling;
    for (int value = 0; value < 22; ++value) {
        doubling.insert(doubling.end(), std::size_t{1} << value, static_cast<unsigned char>(value));
    }
    // What filtered noise looks like: small differences around zero.
    const Bytes noise = generated(200000, [](std::size_t i) {
        const int d = static_cast<int>(hashed(i) % 17) - 8;
        return static_cast<unsigned char>(d);
    });
    const Bytes random = generated(
        150000, [](std::size_t i) { return static_cast<unsigned char>(hashed(i * 7 + 3) >> 13); });
    return {
        {"one_byte", {{42}}, false},
        {"one_value_repeated", {Bytes(5000, 7)}, true},
        {"two_values", {generated(4000, [](std::size_t i) { return i % 3 ? 1 : 200; })}, true},
        {"every_value_once", {generated(256, [](std::size_t i) { return i; })}, false},
        {"frequencies_beyond_the_code_limit", {doubling}, true},
        {"filtered_noise", {noise}, true},
        {"noise_in_several_blocks",
         {Bytes(noise.begin(), noise.begin() + 70000), Bytes(noise.begin() + 70000, noise.end()),
          Bytes(3, 9)},
         true},
        // Nothing to gain: stored, over several 64 KiB pieces.
        {"incompressible", {random}, false},
        {"incompressible_between_noise",
         {Bytes(noise.begin(), noise.begin() + 1000), random, Bytes(noise.begin(), noise.end())},
         false},
    };
}

class LiteralDeflaterRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(LiteralDeflaterRoundTrip, InflatesToTheInputWithZlib) {
    const Case& c = GetParam();
    Bytes input;
    for (const Bytes& block : c.blocks) {
        input.insert(input.end(), block.begin(), block.end());
    }
    const Bytes compressed = deflateBlocks(c.blocks);
    const auto back = inflateRaw(compressed);
    ASSERT_TRUE(back.has_value()) << "zlib refused the stream";
    EXPECT_TRUE(*back == input);
    if (c.mustShrink) {
        EXPECT_LT(compressed.size(), input.size() * 9 / 10);
    }
    // Never much larger than the input, even when nothing compresses.
    EXPECT_LE(compressed.size(), input.size() + 6 * (input.size() / 65535 + 1) * c.blocks.size() +
                                     LiteralDeflater::kFlushBound);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiteralDeflaterRoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Literal blocks sit between parts of a zlib stream: zlib's output up to a
// sync flush, the blocks and their flush, then zlib again, started afresh.
TEST(LiteralDeflaterTest, JoinsAZlibStreamOnByteBoundaries) {
    const Bytes text =
        generated(30000, [](std::size_t i) { return "klipta screenshots "[i % 19]; });
    const Bytes noise = generated(40000, [](std::size_t i) {
        return static_cast<unsigned char>(static_cast<int>(hashed(i) % 9) - 4);
    });
    Bytes out(200000);
    std::size_t written = 0;
    z_stream zs{};
    ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const auto zlib = [&](const Bytes& data, int flush) {
        zs.next_in = const_cast<unsigned char*>(data.data());
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = out.data() + written;
        zs.avail_out = static_cast<uInt>(out.size() - written);
        const int rc = deflate(&zs, flush);
        ASSERT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
        written = out.size() - zs.avail_out;
    };
    zlib(text, Z_SYNC_FLUSH);
    LiteralDeflater literals;
    written += literals.writeBlock(noise.data(), noise.size(), false, out.data() + written);
    written += literals.flush(out.data() + written);
    ASSERT_EQ(deflateReset(&zs), Z_OK);
    zlib(text, Z_FINISH);
    deflateEnd(&zs);
    out.resize(written);

    Bytes expected = text;
    expected.insert(expected.end(), noise.begin(), noise.end());
    expected.insert(expected.end(), text.begin(), text.end());
    const auto back = inflateRaw(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == expected);
}

}  // namespace
}  // namespace klipta
