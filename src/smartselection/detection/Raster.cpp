/*
 * Turns a picture into the pixel buffer that measurements read. A snapshot first gets a target
 * size from its pixel density; drawing then checks the size, converts the colours and either
 * shares the converted picture's pixels or averages them into a new buffer. The averaging works
 * from weight tables computed once per axis, rows first and columns second. In both cases the
 * raster's storage keeps alive the memory its data pointer refers to.
 */
#include "smartselection/detection/Raster.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <QColorSpace>

#include "core/Geometry.h"

namespace klipta::smartselection {
namespace {

// Larger rasters are refused like a bitmap context that cannot be made.
constexpr int kMaxSide = 1 << 15;
// The side limit alone would admit 4 GiB (32768 × 32768 × 4). Exactly 1 GiB, such as 16384 × 16384
// pixels, is still accepted.
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

using ChannelOrder = Raster::ChannelOrder;

// The source converted to sRGB and to a 4-byte premultiplied layout with
// alpha last; captures already are one.
struct Source {
    QImage image;
    ChannelOrder order;
};

// The result may be a null image if a conversion fails, which the caller has to check. A picture
// without a valid colour space is taken as it is.
Source prepare(const QImage& input) {
    QImage image = input;
    const QColorSpace colorSpace = image.colorSpace();
    if (colorSpace.isValid() && colorSpace != QColorSpace(QColorSpace::SRgb)) {
        image = image.convertedToColorSpace(QColorSpace::SRgb);
    }
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    switch (image.format()) {
        case QImage::Format_ARGB32_Premultiplied:
        case QImage::Format_RGB32:
            // These formats store a pixel as one native 32-bit number with alpha in the top byte.
            // In memory that reads blue, green, red, alpha on little-endian machines only;
            // elsewhere the picture is converted below. The RGBA8888 formats have a fixed byte
            // order and need no such test.
            if (little) {
                return {image, ChannelOrder::bgra};
            }
            break;
        case QImage::Format_RGBA8888_Premultiplied:
        case QImage::Format_RGBX8888:
            return {image, ChannelOrder::rgba};
        default:
            break;
    }
    return {image.convertToFormat(QImage::Format_RGBA8888_Premultiplied), ChannelOrder::rgba};
}

// The source pixels one destination pixel covers along one axis, with the
// share of each in 256ths (summing to exactly 256): destination i spans
// [i * f, (i + 1) * f) of the source.
struct Taps {
    // Destination i reads count[i] source pixels from first[i] on, with the weights at offset[i]
    // and following. All weights share one array, which spares an allocation per destination
    // pixel.
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;  // where destination i's weights start
    std::vector<std::uint16_t> weights;
};

constexpr int kWeightOne = 256;

// Going from 5 to 2 pixels the factor is 2.5. Destination 0 covers source pixels 0, 1 and 2 with
// shares 1, 1 and 0.5, which round to 102, 102 and 51. That makes 255, so the first of the largest
// gets the missing 1 and the weights end as 103, 102 and 51. When enlarging from 2 to 4, each
// destination pixel lies within one source pixel and takes it with weight 256.
Taps areaTaps(int sourceSize, int destinationSize) {
    Taps taps;
    taps.first.resize(destinationSize);
    taps.count.resize(destinationSize);
    taps.offset.resize(destinationSize);
    const double factor = static_cast<double>(sourceSize) / destinationSize;
    std::vector<double> shares;
    for (int i = 0; i < destinationSize; ++i) {
        const double begin = i * factor;
        const double end = std::min<double>((i + 1) * factor, sourceSize);
        const int first = std::min(static_cast<int>(std::floor(begin)), sourceSize - 1);
        // Rounding in the products can push an end past the source or before the first pixel; the
        // clamps keep at least one valid tap.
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
            // If rounding leaves no overlap at all, the first tap takes the full weight instead of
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

// Fixed point: rows are blended into 16-bit sums (at most 255 × 256), then
// columns into 32-bit ones, and rounded back to bytes.
void averageAreas(const Source& source, int width, int height, std::uint8_t* output) {
    const int sourceWidth = source.image.width();
    const Taps columns = areaTaps(sourceWidth, width);
    const Taps rows = areaTaps(source.image.height(), height);
    const int n = sourceWidth * 4;
    std::vector<std::uint16_t> blended(static_cast<std::size_t>(n));
    for (int y = 0; y < height; ++y) {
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
        std::uint8_t* out = output + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x, out += 4) {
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
            // Both passes multiply by 256, so a sum is 65536 times the byte value, and adding half
            // of that rounds to the nearest. Pure white gives 255 × 65536 + 32768, which shifts
            // back to 255.
            constexpr std::uint32_t half = kWeightOne * kWeightOne / 2;
            for (int c = 0; c < 4; ++c) {
                out[c] = static_cast<std::uint8_t>((sum[c] + half) >> 16);
            }
        }
    }
}

}  // namespace

std::optional<Raster> Raster::draw(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return std::nullopt;
    }
    // Widened before multiplying, because the product of two permitted sides and 4 can exceed an
    // int. The check comes before the conversion, so a refused size costs no work.
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (size > kMaxBytes) {
        return std::nullopt;
    }
    Source source = prepare(image);
    if (source.image.isNull()) {
        return std::nullopt;
    }
    Raster raster;
    raster.width = width;
    raster.height = height;
    raster.order = source.order;
    if (source.image.width() == width && source.image.height() == height) {
        // Already the wanted pixels: share them.
        auto shared = std::make_shared<const QImage>(std::move(source.image));
        // The pointer leads into the image's own buffer, so the image must live as long as the
        // raster and its copies. constBits() does not detach, which would copy the pixels.
        raster.data_ = shared->constBits();
        // Qt's row length is used rather than width × 4, since rows may be padded.
        raster.stride = shared->bytesPerLine();
        raster.storage_ = std::move(shared);
        return raster;
    }
    std::shared_ptr<std::uint8_t[]> pixels;
    try {
        // Every byte is written below; no need to clear them first.
        pixels.reset(new std::uint8_t[size]);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    averageAreas(source, width, height, pixels.get());
    raster.data_ = pixels.get();
    raster.stride = static_cast<std::ptrdiff_t>(width) * 4;
    raster.storage_ = std::move(pixels);
    return raster;
}

std::optional<Raster> Raster::atNativeDensity(const FrozenDisplaySnapshot& snapshot,
                                              double maxLongSide) {
    const double frameWidth = geom::width(snapshot.frame);
    const double frameHeight = geom::height(snapshot.frame);
    // Written as a negated comparison so that a NaN side is refused too.
    if (snapshot.image.isNull() || !(frameWidth > 0) || !(frameHeight > 0)) {
        return std::nullopt;
    }
    // One factor for both axes keeps the frame's proportions. An 8192 × 4096 image of a 4096 ×
    // 2048 frame has density 2, but the default limit lowers the factor to 1 and the raster
    // becomes 4096 × 2048.
    const double factor =
        std::min({snapshot.image.width() / frameWidth, snapshot.image.height() / frameHeight,
                  maxLongSide / std::max(frameWidth, frameHeight)});
    const auto side = [factor](double points) {
        // Capped one above the largest side: the cast to int stays in range, and draw still
        // refuses the size.
        return std::max(1, static_cast<int>(std::min(points * factor, double(kMaxSide) + 1)));
    };
    return draw(snapshot.image, side(frameWidth), side(frameHeight));
}

}  // namespace klipta::smartselection
