#include <cstdint>
#include <libdeflate.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "imageio/DeflateJoin.h"

namespace klipta {
namespace {

using Bytes = std::vector<unsigned char>;

// Rows of a screenshot-like picture: long runs and repeats, so the
// deflaters use matches, dynamic codes and several blocks.
Bytes repetitive(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<unsigned char>((i % 4096) < 3000 ? (i / 7) % 13 : (i * 31) % 251);
    }
    return data;
}

// Noise: deflaters fall back on literals or stored blocks.
Bytes noise(std::size_t size) {
    std::mt19937 random(7);
    Bytes data(size);
    for (unsigned char& byte : data) {
        byte = static_cast<unsigned char>(random());
    }
    return data;
}

// A raw deflate stream from zlib with the given level and strategy (level 0
// stores, Z_FIXED uses the fixed codes).
Bytes zlibStream(const Bytes& data, int level, int strategy) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<unsigned char*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

Bytes libdeflateStream(const Bytes& data, int level) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    out.resize(
        libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    EXPECT_FALSE(out.empty());
    return out;
}

// Inflates a raw deflate stream; nothing when it is invalid or does not end.
std::optional<Bytes> inflateAll(const Bytes& stream, std::size_t expected) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) {
        return std::nullopt;
    }
    Bytes out(expected + 1);
    zs.next_in = const_cast<unsigned char*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return whole ? std::optional<Bytes>(out) : std::nullopt;
}

struct Maker {
    std::string name;
    Bytes (*make)(const Bytes&);
};

TEST(DeflateJoinTest, JoinedStreamsInflateToTheirInputsInOrder) {
    // Every kind of block (stored, fixed, dynamic) from both deflaters ends
    // some piece, and the pieces' final blocks end at various bit offsets
    // within their last byte.
    const Maker makers[] = {
        {"zlib stored", [](const Bytes& d) { return zlibStream(d, 0, Z_DEFAULT_STRATEGY); }},
        {"zlib fixed", [](const Bytes& d) { return zlibStream(d, 6, Z_FIXED); }},
        {"zlib dynamic", [](const Bytes& d) { return zlibStream(d, 6, Z_DEFAULT_STRATEGY); }},
        {"libdeflate 1", [](const Bytes& d) { return libdeflateStream(d, 1); }},
        {"libdeflate 6", [](const Bytes& d) { return libdeflateStream(d, 6); }},
        {"libdeflate 12", [](const Bytes& d) { return libdeflateStream(d, 12); }},
    };
    const std::pair<const char*, Bytes> inputs[] = {
        {"empty", {}},
        {"one byte", {42}},
        {"repetitive", repetitive(700'000)},
        {"noise", noise(90'000)},
        {"short", repetitive(37)},
    };
    for (const Maker& maker : makers) {
        Bytes joined;
        Bytes expected;
        for (const auto& [inputName, input] : inputs) {
            SCOPED_TRACE(maker.name + ", " + inputName);
            Bytes piece = maker.make(input);
            const std::size_t size = piece.size();
            piece.resize(size + deflatejoin::kJoinGrowth);
            const std::optional<std::size_t> made = deflatejoin::makeJoinable(piece.data(), size);
            ASSERT_TRUE(made.has_value());
            ASSERT_LE(*made, size + deflatejoin::kJoinGrowth);
            piece.resize(*made);
            // A joinable piece no longer ends the stream on its own.
            EXPECT_FALSE(inflateAll(piece, input.size()).has_value());
            joined.insert(joined.end(), piece.begin(), piece.end());
            expected.insert(expected.end(), input.begin(), input.end());
        }
        // The last piece ends the stream as it was made.
        const Bytes last = maker.make(inputs[2].second);
        joined.insert(joined.end(), last.begin(), last.end());
        expected.insert(expected.end(), inputs[2].second.begin(), inputs[2].second.end());
        const std::optional<Bytes> inflated = inflateAll(joined, expected.size());
        ASSERT_TRUE(inflated.has_value()) << maker.name;
        EXPECT_TRUE(*inflated == expected) << maker.name;
    }
}

TEST(DeflateJoinTest, RefusesStreamsThatAreCutShortOrMalformed) {
    const Bytes whole = libdeflateStream(repetitive(50'000), 6);
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    EXPECT_FALSE(deflatejoin::findEnd(cut.data(), cut.size()).has_value());
    EXPECT_FALSE(deflatejoin::findEnd(nullptr, 0).has_value());
    // Block type 3 does not exist.
    const Bytes reserved = {0x07};
    EXPECT_FALSE(deflatejoin::findEnd(reserved.data(), reserved.size()).has_value());
    // A stored block whose length and complement disagree.
    const Bytes stored = {0x01, 0x05, 0x00, 0x00, 0x00};
    EXPECT_FALSE(deflatejoin::findEnd(stored.data(), stored.size()).has_value());
    // A stream that never marks a block final runs out.
    Bytes open = whole;
    open.resize(open.size() + deflatejoin::kJoinGrowth);
    const std::optional<std::size_t> made = deflatejoin::makeJoinable(open.data(), whole.size());
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(deflatejoin::findEnd(open.data(), *made).has_value());
}

}  // namespace
}  // namespace klipta
