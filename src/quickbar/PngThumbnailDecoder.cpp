#include "quickbar/PngThumbnailDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <memory>
#include <span>
#include <spng.h>
#include <sys/mman.h>
#include <utility>
#include <vector>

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
    // Buffers of more than a few pages get their pages at once, rather than
    // one fault at a time as they are first written (a thumbnail's 150
    // faults were a few percent of its decode).
    const int populate = length >= (std::size_t{64} << 10) ? MAP_POPULATE : 0;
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

// Reads that libspng makes in order, served from blocks read at offsets.
// The first block is the signature and header chunk alone, so that a picture
// refused for its size has had nothing more read.
class StreamSource {
public:
    explicit StreamSource(const imageheader::ReadAt& read) : read_(read) {}

    static int read(spng_ctx*, void* user, void* destination, std::size_t length) {
        return static_cast<StreamSource*>(user)->take(static_cast<std::uint8_t*>(destination),
                                                      length);
    }

    // What the last block read holds of the bytes from `offset` on, at
    // most `length`; none when it does not hold `offset`.
    std::span<const std::uint8_t> buffered(std::uint64_t offset, std::size_t length) const {
        const std::uint64_t start = offset_ - filled_;
        if (offset < start || offset >= offset_) {
            return {};
        }
        const auto at = static_cast<std::size_t>(offset - start);
        return {block_.data() + at, std::min(length, filled_ - at)};
    }

private:
    static constexpr std::size_t kHeaderBytes = 33;
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    int take(std::uint8_t* destination, std::size_t length) {
        while (length > 0) {
            if (position_ == filled_) {
                const std::size_t want = offset_ == 0 ? kHeaderBytes : kBlockBytes;
                block_.resize(std::max(block_.size(), want));
                const long got = read_(offset_, block_.data(), want);
                if (got <= 0) {
                    return got < 0 ? SPNG_IO_ERROR : SPNG_IO_EOF;
                }
                offset_ += static_cast<std::uint64_t>(got);
                filled_ = static_cast<std::size_t>(got);
                position_ = 0;
            }
            const std::size_t n = std::min(length, filled_ - position_);
            std::memcpy(destination, block_.data() + position_, n);
            position_ += n;
            destination += n;
            length -= n;
        }
        return 0;
    }

    const imageheader::ReadAt& read_;
    std::vector<std::uint8_t> block_;
    std::uint64_t offset_ = 0;
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
};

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

// Takes the decoded rows one by one (8-bit RGB when opaque, else 8-bit
// RGBA) and sums them into the thumbnail.
class Downscaler {
public:
    Downscaler(std::size_t width, std::size_t height, bool opaque, int maxPixelSize)
        : width_(width), height_(height) {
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
        if (opaque) {
            // Opaque rows are summed down their columns first, and across
            // once per output row: a source row then costs a vector add.
            // Sums of 32 bits hold any number of rows one output row takes.
            columnSums_.assign(width * 3, 0);
        }
        thumbnail_.width = static_cast<int>(outWidth_);
        thumbnail_.height = static_cast<int>(outHeight_);
        thumbnail_.opaque = opaque;
        thumbnail_.pixels = PixelMemory::allocate(outWidth_ * outHeight_ * 4);
    }

    bool ready() const { return static_cast<bool>(thumbnail_.pixels); }

    // One decoded row, top to bottom.
    void addRow(const std::uint8_t* row) {
        const std::size_t outRow = y_ * outHeight_ / height_;
        if (outRow != currentOutRow_) {
            flush(currentOutRow_);
            currentOutRow_ = outRow;
        }
        ++y_;
        if (!columnSums_.empty()) {
            addColumns(row, columnSums_.data(), columnSums_.size());
            ++summedRows_;
        } else {
            accumulate<4>(row, starts_.data(), outWidth_, sums_.data(), counts_.data());
        }
    }

    Thumbnail finish() {
        flush(currentOutRow_);
        return std::move(thumbnail_);
    }

private:
    // With v ≤ 257 n and n ≤ kMaxReciprocalCount, (v × ⌈2^49 ÷ n⌉) >> 49 is
    // exactly v ÷ n: the reciprocal's excess e < n keeps v × e below 2^49,
    // and the product below 2^64. Larger counts divide (0).
    static constexpr int kReciprocalShift = 49;
    static constexpr std::uint64_t kMaxReciprocalCount = 4096;

