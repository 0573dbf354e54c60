#include "annotation/BoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace klipta::boxblur {

namespace {

// One horizontal box pass of one row: `line` holds the row with `radius`
// copies of its edge pixels on either side. The window sums are kept whole
// (at most 255 × 99 fits 16 bits), so that each pass rounds only once.
template <int C>
void horizontalRow(const uchar* line, quint16* out, int width, int kernel) {
    unsigned sum[C] = {};
    for (int i = 0; i < kernel; ++i) {
        for (int c = 0; c < C; ++c) {
            sum[c] += line[i * C + c];
        }
    }
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < C; ++c) {
            out[x * C + c] = static_cast<quint16>(sum[c]);
            sum[c] += line[(x + kernel) * C + c];
            sum[c] -= line[x * C + c];
        }
    }
}

template <int C>
bool blurImpl(uchar* pixels, int width, int height, qsizetype stride, int kernel, int passes) {
    const int radius = kernel / 2;
    const float inverse = 1.0f / static_cast<float>(kernel * kernel);
    const qsizetype rowBytes = static_cast<qsizetype>(width) * C;
    std::vector<quint16> scratch;
    std::vector<uchar> line;
    std::vector<float> sums;
    try {
        scratch.resize(static_cast<std::size_t>(rowBytes) * height);
        line.resize(static_cast<std::size_t>(width + 2 * radius + 1) * C);
        sums.resize(static_cast<std::size_t>(rowBytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int pass = 0; pass < passes; ++pass) {
        // Rows of the image into the scratch buffer.
        for (int y = 0; y < height; ++y) {
            const uchar* row = pixels + y * stride;
            for (int i = 0; i < radius; ++i) {
                std::memcpy(line.data() + i * C, row, C);
                std::memcpy(line.data() + (radius + width + i) * C, row + (width - 1) * C, C);
            }
            std::memcpy(line.data() + radius * C, row, rowBytes);
            std::memcpy(line.data() + (2 * radius + width) * C, row + (width - 1) * C, C);
            horizontalRow<C>(line.data(), scratch.data() + y * rowBytes, width, kernel);
        }
        // Columns of the scratch buffer back into the image, one running sum
        // per column and channel, row by row so memory is read in order.
        auto scratchRow = [&](int y) {
            return scratch.data() + std::clamp(y, 0, height - 1) * rowBytes;
        };
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int y = -radius; y <= radius; ++y) {
            const quint16* src = scratchRow(y);
            for (qsizetype i = 0; i < rowBytes; ++i) {
                sums[i] += src[i];
            }
        }
        for (int y = 0; y < height; ++y) {
            uchar* out = pixels + y * stride;
            const quint16* add = scratchRow(y + radius + 1);
            const quint16* sub = scratchRow(y - radius);
            float* sum = sums.data();
            for (qsizetype i = 0; i < rowBytes; ++i) {
                out[i] = static_cast<uchar>(sum[i] * inverse + 0.5f);
                sum[i] += static_cast<float>(add[i]) - static_cast<float>(sub[i]);
            }
        }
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
    if (!pixels || width <= 0 || height <= 0 || kernel < 1 || kernel % 2 == 0 || passes < 0 ||
        bytesPerLine < static_cast<qsizetype>(width) * channels) {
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
