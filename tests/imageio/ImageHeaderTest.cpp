/*
 * Feeds hand-built PNG and JPEG bytes to the functions that read size, resolution, end of data and
 * signature from a file's first bytes. Small builders put together chunks and segments with
 * correct lengths and checksums, so that each damaged case differs from a valid file in the one
 * point its name gives. A reader callback serves these strings as if they were a file. Each table
 * pairs the bytes with the expected value, or with nullopt where the reader has to refuse them.
 */
#include <cstring>
#include <string>
#include <zlib.h>

#include <gtest/gtest.h>

#include "imageio/ImageHeader.h"

namespace klipta::imageheader {
namespace {

using Bytes = std::string;

// The callback keeps a reference, so the string must outlive it; the callers here use it up within
// one expression. At or past the end it returns 0, and near the end a short count: 8 bytes asked
// at offset 16 of a 20-byte string give 4.
ReadAt over(const Bytes& data) {
    return [&data](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> long {
        if (offset >= data.size()) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(size, data.size() - offset);
        std::memcpy(buffer, data.data() + offset, n);
        return static_cast<long>(n);
    };
}

std::optional<PixelSize> sizeOf(const Bytes& data) {
    return readPixelSize(over(data));
}

// Most significant byte first, as PNG stores its numbers: 1440 becomes 00 00 05 a0.
Bytes be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

Bytes be16(std::uint16_t v) {
    return {char(v >> 8), char(v)};
}

// A PNG checksum covers the chunk type and the body but not the length field, so callers pass the
// two joined together.
Bytes crcOf(const Bytes& typeAndBody) {
    return be32(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typeAndBody.data()),
                                         static_cast<uInt>(typeAndBody.size()))));
}

// The length argument changes only the length field. The body always has 13 bytes, 4 + 4 for the
// sides and 5 more, so passing 12 makes a header that contradicts itself. The result is 33 bytes
// long.
Bytes pngHeader(std::uint32_t width, std::uint32_t height, std::uint32_t length = 13) {
    const Bytes body = "IHDR" + be32(width) + be32(height) + Bytes("\x08\x06\x00\x00\x00", 5);
    return Bytes("\x89PNG\r\n\x1a\n", 8) + be32(length) + body + crcOf(body);
}

// The stored length counts its own two bytes but not the marker: a payload of 60000 bytes is
// written as 60002. A payload can have at most 65533 bytes.
Bytes segment(unsigned char marker, const Bytes& payload) {
    return Bytes{char(0xff), char(marker)} + be16(static_cast<std::uint16_t>(payload.size() + 2)) +
           payload;
}

// A frame of one component, and the start of its scan: the headers a
// reader needs before the image data.
Bytes sof(unsigned char marker, std::uint16_t width, std::uint16_t height) {
    // A JPEG frame header holds the height before the width, the reverse of the argument order
    // here.
    return segment(marker,
                   Bytes{char(8)} + be16(height) + be16(width) + Bytes("\x01\x01\x11\x00", 4));
}

// The size reader accepts a frame only once it meets a scan header, so every valid JPEG in the
// size test ends with this one.
const Bytes kSos = segment(0xda, Bytes("\x01\x01\x00\x00\x3f\x00", 6));

const Bytes kSoi("\xff\xd8", 2);

Bytes chunk(const char* type, const Bytes& body) {
    // The length counts the body alone, so a chunk takes 12 bytes more than its body: length, type
    // and checksum of 4 bytes each.
    return be32(static_cast<std::uint32_t>(body.size())) + type + body + crcOf(type + body);
}

Bytes png(const Bytes& chunks) {
    // Signature and IHDR take 8 + 25 = 33 bytes, so the chunks passed in start at offset 33.
    return Bytes("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR", be32(4) + be32(3) + Bytes("\x08\x02\x00\x00\x00", 5)) + chunks;
}

Bytes phys(std::uint32_t perUnit, char unit) {
    // Unit 1 means per metre. Unit 0 leaves only the ratio of the two densities, which is no
    // resolution.
    return chunk("pHYs", be32(perUnit) + be32(perUnit) + Bytes(1, unit));
}

Bytes jfif(char units, std::uint16_t density) {
    return segment(0xe0, Bytes("JFIF\0\x01\x02", 7) + Bytes(1, units) + be16(density) +
                             be16(density) + Bytes("\0\0", 2));
}