    std::uint64_t reciprocal(std::uint64_t n) {
        if (n > kMaxReciprocalCount) {
            return 0;
        }
        if (reciprocals_.empty()) {
            reciprocals_.assign(kMaxReciprocalCount + 1, 0);
        }
        std::uint64_t& m = reciprocals_[n];
        if (m == 0) {
            m = ((std::uint64_t{1} << kReciprocalShift) + n - 1) / n;
        }
        return m;
    }

    void flush(std::size_t outRow) {
        if (summedRows_ > 0) {
            collapseColumns<3>(columnSums_.data(), summedRows_, starts_.data(), outWidth_,
                               sums_.data(), counts_.data());
            std::fill(columnSums_.begin(), columnSums_.end(), 0);
            summedRows_ = 0;
        }
        auto* out = reinterpret_cast<std::uint32_t*>(thumbnail_.pixels.data()) + outRow * outWidth_;
        for (std::size_t ox = 0; ox < outWidth_; ++ox) {
            const std::uint64_t n = std::max<std::uint32_t>(counts_[ox], 1);
            const std::uint64_t* s = sums_.data() + ox * 4;
            // The rounded mean of each channel. A division of 64 bits per
            // channel stalled the decode more than anything else in the
            // scaling; a multiplication by the count's reciprocal (one a
            // count, and counts repeat) gives the same quotient.
            const std::uint64_t inverse = reciprocal(n);
            const auto mean = [n, inverse](std::uint64_t sum) {
                const std::uint64_t v = sum + n / 2;
                return static_cast<std::uint32_t>(inverse != 0 ? (v * inverse) >> kReciprocalShift
                                                               : v / n);
            };
            const std::uint32_t a = mean(s[3]);
            const std::uint32_t r = mean(s[0]);
            const std::uint32_t g = mean(s[1]);
            const std::uint32_t b = mean(s[2]);
            out[ox] = (a << 24) | (std::min(r, a) << 16) | (std::min(g, a) << 8) | std::min(b, a);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        std::fill(counts_.begin(), counts_.end(), 0);
    }

    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t outWidth_ = 0;
    std::size_t outHeight_ = 0;
    // Where each output column's run of source columns begins; one more
    // entry holds the width.
    std::vector<std::uint32_t> starts_;
    // Sums of premultiplied channels per output column, and how many source
    // pixels went into each.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint32_t> counts_;
    // Per sample column, the sum of the rows taken since the last output
    // row; only for opaque rows.
    std::vector<std::uint32_t> columnSums_;
    std::uint32_t summedRows_ = 0;
    // ⌈2^kReciprocalShift ÷ n⌉ by count n, made when first needed.
    std::vector<std::uint64_t> reciprocals_;
    std::size_t y_ = 0;
    std::size_t currentOutRow_ = 0;
    Thumbnail thumbnail_;
};

// The quick road ------------------------------------------------------------
//
// Most screenshots are 8-bit RGB or RGBA without interlacing, and most of a
// libspng decode of one is zlib's inflate. This road reads their image data
// itself: the chunks from the first IDAT to the end chunk, the data through
// ISA-L's inflate into a window of a few rows, each row unfiltered in place
// and handed to the same Downscaler. The chunks before the image data have
// already been read and checked by libspng. Any deviation from a plain,
// intact file (a CRC or Adler-32 that does not match, a chunk between or
// after the data other than the end chunk, data that ends early or runs
// long, an unknown filter) makes it decline, and libspng decodes the file
// from where it stood, so that such files fail or succeed exactly as before.

// Bytes at offsets: data in memory in place, a reader's through one bounded
// block. A file's bytes that libspng's last block holds are taken from
// there, so that what follows the chunks before the image data is read once,
// in order.
class ByteSource {
public:
    ByteSource(const imageheader::ReadAt& read, const StreamSource& stream)
        : read_(&read), stream_(&stream) {}
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    static constexpr std::size_t kBlockBytes = 64 * 1024;

    // Up to `length` (at most kBlockBytes) bytes at `offset`; fewer only at
    // the end of the data or on a read error. Valid until the next call.
    std::span<const std::uint8_t> at(std::uint64_t offset, std::size_t length) {
        length = std::min(length, kBlockBytes);
        if (read_ == nullptr) {
            return inMemory(offset, length);
        }
        if (const auto kept = stream_->buffered(offset, length); kept.size() == length) {
            return kept;
        }
        return fetch(offset, length);
    }

