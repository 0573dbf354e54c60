#include "quickbar/PngThumbnailDecoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <sys/mman.h>
#include <utility>
#include <vector>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace klipta::pngthumbnail {

// PixelMemory ---------------------------------------------------------------

namespace {

// The mapping's length sits in front of the data, so that free() needs only
// the data pointer (the form a QImage cleanup function gets).
constexpr std::size_t kMappingHeader = 64;

}  // namespace

PixelMemory PixelMemory::allocate(std::size_t bytes) {
    PixelMemory memory;
    if (bytes > static_cast<std::size_t>(-1) - kMappingHeader) {
        return memory;
    }
    const std::size_t length = bytes + kMappingHeader;
    // Large buffers get their pages at once, rather than one fault at a
    // time as they are first written.
    const int populate = length >= (std::size_t{1} << 20) ? MAP_POPULATE : 0;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (base == MAP_FAILED) {
        return memory;
    }
    std::memcpy(base, &length, sizeof length);
    memory.data_ = static_cast<std::uint8_t*>(base) + kMappingHeader;
    memory.size_ = bytes;
    return memory;
}

PixelMemory::~PixelMemory() {
    free(data_);
}

PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {
}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
    if (this != &other) {
        free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

std::uint8_t* PixelMemory::release() {
    size_ = 0;
    return std::exchange(data_, nullptr);
}

void PixelMemory::free(void* data) {
    if (data == nullptr) {
        return;
    }
    std::uint8_t* base = static_cast<std::uint8_t*>(data) - kMappingHeader;
    std::size_t length = 0;
    std::memcpy(&length, base, sizeof length);
    ::munmap(base, length);
}

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxLength = 0x7fffffff;
// Chunks walked before the end chunk; a picture of the largest allowed size
// in 8 kB data chunks needs about 130 000.
constexpr int kMaxChunks = 1 << 20;
// How much compressed data one read takes in the row-by-row inflate.
constexpr std::size_t kInputPiece = 64 * 1024;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool readExactly(const imageheader::ReadAt& read, std::uint64_t offset, std::uint8_t* buffer,
                 std::size_t size) {
    return read(offset, buffer, size) == static_cast<long>(size);
}

bool isChunkType(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int colour = 0;
    int channels = 0;
    // Bytes of one unfiltered row, and the filters' pixel distance.
    std::size_t rowBytes = 0;
    int filterDistance = 1;
};

// What the chunks before the image data told.
struct Ancillary {
    std::array<std::uint32_t, 256> palette{};  // 0xAARRGGBB, not premultiplied
    int paletteSize = 0;
    bool hasTransparency = false;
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

#if defined(__SSE2__)
// One pixel of 3 or 4 bytes at a time: the filters depend on the pixel to
// the left, but the channels of one pixel are independent. The pixel's size
// is a constant, so that its loads and stores are single moves rather than
// calls.
template <int Bpp>
__m128i loadPixel(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int Bpp>
void storePixel(std::uint8_t* p, __m128i v) {
    const std::uint32_t value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &value, Bpp);
}

template <int Bpp>
void unfilterSubSse2(std::uint8_t* row, std::size_t length) {
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i + Bpp <= length; i += Bpp) {
        left = _mm_add_epi8(left, loadPixel<Bpp>(row + i));
        storePixel<Bpp>(row + i, left);
    }
}

template <int Bpp>
void unfilterAverageSse2(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i + Bpp <= length; i += Bpp) {
        const __m128i up = loadPixel<Bpp>(prior + i);
        // (left + up) >> 1 without carry loss: avg rounds up, so take off
        // the bit that rounding added.
        __m128i average = _mm_avg_epu8(left, up);
        average = _mm_sub_epi8(average, _mm_and_si128(_mm_xor_si128(left, up), one));
        left = _mm_add_epi8(loadPixel<Bpp>(row + i), average);
        storePixel<Bpp>(row + i, left);
    }
}

__m128i absolute16(__m128i x) {
    const __m128i sign = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
}

