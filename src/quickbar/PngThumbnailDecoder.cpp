#include "quickbar/PngThumbnailDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>

namespace klipta::pngthumbnail {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxSide = 0x7fffffff;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 0;
};

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int{a} + int{b} - int{c};
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

// Undoes one row's filter in place; `prior` is the unfiltered row above
// (zeros for the first row).
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
              int bpp) {
    const auto n = static_cast<std::size_t>(bpp);
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = n; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - n]);
            }
            return true;
        case 2:
            for (std::size_t i = 0; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            return true;
        case 3:
            for (std::size_t i = 0; i < length; ++i) {
                const int left = i >= n ? row[i - n] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + ((left + prior[i]) >> 1));
            }
            return true;
        case 4:
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint8_t left = i >= n ? row[i - n] : 0;
                const std::uint8_t upperLeft = i >= n ? prior[i - n] : 0;
                row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, prior[i], upperLeft));
            }
            return true;
        default:
            return false;
    }
}

// Adds one unfiltered row of `Channels`-sample pixels to the sums of the
// output columns they fall on, colours premultiplied by alpha.
template <int Channels>
void accumulate(const std::uint8_t* row, std::size_t width, const std::uint32_t* column,
                std::uint64_t* sums, std::uint32_t* counts) {
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = row + x * Channels;
        std::uint32_t r;
        std::uint32_t g;
        std::uint32_t b;
        std::uint32_t a = 255;
        if constexpr (Channels <= 2) {
            r = g = b = p[0];
            if constexpr (Channels == 2) {
                a = p[1];
            }
        } else {
            r = p[0];
            g = p[1];
            b = p[2];
            if constexpr (Channels == 4) {
                a = p[3];
            }
        }
        if constexpr (Channels == 2 || Channels == 4) {
            if (a != 255) {
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
        }
        std::uint64_t* s = sums + std::size_t{column[x]} * 4;
        s[0] += r;
        s[1] += g;
        s[2] += b;
        s[3] += a;
        ++counts[column[x]];
    }
}

}  // namespace

