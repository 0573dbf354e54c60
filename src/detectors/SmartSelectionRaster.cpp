/*
 * Turns a QImage into a tightly packed RGBA raster of a requested size, in sRGB with premultiplied
 * alpha. atNativeDensity() works out a size from a display snapshot and passes it to draw(), which
 * checks the limits, allocates the bytes and brings the source into a directly readable layout.
 * Equal sizes are then copied row by row, and other sizes are averaged by area. Bad sizes, null
 * images and failed allocations of the raster give no value instead of an exception.
 */
#include "detectors/SmartSelectionRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <QColorSpace>

#include "core/CGGeometry.h"

namespace klipta {
namespace {

// Larger rasters are refused like a bitmap context that cannot be made.
constexpr int kMaxSide = 1 << 15;
// Needed besides the side limit: 16384 × 16384 pixels take exactly 1 GiB and still pass, while
// 32768 × 32768 would take 4 GiB although each side is allowed.
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

// Where red, green and blue sit within a 4-byte source pixel.
struct ChannelOrder {
    int r, g, b, a;
};

// The source converted to sRGB and to a 4-byte premultiplied layout that can
// be read directly; most captures already are one of these.
struct Source {
    QImage image;
    ChannelOrder order;
};

Source prepare(const QImage& input) {
    // The copy shares its pixels with the input, so an image already in a readable layout costs no
    // pixel copy.
    QImage image = input;
    const QColorSpace colorSpace = image.colorSpace();
    // An image without a valid colour space is taken as sRGB already. The conversion precedes the
    // format switch because the switch must see the format of the final image.
    if (colorSpace.isValid() && colorSpace != QColorSpace(QColorSpace::SRgb)) {
        image = image.convertedToColorSpace(QColorSpace::SRgb);
    }
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    switch (image.format()) {
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB32:
            // These formats are 32-bit words 0xAARRGGBB. A little-endian machine stores them as B,
            // G, R, A, so red sits at byte 2; a big-endian one stores A, R, G, B.
            if (little) {
                return {image, {2, 1, 0, 3}};
            }
            return {image, {1, 2, 3, 0}};
        case QImage::Format_RGBA8888_Premultiplied:
        case QImage::Format_RGBX8888:
            return {image, {0, 1, 2, 3}};
        default:
            return {image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), {0, 1, 2, 3}};
    }
}

// The source pixels one destination pixel covers along one axis, with the
// share of each in 256ths (summing to exactly 256): destination i spans
// [i * f, (i + 1) * f) of the source.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;  // where destination i's weights start
    std::vector<std::uint16_t> weights;
};

constexpr int kWeightOne = 256;

// Reducing 5 pixels to 2 gives a factor of 2.5. Destination 0 spans 0 to 2.5 and overlaps pixels
// 0, 1 and 2 by 1, 1 and 0.5, which round to the weights 102, 102 and 51. They add up to 255, so
// the first becomes 103. When enlarging 2 to 4, each destination lies within one source pixel and
// takes it with weight 256.
Taps areaTaps(int sourceSize, int destinationSize) {
    Taps taps;
    taps.first.resize(destinationSize);
    taps.count.resize(destinationSize);
    taps.offset.resize(destinationSize);
    const double factor = static_cast<double>(sourceSize) / destinationSize;
    std::vector<double> shares;
    for (int i = 0; i < destinationSize; ++i) {
        const double begin = i * factor;
        // The limits on `end`, `first` and `last` keep floating-point rounding at the far edge
        // from producing an index past the last source pixel.
        const double end = std::min<double>((i + 1) * factor, sourceSize);
        const int first = std::min(static_cast<int>(std::floor(begin)), sourceSize - 1);
        const int last =
            std::max(first, std::min(static_cast<int>(std::ceil(end)) - 1, sourceSize - 1));
        shares.clear();
        double total = 0;
        for (int j = first; j <= last; ++j) {
            const double overlap =
                std::max(std::min<double>(j + 1, end) - std::max<double>(j, begin), 0.0);
            shares.push_back(overlap);
            total += overlap;
        }
        // Whole 256ths that add up exactly, the rounding slack on the largest.
        std::size_t largest = 0;
        int assigned = 0;
        const std::size_t start = taps.weights.size();
        for (std::size_t k = 0; k < shares.size(); ++k) {
            // If no overlap was measured, the first pixel gets the whole weight, which also avoids
            // dividing by zero.
            const double share = total > 0 ? shares[k] / total : (k == 0 ? 1.0 : 0.0);
            const int weight = static_cast<int>(std::lround(share * kWeightOne));
            taps.weights.push_back(static_cast<std::uint16_t>(weight));
            assigned += weight;
            if (shares[k] > shares[largest]) {
                largest = k;
            }
        }
        taps.weights[start + largest] =
            static_cast<std::uint16_t>(taps.weights[start + largest] + kWeightOne - assigned);
        taps.first[i] = first;
        taps.count[i] = last - first + 1;
        taps.offset[i] = static_cast<int>(start);
    }
    return taps;
}

