// libFuzzer target of the PNG thumbnail decoder: any bytes, never a crash,
// and a thumbnail only within the size asked for. What the quick road for
// RGB and RGBA makes of the bytes, libspng must make of them too, pixel for
// pixel, and read from a file they give what they give in memory. The bytes
// are tried once more with every chunk's CRC made right, so that mutations
// reach the inflate and the unfilter rather than end at a CRC.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <isa-l/crc.h>
#include <vector>

#include "quickbar/PngThumbnailDecoder.h"

namespace {

using klipta::pngthumbnail::Failure;
using klipta::pngthumbnail::Result;
using klipta::pngthumbnail::Route;

// A small pixel limit keeps every input, also one that declares a huge
// picture, quick to decode.
constexpr std::uint64_t kMaxPixels = 1 << 20;

void checkShape(const Result& result, int limit) {
    const auto& thumbnail = result.thumbnail;
    if (thumbnail && (thumbnail->width < 1 || thumbnail->height < 1 || thumbnail->width > limit ||
                      thumbnail->height > limit ||
                      thumbnail->pixels.size() !=
                          static_cast<size_t>(thumbnail->width) * thumbnail->height * 4)) {
        std::abort();
    }
    if (thumbnail.has_value() != (result.failure == Failure::none)) {
        std::abort();
    }
}

bool samePixels(const Result& a, const Result& b) {
    return a.thumbnail && b.thumbnail && a.thumbnail->width == b.thumbnail->width &&
           a.thumbnail->height == b.thumbnail->height &&
           a.thumbnail->opaque == b.thumbnail->opaque &&
           std::memcmp(a.thumbnail->pixels.data(), b.thumbnail->pixels.data(),
                       a.thumbnail->pixels.size()) == 0;
}

void decodeAll(const uint8_t* data, size_t size) {
    for (const int limit : {1, 7, 64}) {
        const Result best = klipta::pngthumbnail::decode(data, size, limit, kMaxPixels);
        checkShape(best, limit);
        const Result quick =
            klipta::pngthumbnail::decode(data, size, limit, kMaxPixels, Route::quickOnly);
        checkShape(quick, limit);
        // Read as a file is, in pieces that are sometimes short: the same
        // result as from memory.
        const klipta::imageheader::ReadAt read = [&](std::uint64_t offset, unsigned char* buffer,
                                                     std::size_t length) -> long {
            if (offset >= size) {
                return 0;
            }
            const std::size_t n = std::min<std::size_t>({length, size - offset, 3000});
            std::memcpy(buffer, data + offset, n);
            return static_cast<long>(n);
        };
        const Result fromFile = klipta::pngthumbnail::decode(read, limit, kMaxPixels);
        if (fromFile.failure != best.failure || (best.thumbnail && !samePixels(best, fromFile))) {
            std::abort();
        }
        if (quick.thumbnail) {
            // The quick road passes only what libspng passes, with its pixels.
            const Result general =
                klipta::pngthumbnail::decode(data, size, limit, kMaxPixels, Route::general);
            if (!samePixels(quick, general) || !samePixels(best, general)) {
                std::abort();
            }
        }
    }
}

// The bytes with each chunk's CRC computed afresh, as far as the chunks
// can be walked.
std::vector<uint8_t> withCrcsMended(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                                (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        if (length > bytes.size() - at - 12) {
            break;
        }
        const uint32_t crc = crc32_gzip_refl(0, bytes.data() + at + 4, length + 4);
        uint8_t* out = bytes.data() + at + 8 + length;
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += 12 + length;
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeAll(data, size);
    const std::vector<uint8_t> mended = withCrcsMended(data, size);
    decodeAll(mended.data(), mended.size());
    return 0;
}