    // As at(), but any number of bytes from one on will do.
    std::span<const std::uint8_t> some(std::uint64_t offset, std::size_t length) {
        length = std::min(length, kBlockBytes);
        if (read_ == nullptr) {
            return inMemory(offset, length);
        }
        if (const auto kept = stream_->buffered(offset, length); !kept.empty()) {
            return kept;
        }
        return fetch(offset, length);
    }

private:
    std::span<const std::uint8_t> inMemory(std::uint64_t offset, std::size_t length) const {
        if (offset >= size_) {
            return {};
        }
        return {data_ + offset, std::min<std::uint64_t>(length, size_ - offset)};
    }

    std::span<const std::uint8_t> fetch(std::uint64_t offset, std::size_t length) {
        block_.resize(kBlockBytes);
        std::size_t got = 0;
        while (got < length) {
            const long n = (*read_)(offset + got, block_.data() + got, length - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        return {block_.data(), got};
    }

    const imageheader::ReadAt* read_ = nullptr;
    const StreamSource* stream_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> block_;
};

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

constexpr std::uint32_t kMaxChunkLength = 0x7fffffff;

#if defined(__SSE2__)
// A pixel of `Bpp` bytes in the low lanes of a register.
template <int Bpp>
__m128i loadPixel(const std::uint8_t* p) {
    std::uint32_t v;
    if constexpr (Bpp == 4) {
        std::memcpy(&v, p, 4);
    } else {
        // Three bytes put together in a register: copied through memory
        // they would be two narrow stores and one wide load, which stalls.
        std::uint16_t low;
        std::memcpy(&low, p, 2);
        v = low | (std::uint32_t{p[2]} << 16);
    }
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <int Bpp>
void storePixel(std::uint8_t* p, __m128i pixel) {
    const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel));
    std::memcpy(p, &v, Bpp);
}

__m128i absolute16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

__m128i choose(__m128i mask, __m128i ifSet, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

// The Paeth filter a pixel at a time (each depends on the one before), its
// channels side by side in 16-bit lanes: the distances of a + b - c to a, b
// and c are |b - c|, |a - c| and |a + b - 2c|; the nearest wins, a before b
// before c.
template <int Bpp>
void unfilterPaeth(std::uint8_t* row, const std::uint8_t* previous, std::size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    for (std::size_t i = 0; i < length; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<Bpp>(previous + i), zero);
        const __m128i toA = _mm_sub_epi16(b, c);
        const __m128i toB = _mm_sub_epi16(a, c);
        const __m128i pc = absolute16(_mm_add_epi16(toA, toB));
        const __m128i pa = absolute16(toA);
        const __m128i pb = absolute16(toB);
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest =
            choose(_mm_cmpeq_epi16(smallest, pa), a, choose(_mm_cmpeq_epi16(smallest, pb), b, c));
        const __m128i x = _mm_add_epi8(loadPixel<Bpp>(row + i), _mm_packus_epi16(nearest, nearest));
        storePixel<Bpp>(row + i, x);
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}
#endif

// One row's filter undone in place, `Bpp` bytes a pixel; `previous` is the
// row above, already unfiltered (zeros above the first row). `length` is a
// whole number of pixels. Sub and Average stay bytewise: done a pixel at a
// time in a vector register they measured slower than this.
template <int Bpp>
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* previous,
              std::size_t length) {
    switch (filter) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = Bpp; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
            }
            return true;
        case 2: {
            std::size_t i = 0;
#if defined(__SSE2__)
            for (; i + 16 <= length; i += 16) {
                auto* r = reinterpret_cast<__m128i*>(row + i);
                const auto* above = reinterpret_cast<const __m128i*>(previous + i);
                _mm_storeu_si128(r, _mm_add_epi8(_mm_loadu_si128(r), _mm_loadu_si128(above)));
            }
#endif
            for (; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            }
            return true;
        }
        case 3:
            for (std::size_t i = 0; i < Bpp; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + (previous[i] >> 1));
            }
            for (std::size_t i = Bpp; i < length; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + previous[i]) >> 1));
            }
            return true;
        case 4:
#if defined(__SSE2__)
            unfilterPaeth<Bpp>(row, previous, length);
