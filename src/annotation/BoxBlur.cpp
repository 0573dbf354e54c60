#include "annotation/BoxBlur.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "annotation/PixelMemory.h"

namespace klipta::boxblur {

namespace {

// Sums of one row over a sliding window of 2 × radius + 1 pixels, the row's
// edge pixels repeated beyond its ends. The sums are kept whole (at most
// 255 × 255 fits 16 bits), so that each pass rounds only once.
template <int C>
void horizontalSums(const uchar* row, quint16* out, int width, int radius) {
    const int last = width - 1;
    unsigned sum[C];
    for (int c = 0; c < C; ++c) {
        sum[c] = static_cast<unsigned>(radius + 1) * row[c];
        for (int i = 1; i <= radius; ++i) {
            sum[c] += row[std::min(i, last) * C + c];
        }
    }
    // Edges where the window reaches past an end, then the plain middle.
    const int middleBegin = std::min(radius, width);
    const int middleEnd = std::max(middleBegin, width - radius - 1);
    auto step = [&](int x) {
        const int add = std::min(x + radius + 1, last) * C;
        const int sub = std::max(x - radius, 0) * C;
        for (int c = 0; c < C; ++c) {
            out[x * C + c] = static_cast<quint16>(sum[c]);
            sum[c] += row[add + c];
            sum[c] -= row[sub + c];
        }
    };
    for (int x = 0; x < middleBegin; ++x) {
        step(x);
    }
    for (int x = middleBegin; x < middleEnd; ++x) {
        const uchar* add = row + (x + radius + 1) * C;
        const uchar* sub = row + (x - radius) * C;
        for (int c = 0; c < C; ++c) {
            out[x * C + c] = static_cast<quint16>(sum[c]);
            sum[c] += add[c];
            sum[c] -= sub[c];
        }
    }
    for (int x = middleEnd; x < width; ++x) {
        step(x);
    }
}

#if defined(__SSE2__)
// Four channels at once: a pixel's window sums are four 16-bit lanes. They
// are exact even where 16 bits wrap in between, since every final sum fits.
template <>
void horizontalSums<4>(const uchar* row, quint16* out, int width, int radius) {
    const int last = width - 1;
    const __m128i zero = _mm_setzero_si128();
    auto pixel = [&](int x) {
        std::int32_t value;
        std::memcpy(&value, row + static_cast<std::size_t>(x) * 4, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(value), zero);
    };
    __m128i sum = _mm_mullo_epi16(pixel(0), _mm_set1_epi16(static_cast<short>(radius + 1)));
    for (int i = 1; i <= radius; ++i) {
        sum = _mm_add_epi16(sum, pixel(std::min(i, last)));
    }
    const int middleBegin = std::min(radius, width);
    const int middleEnd = std::max(middleBegin, width - radius - 1);
    auto store = [&](int x) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<std::size_t>(x) * 4), sum);
    };
    for (int x = 0; x < middleBegin; ++x) {
        store(x);
        sum = _mm_add_epi16(sum, _mm_sub_epi16(pixel(std::min(x + radius + 1, last)),
                                               pixel(std::max(x - radius, 0))));
    }
    for (int x = middleBegin; x < middleEnd; ++x) {
        store(x);
        // The difference does not wait for the running sum.
        sum = _mm_add_epi16(sum, _mm_sub_epi16(pixel(x + radius + 1), pixel(x - radius)));
    }
    for (int x = middleEnd; x < width; ++x) {
        store(x);
        sum = _mm_add_epi16(sum, _mm_sub_epi16(pixel(std::min(x + radius + 1, last)),
                                               pixel(std::max(x - radius, 0))));
    }
}
#endif

// Writes one output row of a strip from the running column sums, then moves
// the sums one row down: `add` enters the window, `sub` leaves it.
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

// One n × n box pass over a band of rows, in place. The horizontal sums of
// the rows the vertical window needs are kept in a ring: a row of the band is
// read (for its sums) before the output row of the same index is written, so
// no copy of the image is needed. Rows outside the band come from `above` and
// `below`, copies taken before any band was written, so that bands can run
// side by side.
//
// The vertical sums run through blocks of rows one narrow column strip at a
// time, so the row sums a strip subtracts again 2 × radius + 1 rows later are
// still in the cache whatever the kernel size.
template <int C>
class BandPass {
public:
    static constexpr int kBlockRows = 32;
    static constexpr std::size_t kStripValues = 256;

    BandPass(int width, int height, int kernel)
        : width_(width),
          height_(height),
          radius_(kernel / 2),
          kernel_(kernel),
          ringRows_(kBlockRows + kernel + 1),
          rowValues_(static_cast<std::size_t>(width) * C) {}