__m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp>
void unfilterPaethSse2(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(-1);
    const __m128i low = _mm_set1_epi16(0xff);
    __m128i a = zero;  // left, 16 bits a channel
    __m128i c = zero;  // upper left
    for (std::size_t i = 0; i + Bpp <= length; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(prior + i), zero);
        const __m128i x = _mm_unpacklo_epi8(loadPixel<Bpp>(row + i), zero);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|.
        const __m128i pa = absolute16(_mm_sub_epi16(b, c));
        const __m128i pb = absolute16(_mm_sub_epi16(a, c));
        const __m128i pc = absolute16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        // a when pa <= pb and pa <= pc; else b when pb <= pc; else c.
        const __m128i useA =
            _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), ones);
        const __m128i useB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), ones);
        const __m128i predictor = select(useA, a, select(useB, b, c));
        a = _mm_and_si128(_mm_add_epi16(x, predictor), low);
        c = b;
        storePixel<Bpp>(row + i, _mm_packus_epi16(a, zero));
    }
}

// The vector form of filters 1, 3 and 4 for pixels of `Bpp` bytes.
template <int Bpp>
void unfilterSse2(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t length) {
    switch (filter) {
        case 1:
            unfilterSubSse2<Bpp>(row, length);
            break;
        case 3:
            unfilterAverageSse2<Bpp>(row, prior, length);
            break;
        default:
            unfilterPaethSse2<Bpp>(row, prior, length);
            break;
    }
}
#endif

// Undoes one row's filter in place; `prior` is the unfiltered row above
// (zeros for the first row).
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
              int bpp) {
    const auto n = static_cast<std::size_t>(bpp);
#if defined(__SSE2__)
    if ((filter == 1 || filter == 3 || filter == 4) && (bpp == 3 || bpp == 4) && length % n == 0) {
        if (bpp == 3) {
            unfilterSse2<3>(filter, row, prior, length);
        } else {
            unfilterSse2<4>(filter, row, prior, length);
        }
        return true;
    }
#endif
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = n; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - n]);
            }
            return true;
        case 2: {
            std::size_t i = 0;
#if defined(__SSE2__)
            // No pixel depends on another: sixteen bytes at a time.
            for (; i + 16 <= length; i += 16) {
                const __m128i sum =
                    _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
            }
#endif
            for (; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            }
            return true;
        }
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

// Adds one row of `Channels`-sample 8-bit pixels to the sums of the output
// columns they fall on, colours premultiplied by alpha. Output column `ox`
// takes the source pixels from `starts[ox]` up to `starts[ox + 1]`: each is
// summed in registers, and only the column's total touches memory.
template <int Channels>
void accumulate(const std::uint8_t* row, const std::uint32_t* starts, std::size_t outWidth,
                std::uint64_t* sums, std::uint32_t* counts) {
    constexpr bool hasAlpha = Channels == 2 || Channels == 4;
    for (std::size_t ox = 0; ox < outWidth; ++ox) {
        const std::uint32_t begin = starts[ox];
        const std::uint32_t end = starts[ox + 1];
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
        std::uint64_t a = 0;
        for (const std::uint8_t* p = row + std::size_t{begin} * Channels;
             p != row + std::size_t{end} * Channels; p += Channels) {
            std::uint32_t pr;
            std::uint32_t pg;
            std::uint32_t pb;
            if constexpr (Channels <= 2) {
                pr = pg = pb = p[0];
            } else {
                pr = p[0];
                pg = p[1];
                pb = p[2];
            }
            if constexpr (hasAlpha) {
                const std::uint32_t pa = p[Channels - 1];
                if (pa != 255) {
                    pr = (pr * pa + 127) / 255;
                    pg = (pg * pa + 127) / 255;
                    pb = (pb * pa + 127) / 255;
                }
                a += pa;
            }
            r += pr;
            g += pg;
            b += pb;
        }
        if constexpr (!hasAlpha) {
            a = std::uint64_t{255} * (end - begin);
        }
        std::uint64_t* s = sums + ox * 4;
        s[0] += r;
        s[1] += g;
        s[2] += b;
        s[3] += a;
        counts[ox] += end - begin;
    }
}