#else
            for (std::size_t i = 0; i < Bpp; ++i) {
                row[i] = static_cast<std::uint8_t>(row[i] + previous[i]);
            }
            for (std::size_t i = Bpp; i < length; ++i) {
                const int a = row[i - Bpp];
                const int b = previous[i];
                const int c = previous[i - Bpp];
                const int pa = std::abs(b - c);
                const int pb = std::abs(a - c);
                const int pc = std::abs(a + b - 2 * c);
                const int predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                row[i] = static_cast<std::uint8_t>(row[i] + predictor);
            }
#endif
            return true;
        default:
            return false;
    }
}

// The image data of an 8-bit RGB (`channels` 3) or RGBA (4) picture, from
// its first IDAT chunk to the end chunk. Nothing when it declines.
class QuickDecode {
public:
    QuickDecode(ByteSource& source, const spng_ihdr& ihdr, int channels)
        : source_(source),
          width_(ihdr.width),
          height_(ihdr.height),
          channels_(channels),
          rowBytes_(std::size_t{ihdr.width} * static_cast<std::size_t>(channels)) {}

    std::optional<Thumbnail> run(bool opaque, int maxPixelSize) {
        if (!findImageData()) {
            return std::nullopt;
        }
        Downscaler scaler(width_, height_, opaque, maxPixelSize);
        if (!scaler.ready() || !inflateRows(scaler) || !endChunkFollows()) {
            return std::nullopt;
        }
        return scaler.finish();
    }

private:
    // A window of about this many bytes of filtered rows (two rows at least)
    // takes each round of inflated data.
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    // Walks the chunk headers from the signature to the first IDAT chunk
    // (libspng has checked those chunks already).
    bool findImageData() {
        std::uint64_t offset = 8;
        for (;;) {
            const auto header = source_.at(offset, 8);
            if (header.size() != 8) {
                return false;
            }
            const std::uint32_t length = bigEndian32(header.data());
            if (length > kMaxChunkLength || std::memcmp(header.data() + 4, "IEND", 4) == 0) {
                return false;
            }
            if (std::memcmp(header.data() + 4, "IDAT", 4) == 0) {
                beginChunk(offset + 8, length);
                return true;
            }
            offset += 12 + std::uint64_t{length};
        }
    }

