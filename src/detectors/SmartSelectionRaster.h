#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>

#include "core/CaptureTypes.h"

namespace klipta {

// The pixel buffer every raster measurement of smart selection reads: 8-bit
// red, green, blue, alpha, alpha premultiplied, sRGB, rows from the top down
// without gaps. Pixel (x, y) starts at byte (y * width + x) * 4. Only the
// first three bytes of a pixel are ever compared; transparent areas read as
// black. Immutable once filled, so any number of threads may read one.
struct SmartSelectionRaster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    const std::uint8_t* pixel(int x, int y) const {
        return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    // `image` converted to sRGB and scaled to fill exactly width × height
    // pixels, its top row in raster row 0. Downscaling averages the area each
    // raster pixel covers, so a 1-pixel divider survives as a fainter line
    // instead of vanishing between samples. Nothing when the size is not
    // positive, the buffer cannot be allocated or the image is null.
    static std::optional<SmartSelectionRaster> draw(const QImage& image, int width, int height);

    // The raster of a snapshot (usually a crop) at its own pixel density,
    // limited to `maxLongSide` pixels on the longer side: factor
    // s = min(image width / frame width, image height / frame height,
    // maxLongSide / longer frame side), each side the frame's size times s,
    // truncated, at least 1.
    static std::optional<SmartSelectionRaster> atNativeDensity(
        const FrozenDisplaySnapshot& snapshot, double maxLongSide = 4096);
};

}  // namespace klipta