// Adds a row's samples to the sums of their sample columns.
void addColumns(const std::uint8_t* row, std::uint32_t* sums, std::size_t length) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        auto* s = reinterpret_cast<__m128i*>(sums + i);
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_unpacklo_epi16(low, zero)));
        _mm_storeu_si128(s + 1,
                         _mm_add_epi32(_mm_loadu_si128(s + 1), _mm_unpackhi_epi16(low, zero)));
        _mm_storeu_si128(s + 2,
                         _mm_add_epi32(_mm_loadu_si128(s + 2), _mm_unpacklo_epi16(high, zero)));
        _mm_storeu_si128(s + 3,
                         _mm_add_epi32(_mm_loadu_si128(s + 3), _mm_unpackhi_epi16(high, zero)));
    }
#endif
    for (; i < length; ++i) {
        sums[i] += row[i];
    }
}

// The column sums of `rows` rows of opaque `Channels`-sample pixels (grey or
// RGB), added to the sums of the output columns they fall on.
template <int Channels>
void collapseColumns(const std::uint32_t* columnSums, std::uint32_t rows,
                     const std::uint32_t* starts, std::size_t outWidth, std::uint64_t* sums,
                     std::uint32_t* counts) {
    for (std::size_t ox = 0; ox < outWidth; ++ox) {
        const std::uint32_t begin = starts[ox];
        const std::uint32_t end = starts[ox + 1];
        std::uint64_t r = 0;
        std::uint64_t g = 0;
        std::uint64_t b = 0;
        for (std::uint32_t x = begin; x != end; ++x) {
            const std::uint32_t* p = columnSums + std::size_t{x} * Channels;
            r += p[0];
            if constexpr (Channels == 3) {
                g += p[1];
                b += p[2];
            }
        }
        if constexpr (Channels == 1) {
            g = b = r;
        }
        const std::uint32_t pixels = (end - begin) * rows;
        std::uint64_t* s = sums + ox * 4;
        s[0] += r;
        s[1] += g;
        s[2] += b;
        s[3] += std::uint64_t{255} * pixels;
        counts[ox] += pixels;
    }
}

// Takes the unfiltered rows one by one and sums them into the thumbnail.
class Downscaler {
public:
    Downscaler(const Header& header, const Ancillary& ancillary, int maxPixelSize)
        : header_(header), ancillary_(ancillary) {
        const std::size_t width = header.width;
        const std::size_t height = header.height;
        // The small size, as the general decoder rounds it: the longer side
        // becomes the limit, the other follows, truncated.
        outWidth_ = width;
        outHeight_ = height;
        const auto limit = static_cast<std::size_t>(maxPixelSize);
        if (width > limit || height > limit) {
            if (width >= height) {
                outWidth_ = limit;
                outHeight_ = std::max<std::size_t>(1, height * limit / width);
            } else {
                outHeight_ = limit;
                outWidth_ = std::max<std::size_t>(1, width * limit / height);
            }
        }
        // Source column x falls on output column x × outWidth ÷ width: each
        // output column takes a run of at least one source column.
        starts_.assign(outWidth_ + 1, static_cast<std::uint32_t>(width));
        for (std::size_t x = width; x-- > 0;) {
            starts_[x * outWidth_ / width] = static_cast<std::uint32_t>(x);
        }
        sums_.assign(outWidth_ * 4, 0);
        counts_.assign(outWidth_, 0);
        if (header.depth != 8 || header.colour == 3) {
            expanded_.resize(width * 4);
        } else if (header.colour == 0 || header.colour == 2) {
            // Opaque rows are summed down their columns first, and across
            // once per output row: a source row then costs a vector add.
            // Sums of 32 bits hold any number of rows one output row takes.
            columnSums_.assign(header.rowBytes, 0);
        }
        thumbnail_.width = static_cast<int>(outWidth_);
        thumbnail_.height = static_cast<int>(outHeight_);
        thumbnail_.opaque = header.colour == 0 || header.colour == 2 ||
                            (header.colour == 3 && !ancillary.hasTransparency);
        thumbnail_.pixels = PixelMemory::allocate(outWidth_ * outHeight_ * 4);
    }

    bool ready() const { return static_cast<bool>(thumbnail_.pixels); }

