#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include "preview/PngEncoder.h"
#include "quickbar/PngThumbnailDecoder.h"

namespace klipta {
namespace {

std::optional<pngthumbnail::Thumbnail> decode(const QByteArray& png, int maxPixelSize) {
    return pngthumbnail::decode(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                static_cast<std::size_t>(png.size()), maxPixelSize);
}

QByteArray written(const QImage& image, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Stripes, a gradient and, where there is alpha, a fade: every row filter
// gets something to do.
QImage picture(int width, int height, QImage::Format format) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int alpha =
                format == QImage::Format_ARGB32 ? (x * 255 / std::max(1, width - 1)) : 255;
            image.setPixel(x, y,
                           qRgba((x * 7) & 255, (y * 5 + x) & 255, ((x / 8) % 2) * 200, alpha));
        }
    }
    return image.convertToFormat(format);
}

// The same thumbnail made from the full picture as the toolkit decodes it:
// each small pixel the mean of the source pixels that fall on it.
QImage reference(const QImage& full, int outWidth, int outHeight) {
    const QImage source = full.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::array<quint64, 5>> sums(static_cast<std::size_t>(outWidth * outHeight));
    for (int y = 0; y < source.height(); ++y) {
        const int oy = static_cast<int>(qint64(y) * outHeight / source.height());
        for (int x = 0; x < source.width(); ++x) {
            const int ox = static_cast<int>(qint64(x) * outWidth / source.width());
            const QRgb p = source.pixel(x, y);
            auto& s = sums[static_cast<std::size_t>(oy * outWidth + ox)];
            s[0] += qRed(p);
            s[1] += qGreen(p);
            s[2] += qBlue(p);
            s[3] += qAlpha(p);
            s[4] += 1;
        }
    }
    QImage out(outWidth, outHeight, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            const auto& s = sums[static_cast<std::size_t>(y * outWidth + x)];
            const quint64 n = s[4];
            out.setPixel(x, y,
                         qRgba(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n),
                               int((s[2] + n / 2) / n), int((s[3] + n / 2) / n)));
        }
    }
    return out;
}

int largestDifference(const pngthumbnail::Thumbnail& t, const QImage& expected) {
    int worst = 0;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            const QRgb a = t.pixels[static_cast<std::size_t>(y * t.width + x)];
            const QRgb b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    return worst;
}

TEST(PngThumbnailDecoderTest, MatchesTheFullDecodeScaledDown) {
    struct Case {
        const char* name;
        QImage image;
        QByteArray png;
        int maxPixelSize;
        QSize size;
    };
    const QImage rgb = picture(301, 173, QImage::Format_RGB32);
    const QImage rgba = picture(120, 333, QImage::Format_ARGB32);
    const QImage grey = picture(90, 40, QImage::Format_Grayscale8);
    const QImage small = picture(40, 30, QImage::Format_RGB32);
    PngEncoder::Options ours = PngEncoder::defaultOptions();
    const Case cases[] = {
        {"rgb, the toolkit's filters", rgb, written(rgb), 100, {100, 57}},
        {"rgb, our own encoder", rgb, PngEncoder::encode(rgb, ours), 100, {100, 57}},
        {"rgba, taller than wide", rgba, written(rgba), 50, {18, 50}},
        {"rgba, our own encoder", rgba, PngEncoder::encode(rgba, ours), 50, {18, 50}},
        {"grey", grey, written(grey), 30, {30, 13}},
        {"never enlarged", small, written(small), 520, {40, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.png.isEmpty());
        const auto thumbnail = decode(c.png, c.maxPixelSize);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(QSize(thumbnail->width, thumbnail->height), c.size);
        EXPECT_EQ(QImage(c.image)
                      .scaled(c.maxPixelSize, c.maxPixelSize, Qt::KeepAspectRatio)
                      .size()
                      .boundedTo(c.image.size()),
                  c.size)
            << "the size the general decoder gives";
        EXPECT_EQ(thumbnail->opaque, !c.image.hasAlphaChannel());
        EXPECT_LE(largestDifference(*thumbnail, reference(QImage::fromData(c.png), c.size.width(),
                                                          c.size.height())),
                  1);
    }
}

TEST(PngThumbnailDecoderTest, LeavesOtherKindsAndDamageToTheGeneralDecoder) {
    const QImage rgb = picture(64, 48, QImage::Format_RGB32);
    const QByteArray good = written(rgb);
    QByteArray badData = good;
    badData[good.indexOf("IDAT") + 10] ^= 0x55;  // inside the deflate stream
    QByteArray interlaced = good;
    interlaced[28] = 1;  // the header's interlace method: Adam7
    struct Case {
        const char* name;
        QByteArray png;
    };
    const Case cases[] = {
        {"palette", written(rgb.convertToFormat(QImage::Format_Indexed8))},
        {"16 bits per sample", written(rgb.convertToFormat(QImage::Format_RGBA64))},
        {"one bit per sample", written(rgb.convertToFormat(QImage::Format_Mono))},
        {"interlaced", interlaced},
        {"a damaged stream", badData},
        {"cut short", good.left(good.size() / 2)},
        {"no signature", good.mid(8)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(decode(c.png, 100)) << c.name;
    }
    EXPECT_FALSE(decode(good, 0)) << "no size to scale to";
    EXPECT_TRUE(decode(good, 100));
}

}  // namespace
}  // namespace klipta