    void beginChunk(std::uint64_t dataOffset, std::uint32_t length) {
        offset_ = dataOffset;
        chunkLeft_ = length;
        crc_ = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>("IDAT"), 4);
    }

    // At the end of an IDAT chunk's data: its CRC, then the next chunk's
    // header. Another IDAT chunk begins; anything else ends the data.
    bool endChunk() {
        const auto tail = source_.at(offset_, 12);
        if (tail.size() != 12 || bigEndian32(tail.data()) != crc_) {
            return false;
        }
        const std::uint32_t length = bigEndian32(tail.data() + 4);
        if (std::memcmp(tail.data() + 8, "IDAT", 4) == 0) {
            if (length > kMaxChunkLength) {
                return false;
            }
            beginChunk(offset_ + 12, length);
            return true;
        }
        dataEnded_ = true;
        nextLength_ = length;
        std::memcpy(nextType_, tail.data() + 8, 4);
        offset_ += 12;  // past the next chunk's header
        return true;
    }

    // Gives the inflate the next piece of data, if any is left.
    bool feed(inflate_state& inflate) {
        while (chunkLeft_ == 0 && !dataEnded_) {
            if (!endChunk()) {
                return false;
            }
        }
        if (dataEnded_) {
            return true;
        }
        const auto piece = source_.some(offset_, std::min<std::uint64_t>(chunkLeft_, ~0u));
        if (piece.empty()) {
            return false;  // cut short
        }
        for (std::size_t i = 0; headerBytes_ < 2 && i < piece.size(); ++i) {
            zlibHeader_[headerBytes_++] = piece[i];
            if (headerBytes_ == 2 && !zlibHeaderTaken()) {
                return false;
            }
        }
        crc_ = crc32_gzip_refl(crc_, piece.data(), piece.size());
        offset_ += piece.size();
        chunkLeft_ -= piece.size();
        inflate.next_in = const_cast<std::uint8_t*>(piece.data());
        inflate.avail_in = static_cast<std::uint32_t>(piece.size());
        return true;
    }

    // The zlib header as zlib takes it: deflate, a window of at most 32 kB,
    // a valid check and no preset dictionary.
    bool zlibHeaderTaken() const {
        const unsigned cmf = zlibHeader_[0];
        const unsigned flg = zlibHeader_[1];
        return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0 &&
               (flg & 0x20) == 0;
    }

    bool inflateRows(Downscaler& scaler) {
        const std::size_t stride = rowBytes_ + 1;
        const std::size_t windowRows = std::max<std::size_t>(2, kWindowBytes / stride);
        std::vector<std::uint8_t> window(windowRows * stride);
        std::vector<std::uint8_t> previous(rowBytes_, 0);
        const std::uint64_t expected = std::uint64_t{stride} * height_;
        auto inflate = std::make_unique_for_overwrite<inflate_state>();
        isal_inflate_init(inflate.get());
        inflate->crc_flag = ISAL_ZLIB;  // the header read, the Adler-32 checked
        std::uint64_t produced = 0;
        std::size_t filled = 0;
        std::uint8_t spare = 0;
        while (inflate->block_state != ISAL_BLOCK_FINISH) {
            if (inflate->avail_in == 0 && !feed(*inflate)) {
                return false;
            }
            const bool rowsComplete = produced == expected;
            if (rowsComplete) {
                // Only the stream's end may follow the last row.
                inflate->next_out = &spare;
                inflate->avail_out = 1;
            } else {
                inflate->next_out = window.data() + filled;
                inflate->avail_out = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(window.size() - filled, expected - produced));
            }
            const std::uint32_t inBefore = inflate->avail_in;
            const std::uint32_t outBefore = inflate->avail_out;
            const int status = isal_inflate(inflate.get());
            if (status < 0 || status == ISAL_NEED_DICT) {
                return false;
            }
            const std::uint32_t out = outBefore - inflate->avail_out;
            if (rowsComplete && out > 0) {
                return false;  // more data than rows
            }
            if (out == 0 && inflate->avail_in == inBefore &&
                inflate->block_state != ISAL_BLOCK_FINISH && (inBefore > 0 || dataEnded_)) {
                return false;  // the data ends before the stream does
            }
            produced += out;
            filled += out;
            const std::size_t rows = filled / stride;
            if (rows == 0) {
                continue;
            }
            const std::uint8_t* above = previous.data();
            for (std::size_t r = 0; r < rows; ++r) {
                std::uint8_t* row = window.data() + r * stride;
                const bool known = channels_ == 3 ? unfilter<3>(row[0], row + 1, above, rowBytes_)
                                                  : unfilter<4>(row[0], row + 1, above, rowBytes_);
                if (!known) {
                    return false;
                }
                scaler.addRow(row + 1);
                above = row + 1;
            }
            std::memcpy(previous.data(), above, rowBytes_);
            filled -= rows * stride;
            std::memmove(window.data(), window.data() + rows * stride, filled);
        }
        // Every row, and nothing of the data left after the stream.
        if (produced != expected || inflate->avail_in != 0 || chunkLeft_ != 0) {
            return false;
        }
        while (!dataEnded_) {
            if (!endChunk() || !dataEnded_) {
                return false;
            }
        }
        return true;
    }

    // The chunk after the data is the end chunk, intact. Nothing after it is
    // read.
    bool endChunkFollows() {
        if (nextLength_ != 0 || std::memcmp(nextType_, "IEND", 4) != 0) {
            return false;
        }
        const auto crc = source_.at(offset_, 4);
        return crc.size() == 4 &&
               bigEndian32(crc.data()) ==
                   crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>("IEND"), 4);
    }

    ByteSource& source_;
    std::size_t width_;
    std::size_t height_;
    int channels_;
    std::size_t rowBytes_;
    // Where the next byte is read: in an IDAT chunk's data, then past the
    // header of the chunk that follows the data.
    std::uint64_t offset_ = 0;
    std::uint64_t chunkLeft_ = 0;
    std::uint32_t crc_ = 0;
    std::uint8_t zlibHeader_[2] = {};
    std::size_t headerBytes_ = 0;
    bool dataEnded_ = false;
    std::uint32_t nextLength_ = 0;
    char nextType_[4] = {};
};

Result failed(Failure failure) {
    Result result;
    result.failure = failure;
    return result;
}

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Ancillary chunks (text, colour profiles): the most one may declare and the
// most libspng keeps in memory while it reads; a file whose chunks take more
// is refused. libspng takes the memory a chunk declares before reading it, so
// without the first limit a few bytes could ask for gigabytes. The image
// data's chunks are not bound by it.
constexpr std::size_t kMaxAncillaryBytes = std::size_t{16} << 20;