std::optional<Thumbnail> decode(const std::uint8_t* data, std::size_t size, int maxPixelSize) {
    if (data == nullptr || size < 8 || std::memcmp(data, kSignature, 8) != 0 || maxPixelSize < 1) {
        return std::nullopt;
    }
    // The chunks: IHDR first, then the IDAT data joined into one zlib stream.
    Header header;
    std::vector<std::uint8_t> compressed;
    bool sawHeader = false;
    bool sawEnd = false;
    bool inData = false;
    bool dataEnded = false;
    std::size_t offset = 8;
    while (offset + 12 <= size) {
        const std::uint32_t length = be32(data + offset);
        const std::uint8_t* type = data + offset + 4;
        if (length > size - offset - 12) {
            return std::nullopt;
        }
        const std::uint8_t* body = data + offset + 8;
        if (!sawHeader) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) {
                return std::nullopt;
            }
            header.width = be32(body);
            header.height = be32(body + 4);
            const std::uint8_t depth = body[8];
            const std::uint8_t colour = body[9];
            // Compression, filter method, interlace: only the plain kind.
            if (depth != 8 || body[10] != 0 || body[11] != 0 || body[12] != 0) {
                return std::nullopt;
            }
            switch (colour) {
                case 0:
                    header.channels = 1;
                    break;
                case 2:
                    header.channels = 3;
                    break;
                case 4:
                    header.channels = 2;
                    break;
                case 6:
                    header.channels = 4;
                    break;
                default:
                    return std::nullopt;  // palettes and the rest
            }
            if (header.width == 0 || header.height == 0 || header.width > kMaxSide ||
                header.height > kMaxSide) {
                return std::nullopt;
            }
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (dataEnded) {
                return std::nullopt;  // IDAT chunks must follow each other
            }
            inData = true;
            compressed.insert(compressed.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            sawEnd = true;
            break;
        } else {
            dataEnded = inData;
        }
        offset += 12 + std::size_t{length};
    }
    if (!sawHeader || !sawEnd || compressed.empty()) {
        return std::nullopt;
    }

    const std::size_t width = header.width;
    const std::size_t height = header.height;
    const std::size_t stride = width * static_cast<std::size_t>(header.channels);
    if (stride / static_cast<std::size_t>(header.channels) != width ||
        (stride + 1) > kMaxRawBytes / height) {
        return std::nullopt;
    }
    const std::size_t rawSize = (stride + 1) * height;
    // Deflate expands by at most about 1032 times: a stream too short for
    // the rows is damaged, and is refused before their memory is taken.
    if (rawSize / 1032 > compressed.size() + 64) {
        return std::nullopt;
    }
    std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow) std::uint8_t[rawSize]);
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!raw || !decompressor ||
        libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressed.size(),
                                   raw.get(), rawSize, nullptr) != LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    compressed = {};

    // The small size, as the general decoder rounds it: the longer side
    // becomes the limit, the other follows, truncated.
    std::size_t outWidth = width;
    std::size_t outHeight = height;
    const auto limit = static_cast<std::size_t>(maxPixelSize);
    if (width > limit || height > limit) {
        if (width >= height) {
            outWidth = limit;
            outHeight = std::max<std::size_t>(1, height * limit / width);
        } else {
            outHeight = limit;
            outWidth = std::max<std::size_t>(1, width * limit / height);
        }
    }
    std::vector<std::uint32_t> column(width);
    for (std::size_t x = 0; x < width; ++x) {
        column[x] = static_cast<std::uint32_t>(x * outWidth / width);
    }

    Thumbnail thumbnail;
    thumbnail.width = static_cast<int>(outWidth);
    thumbnail.height = static_cast<int>(outHeight);
    thumbnail.opaque = header.channels == 1 || header.channels == 3;
    thumbnail.pixels.resize(outWidth * outHeight);
    // Sums of premultiplied channels per output column, and how many source
    // pixels went into each.
    std::vector<std::uint64_t> sums(outWidth * 4);
    std::vector<std::uint32_t> counts(outWidth);
    auto flush = [&](std::size_t outRow) {
        std::uint32_t* out = thumbnail.pixels.data() + outRow * outWidth;
        for (std::size_t ox = 0; ox < outWidth; ++ox) {
            const std::uint64_t n = std::max<std::uint32_t>(counts[ox], 1);
            const std::uint64_t* s = sums.data() + ox * 4;
            const auto a = static_cast<std::uint32_t>((s[3] + n / 2) / n);
            const auto r = static_cast<std::uint32_t>((s[0] + n / 2) / n);
            const auto g = static_cast<std::uint32_t>((s[1] + n / 2) / n);
            const auto b = static_cast<std::uint32_t>((s[2] + n / 2) / n);
            out[ox] = (a << 24) | (std::min(r, a) << 16) | (std::min(g, a) << 8) | std::min(b, a);
        }
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
    };

    const std::vector<std::uint8_t> zeros(stride, 0);
    const std::uint8_t* prior = zeros.data();
    std::size_t currentOutRow = 0;
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* line = raw.get() + y * (stride + 1);
        std::uint8_t* row = line + 1;
        if (!unfilter(line[0], row, prior, stride, header.channels)) {
            return std::nullopt;
        }
        prior = row;
        const std::size_t outRow = y * outHeight / height;
        if (outRow != currentOutRow) {
            flush(currentOutRow);
            currentOutRow = outRow;
        }
        switch (header.channels) {
            case 1:
                accumulate<1>(row, width, column.data(), sums.data(), counts.data());
                break;
            case 2:
                accumulate<2>(row, width, column.data(), sums.data(), counts.data());
                break;
            case 3:
                accumulate<3>(row, width, column.data(), sums.data(), counts.data());
                break;
            default:
                accumulate<4>(row, width, column.data(), sums.data(), counts.data());
                break;
        }
    }
    flush(currentOutRow);
    return thumbnail;
}

}  // namespace klipta::pngthumbnail
