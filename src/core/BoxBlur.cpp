#include "core/BoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/PixelMemory.h"
#include "platform/Concurrency.h"

namespace klipta::boxblur {

namespace {

// The sums over a sliding window of 2 × radius + 1 pixels for `width`
// pixels of a row that is already extended by `radius` pixels on either side.
template <int C>
void windowSums(const uchar* extended, quint16* out, int width, int radius) {
    unsigned sum[C] = {};
    for (int i = 0; i < 2 * radius; ++i) {
        for (int c = 0; c < C; ++c) {
            sum[c] += extended[i * C + c];
        }
    }
    for (int x = 0; x < width; ++x) {
        const uchar* add = extended + (x + 2 * radius) * C;
        const uchar* sub = extended + x * C;
        for (int c = 0; c < C; ++c) {
            sum[c] += add[c];
            out[x * C + c] = static_cast<quint16>(sum[c]);
            sum[c] -= sub[c];
        }
    }
}

#if defined(__SSE2__)
// Four channels at once: a pixel's window sums are four 16-bit lanes. They
// are exact even where 16 bits wrap in between, since every final sum fits.
template <>
void windowSums<4>(const uchar* extended, quint16* out, int width, int radius) {
    const __m128i zero = _mm_setzero_si128();
    auto pixel = [&](int x) {
        std::int32_t value;
        std::memcpy(&value, extended + static_cast<std::size_t>(x) * 4, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(value), zero);
    };
    __m128i sum = zero;
    for (int i = 0; i < 2 * radius; ++i) {
        sum = _mm_add_epi16(sum, pixel(i));
    }
    for (int x = 0; x < width; ++x) {
        sum = _mm_add_epi16(sum, pixel(x + 2 * radius));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(x) * 4), sum);
        sum = _mm_sub_epi16(sum, pixel(x));
    }
}
#endif

// Writes one output row of a run of values from the running column sums,
// then moves the sums one row down: `add` enters the window, `sub` leaves it.
void verticalStep(uchar* __restrict out, quint32* __restrict sums, const quint16* __restrict add,
                  const quint16* __restrict sub, std::size_t begin, std::size_t end,
                  float inverse) {
    std::size_t i = begin;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(inverse);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i zero = _mm_setzero_si128();
    auto average = [&](__m128i s) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(s), scale), half));
    };
    for (; i + 16 <= end; i += 16) {
        __m128i* s = reinterpret_cast<__m128i*>(sums + i);
        __m128i s0 = _mm_loadu_si128(s);
        __m128i s1 = _mm_loadu_si128(s + 1);
        __m128i s2 = _mm_loadu_si128(s + 2);
        __m128i s3 = _mm_loadu_si128(s + 3);
        const __m128i low = _mm_packs_epi32(average(s0), average(s1));
        const __m128i high = _mm_packs_epi32(average(s2), average(s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i + 8));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + i + 8));
        s0 = _mm_sub_epi32(_mm_add_epi32(s0, _mm_unpacklo_epi16(a0, zero)),
                           _mm_unpacklo_epi16(b0, zero));
        s1 = _mm_sub_epi32(_mm_add_epi32(s1, _mm_unpackhi_epi16(a0, zero)),
                           _mm_unpackhi_epi16(b0, zero));
        s2 = _mm_sub_epi32(_mm_add_epi32(s2, _mm_unpacklo_epi16(a1, zero)),
                           _mm_unpacklo_epi16(b1, zero));
        s3 = _mm_sub_epi32(_mm_add_epi32(s3, _mm_unpackhi_epi16(a1, zero)),
                           _mm_unpackhi_epi16(b1, zero));
        _mm_storeu_si128(s, s0);
        _mm_storeu_si128(s + 1, s1);
        _mm_storeu_si128(s + 2, s2);
        _mm_storeu_si128(s + 3, s3);
    }
#endif
    for (; i < end; ++i) {
        out[i] = static_cast<uchar>(static_cast<float>(sums[i]) * inverse + 0.5f);
        sums[i] += add[i];
        sums[i] -= sub[i];
    }
}

// Where the pixels beside a strip are kept: for each image row, `radius`
// pixels left of the strip, then `radius` pixels right of it, copied before
// the pass writes any, the image's edge pixels repeated beyond its sides.
template <int C>
struct StripMargins {
    uchar* memory;
    int radius;

    uchar* row(int y) const { return memory + static_cast<std::size_t>(y) * 2 * radius * C; }
};

