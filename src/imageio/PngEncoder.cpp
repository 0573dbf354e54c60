#include "imageio/PngEncoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>
#include <zlib.h>

#include <QColorSpace>

#include "imageio/DeflateJoin.h"
#include "imageio/LiteralDeflater.h"
#include "platform/Concurrency.h"
#include "platform/IdleExpiry.h"
#include "platform/IdleShelf.h"

namespace klipta::PngEncoder {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG lengths are 31-bit; large payloads are split over several IDAT chunks.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
// Below this many pixels the threads cost more than they save.
constexpr qint64 kParallelMinPixels = 512 * 512;
// Rows are filtered into a buffer of about this size before each deflate call.
constexpr std::size_t kChunkBytes = 128 * 1024;

// The room a buffer of chunks of filtered rows of `filteredRow` bytes is
// given: one bound for all rows up to a chunk wide (a chunk of them may come
// to anything up to kChunkBytes), so that memory readied for a screen's rows
// fits the rows of any region of it.
constexpr std::size_t chunkRoomFor(std::size_t filteredRow) {
    return std::max(kChunkBytes, filteredRow);
}

enum class Layout {
    Rgb,               // 3 bytes, alpha ignored
    RgbaStraight,      // 4 bytes from ARGB32
    RgbaPremultiplied  // 4 bytes from ARGB32_Premultiplied
};

void put32(unsigned char* p, quint32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void appendChunk(QByteArray& out, const char* type, const unsigned char* data, std::size_t length) {
    unsigned char head[8];
    put32(head, static_cast<quint32>(length));
    std::memcpy(head + 4, type, 4);
    quint32 crc = libdeflate_crc32(0, head + 4, 4);
    if (length > 0) {
        crc = libdeflate_crc32(crc, data, length);
    }
    unsigned char tail[4];
    put32(tail, crc);
    out.append(reinterpret_cast<const char*>(head), 8);
    if (length > 0) {
        out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    }
    out.append(reinterpret_cast<const char*>(tail), 4);
}

// One source row as PNG bytes (R, G, B[, A], straight alpha). `dst` has room
// for one byte past the row: opaque pixels go out as overlapping 4-byte
// stores.
void packRow(const QRgb* src, int width, Layout layout, unsigned char* dst) {
    switch (layout) {
        case Layout::Rgb:
            if constexpr (std::endian::native == std::endian::little) {
                // 0xAARRGGBB byte-swapped is BB GG RR AA from the high byte
                // down; shifted right by one byte it is R, G, B, 0 in memory,
                // and the next pixel's store overwrites the 0.
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t rgb = __builtin_bswap32(src[x]) >> 8;
                    std::memcpy(dst, &rgb, sizeof rgb);
                    dst += 3;
                }
            } else {
                for (int x = 0; x < width; ++x) {
                    const QRgb p = src[x];
                    dst[0] = static_cast<unsigned char>(p >> 16);
                    dst[1] = static_cast<unsigned char>(p >> 8);
                    dst[2] = static_cast<unsigned char>(p);
                    dst += 3;
                }
            }
            break;
        case Layout::RgbaStraight:
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x];
                dst[0] = static_cast<unsigned char>(p >> 16);
                dst[1] = static_cast<unsigned char>(p >> 8);
                dst[2] = static_cast<unsigned char>(p);
                dst[3] = static_cast<unsigned char>(p >> 24);
                dst += 4;
            }
            break;
        case Layout::RgbaPremultiplied:
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x];
                const unsigned alpha = p >> 24;
                unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                if (alpha == 0) {
                    r = g = b = 0;
                } else if (alpha != 255) {
                    // Nearest straight value, halves rounded up; min() guards
                    // colours above their alpha, which premultiplied data
                    // should never hold.
                    r = std::min(255u, (r * 255 + alpha / 2) / alpha);
                    g = std::min(255u, (g * 255 + alpha / 2) / alpha);
                    b = std::min(255u, (b * 255 + alpha / 2) / alpha);
                }
                dst[0] = static_cast<unsigned char>(r);
                dst[1] = static_cast<unsigned char>(g);
                dst[2] = static_cast<unsigned char>(b);
                dst[3] = static_cast<unsigned char>(alpha);
                dst += 4;
            }
            break;
    }
}

