#pragma once

#include <cstdint>
#include <cstring>

#include <QImage>

namespace klipta::test {

// A tall page like real content: blocks of six rows with a coloured texture
// from a hash of the position, over a gradient that changes every row, so
// that neighbouring rows look alike yet one row only aligns with itself.
inline QImage syntheticPage(int width, int height, std::uint32_t seed = 1) {
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
        const int ramp = (y * 5) % 256;
        for (int x = 0; x < width; ++x) {
            std::uint32_t h = (std::uint32_t(x / 3) * 73856093u) ^
                              (std::uint32_t(y / 6) * 19349663u) ^ (seed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const auto mix = [&](int texture, int shift) {
                return (2 * texture + 3 * ((ramp + shift) % 256)) / 5;
            };
            line[x] = qRgb(mix(h & 0xff, 0), mix((h >> 8) & 0xff, 85), mix((h >> 16) & 0xff, 170));
        }
    }
    return page;
}

// What the rectangle shows with the page scrolled by `offset` rows: the
// optional fixed `header` on top, the page, the optional fixed `footer` at
// the bottom.
inline QImage pageFrame(const QImage& page, int offset, int height, const QImage& header = {},
                        const QImage& footer = {}) {
    QImage frame(page.width(), height, QImage::Format_ARGB32_Premultiplied);
    const int top = header.isNull() ? 0 : header.height();
    const int bottom = footer.isNull() ? 0 : footer.height();
    for (int y = 0; y < height; ++y) {
        const QImage* source = &page;
        int row = offset + y - top;
        if (y < top) {
            source = &header;
            row = y;
        } else if (y >= height - bottom) {
            source = &footer;
            row = y - (height - bottom);
        }
        std::memcpy(frame.scanLine(y), source->constScanLine(row), std::size_t(page.width()) * 4);
    }
    return frame;
}

}  // namespace klipta::test