    // One unfiltered row, top to bottom.
    void addRow(const std::uint8_t* row) {
        const std::size_t outRow = y_ * outHeight_ / header_.height;
        if (outRow != currentOutRow_) {
            flush(currentOutRow_);
            currentOutRow_ = outRow;
        }
        ++y_;
        if (!columnSums_.empty()) {
            addColumns(row, columnSums_.data(), columnSums_.size());
            ++summedRows_;
            return;
        }
        if (!expanded_.empty()) {
            expand(row);
            accumulate<4>(expanded_.data(), starts_.data(), outWidth_, sums_.data(),
                          counts_.data());
            return;
        }
        switch (header_.channels) {
            case 1:
                accumulate<1>(row, starts_.data(), outWidth_, sums_.data(), counts_.data());
                break;
            case 2:
                accumulate<2>(row, starts_.data(), outWidth_, sums_.data(), counts_.data());
                break;
            case 3:
                accumulate<3>(row, starts_.data(), outWidth_, sums_.data(), counts_.data());
                break;
            default:
                accumulate<4>(row, starts_.data(), outWidth_, sums_.data(), counts_.data());
                break;
        }
    }

    Thumbnail finish() {
        flush(currentOutRow_);
        return std::move(thumbnail_);
    }

private:
    // A row of another depth, or of palette indices, as 8-bit RGBA.
    void expand(const std::uint8_t* row) {
        const std::size_t width = header_.width;
        const int depth = header_.depth;
        std::uint8_t* out = expanded_.data();
        if (depth == 16) {
            // The high byte of each sample.
            const int channels = header_.channels;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t* p = row + x * channels * 2;
                std::uint8_t s[4] = {p[0], 0, 0, 255};
                for (int k = 1; k < channels; ++k) {
                    s[k] = p[k * 2];
                }
                switch (header_.colour) {
                    case 0:
                        s[1] = s[2] = s[0];
                        break;
                    case 4:
                        s[3] = s[1];
                        s[1] = s[2] = s[0];
                        break;
                    case 2:
                        s[3] = 255;
                        break;
                    default:
                        break;
                }
                std::memcpy(out + x * 4, s, 4);
            }
            return;
        }
        // 1, 2, 4 or 8 bits: palette indices or grey levels.
        const int perByte = 8 / depth;
        const int mask = (1 << depth) - 1;
        const int greyScale = 255 / mask;
        for (std::size_t x = 0; x < width; ++x) {
            const int shift = 8 - depth * (1 + static_cast<int>(x % perByte));
            const int value = (row[x / perByte] >> shift) & mask;
            std::uint8_t* p = out + x * 4;
            if (header_.colour == 3) {
                // An index past the palette is black, as the general decoder has it.
                const std::uint32_t colour =
                    value < ancillary_.paletteSize ? ancillary_.palette[value] : 0xff000000u;
                p[0] = static_cast<std::uint8_t>(colour >> 16);
                p[1] = static_cast<std::uint8_t>(colour >> 8);
                p[2] = static_cast<std::uint8_t>(colour);
                p[3] = static_cast<std::uint8_t>(colour >> 24);
            } else {
                const auto grey = static_cast<std::uint8_t>(value * greyScale);
                p[0] = p[1] = p[2] = grey;
                p[3] = 255;
            }
        }
    }

    void flush(std::size_t outRow) {
        if (summedRows_ > 0) {
            if (header_.channels == 1) {
                collapseColumns<1>(columnSums_.data(), summedRows_, starts_.data(), outWidth_,
                                   sums_.data(), counts_.data());
            } else {
                collapseColumns<3>(columnSums_.data(), summedRows_, starts_.data(), outWidth_,
                                   sums_.data(), counts_.data());
            }
            std::fill(columnSums_.begin(), columnSums_.end(), 0);
            summedRows_ = 0;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(thumbnail_.pixels.data()) + outRow * outWidth_;
        for (std::size_t ox = 0; ox < outWidth_; ++ox) {
            const std::uint64_t n = std::max<std::uint32_t>(counts_[ox], 1);
            const std::uint64_t* s = sums_.data() + ox * 4;
            const auto a = static_cast<std::uint32_t>((s[3] + n / 2) / n);
            const auto r = static_cast<std::uint32_t>((s[0] + n / 2) / n);
            const auto g = static_cast<std::uint32_t>((s[1] + n / 2) / n);
            const auto b = static_cast<std::uint32_t>((s[2] + n / 2) / n);
            out[ox] = (a << 24) | (std::min(r, a) << 16) | (std::min(g, a) << 8) | std::min(b, a);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
    }

    const Header& header_;
    const Ancillary& ancillary_;
    std::size_t outWidth_ = 0;
    std::size_t outHeight_ = 0;
    // Where each output column's run of source columns begins; one more
    // entry holds the width.
    std::vector<std::uint32_t> starts_;
    // Sums of premultiplied channels per output column, and how many source
    // pixels went into each.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint8_t> expanded_;
    // Per sample column, the sum of the rows taken since the last output
    // row; only for opaque 8-bit grey and RGB.
    std::vector<std::uint32_t> columnSums_;
    std::uint32_t summedRows_ = 0;
    std::size_t y_ = 0;
    std::size_t currentOutRow_ = 0;
    Thumbnail thumbnail_;
};

Result failed(Failure failure) {
    Result result;
    result.failure = failure;
    return result;
}

// The header chunk: the size, then whether this decoder takes the kind.
Failure readHeader(const imageheader::ReadAt& read, std::uint64_t maxPixels, Header& header) {
    std::uint8_t head[33];
    if (!readExactly(read, 0, head, sizeof head) || std::memcmp(head, kSignature, 8) != 0) {
        return Failure::notTaken;
    }
    if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) {
        return Failure::damaged;
    }
    const std::uint8_t* body = head + 16;
    header.width = be32(body);
    header.height = be32(body + 4);
    header.depth = body[8];
    header.colour = body[9];
    if (header.width == 0 || header.height == 0 || header.width > kMaxLength ||
        header.height > kMaxLength) {
        return Failure::damaged;
    }
    // Refused whatever its kind: a general decoder must not try either.
    if (std::uint64_t{header.width} * header.height > maxPixels) {
        return Failure::tooLarge;
    }
    if (body[10] != 0 || body[11] != 0 || body[12] > 1) {
        return Failure::damaged;
    }
    if (body[12] != 0) {
        return Failure::notTaken;  // interlaced
    }
    const int depth = header.depth;
    switch (header.colour) {
        case 0:
            header.channels = 1;
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) {
                return Failure::damaged;
            }
            break;
        case 3:
            header.channels = 1;
            if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
                return Failure::damaged;
            }
            break;
        case 2:
        case 4:
        case 6:
            header.channels = header.colour == 2 ? 3 : header.colour == 4 ? 2 : 4;
            if (depth != 8 && depth != 16) {
                return Failure::damaged;
            }
            break;
        default:
            return Failure::damaged;
    }
    const std::uint64_t bits = std::uint64_t{header.width} * header.channels * depth;
    header.rowBytes = static_cast<std::size_t>((bits + 7) / 8);
    header.filterDistance = std::max(1, header.channels * depth / 8);
    return Failure::none;
}