// PNG filter types (the first byte of every filtered row).
enum FilterType : unsigned char { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// The filters work on 16 bytes at a time in the compiler's portable vector
// types, all of them 16 bytes wide so that every target has them natively.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using Words = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Bytes);

Bytes load(const unsigned char* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(unsigned char* p, Bytes v) {
    std::memcpy(p, &v, sizeof v);
}

Bytes smaller(Bytes u, Bytes v) {
    return u < v ? u : v;
}

Bytes larger(Bytes u, Bytes v) {
    return u < v ? v : u;
}

// 16 bytes of a row: `x` the bytes themselves, `a` those one pixel to the
// left, `b` those above, `c` those above and to the left.
struct Neighbours {
    Bytes x, a, b, c;
};

Bytes paethResidual(const Neighbours& n) {
    // The predictor is whichever of a, b and c lies nearest to a + b - c
    // (ties in that order): at distances |b - c|, |a - c| and
    // |(b - c) + (a - c)|. The last may need 9 bits, but only when both
    // differences have the same sign, and then it is at least each of the
    // other two, which a saturated sum still is.
    const Bytes pa = larger(n.b, n.c) - smaller(n.b, n.c);
    const Bytes pb = larger(n.a, n.c) - smaller(n.a, n.c);
    const Bytes sum = pa + pb;
    const Bytes saturated = sum < pa ? Bytes{} - 1 : sum;
    const Bytes sameSign = reinterpret_cast<Bytes>((n.b >= n.c) == (n.a >= n.c));
    const Bytes pc = sameSign ? saturated : larger(pa, pb) - smaller(pa, pb);
    const Bytes predictor = ((pa <= pb) & (pa <= pc)) ? n.a : (pb <= pc ? n.b : n.c);
    return n.x - predictor;
}

Bytes averageResidual(const Neighbours& n) {
    // floor((a + b) / 2) without leaving 8 bits.
    return n.x - ((n.a & n.b) + ((n.a ^ n.b) >> 1));
}

Bytes residual(FilterType type, const Neighbours& n) {
    switch (type) {
        case kNone:
            break;
        case kSub:
            return n.x - n.a;
        case kUp:
            return n.x - n.b;
        case kAverage:
            return averageResidual(n);
        case kPaeth:
            return paethResidual(n);
    }
    return n.x;
}

// Calls `visit(offset, neighbours, valid)` for every 16 bytes of a row of
// `rowBytes` (the last group zero-padded, `valid` bytes of it real). `cur`
// and `prev` (the row above) are readable `bpp` bytes before their start,
// where they hold zeros: the format's "left of the first pixel".
template <typename Visit>
void forEachGroup(const unsigned char* cur, const unsigned char* prev, std::size_t rowBytes,
                  int bpp, const Visit& visit) {
    std::size_t i = 0;
    for (; i + kLanes <= rowBytes; i += kLanes) {
        visit(i,
              Neighbours{load(cur + i), load(cur + i - bpp), load(prev + i), load(prev + i - bpp)},
              kLanes);
    }
    if (i < rowBytes) {
        // Zeros filter to zeros under every filter: the padding adds nothing
        // to a cost.
        const std::size_t left = rowBytes - i;
        unsigned char tail[4][kLanes] = {};
        std::memcpy(tail[0], cur + i, left);
        std::memcpy(tail[1], cur + i - bpp, left);
        std::memcpy(tail[2], prev + i, left);
        std::memcpy(tail[3], prev + i - bpp, left);
        visit(i, Neighbours{load(tail[0]), load(tail[1]), load(tail[2]), load(tail[3])}, left);
    }
}

// Filters one packed row with one filter type into `o` (without the type
// byte).
void applyFilter(FilterType type, const unsigned char* cur, const unsigned char* prev,
                 std::size_t rowBytes, int bpp, unsigned char* o) {
    if (type == kNone) {
        std::memcpy(o, cur, rowBytes);
        return;
    }
    forEachGroup(cur, prev, rowBytes, bpp,
                 [&](std::size_t i, const Neighbours& n, std::size_t valid) {
                     const Bytes r = residual(type, n);
                     if (valid == kLanes) {
                         store(o + i, r);
                     } else {
                         unsigned char out[kLanes];
                         store(out, r);
                         std::memcpy(o + i, out, valid);
                     }
                 });
}

// The usual heuristic for choosing a filter: per row, the smallest sum of
// the filtered bytes read as signed values, which favours rows of small
// differences. All five are measured in one pass over the row, and only the
// winner is written.
FilterType chooseFilter(const unsigned char* cur, const unsigned char* prev, std::size_t rowBytes,
                        int bpp) {
    // Ties go to the earlier entry.
    static constexpr FilterType kOrder[] = {kSub, kUp, kAverage, kPaeth, kNone};
    constexpr int kCount = std::size(kOrder);
    std::uint64_t totals[kCount] = {};
    Words sums[kCount] = {};
    // A 16-bit lane takes at most 2 x 128 per group: flush well before it
    // could wrap.
    constexpr int kFlushEvery = 128;
    int pending = 0;
    const auto flush = [&] {
        for (int k = 0; k < kCount; ++k) {
            for (std::size_t lane = 0; lane < kLanes / 2; ++lane) {
                totals[k] += sums[k][lane];
            }
            sums[k] = Words{};
        }
        pending = 0;
    };
    forEachGroup(cur, prev, rowBytes, bpp, [&](std::size_t, const Neighbours& n, std::size_t) {
        for (int k = 0; k < kCount; ++k) {
            const Bytes r = residual(kOrder[k], n);
            // |r| as a signed byte: the smaller of r and -r read unsigned.
            const Words size = reinterpret_cast<Words>(smaller(r, -r));
            // The low and high byte of each 16-bit lane, added.
            sums[k] += (size & 0xff) + (size >> 8);
        }
        if (++pending == kFlushEvery) {
            flush();
        }
    });
    flush();
    int best = 0;
    for (int k = 1; k < kCount; ++k) {
        if (totals[k] < totals[best]) {
            best = k;
        }
    }
    return kOrder[best];
}

std::size_t countZeros(const unsigned char* data, std::size_t length) {
    std::size_t zeros = 0;
    std::size_t i = 0;
    // Per-lane counts in bytes, widened before they could wrap.
    while (i + kLanes <= length) {
        Bytes counts{};
        for (int round = 0; round < 255 && i + kLanes <= length; ++round, i += kLanes) {
            counts -= reinterpret_cast<Bytes>(load(data + i) == 0);
        }
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            zeros += counts[lane];
        }
    }
    for (; i < length; ++i) {
        zeros += data[i] == 0 ? 1 : 0;
    }
    return zeros;
}

// Writes the filter type byte and the filtered row into `out`.
void filterRow(Filter filter, const unsigned char* cur, const unsigned char* prev,
               std::size_t rowBytes, int bpp, unsigned char* out) {
    const FilterType type = filter == Filter::Up ? kUp : chooseFilter(cur, prev, rowBytes, bpp);
    out[0] = type;
    applyFilter(type, cur, prev, rowBytes, bpp, out + 1);
}

struct Geometry {
    QImage image;
    Layout layout = Layout::Rgb;
    int width = 0;
    int height = 0;
    int bpp = 3;
    std::size_t rowBytes = 0;  // packed, without the filter byte
    Filter filter = Filter::Adaptive;
};

// Bytes whose room is not cleared first: a strip's output is as large as
// its input at first, and clearing megabytes that deflate overwrites anyway
// costs as much as a good part of the deflating.
class ByteBuffer {
public:
    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Keeps the first min(size, newSize) bytes; new bytes are undefined.
    void resize(std::size_t newSize) {
        if (newSize > capacity_) {
            std::unique_ptr<unsigned char[]> grown(new unsigned char[newSize]);
            if (size_ > 0) {
                std::memcpy(grown.get(), data_.get(), size_);
            }
            data_ = std::move(grown);
            capacity_ = newSize;
        }
        size_ = newSize;
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The room filterRows takes for rows of `rowBytes` packed bytes: two packed
// rows (this one and the one above), each with zeros before it for the
// filters' left neighbours and room after it for packRow.
std::size_t packedRowsSizeFor(std::size_t rowBytes) {
    return 2 * (kLanes + rowBytes + kLanes);
}

// Packs and filters rows [first, first + count) into `out`, which holds
// count * (rowBytes + 1) bytes. `rows` is scratch memory of any content.
void filterRows(const Geometry& g, int first, int count, ByteBuffer& rows, unsigned char* out) {
    constexpr std::size_t kPad = kLanes;
    const std::size_t stride = kPad + g.rowBytes + kPad;
    rows.resize(packedRowsSizeFor(g.rowBytes));
    unsigned char* cur = rows.data() + kPad;
    unsigned char* prev = rows.data() + stride + kPad;
    std::memset(cur - kPad, 0, kPad);
    std::memset(prev - kPad, 0, kPad);
    if (first == 0) {
        std::memset(prev, 0, g.rowBytes);  // zeros above the first row
    } else {
        packRow(reinterpret_cast<const QRgb*>(g.image.constScanLine(first - 1)), g.width, g.layout,
                prev);
    }
    for (int y = first; y < first + count; ++y) {
        packRow(reinterpret_cast<const QRgb*>(g.image.constScanLine(y)), g.width, g.layout, cur);
        filterRow(g.filter, cur, prev, g.rowBytes, g.bpp, out);
        out += g.rowBytes + 1;
        std::swap(cur, prev);
    }
}

// One strip of rows, deflated on its own as part of one zlib stream.
struct Strip {
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    ByteBuffer deflated;
    uLong adler = 1;
    std::size_t inputLength = 0;
    quint32 crc = 0;  // CRC-32 of `deflated`
    bool ok = false;
};

// Where a strip's deflate data goes: `strip.deflated`, grown as needed.
class StripOutput {
public:
    explicit StripOutput(ByteBuffer& buffer) : buffer_(buffer) {}

    // Makes room for at least `needed` more bytes and answers where they go.
    unsigned char* room(std::size_t needed) {
        if (buffer_.size() - written_ < needed) {
            buffer_.resize(std::max(buffer_.size() * 2, written_ + needed));
        }
        return buffer_.data() + written_;
    }
    std::size_t space() const { return buffer_.size() - written_; }
    void advance(std::size_t count) { written_ += count; }
    void finish() { buffer_.resize(written_); }

private:
    ByteBuffer& buffer_;
    std::size_t written_ = 0;
};

// How a piece of input ends: more follows, on a byte boundary (a sync flush,
// so that other deflate data can follow), or with the stream's final block.
enum class Ending { none, sync, final };

// The match-finding coder of one strip, zlib's or ISA-L's: raw deflate data
// that the strip loop interleaves with literal blocks.
class MatchCoder {
public:
    virtual ~MatchCoder() = default;
    virtual bool ok() const = 0;
    // Codes `length` bytes (none for a mere flush) into `out`.
    virtual bool code(const unsigned char* data, std::size_t length, Ending ending,
                      StripOutput& out) = 0;
    // Starts a new run after literal blocks, the coder's window holding the
    // `length` bytes before it that a decoder has, so that its matches point
    // at what the decoder sees.
    virtual bool restart(const unsigned char* window, std::size_t length) = 0;
    // Codes what follows at `level`; false when the coder keeps its own.
    virtual bool setLevel(int /*level*/, StripOutput& /*out*/) { return false; }
};

class ZlibCoder final : public MatchCoder {
public:
    ZlibCoder(const Options& options, std::size_t inputLength)
        : level_(std::clamp(options.level, 0, 9)) {
        ok_ = deflateInit2(&zs_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        // deflateBound covers the finished stream; a sync flush adds at most
        // an empty stored block per call.
        bound_ = ok_ ? deflateBound(&zs_, static_cast<uLong>(inputLength)) + 64 : 0;
    }
    ~ZlibCoder() override {
        if (ok_) {
            deflateEnd(&zs_);
        }
    }
    std::size_t bound() const { return bound_; }
    bool ok() const override { return ok_; }

    bool code(const unsigned char* data, std::size_t length, Ending ending,
              StripOutput& out) override {
        zs_.next_in = const_cast<unsigned char*>(data);
        zs_.avail_in = static_cast<uInt>(length);
        const int flush = ending == Ending::none   ? Z_NO_FLUSH
                          : ending == Ending::sync ? Z_SYNC_FLUSH
                                                   : Z_FINISH;
        // Until deflate has taken all input and, for a flush, written all it
        // holds: the output had room left over.
        for (;;) {
            const std::size_t space = prepare(out);
            const int rc = deflate(&zs_, flush);
            out.advance(space - zs_.avail_out);
            if (rc == Z_STREAM_END) {
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return false;
            }
            if (zs_.avail_in == 0 && zs_.avail_out != 0) {
                return true;
            }
        }
    }

    bool restart(const unsigned char* window, std::size_t length) override {
        const std::size_t kept = std::min<std::size_t>(length, 32768);
        return deflateReset(&zs_) == Z_OK &&
               deflateSetDictionary(&zs_, window + length - kept, static_cast<uInt>(kept)) == Z_OK;
    }

    bool setLevel(int level, StripOutput& out) override {
        if (level == level_) {
            return true;
        }
        // Changing the level ends the current block, which needs room.
        zs_.next_in = nullptr;
        zs_.avail_in = 0;
        const std::size_t space = prepare(out);
        const bool changed = deflateParams(&zs_, level, Z_DEFAULT_STRATEGY) == Z_OK;
        out.advance(space - zs_.avail_out);
        if (changed) {
            level_ = level;
        }
        return changed;
    }

private:
    std::size_t prepare(StripOutput& out) {
        out.room(1);
        const std::size_t space =
            std::min<std::size_t>(out.space(), std::numeric_limits<uInt>::max());
        zs_.next_out = out.room(space);
        zs_.avail_out = static_cast<uInt>(space);
        return space;
    }

    z_stream zs_{};
    int level_;
    bool ok_ = false;
    std::size_t bound_ = 0;
};

// ISA-L's deflate: a hash of the last bytes and one candidate per position,
// in assembly; on screenshots many times faster than zlib's fastest level,
// its files a little larger than zlib's default level. Its stream and level
// buffer are scratch memory of any content: initialising the stream makes
// ISA-L set up the level buffer's tables and clear its match history itself
// on its first call, so neither needs zeros.
class IsalCoder final : public MatchCoder {
public:
    IsalCoder(const Options& options, isal_zstream& stream, ByteBuffer& levelBuffer) : zs_(stream) {
        const int level = std::clamp(options.level, 0, 3);
        levelBuffer.resize(levelBufferSize(level));
        isal_deflate_init(&zs_);
        zs_.level = static_cast<uint32_t>(level);
        zs_.level_buf = levelBuffer.size() == 0 ? nullptr : levelBuffer.data();
        zs_.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
        zs_.gzip_flag = IGZIP_DEFLATE;
    }
    bool ok() const override { return true; }

    bool code(const unsigned char* data, std::size_t length, Ending ending,
              StripOutput& out) override {
        zs_.next_in = const_cast<unsigned char*>(data);
        zs_.avail_in = static_cast<uint32_t>(length);
        zs_.flush = ending == Ending::sync ? SYNC_FLUSH : NO_FLUSH;
        zs_.end_of_stream = ending == Ending::final ? 1 : 0;
        for (;;) {
            out.room(64 * 1024);
            const std::size_t space =
                std::min<std::size_t>(out.space(), std::numeric_limits<uint32_t>::max());
            zs_.next_out = out.room(space);
            zs_.avail_out = static_cast<uint32_t>(space);
            if (isal_deflate(&zs_) != COMP_OK) {
                return false;
            }
            out.advance(space - zs_.avail_out);
            // Done once all input is taken and, for a flush, all of it is
            // out: the output had room left over (the final block: the
            // stream has ended).
            if (ending == Ending::final ? zs_.internal_state.state == ZSTATE_END
                                        : zs_.avail_in == 0 && zs_.avail_out != 0) {
                return true;
            }
        }
    }

    bool restart(const unsigned char* window, std::size_t length) override {
        isal_deflate_reset(&zs_);
        const std::size_t kept = std::min<std::size_t>(length, ISAL_DEF_HIST_SIZE);
        return isal_deflate_set_dict(&zs_, const_cast<unsigned char*>(window + length - kept),
                                     static_cast<uint32_t>(kept)) == COMP_OK;
    }

private:
    static std::size_t levelBufferSize(int level) {
        switch (level) {
            case 1:
                return ISAL_DEF_LVL1_DEFAULT;
            case 2:
                return ISAL_DEF_LVL2_DEFAULT;
            case 3:
                return ISAL_DEF_LVL3_DEFAULT;
            default:
                return 0;
        }
    }

    isal_zstream& zs_;
};

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
using CompressorPointer = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

// libdeflate, at the level for clean stretches and at the noisy level for
// noisy ones: it finds zlib's matches in about half of zlib's time, but
// only codes whole streams. The rows of a stretch are gathered and coded in
// one call, and a stream that more data follows is made joinable (its final
// block unmarked, a sync flush appended). It takes no dictionary, so each
// stretch's matches start afresh.
class LibdeflateCoder final : public MatchCoder {
public:
    // Rows are coded at least this often, so that the gathered rows stay
    // small even when one strip holds a whole large image.
    static constexpr std::size_t kMaxGathered = std::size_t{1} << 20;

    struct Compressor {
        CompressorPointer compressor;
        int level = 0;

        libdeflate_compressor* at(int wanted) {
            if (!compressor || level != wanted) {
                compressor.reset(libdeflate_alloc_compressor(wanted));
                level = compressor ? wanted : 0;
            }
            return compressor.get();
        }
    };

    // The most rows of a strip of `inputLength` filtered bytes gathered at
    // once, in rows of `filteredRow` bytes.
    static std::size_t mostGathered(std::size_t filteredRow, std::size_t inputLength) {
        return std::min(inputLength, kMaxGathered + chunkRoomFor(filteredRow));
    }

    // `mostGathered` is the most the rows of a strip gathered at once can
    // come to.
    LibdeflateCoder(const Options& options, Compressor& clean, Compressor& noisy,
                    ByteBuffer& gathered, std::size_t mostGathered)
        : gathered_(gathered), noisyCompressor_(noisy) {
        // Level 0 of the other deflaters stores; libdeflate's is the same.
        level_ = std::clamp(options.level, 0, 9);
        clean_ = clean.at(std::clamp(options.level, 0, 12));
        noisyLevel_ = options.noisyLevel < 0 ? -1 : std::clamp(options.noisyLevel, 0, 12);
        current_ = clean_;
        // Room for all of it at once: grown a chunk at a time, the buffer
        // would be copied and faulted in anew at every step.
        gathered_.resize(mostGathered);
        gathered_.resize(0);
    }
    bool ok() const override { return clean_ != nullptr && !failed_; }

    bool code(const unsigned char* data, std::size_t length, Ending ending,
              StripOutput& out) override {
        if (failed_) {
            return false;
        }
        if (length > 0) {
            const std::size_t had = gathered_.size();
            gathered_.resize(had + length);
            std::memcpy(gathered_.data() + had, data, length);
        }
        if (ending == Ending::none && gathered_.size() >= kMaxGathered) {
            ending = Ending::sync;
        }
        return ending == Ending::none || codeGathered(ending, out);
    }

    bool restart(const unsigned char* /*window*/, std::size_t /*length*/) override {
        // Nothing to forget: every piece is a stream of its own.
        return !failed_;
    }

    bool setLevel(int level, StripOutput& out) override {
        if (failed_) {
            return false;
        }
        libdeflate_compressor* wanted = clean_;
        if (level != level_ && noisyLevel_ >= 0) {
            // Made at the first noisy stretch: interface screenshots have none.
            wanted = noisyCompressor_.at(noisyLevel_);
            if (!wanted) {
                failed_ = true;
                return false;
            }
        }
        if (wanted == current_) {
            return true;
        }
        if (gathered_.size() > 0 && !codeGathered(Ending::sync, out)) {
            return false;
        }
        current_ = wanted;
        return true;
    }

private:
    bool codeGathered(Ending ending, StripOutput& out) {
        const std::size_t length = gathered_.size();
        const std::size_t room =
            libdeflate_deflate_compress_bound(current_, length) + deflatejoin::kJoinGrowth;
        unsigned char* target = out.room(room);
        std::size_t made =
            libdeflate_deflate_compress(current_, gathered_.data(), length, target, room);
        std::optional<std::size_t> joinable = made;
        if (made > 0 && ending == Ending::sync) {
            joinable = deflatejoin::makeJoinable(target, made);
        }
        if (made == 0 || !joinable) {
            failed_ = true;
            return false;
        }
        out.advance(*joinable);
        gathered_.resize(0);
        return true;
    }

    ByteBuffer& gathered_;
    Compressor& noisyCompressor_;
    int level_ = 6;
    int noisyLevel_ = -1;
    libdeflate_compressor* clean_ = nullptr;
    libdeflate_compressor* current_ = nullptr;
    bool failed_ = false;
};

// A strip's working memory: the chunks of filtered rows, the packed rows
// they are filtered from and the deflaters' state, about 0.7 MB together
// (up to 2 MB more with libdeflate). Made fresh for every strip, clearing
// and faulting it in cost more than ISA-L's deflate of a screenshot; so it
// is kept from one strip and one encoding to the next instead, and nothing
// in it is cleared for reuse.
struct StripScratch {
    ByteBuffer chunks[2];
    ByteBuffer rows;
    ByteBuffer isalLevel;
    std::unique_ptr<isal_zstream> isal;  // made when first needed
    // libdeflate's, made when first needed.
    LibdeflateCoder::Compressor cleanCompressor;
    LibdeflateCoder::Compressor noisyCompressor;
    ByteBuffer gathered;
};

// The scratch of strips not being deflated now: at most one per thread that
// can deflate at once, and freed once unused for as long as the pools keep
// an idle thread, so that an idle application holds none of it.
class ScratchLease {
public:
    ScratchLease() : scratch_(takeScratch()) {}
    ~ScratchLease() { shelf().put(std::move(scratch_)); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    StripScratch& operator*() { return *scratch_; }
    StripScratch* operator->() { return scratch_.get(); }

    // A kept scratch if there is one, else a new one.
    static std::unique_ptr<StripScratch> takeScratch() {
        std::optional<std::unique_ptr<StripScratch>> kept =
            shelf().take([](const std::unique_ptr<StripScratch>&) { return true; });
        return kept ? std::move(*kept) : std::make_unique<StripScratch>();
    }
    static void keep(std::unique_ptr<StripScratch> scratch) { shelf().put(std::move(scratch)); }
    static std::size_t keptCount() { return shelf().size(); }

private:
    static IdleShelf<std::unique_ptr<StripScratch>>& shelf() {
        static IdleShelf<std::unique_ptr<StripScratch>> shelf(
            IdleExpiry::kLifetime, static_cast<std::size_t>(pools::cpu().maxThreadCount()) + 1,
            [](std::unique_ptr<StripScratch>& scratch) { scratch.reset(); });
        return shelf;
    }

    std::unique_ptr<StripScratch> scratch_;
};

// Deflates one strip into `strip.deflated`: raw deflate data that ends on a
// byte boundary (a sync flush), or with the final block for the last strip.
// Stretches of noisy rows go to the literal coder or a lower zlib level when
// the options ask for it; the coders take turns in one stream.
void deflateStrip(const Geometry& g, const Options& options, Strip& strip) {
    const std::size_t filteredRow = g.rowBytes + 1;
    strip.inputLength = filteredRow * static_cast<std::size_t>(strip.rowCount);
    ScratchLease scratch;
    std::unique_ptr<MatchCoder> coder;
    std::size_t bound = strip.inputLength + strip.inputLength / 8 + 1024;
    if (options.deflater == Deflater::Isal) {
        if (!scratch->isal) {
            scratch->isal = std::make_unique_for_overwrite<isal_zstream>();
        }
        coder = std::make_unique<IsalCoder>(options, *scratch->isal, scratch->isalLevel);
    } else if (options.deflater == Deflater::Libdeflate) {
        coder = std::make_unique<LibdeflateCoder>(
            options, scratch->cleanCompressor, scratch->noisyCompressor, scratch->gathered,
            LibdeflateCoder::mostGathered(filteredRow, strip.inputLength));
    } else {
        auto zlib = std::make_unique<ZlibCoder>(options, strip.inputLength);
        bound = zlib->bound();
        coder = std::move(zlib);
    }
    if (!coder->ok()) {
        return;
    }
    const int level = std::clamp(options.level, 0, 9);
    const int noisyLevel = options.noisyLevel < 0 ? level : std::clamp(options.noisyLevel, 0, 9);
    const bool noisyLiterals = options.noisyLiterals;
    const bool sortsNoise = noisyLiterals || noisyLevel != level;
    strip.deflated.resize(bound);
    StripOutput out(strip.deflated);

    const int rowsPerChunk =
        std::max(1, static_cast<int>(kChunkBytes / std::max<std::size_t>(filteredRow, 1)));
    // Two chunk buffers: when the match coder takes over from the literal
    // coder, the chunk before is its window.
    ByteBuffer* chunks[2] = {&scratch->chunks[0], &scratch->chunks[1]};
    for (ByteBuffer* chunk : chunks) {
        chunk->resize(chunkRoomFor(filteredRow));
    }
    std::size_t previousLength = 0;
    int current = 0;
    LiteralDeflater literals;
    bool inLiterals = false;
    bool coderHolds = false;  // the match coder took input since its last flush
    bool ok = true;
    for (int row = strip.firstRow; ok && row < strip.firstRow + strip.rowCount;
         row += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, strip.firstRow + strip.rowCount - row);
        const std::size_t length = filteredRow * static_cast<std::size_t>(count);
        ByteBuffer& chunk = *chunks[current];
        filterRows(g, row, count, scratch->rows, chunk.data());
        strip.adler = libdeflate_adler32(strip.adler, chunk.data(), length);
        const bool end = row + count == strip.firstRow + strip.rowCount;
        const bool noisy = sortsNoise && countZeros(chunk.data(), length) * 2 < length;

        if (noisy && noisyLiterals) {
            if (coderHolds) {
                // The literal blocks start on a byte boundary.
                ok = coder->code(nullptr, 0, Ending::sync, out);
                coderHolds = false;
            }
            inLiterals = true;
            out.advance(literals.writeBlock(chunk.data(), length, end && strip.last,
                                            out.room(LiteralDeflater::blockBound(length))));
            if (end) {
                out.advance(literals.flush(out.room(LiteralDeflater::kFlushBound)));
            }
        } else {
            if (inLiterals) {
                out.advance(literals.flush(out.room(LiteralDeflater::kFlushBound)));
                literals = LiteralDeflater();
                inLiterals = false;
                if (!coder->restart(chunks[1 - current]->data(), previousLength)) {
                    ok = false;
                    break;
                }
            }
            coder->setLevel(noisy ? noisyLevel : level, out);
            const Ending ending = !end ? Ending::none : (strip.last ? Ending::final : Ending::sync);
            ok = coder->code(chunk.data(), length, ending, out);
            coderHolds = !end;
        }
        previousLength = length;
        current = 1 - current;
    }
    out.finish();
    strip.ok = ok;
}

int threadsFor(const Options& options) {
    return options.maxThreads > 0 ? options.maxThreads : pools::cpu().maxThreadCount();
}

bool runsInParallel(int threads, int width, int height) {
    return threads > 1 && static_cast<qint64>(width) * height >= kParallelMinPixels;
}

// How many strips an image of `height` rows is deflated in.
int stripCountFor(bool parallel, int threads, int height) {
    return parallel ? std::min(threads * 2, std::max(1, height / 16)) : 1;
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads, the calling
// thread included; false when any call threw (out of memory).
template <typename Work>
bool runParallel(int threads, int count, const Work& work) {
    try {
        parallelFor(
            0, count, 1, [&work](std::int64_t i) { work(static_cast<int>(i)); }, threads);
    } catch (...) {
        return false;
    }
    return true;
}

// True when `scratch` already holds all that warmScratch would give it: an
// encoding or an earlier readying made and wrote it, and writing it again
// would only cost the time readying is meant to save.
bool scratchFits(const StripScratch& scratch, const Options& options, std::size_t filteredRow,
                 std::size_t inputLength) {
    const std::size_t chunk = chunkRoomFor(filteredRow);
    if (scratch.chunks[0].capacity() < chunk || scratch.chunks[1].capacity() < chunk ||
        scratch.rows.capacity() < packedRowsSizeFor(filteredRow - 1)) {
        return false;
    }
    if (options.deflater != Deflater::Libdeflate) {
        return true;
    }
    return scratch.gathered.capacity() >= LibdeflateCoder::mostGathered(filteredRow, inputLength) &&
           scratch.cleanCompressor.compressor &&
           scratch.cleanCompressor.level == std::clamp(options.level, 0, 12);
}

// Gives `scratch` the room a strip of `inputLength` filtered bytes in rows
// of `filteredRow` bytes takes and writes all of it once, so that its pages
// are in place; runs libdeflate's compressor once, which lays out its
// tables. What it writes is of no account: a strip overwrites what it reads.
void warmScratch(StripScratch& scratch, const Options& options, std::size_t filteredRow,
                 std::size_t inputLength) {
    for (ByteBuffer& chunk : scratch.chunks) {
        chunk.resize(chunkRoomFor(filteredRow));
        std::memset(chunk.data(), 0, chunk.size());
    }
    scratch.rows.resize(packedRowsSizeFor(filteredRow - 1));
    std::memset(scratch.rows.data(), 0, scratch.rows.size());
    if (options.deflater != Deflater::Libdeflate) {
        return;
    }
    scratch.gathered.resize(LibdeflateCoder::mostGathered(filteredRow, inputLength));
    std::memset(scratch.gathered.data(), 0, scratch.gathered.size());
    scratch.gathered.resize(0);
    const bool made = !scratch.cleanCompressor.compressor ||
                      scratch.cleanCompressor.level != std::clamp(options.level, 0, 12);
    libdeflate_compressor* compressor =
        scratch.cleanCompressor.at(std::clamp(options.level, 0, 12));
    if (made && compressor) {
        // Short repeats, as interface rows filter to: the matches fill the
        // compressor's hash chains and its list of matches, not only its
        // hash heads.
        ByteBuffer& input = scratch.chunks[0];
        for (std::size_t i = 0; i < input.size(); ++i) {
            input.data()[i] = static_cast<unsigned char>(((i * 2654435761u) >> 16) & 7);
        }
        ByteBuffer& output = scratch.chunks[1];
        libdeflate_deflate_compress(compressor, input.data(), input.size(), output.data(),
                                    output.size());
    }
}

QByteArray colourSpaceChunk(const QImage& image, const char** type) {
    const QColorSpace space = image.colorSpace();
    if (!space.isValid()) {
        return {};
    }
    if (space == QColorSpace(QColorSpace::SRgb)) {
        *type = "sRGB";
        return QByteArray(1, '\0');  // perceptual rendering intent
    }
    const QByteArray profile = space.iccProfile();
    if (profile.isEmpty()) {
        return {};
    }
    uLongf bound = compressBound(static_cast<uLong>(profile.size()));
    QByteArray compressed(static_cast<qsizetype>(bound), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &bound,
                  reinterpret_cast<const Bytef*>(profile.constData()),
                  static_cast<uLong>(profile.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return {};
    }
    compressed.resize(static_cast<qsizetype>(bound));
    *type = "iCCP";
    // Profile name, its terminator and the compression method (deflate).
    return QByteArray("ICC Profile", 12) + QByteArray(1, '\0') + compressed;
}

// True when every pixel of rows [first, first + count) is fully opaque.
bool rowsOpaque(const QImage& image, int first, int count) {
    const int width = image.width();
    for (int y = first; y < first + count; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xff000000u;
        for (int x = 0; x < width; ++x) {
            all &= row[x];
        }
        if ((all >> 24) != 0xff) {
            return false;
        }
    }
    return true;
}

// One piece of a zlib stream, with its CRC-32 when known already.
struct StreamPiece {
    const unsigned char* bytes;
    std::size_t size;
    std::optional<quint32> crc;
};

// Frames pieces of the zlib stream as IDAT chunks of at most kMaxChunk bytes
// each, appending the file's pieces to `views`; the chunks' lengths, types
// and CRCs go into `frames`, which must keep its elements in place as it
// grows. A piece that lies whole in a chunk adds its CRC without being read
// again.
void frameIdat(const std::vector<StreamPiece>& stream,
               std::deque<std::array<unsigned char, 12>>& frames,
               std::vector<QByteArrayView>& views) {
    const auto view = [](const unsigned char* bytes, std::size_t size) {
        return QByteArrayView(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    };
    std::size_t streamSize = 0;
    for (const auto& piece : stream) {
        streamSize += piece.size;
    }
    std::size_t piece = 0;
    std::size_t pieceOffset = 0;
    for (std::size_t left = streamSize; left > 0;) {
        const std::size_t length = std::min(kMaxChunk, left);
        std::array<unsigned char, 12>& frame = frames.emplace_back();
        put32(frame.data(), static_cast<quint32>(length));
        std::memcpy(frame.data() + 4, "IDAT", 4);
        uLong crc = libdeflate_crc32(0, frame.data() + 4, 4);
        views.push_back(view(frame.data(), 8));
        for (std::size_t taken = 0; taken < length;) {
            const StreamPiece& p = stream[piece];
            const std::size_t take = std::min(p.size - pieceOffset, length - taken);
            if (take == p.size && p.crc) {
                crc = crc32_combine(crc, *p.crc, static_cast<z_off_t>(take));
            } else {
                crc = libdeflate_crc32(static_cast<quint32>(crc), p.bytes + pieceOffset, take);
            }
            if (take > 0) {
                views.push_back(view(p.bytes + pieceOffset, take));
            }
            taken += take;
            pieceOffset += take;
            if (pieceOffset == p.size) {
                ++piece;
                pieceOffset = 0;
            }
        }
        put32(frame.data() + 8, static_cast<quint32>(crc));
        views.push_back(view(frame.data() + 8, 4));
        left -= length;
    }
}

// What the pieces of an encoded file point into.
struct FileStorage {
    QByteArray head;                             // signature, IHDR and the ancillary chunks
    std::vector<Strip> strips;                   // the zlib stream's strips
    unsigned char zlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window, "fastest" hint
    unsigned char zlibTrailer[4] = {};
    // The IDAT chunks' lengths, types and CRCs, and IEND.
    std::deque<std::array<unsigned char, 12>> frames;
    // Each strip's pieces of the file: its IDAT chunks, which a sink gets as
    // soon as the strips before it have gone out, and their frames.
    std::vector<std::vector<QByteArrayView>> stripViews;
    std::vector<std::deque<std::array<unsigned char, 12>>> stripFrames;
};

// Hands each strip's pieces to the sink in order as strips finish, from
// the thread that finished the strip the sink waits for; the others go on
// encoding. One call at a time.
class StripWriter {
public:
    StripWriter(const PieceSink& sink, const FileStorage& storage)
        : sink_(sink), storage_(storage), done_(storage.strips.size(), 0) {}

    void finished(std::size_t index) {
        std::unique_lock lock(mutex_);
        done_[index] = 1;
        if (busy_) {
            return;  // the writing thread takes this strip when it gets to it
        }
        busy_ = true;
        while (!failed_ && next_ < done_.size() && done_[next_]) {
            const std::size_t strip = next_;
            lock.unlock();
            const bool ok =
                storage_.strips[strip].ok && sink_(files::FilePieces(storage_.stripViews[strip]));
            lock.lock();
            failed_ = !ok;
            ++next_;
        }
        busy_ = false;
    }

    // True when every strip went to the sink.
    bool complete() {
        std::lock_guard lock(mutex_);
        return !failed_ && next_ == done_.size();
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    const PieceSink& sink_;
    const FileStorage& storage_;
    std::mutex mutex_;
    std::vector<char> done_;
    std::size_t next_ = 0;
    bool busy_ = false;
    bool failed_ = false;
};

// Encodes `source`; with a sink, the file's pieces also go to it while the
// encoding runs (the head first, then the strips as they finish, then the
// end), and the answer is empty when the sink refused.
EncodedFile encodeImpl(const QImage& source, const Options& options, const PieceSink* sink) {
    if (source.isNull() || source.width() <= 0 || source.height() <= 0) {
        return {};
    }
    Geometry g;
    g.image = source;
    switch (source.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            break;
        default:
            g.image = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                      : QImage::Format_RGB32);
            if (g.image.isNull()) {
                return {};
            }
            break;
    }
    g.width = g.image.width();
    g.height = g.image.height();

    const int threads = threadsFor(options);
    const bool parallel = runsInParallel(threads, g.width, g.height);

    // Opacity decides the layout; a large screen is looked at in bands.
    bool opaque = true;
    if (g.image.hasAlphaChannel()) {
        const int bands = parallel ? std::min(threads, g.height) : 1;
        const int rowsPer = (g.height + bands - 1) / bands;
        std::atomic<bool> seenAlpha{false};
        const auto look = [&](int i) {
            const int first = i * rowsPer;
            const int count = std::min(rowsPer, g.height - first);
            if (count > 0 && !seenAlpha.load(std::memory_order_relaxed) &&
                !rowsOpaque(g.image, first, count)) {
                seenAlpha = true;
            }
        };
        if (!runParallel(threads, bands, look)) {
            return {};
        }
        opaque = !seenAlpha;
    }
    g.layout = opaque                                      ? Layout::Rgb
               : g.image.format() == QImage::Format_ARGB32 ? Layout::RgbaStraight
                                                           : Layout::RgbaPremultiplied;
    g.bpp = opaque ? 3 : 4;
    g.rowBytes = static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.bpp);
    g.filter = options.filter;

    auto storage = std::make_shared<FileStorage>();
    QByteArray& head = storage->head;
    head.append(reinterpret_cast<const char*>(kSignature), 8);
    unsigned char ihdr[13];
    put32(ihdr, static_cast<quint32>(g.width));
    put32(ihdr + 4, static_cast<quint32>(g.height));
    ihdr[8] = 8;                         // bit depth
    ihdr[9] = opaque ? 2 : 6;            // truecolour, with alpha when needed
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
    appendChunk(head, "IHDR", ihdr, sizeof ihdr);
    const char* spaceType = nullptr;
    const QByteArray space = colourSpaceChunk(source, &spaceType);
    if (spaceType) {
        appendChunk(head, spaceType, reinterpret_cast<const unsigned char*>(space.constData()),
                    static_cast<std::size_t>(space.size()));
    }
    if (options.dotsPerInch > 0 && std::isfinite(options.dotsPerInch)) {
        const double perMetre = std::round(options.dotsPerInch / 0.0254);
        const auto value = static_cast<quint32>(std::clamp(perMetre, 1.0, 2147483647.0));
        unsigned char phys[9];
        put32(phys, value);
        put32(phys + 4, value);
        phys[8] = 1;  // unit: metre
        appendChunk(head, "pHYs", phys, sizeof phys);
    }

    std::vector<QByteArrayView> views;
    views.push_back(head);
    // What follows the strips: the stream's Adler-32 in an IDAT chunk of its
    // own, then IEND.
    std::vector<QByteArrayView> tail;
    std::vector<Strip>& strips = storage->strips;
    const int stripCount = stripCountFor(parallel, threads, g.height);
    const int rowsPer = (g.height + stripCount - 1) / stripCount;
    for (int first = 0; first < g.height; first += rowsPer) {
        Strip s;
        s.firstRow = first;
        s.rowCount = std::min(rowsPer, g.height - first);
        strips.push_back(std::move(s));
    }
    strips.back().last = true;
    // Each strip is framed by the thread that made it, into frames of
    // its own: a strip of up to kMaxChunk bytes takes one chunk, with
    // the zlib header in the first.
    storage->stripViews.resize(strips.size());
    storage->stripFrames.resize(strips.size());
    if (sink && !(*sink)(files::FilePieces(views))) {
        return {};
    }
    std::optional<StripWriter> writer;
    if (sink) {
        writer.emplace(*sink, *storage);
    }
    auto work = [&](int i) {
        const auto index = static_cast<std::size_t>(i);
        Strip& strip = strips[index];
        if (!writer || !writer->failed()) {
            deflateStrip(g, options, strip);
            strip.crc = libdeflate_crc32(0, strip.deflated.data(), strip.deflated.size());
            std::vector<StreamPiece> stream;
            if (index == 0) {
                stream.push_back({storage->zlibHeader, sizeof storage->zlibHeader, {}});
            }
            stream.push_back({strip.deflated.data(), strip.deflated.size(), strip.crc});
            frameIdat(stream, storage->stripFrames[index], storage->stripViews[index]);
        }
        if (writer) {
            writer->finished(index);
        }
    };
    if (!runParallel(threads, static_cast<int>(strips.size()), work)) {
        return {};
    }
    if (writer && !writer->complete()) {
        return {};
    }

    uLong adler = 1;
    bool first = true;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const Strip& s = strips[i];
        if (!s.ok) {
            return {};
        }
        views.insert(views.end(), storage->stripViews[i].begin(), storage->stripViews[i].end());
        adler =
            first ? s.adler : adler32_combine(adler, s.adler, static_cast<z_off_t>(s.inputLength));
        first = false;
    }
    put32(storage->zlibTrailer, static_cast<quint32>(adler));
    frameIdat({{storage->zlibTrailer, sizeof storage->zlibTrailer, {}}}, storage->frames, tail);
    std::array<unsigned char, 12>& end = storage->frames.emplace_back();
    put32(end.data(), 0);
    std::memcpy(end.data() + 4, "IEND", 4);
    put32(end.data() + 8, libdeflate_crc32(0, end.data() + 4, 4));
    tail.push_back(
        QByteArrayView(reinterpret_cast<const char*>(end.data()), static_cast<qsizetype>(12)));
    if (sink && !(*sink)(files::FilePieces(tail))) {
        return {};
    }
    views.insert(views.end(), tail.begin(), tail.end());
    return EncodedFile(std::move(views), std::move(storage));
}

}  // namespace

std::size_t prepare(QSize size, const Options& options) {
    if (size.isEmpty()) {
        return 0;
    }
    const int threads = threadsFor(options);
    const bool parallel = runsInParallel(threads, size.width(), size.height());
    const int stripCount = stripCountFor(parallel, threads, size.height());
    const int rowsPer = (size.height() + stripCount - 1) / stripCount;
    // Screenshots are opaque: their rows are packed as RGB.
    const std::size_t filteredRow = static_cast<std::size_t>(size.width()) * 3 + 1;
    const std::size_t inputLength = filteredRow * static_cast<std::size_t>(rowsPer);
    // As many as deflate at once: the calling thread and the helpers the
    // pool has for it.
    const int wanted =
        parallel ? std::min({stripCount, threads, pools::cpu().maxThreadCount() + 1}) : 1;
    std::vector<std::unique_ptr<StripScratch>> scratch;
    std::vector<char> cold;
    try {
        for (int i = 0; i < wanted; ++i) {
            scratch.push_back(ScratchLease::takeScratch());
            cold.push_back(scratchFits(*scratch.back(), options, filteredRow, inputLength) ? 0 : 1);
        }
        // Warmed on the threads that will deflate, which starts them too (or
        // keeps them from ending when nothing needs warming). What a recent
        // encoding left fits as it is and is not written again.
        runParallel(parallel ? threads : 1, wanted, [&](int i) {
            const auto index = static_cast<std::size_t>(i);
            if (cold[index]) {
                warmScratch(*scratch[index], options, filteredRow, inputLength);
            }
        });
    } catch (const std::bad_alloc&) {
        // What could not be made is made by the encoding that needs it.
    }
    // What fitted goes back too, its keeping started anew: an encoding is
    // about to want it.
    for (std::unique_ptr<StripScratch>& one : scratch) {
        ScratchLease::keep(std::move(one));
    }
    return static_cast<std::size_t>(std::count(cold.begin(), cold.end(), 1));
}

std::size_t keptScratchCount() {
    return ScratchLease::keptCount();
}

Options quickOptions() {
    Options options;
    // ISA-L's deflate leaves the filters most of the work: with it the
    // adaptive choice costs twice the time of the Up filter for a file
    // a few percent smaller.
    options.filter = Filter::Up;
    options.deflater = Deflater::Isal;
    options.level = 1;
    options.noisyLevel = -1;
    options.noisyLiterals = true;
    return options;
}

bool isOpaque(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return true;
    }
    if (image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied) {
        return isOpaque(image.convertToFormat(QImage::Format_ARGB32));
    }
    return rowsOpaque(image, 0, image.height());
}

EncodedFile encodePieces(const QImage& image, const Options& options) {
    try {
        return encodeImpl(image, options, nullptr);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool encodeTo(const QImage& image, const Options& options, const PieceSink& sink) {
    try {
        return !encodeImpl(image, options, &sink).isEmpty();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

QByteArray encode(const QImage& image, const Options& options) {
    try {
        return encodeImpl(image, options, nullptr).joined();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace klipta::PngEncoder
