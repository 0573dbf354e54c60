/*
 * Generates small test images, computes box blurs the slow way and compares images, for tests that
 * check rendered pixels. Both blur functions overwrite the image they are given with an n × n mean
 * per channel, repeating edge pixels where the window sticks out. One adds up the full window for
 * each pixel of a rectangle; the other covers a whole image through an intermediate table of row
 * sums. The comparison yields a gtest result that carries the reason for a mismatch.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

// Small generated fixtures and straightforward reference computations for the
// pixel tests: slow, obvious versions of what the renderer does fast.
namespace klipta::test {

// An opaque image whose every channel varies with position, so that averages
// and blurs of different areas differ.
inline QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The modulo keeps each channel in 0 to 255: pixel (1, 2) gets red 37 + 22 = 59, green
            // 5 + 58 = 63 and blue 3 * 13 = 39.
            image.setPixel(
                x, y,
                qRgba((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, ((x ^ y) * 13) % 256, 255));
        }
    }
    return image;
}

inline QImage solidImage(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// One n × n box pass over a rectangle with edges extended, rounded once.
inline void referenceBoxPass(QImage& image, const QRect& rect, int n) {
    // Sums must read the pixels as they were before the pass; reading from image would mix in
    // results already written.
    const QImage source = image.copy();
    // The window spans 2r + 1 pixels, so n must be odd to match the division by n * n: n = 5 gives
    // r = 2 and 25 samples.
    const int r = n / 2;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            int sums[4] = {};
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    // Clamping to the rectangle, not the image, keeps pixels outside it from
                    // bleeding into the result.
                    const int sx = std::clamp(x + dx, rect.left(), rect.right());
                    const int sy = std::clamp(y + dy, rect.top(), rect.bottom());
                    const QRgb p = source.pixel(sx, sy);
                    sums[0] += qRed(p);
                    sums[1] += qGreen(p);
                    sums[2] += qBlue(p);
                    sums[3] += qAlpha(p);
                }
            }
            const double count = n * n;
            image.setPixel(
                x, y,
                qRgba(int(std::lround(sums[0] / count)), int(std::lround(sums[1] / count)),
                      int(std::lround(sums[2] / count)), int(std::lround(sums[3] / count))));
        }
    }
}

// The same pass over a whole image, summing rows then columns exactly (one
// rounding), for images too large for the direct sum.
inline void referenceSeparableBoxPass(QImage& image, int n) {
    const int w = image.width();
    const int h = image.height();
    const int r = n / 2;
    // Four unrounded channel sums per pixel, row by row; rounding here as well would make the
    // result drift from the direct sum.
    std::vector<int> rowSums(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // Rows are read as raw QRgb values, so the image must have a 32-bit ARGB format.
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            int* out = &rowSums[(static_cast<std::size_t>(y) * w + x) * 4];
            for (int d = -r; d <= r; ++d) {
                const QRgb p = row[std::clamp(x + d, 0, w - 1)];
                out[0] += qRed(p);
                out[1] += qGreen(p);
                out[2] += qBlue(p);
                out[3] += qAlpha(p);
            }
        }
    }
    // Writing in place is fine here, since this pass reads only rowSums.
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int sums[4] = {};
            for (int d = -r; d <= r; ++d) {
                const int* in =
                    &rowSums[(static_cast<std::size_t>(std::clamp(y + d, 0, h - 1)) * w + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    sums[c] += in[c];
                }
            }
            const double count = n * n;
            row[x] = qRgba(int(std::lround(sums[0] / count)), int(std::lround(sums[1] / count)),
                           int(std::lround(sums[2] / count)), int(std::lround(sums[3] / count)));
        }
    }
}

// Every channel of every pixel within `tolerance`; reports the first miss.
inline ::testing::AssertionResult imagesMatch(const QImage& actual, const QImage& expected,
                                              int tolerance = 1) {
    // The loops below take their bounds from one image and read both, so the sizes must agree
    // first.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = e.pixel(x, y);
            // The worst channel decides: with tolerance 1, 100 against 101 passes and 100 against
            // 102 fails.
            const int d =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (d > tolerance) {
                char buffer[160];
                // The hex digits read as alpha, red, green, blue.
                std::snprintf(buffer, sizeof buffer, "pixel (%d, %d): got %08x, expected %08x", x,
                              y, p, q);
                return ::testing::AssertionFailure() << buffer;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace klipta::test