// One n × n box pass over a strip of columns from the top of the image to
// its bottom, in place. The horizontal sums of the rows the vertical window
// needs are kept in a ring: a row is read (for its sums) before the output row
// of the same index is written, so no copy of the image is needed. The columns
// beside the strip come from its margins, so that strips can run side by side
// without a strip reading pixels its neighbour has already written; and since
// strips are narrow, the ring stays in the cache whatever the kernel size.
//
// The vertical sums run through blocks of rows one narrow run of values at a
// time, so that the running sums of a run stay in the first-level cache.
template <int C>
class StripPass {
public:
    static constexpr int kBlockRows = 32;
    static constexpr std::size_t kRunValues = 256;

    StripPass(int height, int kernel, int maxStripWidth)
        : height_(height),
          radius_(kernel / 2),
          kernel_(kernel),
          ringRows_(kBlockRows + kernel + 1),
          maxValues_(static_cast<std::size_t>(maxStripWidth) * C) {}

    bool allocate() {
        ring_ = pixelmemory::allocate<quint16>(maxValues_ * ringRows_);
        sums_ = pixelmemory::allocate<quint32>(maxValues_);
        extended_ = pixelmemory::allocate<uchar>(maxValues_ + 2 * radius_ * C);
        return ring_ && sums_ && extended_;
    }

    void run(uchar* pixels, qsizetype stride, int left, int right, const StripMargins<C>& margins) {
        const int width = right - left;
        const std::size_t values = static_cast<std::size_t>(width) * C;
        const std::size_t side = static_cast<std::size_t>(radius_) * C;
        uchar* strip = pixels + static_cast<std::size_t>(left) * C;
        auto sumsOf = [&](int y) {
            return ring_.get() +
                   static_cast<std::size_t>(std::clamp(y, 0, height_ - 1) % ringRows_) * maxValues_;
        };
        auto computeRow = [&](int y) {
            uchar* extended = extended_.get();
            const uchar* margin = margins.row(y);
            std::memcpy(extended, margin, side);
            std::memcpy(extended + side, strip + static_cast<qsizetype>(y) * stride, values);
            std::memcpy(extended + side + values, margin + side, side);
            windowSums<C>(extended, sumsOf(y), width, radius_);
        };
        int computed = std::min(radius_, height_ - 1);
        for (int y = 0; y <= computed; ++y) {
            computeRow(y);
        }
        quint32* sums = sums_.get();
        std::fill(sums, sums + values, 0u);
        for (int y = -radius_; y <= radius_; ++y) {
            const quint16* src = sumsOf(y);
            for (std::size_t i = 0; i < values; ++i) {
                sums[i] += src[i];
            }
        }
        const float inverse = 1.0f / static_cast<float>(kernel_ * kernel_);
        for (int blockTop = 0; blockTop < height_; blockTop += kBlockRows) {
            const int blockBottom = std::min(blockTop + kBlockRows, height_);
            // Every row this block adds, each read before its output is written.
            const int needed = std::min(blockBottom + radius_, height_ - 1);
            for (int y = computed + 1; y <= needed; ++y) {
                computeRow(y);
            }
            computed = std::max(computed, needed);
            for (std::size_t begin = 0; begin < values; begin += kRunValues) {
                const std::size_t end = std::min(begin + kRunValues, values);
                for (int y = blockTop; y < blockBottom; ++y) {
                    verticalStep(strip + static_cast<qsizetype>(y) * stride, sums,
                                 sumsOf(y + radius_ + 1), sumsOf(y - radius_), begin, end, inverse);
                }
            }
        }
    }

private:
    int height_;
    int radius_;
    int kernel_;
    int ringRows_;
    std::size_t maxValues_;
    pixelmemory::Buffer<quint16> ring_;
    pixelmemory::Buffer<quint32> sums_;
    pixelmemory::Buffer<uchar> extended_;
};

// Large images are cut into strips of columns that several threads take in
// turn; each strip needs enough pixels to be worth handing out, and enough
// columns that the kernel's reach beside it stays a small share of its work.
// There are more strips than threads, so that a thread the loaded machine
// holds back does not keep the others waiting at the end of a pass.
int stripCount(int width, int height, int kernel) {
    constexpr qint64 kPixelsPerStrip = 1 << 16;
    constexpr qint64 kMaxStrips = 32;
    const qint64 byPixels = static_cast<qint64>(width) * height / kPixelsPerStrip;
    const qint64 byColumns = width / std::max(4 * kernel, 128);
    return static_cast<int>(std::clamp<qint64>(std::min(byPixels, byColumns), 1, kMaxStrips));
}

// A helper thread costs its hand-over and its share of a loaded machine's
// switching; it pays off only with enough pixels to itself.
int threadCount(int width, int height, int strips) {
    constexpr qint64 kPixelsPerThread = 1 << 18;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const qint64 byPixels = static_cast<qint64>(width) * height / kPixelsPerThread;
    return static_cast<int>(std::clamp<qint64>(byPixels, 1, std::min({strips, cores, 8})));
}

