/*
 * Checks that the length of an image is found from its own structure, so that trailing bytes are
 * left out and a cut or malformed stream has no length. lengthOf() joins the steps: the kind is
 * judged from the content, a reader is made over the bytes, and length() walks the structure up to
 * a bound. The samples are put together by hand from minimal pieces and hold no decodable picture.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/ImageStreamLength.h"

namespace klipta {
namespace {

using imagestream::Kind;

// The default bound of 1 MiB is larger than any sample here, so it matters just where a test
// passes its own.
std::optional<std::uint64_t> lengthOf(const std::string& file, std::uint64_t bound = 1 << 20) {
    return imagestream::length(imagestream::kindOf(file), imagestream::readFromMemory(file), bound);
}

// Takes int because a braced list of char would reject 0xff as a narrowing conversion where char
// is signed.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// The JPEG marker grammar the encoders at hand never write: restart markers,
// fill bytes, stuffed 0xFF in the scan, a second scan after a table.
TEST(ImageStreamLengthTest, FindsTheEndOfAJpegThroughEveryMarkerForm) {
    const std::string soi = bytes({0xff, 0xd8});
    const std::string app0 =
        bytes({0xff, 0xe0, 0x00, 0x04, 0xff, 0xd9});  // EOI bytes inside a segment
    // The length 3 covers itself and one header byte. The scan data that follows has no length, so
    // its end must be found by looking for a marker.
    const std::string sos = bytes({0xff, 0xda, 0x00, 0x03, 0x00});
    const std::string scan = bytes({0x12, 0xff, 0x00, 0x34, 0xff, 0xd3, 0x56, 0xff, 0xff, 0x00});
    // Length 2 covers just the length field, the smallest valid value. This marker ends the first
    // scan.
    const std::string dht = bytes({0xff, 0xc4, 0x00, 0x02});
    const std::string eoi = bytes({0xff, 0xff, 0xd9});  // with a fill byte
    const std::string picture = soi + app0 + sos + scan + dht + sos + scan + eoi;

    struct Case {
        const char* name;
        std::string file;
        std::optional<std::uint64_t> length;
    };
    // TrailingBytes ends in a second end marker that must not be taken for the real one.
    // SegmentPastTheEnd announces 32767 bytes that are not there, and a length of 1 in
    // SegmentTooShort cannot even cover its own field.
    const Case cases[] = {
        {"Whole", picture, picture.size()},
        {"TrailingBytes", picture + std::string(1000, '\0') + bytes({0xff, 0xd9}), picture.size()},
        {"NoEndMarker", soi + app0 + sos + scan + std::string(1000, '\0'), std::nullopt},
        {"SegmentPastTheEnd", soi + bytes({0xff, 0xe1, 0x7f, 0xff}), std::nullopt},
        {"SegmentTooShort", soi + bytes({0xff, 0xe1, 0x00, 0x01}) + eoi, std::nullopt},
        {"SecondStart", soi + soi + eoi, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lengthOf(c.file), c.length) << c.name;
    }
    // Never looked at past the bound.
    EXPECT_EQ(lengthOf(picture, picture.size() - 1), std::nullopt);
    EXPECT_EQ(lengthOf(picture, picture.size()), picture.size());
}

TEST(ImageStreamLengthTest, PngAndWebpEndWhereTheirStructureSays) {
    const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // The length is big-endian and fills the last byte alone, so it must stay below 256. The four
    // extra bytes take the place of the CRC and hold filler, so the walk cannot depend on
    // checksums.
    const auto chunk = [](const char* type, std::size_t length) {
        return bytes({0, 0, 0, int(length)}) + type + std::string(length + 4, '\x07');
    };
    const std::string png = signature + chunk("IHDR", 13) + chunk("IDAT", 9) + chunk("IEND", 0);
    // The RIFF size is little-endian and counts what follows it: "WEBP" and "ab" are 6 bytes, so
    // the whole stream is 8 + 6 = 14.
    const std::string webp = std::string("RIFF") + bytes({6, 0, 0, 0}) + "WEBPab";

    struct Case {
        const char* name;
        std::string file;
        std::optional<std::uint64_t> length;
    };
    const Case cases[] = {
        {"Png", png + "trailing", png.size()},
        {"PngWithoutEnd", signature + chunk("IHDR", 13) + std::string(100, '\0'), std::nullopt},
        {"PngEndCut", png.substr(0, png.size() - 1), std::nullopt},
        {"PngNotStartingWithHeader", signature + chunk("IDAT", 1) + chunk("IEND", 0), std::nullopt},
        {"PngChunkPastTheBound", signature + chunk("IHDR", 13) + bytes({0x7f, 0, 0, 0}) + "IDAT",
         std::nullopt},
        {"Webp", webp + "trailing", webp.size()},
        {"WebpCut", webp.substr(0, webp.size() - 1), std::nullopt},
        {"Other", "GIF89a and more", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lengthOf(c.file), c.length) << c.name;
    }
}

}  // namespace
}  // namespace klipta