TEST(ImageHeaderTest, ReadsPngAndJpegSizesAndRefusesDamage) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<PixelSize> size;
    };
    const Bytes app0 = segment(0xe0, Bytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    // The frame lies some 60000 bytes into the data, so the reader has to skip by segment length
    // and cannot rely on a small first read.
    const Bytes bigApp1 = segment(0xe1, Bytes(60000, 'x'));
    // Several cuts fall at chosen places. 20 bytes of PNG end right after the width. The frame
    // header cut to 7 bytes stops after the height. 0x80000000 is one more than the largest side
    // PNG allows. In the fill byte case, substr(1) drops the marker's own 0xff, so the last of the
    // three before it takes its place.
    const Case cases[] = {
        {"png", pngHeader(1440, 900), PixelSize{1440, 900}},
        {"png of one pixel", pngHeader(1, 1), PixelSize{1, 1}},
        {"png with a zero side", pngHeader(0, 900), std::nullopt},
        {"png wider than the format allows", pngHeader(0x80000000u, 2), std::nullopt},
        {"png whose first chunk is not IHDR",
         Bytes("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IDAT" + be32(5) + be32(5), std::nullopt},
        {"png with a wrong IHDR length", pngHeader(5, 5, 12), std::nullopt},
        {"png cut short", pngHeader(1440, 900).substr(0, 20), std::nullopt},
        {"baseline jpeg after APP0", kSoi + app0 + sof(0xc0, 640, 480) + kSos, PixelSize{640, 480}},
        {"progressive jpeg", kSoi + sof(0xc2, 33, 17) + kSos, PixelSize{33, 17}},
        {"jpeg after a large APP1", kSoi + bigApp1 + sof(0xc1, 7, 9) + kSos, PixelSize{7, 9}},
        {"jpeg with fill bytes before a marker",
         kSoi + Bytes("\xff\xff\xff", 3) + sof(0xc0, 3, 4).substr(1) + kSos, PixelSize{3, 4}},
        {"jpeg tables are not frames",
         kSoi + segment(0xc4, Bytes(17, '\0')) + segment(0xcc, Bytes(2, '\0')) + sof(0xc0, 8, 8) +
             kSos,
         PixelSize{8, 8}},
        {"jpeg whose height comes later (DNL)", kSoi + sof(0xc0, 640, 0) + kSos, std::nullopt},
        {"jpeg whose headers end before the image data", kSoi + sof(0xc0, 640, 480), std::nullopt},
        {"jpeg image data before any frame", kSoi + segment(0xda, Bytes(4, '\0')), std::nullopt},
        {"jpeg with a segment length below 2", kSoi + Bytes("\xff\xe0\x00\x01", 4), std::nullopt},
        {"jpeg frame header cut short", kSoi + sof(0xc0, 640, 480).substr(0, 7), std::nullopt},
        {"jpeg whose segment runs past the end", kSoi + Bytes("\xff\xe0\xff\xff", 4), std::nullopt},
        {"jpeg with garbage where a marker belongs", kSoi + Bytes("abc"), std::nullopt},
        {"gif", Bytes("GIF89a\x10\x00\x10\x00", 10), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sizeOf(c.data), c.size) << c.name;
    }
}

// Both readers of a file's resolution, the editor's when it opens a saved
// screenshot: what the PNG's pHYs or the JPEG's JFIF header records, only
// in a physical unit and only before the image data.
TEST(ImageHeaderTest, ReadsTheResolutionBeforeThePixels) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<double> dotsPerInch;
    };
    // The body is no real compressed data. That is enough, because the chunk only marks where the
    // pixels start.
    const Bytes idat = chunk("IDAT", Bytes(6, 'x'));
    const Bytes iend = chunk("IEND", Bytes());
    // Expected values follow the stored units: 5669 per metre * 0.0254 = 143.99 dpi, and 100 per
    // centimetre * 2.54 = 254. The PNG cut keeps 12 of the 21 bytes of pHYs, so the unit is gone.
    // The JPEG cut at 14 bytes ends after the unit, before any density.
    const Case cases[] = {
        {"png at 144 dpi", png(phys(5669, 1) + idat + iend), 5669 * 0.0254},
        {"png with text before pHYs", png(chunk("tEXt", "a\0b") + phys(2835, 1) + idat),
         2835 * 0.0254},
        {"png without pHYs", png(idat + iend), std::nullopt},
        {"png whose pHYs gives only the aspect", png(phys(5669, 0) + idat), std::nullopt},
        {"png whose pHYs comes after the pixels", png(idat + phys(5669, 1) + iend), std::nullopt},
        {"png with a pHYs too short", png(chunk("pHYs", be32(5669)) + idat), std::nullopt},
        {"png cut inside pHYs", png(phys(5669, 1)).substr(0, 8 + 25 + 12), std::nullopt},
        {"png with a damaged chunk before pHYs", png(chunk("t?Xt", "") + phys(5669, 1)),
         std::nullopt},
        {"jpeg at 300 dpi", kSoi + jfif(1, 300) + sof(0xc0, 8, 8) + kSos, 300.0},
        {"jpeg at 100 dots per cm", kSoi + jfif(2, 100) + sof(0xc0, 8, 8) + kSos, 254.0},
        {"jpeg whose JFIF gives only the aspect", kSoi + jfif(0, 1) + sof(0xc0, 8, 8) + kSos,
         std::nullopt},
        {"jpeg whose APP0 is no JFIF", kSoi + segment(0xe0, Bytes("JFXX\0\x10", 6) + Bytes(8, 1)),
         std::nullopt},
        {"jpeg cut inside JFIF", (kSoi + jfif(1, 300)).substr(0, 14), std::nullopt},
        {"jpeg with image data first", kSoi + segment(0xda, Bytes(4, '\0')) + jfif(1, 300),
         std::nullopt},
        {"gif", Bytes("GIF89a\x10\x00\x10\x00", 10), std::nullopt},
        {"empty", Bytes(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> dpi = horizontalDotsPerInch(over(c.data));
        // Stops the test on a mismatch, so that below both optionals are known to be either filled
        // or empty before they are dereferenced.
        ASSERT_EQ(dpi.has_value(), c.dotsPerInch.has_value()) << c.name;
        if (dpi) {
            EXPECT_DOUBLE_EQ(*dpi, *c.dotsPerInch) << c.name;
        }
    }
}

// Where a saved PNG's data ends, for the gallery's copy of a file still
// being written or followed by other bytes.
TEST(ImageHeaderTest, FindsTheEndOfAPng) {
    // 8 + 25 + 18 + 12 = 63 bytes. With "trailing" appended the end must still be 63.
    const Bytes whole = png(chunk("IDAT", Bytes(6, 'x')) + chunk("IEND", Bytes()));
    struct Case {
        const char* name;
        Bytes data;
        std::optional<std::uint64_t> end;
    };
    // Even one missing checksum byte of IEND means the file is not complete. The damaged type has
    // a digit where only letters may stand; its checksum is correct, so the type alone must stop
    // the reader.
    const Case cases[] = {
        {"whole", whole, whole.size()},
        {"followed by other bytes", whole + "trailing", whole.size()},
        {"cut inside the end chunk", whole.substr(0, whole.size() - 1), std::nullopt},
        {"without an end chunk", png(chunk("IDAT", Bytes(6, 'x'))), std::nullopt},
        {"with a damaged chunk type", png(chunk("ID4T", "") + chunk("IEND", "")), std::nullopt},
        {"no png", kSoi + sof(0xc0, 8, 8), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pngEnd(over(c.data)), c.end) << c.name;
    }
}

TEST(ImageHeaderTest, SniffsTheSignature) {
    const unsigned char pngBytes[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const unsigned char jpegBytes[] = {0xff, 0xd8, 0xff, 0xe0};
    EXPECT_EQ(sniff(pngBytes, sizeof pngBytes), Format::png);
    // Seven of the eight signature bytes match, but a partial signature must not count as PNG.
    EXPECT_EQ(sniff(pngBytes, 7), Format::unknown);
    EXPECT_EQ(sniff(jpegBytes, sizeof jpegBytes), Format::jpeg);
    EXPECT_TRUE(hasPngSignature(pngBytes, sizeof pngBytes));
    EXPECT_FALSE(hasPngSignature(jpegBytes, sizeof jpegBytes));
}

}  // namespace
}  // namespace klipta::imageheader
