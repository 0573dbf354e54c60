#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QImage>

#include "core/CaptureTypes.h"

namespace klipta::smartselection {

// The pixel buffer every raster measurement of smart selection reads: 8 bits
// per channel, 4 bytes per pixel with alpha last and premultiplied, sRGB,
// rows from the top down. x is the column from the left, y the row from the
// top. Transparent areas read as black.
//
// The three colour bytes come in `order`: red, green, blue, or blue, green,
// red as the capture delivered them. Measurements compare pixels only by the
// largest difference over the three channels and by the sum of their signed
// differences, which no channel order changes, so a raster that already has
// the wanted size shares the picture's pixels instead of copying them. What
// needs a named channel reads it through rgb().
//
// Immutable once made; copies share the pixels; any number of threads may
// read one raster.
class Raster {
public:
    enum class ChannelOrder { rgba, bgra };

    int width = 0;
    int height = 0;
    // Bytes from one row to the next (at least width × 4).
    std::ptrdiff_t stride = 0;
    ChannelOrder order = ChannelOrder::rgba;

    const std::uint8_t* row(int y) const { return data_ + y * stride; }
    const std::uint8_t* pixel(int x, int y) const {
        return row(y) + static_cast<std::ptrdiff_t>(x) * 4;
    }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Red, green and blue of pixel (x, y).
    std::array<std::uint8_t, 3> rgb(int x, int y) const {
        const std::uint8_t* p = pixel(x, y);
        return order == ChannelOrder::rgba ? std::array{p[0], p[1], p[2]}
                                           : std::array{p[2], p[1], p[0]};
    }

    // `image` converted to sRGB and scaled to fill exactly width × height
    // pixels, its top row in raster row 0. Downscaling averages the area each
    // raster pixel covers, so a 1-pixel divider survives as a fainter line
    // instead of vanishing between samples. Nothing when the size is not
    // positive or too large to allocate, or the image is null.
    static std::optional<Raster> draw(const QImage& image, int width, int height);

    // The raster of a snapshot (usually a crop) at its own pixel density,
    // limited to `maxLongSide` pixels on the longer side: factor
    // s = min(image width / frame width, image height / frame height,
    // maxLongSide / longer frame side), each side the frame's size times s,
    // truncated, at least 1.
    static std::optional<Raster> atNativeDensity(const FrozenDisplaySnapshot& snapshot,
                                                 double maxLongSide = 4096);

private:
    const std::uint8_t* data_ = nullptr;
    std::shared_ptr<const void> storage_;
};

}  // namespace klipta::smartselection