// The decode of a PNG whose signature has been seen, from a context whose
// source is set; `source` reads the same bytes for the quick road.
Result decodeFrom(spng_ctx* ctx, ByteSource& source, int maxPixelSize, std::uint64_t maxPixels,
                  Route route) {
    spng_set_chunk_limits(ctx, kMaxAncillaryBytes, kMaxAncillaryBytes);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx, &ihdr) != SPNG_OK) {
        return failed(Failure::damaged);
    }
    // Refused whatever its kind: a general decoder must not try either.
    if (std::uint64_t{ihdr.width} * ihdr.height > maxPixels) {
        return failed(Failure::tooLarge);
    }
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        return failed(Failure::notTaken);
    }
    spng_trns trns{};
    const int trnsStatus = spng_get_trns(ctx, &trns);
    if (trnsStatus != SPNG_OK && trnsStatus != SPNG_ECHUNKAVAIL) {
        return failed(Failure::damaged);
    }
    const bool hasAlpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                          ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const bool opaque = !hasAlpha && trnsStatus == SPNG_ECHUNKAVAIL;
    if (route != Route::general) {
        // The quick road takes what it can unfilter into the rows libspng
        // would give: RGB as it is when opaque, RGBA as it is.
        const bool rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && opaque;
        const bool rgba = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
        if (ihdr.bit_depth == 8 && (rgb || rgba)) {
            QuickDecode quick(source, ihdr, rgb ? 3 : 4);
            if (auto thumbnail = quick.run(opaque, maxPixelSize)) {
                Result result;
                result.thumbnail = std::move(thumbnail);
                return result;
            }
        }
        if (route == Route::quickOnly) {
            return failed(Failure::notTaken);
        }
    }
    const int format = opaque ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    std::size_t imageBytes = 0;
    if (spng_decoded_image_size(ctx, format, &imageBytes) != SPNG_OK) {
        return failed(Failure::damaged);
    }
    Downscaler scaler(ihdr.width, ihdr.height, opaque, maxPixelSize);
    if (!scaler.ready()) {
        return failed(Failure::damaged);
    }
    if (spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) !=
        SPNG_OK) {
        return failed(Failure::damaged);
    }
    const std::size_t rowBytes = imageBytes / ihdr.height;
    std::vector<std::uint8_t> row(rowBytes);
    int status = SPNG_OK;
    while (status == SPNG_OK) {
        status = spng_decode_row(ctx, row.data(), row.size());
        if (status == SPNG_OK || status == SPNG_EOI) {
            scaler.addRow(row.data());
        }
    }
    // The rows are complete only with the chunks after them up to the end
    // chunk: a file cut after its data is damaged as well.
    if (status != SPNG_EOI || spng_decode_chunks(ctx) != SPNG_OK) {
        return failed(Failure::damaged);
    }
    Result result;
    result.thumbnail = scaler.finish();
    return result;
}

}  // namespace

Result decode(const imageheader::ReadAt& read, int maxPixelSize, std::uint64_t maxPixels,
              Route route) {
    std::uint8_t head[8];
    if (maxPixelSize < 1 || read(0, head, sizeof head) != sizeof head ||
        !imageheader::hasPngSignature(head, sizeof head)) {
        return failed(Failure::notTaken);
    }
    Context ctx(spng_ctx_new(0));
    StreamSource source(read);
    if (!ctx || spng_set_png_stream(ctx.get(), StreamSource::read, &source) != SPNG_OK) {
        return failed(Failure::damaged);
    }
    ByteSource bytes(read, source);
    return decodeFrom(ctx.get(), bytes, maxPixelSize, maxPixels, route);
}

Result decode(const std::uint8_t* data, std::size_t size, int maxPixelSize, std::uint64_t maxPixels,
              Route route) {
    if (maxPixelSize < 1 || data == nullptr || !imageheader::hasPngSignature(data, size)) {
        return failed(Failure::notTaken);
    }
    Context ctx(spng_ctx_new(0));
    if (!ctx || spng_set_png_buffer(ctx.get(), data, size) != SPNG_OK) {
        return failed(Failure::damaged);
    }
    ByteSource bytes(data, size);
    return decodeFrom(ctx.get(), bytes, maxPixelSize, maxPixels, route);
}

}  // namespace klipta::pngthumbnail