// The image data, as the chunks hand it out.
struct DataSpan {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Walks the chunks after the header: the palette and transparency, the
// image data's spans, up to the end chunk. Only chunk headers and the small
// chunks it needs are read.
Failure walkChunks(const imageheader::ReadAt& read, const Header& header, Ancillary& ancillary,
                   std::vector<DataSpan>& spans) {
    std::uint64_t offset = 33;
    bool dataEnded = false;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        std::uint8_t head[8];
        if (!readExactly(read, offset, head, sizeof head)) {
            return Failure::damaged;  // no end chunk
        }
        const std::uint32_t length = be32(head);
        const std::uint8_t* type = head + 4;
        if (length > kMaxLength || !isChunkType(type)) {
            return Failure::damaged;
        }
        const std::uint64_t body = offset + 8;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (dataEnded) {
                return Failure::damaged;  // data chunks must follow each other
            }
            if (header.colour == 3 && ancillary.paletteSize == 0) {
                return Failure::damaged;
            }
            if (length > 0) {
                spans.push_back({body, length});
            }
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return spans.empty() ? Failure::damaged : Failure::none;
        } else {
            dataEnded = !spans.empty();
            if (std::memcmp(type, "PLTE", 4) == 0 && spans.empty()) {
                if (length % 3 != 0 || length > 768) {
                    return Failure::damaged;
                }
                std::uint8_t colours[768];
                if (!readExactly(read, body, colours, length)) {
                    return Failure::damaged;
                }
                ancillary.paletteSize = static_cast<int>(length / 3);
                for (int i = 0; i < ancillary.paletteSize; ++i) {
                    const std::uint8_t* c = colours + i * 3;
                    ancillary.palette[i] = 0xff000000u | (std::uint32_t{c[0]} << 16) |
                                           (std::uint32_t{c[1]} << 8) | c[2];
                }
            } else if (std::memcmp(type, "tRNS", 4) == 0 && spans.empty()) {
                if (header.colour != 3) {
                    return Failure::notTaken;  // a colour key: left to the general decoder
                }
                std::uint8_t alphas[256];
                const std::uint32_t count = std::min<std::uint32_t>(length, 256);
                if (!readExactly(read, body, alphas, count)) {
                    return Failure::damaged;
                }
                for (std::uint32_t i = 0; i < count; ++i) {
                    ancillary.palette[i] =
                        (ancillary.palette[i] & 0x00ffffffu) | (std::uint32_t{alphas[i]} << 24);
                    ancillary.hasTransparency = ancillary.hasTransparency || alphas[i] != 255;
                }
            }
        }
        offset = body + length + 4;  // the body and its CRC
    }
    return Failure::damaged;
}

