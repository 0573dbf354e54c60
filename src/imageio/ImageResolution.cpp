/*
 * Picks a parser by the leading signature, then hops from one PNG chunk or JPEG segment to the
 * next by its stored length until the resolution record turns up. The walk stops with nothing at
 * the image data, at a malformed length or where the given bytes run out. No state is kept between
 * calls, and the byte helpers leave bounds checks to the two walkers.
 */
#include "imageio/ImageResolution.h"

#include <cstdint>

namespace klipta::imageresolution {

namespace {

using Bytes = std::string_view;

// The caller must have checked that four bytes exist at `at`. The unsigned view keeps bytes above
// 0x7F from sign-extending into the higher ones.
std::uint32_t bigEndian32(Bytes bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint16_t bigEndian16(Bytes bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

unsigned char byteAt(Bytes bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

std::optional<double> fromPng(Bytes head) {
    std::size_t at = 8;
    // Each chunk: length, type, data, CRC. pHYs must precede IDAT.
    while (at + 8 <= head.size()) {
        const std::uint32_t length = bigEndian32(head, at);
        const Bytes type = head.substr(at + 4, 4);
        if (type == "IDAT" || type == "IEND") {
            return std::nullopt;
        }
        if (type == "pHYs") {
            // The body is nine bytes: two 4-byte densities, then the unit byte.
            if (length < 9 || at + 8 + 9 > head.size()) {
                return std::nullopt;
            }
            const std::uint32_t perUnitX = bigEndian32(head, at + 8);
            const unsigned char unit = byteAt(head, at + 8 + 8);
            if (unit != 1) {  // only "per metre" is a physical size
                return std::nullopt;
            }
            // 2835 per metre gives 72.009 dpi.
            return perUnitX * 0.0254;
        }
        // Summed in 64 bits, so a huge length cannot wrap where size_t is narrower. An IHDR at 8
        // with length 13 leads to 33.
        const std::uint64_t next = std::uint64_t(at) + 12 + length;
        if (next > head.size()) {
            return std::nullopt;
        }
        at = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

std::optional<double> fromJpeg(Bytes head) {
    std::size_t at = 2;
    while (at + 4 <= head.size()) {
        if (byteAt(head, at) != 0xFF) {
            return std::nullopt;
        }
        const unsigned char marker = byteAt(head, at + 1);
        if (marker == 0xDA || marker == 0xD9) {  // image data or the end
            return std::nullopt;
        }
        const std::uint16_t length = bigEndian16(head, at + 2);
        if (length < 2) {
            return std::nullopt;
        }
        if (marker == 0xE0 && length >= 16 && at + 2 + 14 <= head.size() &&
            head.substr(at + 4, 5) == Bytes("JFIF\0", 5)) {
            const unsigned char units = byteAt(head, at + 11);
            const std::uint16_t density = bigEndian16(head, at + 12);
            if (units == 1) {
                return density;
            }
            if (units == 2) {
                return density * 2.54;
            }
            // Unit 0 gives only a pixel aspect ratio.
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker's: 16 at offset 2 leads to 20.
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

// `substr` clamps, so input shorter than a signature simply fails to match.
std::optional<double> horizontalDotsPerInch(std::string_view head) {
    if (head.substr(0, 8) == Bytes("\x89PNG\r\n\x1a\n", 8)) {
        return fromPng(head);
    }
    if (head.substr(0, 2) == Bytes("\xFF\xD8", 2)) {
        return fromJpeg(head);
    }
    return std::nullopt;
}

}  // namespace klipta::imageresolution