template <int C>
bool blurImpl(uchar* pixels, int width, int height, qsizetype stride, int kernel, int passes) {
    if (passes == 0) {
        return true;
    }
    const int radius = kernel / 2;
    const int strips = stripCount(width, height, kernel);
    const int threads = threadCount(width, height, strips);
    std::vector<int> edges;
    std::vector<std::unique_ptr<StripPass<C>>> workers;
    try {
        for (int s = 0; s <= strips; ++s) {
            edges.push_back(static_cast<int>(static_cast<qint64>(width) * s / strips));
        }
        int widest = 0;
        for (int s = 0; s < strips; ++s) {
            widest = std::max(widest, edges[s + 1] - edges[s]);
        }
        for (int t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<StripPass<C>>(height, kernel, widest));
            if (!workers.back()->allocate()) {
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const std::size_t marginBytes = static_cast<std::size_t>(height) * 2 * radius * C;
    pixelmemory::Buffer<uchar> margins = pixelmemory::allocate<uchar>(marginBytes * strips + 1);
    if (!margins) {
        return false;
    }
    auto marginsOf = [&](int s) {
        return StripMargins<C>{margins.get() + marginBytes * static_cast<std::size_t>(s), radius};
    };
    // The pixels beside a strip, as they are before the pass writes any.
    auto copyMargins = [&](int s) {
        const StripMargins<C> m = marginsOf(s);
        // Columns beyond the image's sides repeat its edge pixels.
        const int leftBegin = edges[s] - radius;
        const int leftRepeated = std::max(-leftBegin, 0);
        const int rightEnd = edges[s + 1] + radius;
        const int rightRepeated = std::max(rightEnd - width, 0);
        for (int y = 0; y < height; ++y) {
            const uchar* row = pixels + static_cast<qsizetype>(y) * stride;
            uchar* out = m.row(y);
            for (int i = 0; i < leftRepeated; ++i) {
                std::memcpy(out + i * C, row, C);
            }
            std::memcpy(out + leftRepeated * C, row + (leftBegin + leftRepeated) * C,
                        static_cast<std::size_t>(radius - leftRepeated) * C);
            out += radius * C;
            std::memcpy(out, row + edges[s + 1] * C,
                        static_cast<std::size_t>(radius - rightRepeated) * C);
            for (int i = radius - rightRepeated; i < radius; ++i) {
                std::memcpy(out + i * C, row + (width - 1) * C, C);
            }
        }
    };

    // Each pass copies every strip's margins, then blurs the strips; the
    // threads take strips as they come, and a blurring thread borrows one of
    // the scratch buffers (there are as many as threads).
    std::mutex scratchMutex;
    std::vector<StripPass<C>*> scratch;
    for (const auto& worker : workers) {
        scratch.push_back(worker.get());
    }
    const auto blurStrip = [&](std::int64_t s) {
        StripPass<C>* pass = nullptr;
        {
            std::lock_guard lock(scratchMutex);
            pass = scratch.back();
            scratch.pop_back();
        }
        pass->run(pixels, stride, edges[s], edges[s + 1], marginsOf(static_cast<int>(s)));
        std::lock_guard lock(scratchMutex);
        scratch.push_back(pass);
    };
    for (int pass = 0; pass < passes; ++pass) {
        parallelFor(
            0, strips, 1, [&](std::int64_t s) { copyMargins(static_cast<int>(s)); }, threads);
        parallelFor(0, strips, 1, blurStrip, threads);
    }
    return true;
}

}  // namespace

int kernelSizeForRadius(double radius) {
    const double scaled = std::round(radius * 1.8);
    int n = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, 0.0, 1000.0)) : 99;
    if (n < 4) {
        n = 3;
    }
    n |= 1;
    return n >= 99 ? 99 : n;
}

bool blur(uchar* pixels, int width, int height, qsizetype bytesPerLine, int channels, int kernel,
          int passes) {
    if (!pixels || width <= 0 || height <= 0 || kernel < 1 || kernel % 2 == 0 || kernel > 255 ||
        passes < 0 || bytesPerLine < static_cast<qsizetype>(width) * channels) {
        return false;
    }
    switch (channels) {
        case 1:
            return blurImpl<1>(pixels, width, height, bytesPerLine, kernel, passes);
        case 4:
            return blurImpl<4>(pixels, width, height, bytesPerLine, kernel, passes);
        default:
            return false;
    }
}

}  // namespace klipta::boxblur