// Unfilters each row of `raw` (filter byte, then the row) in place and hands
// it on.
Failure scaleRows(std::uint8_t* raw, const Header& header, Downscaler& scaler) {
    const std::size_t line = header.rowBytes + 1;
    const std::vector<std::uint8_t> zeros(header.rowBytes, 0);
    const std::uint8_t* prior = zeros.data();
    for (std::size_t y = 0; y < header.height; ++y) {
        std::uint8_t* filtered = raw + y * line;
        if (!unfilter(filtered[0], filtered + 1, prior, header.rowBytes, header.filterDistance)) {
            return Failure::damaged;
        }
        scaler.addRow(filtered + 1);
        prior = filtered + 1;
    }
    return Failure::none;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The buffers of whole inflates, kept by each thread for its next one: a
// fresh mapping of a screenshot's rows costs a page fault a page, about a
// quarter of its decode. They go back to the system when the thread ends
// (the thumbnail loader's end a second after their last decode); buffers
// larger than kMaxKeptScratchBytes are never kept.
struct Scratch {
    PixelMemory compressed;
    PixelMemory raw;
};

constexpr std::size_t kMaxKeptScratchBytes = std::size_t{32} << 20;

// At least `bytes` of memory: the thread's kept buffer, grown when needed, or
// for a large picture `own`, given back with it. Null when none can be had.
std::uint8_t* scratchBuffer(PixelMemory& kept, PixelMemory& own, std::size_t bytes) {
    if (bytes > kMaxKeptScratchBytes) {
        own = PixelMemory::allocate(bytes);
        return own.data();
    }
    if (!kept || kept.size() < bytes) {
        kept = PixelMemory();  // the old one goes before the new one comes
        kept = PixelMemory::allocate(bytes);
    }
    return kept.data();
}

// The whole data read into one buffer and inflated in one go.
Failure inflateWhole(const imageheader::ReadAt& read, const Header& header,
                     const std::vector<DataSpan>& spans, std::size_t rawSize, Downscaler& scaler) {
    std::uint64_t total = 0;
    for (const DataSpan& span : spans) {
        total += span.length;
    }
    // Deflate expands by at most about 1032 times, so data far shorter than
    // the rows is damaged; an encoder may code noise in more bytes than the
    // rows take, but not in twice as many. Either is refused before its
    // memory is taken.
    if (rawSize / 1032 > total + 64 || total > 2 * std::uint64_t{rawSize} + (1 << 20)) {
        return Failure::damaged;
    }
    thread_local Scratch kept;
    PixelMemory ownCompressed;
    PixelMemory ownRaw;
    std::uint8_t* compressed =
        scratchBuffer(kept.compressed, ownCompressed, static_cast<std::size_t>(total));
    std::uint8_t* raw = scratchBuffer(kept.raw, ownRaw, rawSize);
    if (compressed == nullptr || raw == nullptr) {
        return Failure::damaged;
    }
    std::size_t used = 0;
    for (const DataSpan& span : spans) {
        if (!readExactly(read, span.offset, compressed + used, span.length)) {
            return Failure::damaged;
        }
        used += span.length;
    }
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    // Only an inflate that fills the rows exactly succeeds: what an earlier
    // picture left in the buffer is never read.
    if (!decompressor || libdeflate_zlib_decompress(decompressor.get(), compressed, used, raw,
                                                    rawSize, nullptr) != LIBDEFLATE_SUCCESS) {
        return Failure::damaged;
    }
    return scaleRows(raw, header, scaler);
}

// The data inflated a row at a time, into two row buffers.
Failure inflateRows(const imageheader::ReadAt& read, const Header& header,
                    const std::vector<DataSpan>& spans, Downscaler& scaler) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return Failure::damaged;
    }
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    const std::size_t line = header.rowBytes + 1;
    std::vector<std::uint8_t> lines(line * 2, 0);
    std::vector<std::uint8_t> input(kInputPiece);
    std::uint8_t* current = lines.data();
    std::uint8_t* previous = lines.data() + line;  // zeros: the row above the first
    std::size_t filled = 0;
    std::size_t rows = 0;
    std::size_t span = 0;
    std::uint64_t spanRead = 0;
    bool streamEnded = false;
    while (rows < header.height) {
        if (stream.avail_in == 0) {
            if (span == spans.size()) {
                return Failure::damaged;  // the data ends before the rows do
            }
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(kInputPiece, spans[span].length - spanRead));
            if (!readExactly(read, spans[span].offset + spanRead, input.data(), take)) {
                return Failure::damaged;
            }
            spanRead += take;
            if (spanRead == spans[span].length) {
                ++span;
                spanRead = 0;
            }
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(take);
        }
        stream.next_out = current + filled;
        stream.avail_out = static_cast<uInt>(line - filled);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            return Failure::damaged;
        }
        streamEnded = status == Z_STREAM_END;
        filled = line - stream.avail_out;
        if (filled == line) {
            if (!unfilter(current[0], current + 1, previous + 1, header.rowBytes,
                          header.filterDistance)) {
                return Failure::damaged;
            }
            scaler.addRow(current + 1);
            std::swap(current, previous);
            filled = 0;
            ++rows;
        } else if (status == Z_BUF_ERROR && stream.avail_in > 0) {
            return Failure::damaged;
        }
        if (streamEnded && rows < header.height) {
            return Failure::damaged;  // the stream ends before the rows do
        }
    }
    return Failure::none;
}

}  // namespace