    bool allocate() {
        try {
            sums_.reset(new quint32[rowValues_]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ring_ = pixelmemory::allocate<quint16>(rowValues_ * ringRows_);
        return ring_ != nullptr;
    }

    void run(uchar* pixels, qsizetype stride, int top, int bottom, const uchar* above,
             const uchar* below) {
        // The pixels of row y (clamped to the image), wherever they are kept.
        auto row = [&](int y) -> const uchar* {
            y = std::clamp(y, 0, height_ - 1);
            if (y < top) {
                return above + static_cast<std::size_t>(y - (top - radius_)) * rowValues_;
            }
            if (y >= bottom) {
                return below + static_cast<std::size_t>(y - bottom) * rowValues_;
            }
            return pixels + static_cast<qsizetype>(y) * stride;
        };
        auto sumsOf = [&](int y) {
            return ring_.get() +
                   static_cast<std::size_t>(std::clamp(y, 0, height_ - 1) % ringRows_) * rowValues_;
        };
        int computed = std::min(top + radius_, height_ - 1);
        for (int y = std::max(top - radius_, 0); y <= computed; ++y) {
            computeRow(row(y), sumsOf(y));
        }
        quint32* sums = sums_.get();
        std::fill(sums, sums + rowValues_, 0u);
        for (int y = top - radius_; y <= top + radius_; ++y) {
            const quint16* src = sumsOf(y);
            for (std::size_t i = 0; i < rowValues_; ++i) {
                sums[i] += src[i];
            }
        }
        const float inverse = 1.0f / static_cast<float>(kernel_ * kernel_);
        for (int blockTop = top; blockTop < bottom; blockTop += kBlockRows) {
            const int blockBottom = std::min(blockTop + kBlockRows, bottom);
            // Every row this block adds, each read before its output is written.
            const int needed = std::min(blockBottom + radius_, height_ - 1);
            for (int y = computed + 1; y <= needed; ++y) {
                computeRow(row(y), sumsOf(y));
            }
            computed = std::max(computed, needed);
            for (std::size_t begin = 0; begin < rowValues_; begin += kStripValues) {
                const std::size_t end = std::min(begin + kStripValues, rowValues_);
                for (int y = blockTop; y < blockBottom; ++y) {
                    uchar* out = pixels + static_cast<qsizetype>(y) * stride;
                    const quint16* add = sumsOf(y + radius_ + 1);
                    const quint16* sub = sumsOf(y - radius_);
                    verticalStep(out, sums, add, sub, begin, end, inverse);
                }
            }
        }
    }

private:
    void computeRow(const uchar* row, quint16* out) {
        horizontalSums<C>(row, out, width_, radius_);
    }

    int width_;
    int height_;
    int radius_;
    int kernel_;
    int ringRows_;
    std::size_t rowValues_;
    pixelmemory::Buffer<quint16> ring_;
    std::unique_ptr<quint32[]> sums_;
};

// Large images are cut into bands that several threads take in turn; each
// band needs enough pixels to be worth handing out, and enough rows that the
// kernel's reach above and below it stays a small share of its work. There are
// more bands than threads, so that a thread the loaded machine holds back
// does not keep the others waiting at the end of a pass.
int bandCount(int width, int height, int kernel) {
    constexpr qint64 kPixelsPerBand = 1 << 16;
    constexpr qint64 kMaxBands = 32;
    const qint64 byPixels = static_cast<qint64>(width) * height / kPixelsPerBand;
    const qint64 byRows = height / std::max(4 * kernel, 64);
    return static_cast<int>(std::clamp<qint64>(std::min(byPixels, byRows), 1, kMaxBands));
}

int threadCount(int bands) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::min({bands, cores, 8});
}

template <int C>
bool blurImpl(uchar* pixels, int width, int height, qsizetype stride, int kernel, int passes) {
    if (passes == 0) {
        return true;
    }
    const int radius = kernel / 2;
    const int bands = bandCount(width, height, kernel);
    const int threads = threadCount(bands);
    const std::size_t rowValues = static_cast<std::size_t>(width) * C;
    std::vector<std::unique_ptr<BandPass<C>>> workers;
    std::vector<int> edges;
    try {
        for (int t = 0; t < threads; ++t) {
            workers.push_back(std::make_unique<BandPass<C>>(width, height, kernel));
            if (!workers.back()->allocate()) {
                return false;
            }
        }
        for (int b = 0; b < bands; ++b) {
            edges.push_back(static_cast<int>(static_cast<qint64>(height) * b / bands));
        }
        edges.push_back(height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pixelmemory::Buffer<uchar> margins =
        pixelmemory::allocate<uchar>(rowValues * 2 * radius * bands + 1);
    if (!margins) {
        return false;
    }
    auto above = [&](int b) { return margins.get() + rowValues * 2 * radius * b; };
    auto below = [&](int b) { return above(b) + rowValues * radius; };
    // The rows around each band, as they are before a pass writes any.
    auto copyMargins = [&] {
        for (int b = 0; b < bands; ++b) {
            for (int i = 0; i < radius; ++i) {
                const int up = std::clamp(edges[b] - radius + i, 0, height - 1);
                const int down = std::clamp(edges[b + 1] + i, 0, height - 1);
                std::memcpy(above(b) + rowValues * i, pixels + up * stride, rowValues);
                std::memcpy(below(b) + rowValues * i, pixels + down * stride, rowValues);
            }
        }
    };

    copyMargins();
    std::atomic<int> nextBand{0};
    int pass = 0;
    // Runs once all threads are through a pass, before any begins the next.
    auto passDone = [&]() noexcept {
        if (++pass < passes) {
            copyMargins();
            nextBand.store(0, std::memory_order_relaxed);
        }
    };
    std::barrier sync(threads, passDone);
    auto work = [&](int worker) {
        while (pass < passes) {
            for (int b = nextBand.fetch_add(1); b < bands; b = nextBand.fetch_add(1)) {
                workers[static_cast<std::size_t>(worker)]->run(pixels, stride, edges[b],
                                                               edges[b + 1], above(b), below(b));
            }
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error&) {
            // Fewer threads share the bands; the barrier stops waiting for
            // the ones that could not be started.
            for (int missing = t; missing < threads; ++missing) {
                sync.arrive_and_drop();
            }
            break;
        }
    }
    work(0);
    for (std::thread& helper : helpers) {
        helper.join();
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