void copyRows(const Source& source, SmartSelectionRaster& raster) {
    const ChannelOrder o = source.order;
    for (int y = 0; y < raster.height; ++y) {
        const uchar* in = source.image.constScanLine(y);
        std::uint8_t* out = raster.bytes.data() + static_cast<std::size_t>(y) * raster.width * 4;
        if (o.r == 0 && o.g == 1 && o.b == 2 && o.a == 3) {
            // Copies exactly width × 4 bytes, because source rows may end in padding while raster
            // rows have none.
            std::copy(in, in + raster.width * 4, out);
            continue;
        }
        if (o.r == 2 && o.g == 1 && o.b == 0 && o.a == 3) {
            // Blue and red trade places: one word operation per pixel.
            for (int x = 0; x < raster.width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, in + x * 4, 4);
                // Green and alpha stay in place: 0xFF102030 becomes 0xFF302010, stored on a
                // little-endian machine as 10 20 30 FF, which is R, G, B, A. memcpy does the
                // loading and storing, so the byte pointers need no particular alignment.
                v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
                std::memcpy(out + x * 4, &v, 4);
            }
            continue;
        }
        for (int x = 0; x < raster.width; ++x, in += 4, out += 4) {
            out[0] = in[o.r];
            out[1] = in[o.g];
            out[2] = in[o.b];
            out[3] = in[o.a];
        }
    }
}

// Fixed point: rows are blended into 16-bit sums (at most 255 × 256), then
// columns into 32-bit ones, and rounded back to bytes.
void averageAreas(const Source& source, SmartSelectionRaster& raster) {
    const int sourceWidth = source.image.width();
    const Taps columns = areaTaps(sourceWidth, raster.width);
    const Taps rows = areaTaps(source.image.height(), raster.height);
    const ChannelOrder o = source.order;
    const int n = sourceWidth * 4;
    std::vector<std::uint16_t> blended(static_cast<std::size_t>(n));
    for (int y = 0; y < raster.height; ++y) {
        std::uint16_t* __restrict acc = blended.data();
        std::fill(acc, acc + n, 0);
        const std::uint16_t* rowWeights = rows.weights.data() + rows.offset[y];
        for (int k = 0; k < rows.count[y]; ++k) {
            const uchar* __restrict in = source.image.constScanLine(rows.first[y] + k);
            const std::uint16_t weight = rowWeights[k];
            for (int i = 0; i < n; ++i) {
                acc[i] = static_cast<std::uint16_t>(acc[i] + weight * in[i]);
            }
        }
        std::uint8_t* out = raster.bytes.data() + static_cast<std::size_t>(y) * raster.width * 4;
        for (int x = 0; x < raster.width; ++x, out += 4) {
            const std::uint16_t* columnWeights = columns.weights.data() + columns.offset[x];
            const std::uint16_t* in = acc + static_cast<std::size_t>(columns.first[x]) * 4;
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < columns.count[x]; ++k, in += 4) {
                const std::uint32_t weight = columnWeights[k];
                sum[0] += weight * in[0];
                sum[1] += weight * in[1];
                sum[2] += weight * in[2];
                sum[3] += weight * in[3];
            }
            // Both passes scale by 256, hence the shift by 16; adding half of 65536 rounds to
            // nearest. A flat value of 200 grows to 51200 and then 13107200, and comes back as
            // 200. Sums are kept in source channel order and rearranged only here.
            constexpr std::uint32_t half = kWeightOne * kWeightOne / 2;
            out[0] = static_cast<std::uint8_t>((sum[o.r] + half) >> 16);
            out[1] = static_cast<std::uint8_t>((sum[o.g] + half) >> 16);
            out[2] = static_cast<std::uint8_t>((sum[o.b] + half) >> 16);
            out[3] = static_cast<std::uint8_t>((sum[o.a] + half) >> 16);
        }
    }
}

}  // namespace

std::optional<SmartSelectionRaster> SmartSelectionRaster::draw(const QImage& image, int width,
                                                               int height) {
    if (image.isNull() || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return std::nullopt;
    }
    // The cast comes first so that the whole product is computed in size_t rather than int.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (size > kMaxBytes) {
        return std::nullopt;
    }
    SmartSelectionRaster raster;
    raster.width = width;
    raster.height = height;
    try {
        raster.bytes.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const Source source = prepare(image);
    // A colour or format conversion can return a null image, for instance when memory runs out.
    if (source.image.isNull()) {
        return std::nullopt;
    }
    if (source.image.width() == width && source.image.height() == height) {
        copyRows(source, raster);
    } else {
        averageAreas(source, raster);
    }
    return raster;
}

std::optional<SmartSelectionRaster> SmartSelectionRaster::atNativeDensity(
    const FrozenDisplaySnapshot& snapshot, double maxLongSide) {
    const double frameWidth = cg::width(snapshot.frame);
    const double frameHeight = cg::height(snapshot.frame);
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (snapshot.image.isNull() || !(frameWidth > 0) || !(frameHeight > 0)) {
        return std::nullopt;
    }
    // Takes the smallest ratio, so neither axis is enlarged and the long side respects the cap. A
    // 2000 × 1000 frame with a 4000 × 2000 image gives 1000 × 500 for a cap of 1000; with a cap of
    // 5000 the factor is 2 and the image is copied at full size.
    const double factor =
        std::min({snapshot.image.width() / frameWidth, snapshot.image.height() / frameHeight,
                  maxLongSide / std::max(frameWidth, frameHeight)});
    const auto side = [factor](double points) {
        // Limiting to kMaxSide + 1 keeps the cast to int in range while the value remains too
        // large, so draw() still refuses it. The minimum of 1 keeps very thin frames from
        // vanishing.
        return std::max(1, static_cast<int>(std::min(points * factor, double(kMaxSide) + 1)));
    };
    return draw(snapshot.image, side(frameWidth), side(frameHeight));
}

}  // namespace klipta