Result decode(const imageheader::ReadAt& read, int maxPixelSize, std::uint64_t maxPixels,
              std::size_t maxWholeRawBytes) {
    if (maxPixelSize < 1) {
        return failed(Failure::notTaken);
    }
    Header header;
    if (const Failure failure = readHeader(read, maxPixels, header); failure != Failure::none) {
        return failed(failure);
    }
    Ancillary ancillary;
    std::vector<DataSpan> spans;
    if (const Failure failure = walkChunks(read, header, ancillary, spans);
        failure != Failure::none) {
        return failed(failure);
    }
    Downscaler scaler(header, ancillary, maxPixelSize);
    if (!scaler.ready()) {
        return failed(Failure::damaged);
    }
    const std::size_t line = header.rowBytes + 1;
    const bool whole = line <= maxWholeRawBytes / header.height;
    const Failure failure = whole ? inflateWhole(read, header, spans, line * header.height, scaler)
                                  : inflateRows(read, header, spans, scaler);
    if (failure != Failure::none) {
        return failed(failure);
    }
    Result result;
    result.thumbnail = scaler.finish();
    return result;
}

Result decode(const std::uint8_t* data, std::size_t size, int maxPixelSize, std::uint64_t maxPixels,
              std::size_t maxWholeRawBytes) {
    const imageheader::ReadAt read = [data, size](std::uint64_t offset, unsigned char* buffer,
                                                  std::size_t length) -> long {
        if (data == nullptr || offset >= size) {
            return 0;
        }
        const std::size_t take = std::min<std::uint64_t>(length, size - offset);
        std::memcpy(buffer, data + offset, take);
        return static_cast<long>(take);
    };
    return decode(read, maxPixelSize, maxPixels, maxWholeRawBytes);
}

}  // namespace klipta::pngthumbnail
