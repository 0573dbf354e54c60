/*
 * Checks the decoder of small previews against independent results: means computed from the
 * toolkit's full decode, and the decoder's own general route set against its quick one. One group
 * of helpers paints pictures and has the toolkit or the app's encoder write them. Another builds a
 * PNG from rows through filtering, deflate and chunks, so that a test can spoil one stage and
 * leave the later checksums right. The files are decoded from memory and, in most tests, also
 * through a reader at offsets. Inputs come from fixed formulas and seeds, so a failure repeats.
 */
#include <cstring>
#include <vector>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

#include "imageio/PngEncoder.h"
#include "quickbar/PngThumbnailDecoder.h"

namespace klipta {
namespace {

// 2^40 pixels, far above the largest picture here (12001 by 4), so the limit plays no part unless
// a test passes its own.
constexpr std::uint64_t kNoPixelLimit = std::uint64_t{1} << 40;

// Decodes from memory and keeps the whole result, for tests that look at the failure as well as
// the thumbnail.
pngthumbnail::Result decodeWith(const QByteArray& png, int maxPixelSize,
                                std::uint64_t maxPixels = kNoPixelLimit) {
    return pngthumbnail::decode(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                static_cast<std::size_t>(png.size()), maxPixelSize, maxPixels);
}

// The same bytes read as a file is, through reads at offsets.
imageheader::ReadAt readerOver(const QByteArray& png) {
    // Holds a reference to the array, not a copy: the array must outlive the reader and everything
    // that copies it.
    return [&png](std::uint64_t offset, unsigned char* buffer, std::size_t size) -> long {
        // An offset at or past the end reads nothing. The test must come first, because the
        // unsigned subtraction below would otherwise wrap to a huge count.
        if (offset >= static_cast<std::uint64_t>(png.size())) {
            return 0;
        }
        // Near the end the read is cut short: 33 bytes asked at offset 90 of a 100-byte array give
        // 10.
        const std::size_t n = std::min<std::uint64_t>(size, png.size() - offset);
        std::memcpy(buffer, png.constData() + offset, n);
        return static_cast<long>(n);
    };
}

// For tests that need the thumbnail alone; the reason for a failure is dropped here.
std::optional<pngthumbnail::Thumbnail> decode(const QByteArray& png, int maxPixelSize) {
    return std::move(decodeWith(png, maxPixelSize).thumbnail);
}

// Encodes with the toolkit's PNG writer; a quality of -1 leaves the compression at the writer's
// default. The result of the write is not looked at here, so a caller has to check the bytes.
QByteArray written(const QImage& image, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// The PNG with a chunk put before its image data.
QByteArray withChunk(QByteArray png, const char* type, const QByteArray& body) {
    // The length counts the body alone, without type or CRC.
    QByteArray chunk(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), chunk.data());
    chunk += QByteArray(type, 4) + body;
    // A chunk's CRC covers its type and body but not its length, hence the four bytes skipped at
    // the front.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4),
                            static_cast<uInt>(chunk.size() - 4));
    QByteArray crcBytes(4, '\0');
    qToBigEndian(static_cast<quint32>(crc), crcBytes.data());
    // The search finds the type of the first IDAT chunk; its length field starts four bytes
    // earlier, and the new chunk has to go before that. A tRNS chunk is valid only ahead of the
    // image data.
    png.insert(png.indexOf("IDAT") - 4, chunk + crcBytes);
    return png;
}

// Stripes, a gradient and, where there is alpha, a fade: every row filter
// gets something to do.
QImage picture(int width, int height, QImage::Format format) {
    // Painted in one 32-bit format whatever is asked, so that each format shows the same scene,
    // converted at the end.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the left edge to 255 at the right: at width 120, x = 60 gives 60 *
            // 255 / 119 = 128. The max keeps a picture one pixel wide from dividing by zero.
            const int alpha =
                format == QImage::Format_ARGB32 ? (x * 255 / std::max(1, width - 1)) : 255;
            // Red and green are ramps that wrap at 256; blue switches between 0 and 200 every
            // eight columns, which gives the stripes.
            image.setPixel(x, y,
                           qRgba((x * 7) & 255, (y * 5 + x) & 255, ((x / 8) % 2) * 200, alpha));
        }
    }
    return image.convertToFormat(format);
}

// The same thumbnail made from the full picture as the toolkit decodes it:
// each small pixel the mean of the source pixels that fall on it.
QImage reference(const QImage& full, int outWidth, int outHeight) {
    // Averaging premultiplied values weighs each colour by its alpha, so fully transparent pixels
    // do not tint the mean.
    const QImage source = full.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // For each small pixel: the sums of red, green, blue and alpha, then the number of source
    // pixels counted in.
    std::vector<std::array<quint64, 5>> sums(static_cast<std::size_t>(outWidth * outHeight));
    for (int y = 0; y < source.height(); ++y) {
        // Rounds down, so shares may differ by a row: from 173 rows to 57, rows 0 to 3 fall on row
        // 0 (3 * 57 / 173 = 0) and rows 4 to 6 on row 1. The 64-bit product cannot overflow.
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
            // At least 1 as long as the small size does not exceed the source in either direction;
            // an enlargement would leave pixels with no sources and divide by zero. Adding half of
            // n rounds to nearest: a sum of 10 over 4 pixels gives 12 / 4 = 3.
            const quint64 n = s[4];
            out.setPixel(x, y,
                         qRgba(int((s[0] + n / 2) / n), int((s[1] + n / 2) / n),
                               int((s[2] + n / 2) / n), int((s[3] + n / 2) / n)));
        }
    }
    return out;
}

// Returns the widest gap in any one channel over all pixels, 0 when they are equal. It walks the
// thumbnail's size, so the expected picture must be at least as large. Both sides are compared as
// premultiplied colours.
int largestDifference(const pngthumbnail::Thumbnail& t, const QImage& expected) {
    int worst = 0;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            const QRgb a = t.pixelData()[static_cast<std::size_t>(y * t.width + x)];
            const QRgb b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    return worst;
}

// Each case decodes one kind of PNG and holds its size, opacity and pixels against the toolkit's
// decode of the same bytes.
TEST(PngThumbnailDecoderTest, MatchesTheFullDecodeScaledDown) {
    struct Case {
        const char* name;
        QImage image;
        QByteArray png;
        int maxPixelSize;
        QSize size;
    };
    // At a limit of 100 the longer side becomes 100 and the other 173 * 100 / 301 = 57.
    const QImage rgb = picture(301, 173, QImage::Format_RGB32);
    // Taller than wide, so here the height meets the limit: 120 * 50 / 333 = 18.
    const QImage rgba = picture(120, 333, QImage::Format_ARGB32);
    const QImage grey = picture(90, 40, QImage::Format_Grayscale8);
    const QImage small = picture(40, 30, QImage::Format_RGB32);
    const QImage palette = picture(97, 61, QImage::Format_RGB32)
                               .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
    QImage translucentPalette = palette;
    QList<QRgb> colours = translucentPalette.colorTable();
    // Every third palette colour becomes partly transparent, so opaque and translucent entries
    // stand side by side. PNG stores such alpha in a tRNS chunk.
    for (qsizetype i = 0; i < colours.size(); i += 3) {
        colours[i] = qRgba(qRed(colours[i]), qGreen(colours[i]), qBlue(colours[i]), 90);
    }
    translucentPalette.setColorTable(colours);
    const QImage mono = picture(83, 45, QImage::Format_RGB32)
                            .convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    // Starts from the format with the alpha ramp, so the 16-bit samples include alpha too.
    const QImage deep =
        picture(70, 52, QImage::Format_ARGB32).convertToFormat(QImage::Format_RGBA64);
    // A grey picture with a transparent grey level (a colour key).
    const QImage grey16 = picture(64, 48, QImage::Format_Grayscale8);
    // The key is one two-byte sample, grey level 16: pixels of exactly that level turn
    // transparent. The case below therefore takes its picture from the keyed bytes, not from the
    // one painted.
    const QByteArray keyed = withChunk(written(grey16), "tRNS", QByteArray::fromHex("0010"));
    PngEncoder::Options ours;
    const Case cases[] = {
        {"rgb, the toolkit's filters", rgb, written(rgb), 100, {100, 57}},
        {"rgb, our own encoder", rgb, PngEncoder::encode(rgb, ours), 100, {100, 57}},
        {"rgba, taller than wide", rgba, written(rgba), 50, {18, 50}},
        {"rgba, our own encoder", rgba, PngEncoder::encode(rgba, ours), 50, {18, 50}},
        {"grey", grey, written(grey), 30, {30, 13}},
        {"never enlarged", small, written(small), 520, {40, 30}},
        {"palette", palette, written(palette), 40, {40, 25}},
        {"palette with transparency",
         translucentPalette,
         written(translucentPalette),
         40,
         {40, 25}},
        {"one bit per pixel", mono, written(mono), 30, {30, 16}},
        {"16 bits per sample", deep, written(deep), 35, {35, 26}},
        {"grey with a colour key", QImage::fromData(keyed), keyed, 32, {32, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.png.isEmpty());
        const auto thumbnail = decode(c.png, c.maxPixelSize);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(QSize(thumbnail->width, thumbnail->height), c.size);
        // Scaling alone would enlarge the small picture from 40 by 30 to 520 by 390; bounding by
        // the original size brings it back to 40 by 30.
        EXPECT_EQ(QImage(c.image)
                      .scaled(c.maxPixelSize, c.maxPixelSize, Qt::KeepAspectRatio)
                      .size()
                      .boundedTo(c.image.size()),
                  c.size)
            << "the size the general decoder gives";
        // Goes by the format and not by the pixels: a file that carries an alpha channel is
        // expected not to count as opaque.
        EXPECT_EQ(thumbnail->opaque, !QImage::fromData(c.png).hasAlphaChannel());
        // Made from the encoded bytes rather than the painted picture, so whatever the encoding
        // changed is the same on both sides.
        const QImage expected = reference(QImage::fromData(c.png), c.size.width(), c.size.height());
        // One step in a channel is allowed for rounding, as the two ways may round at different
        // points.
        EXPECT_LE(largestDifference(*thumbnail, expected), 1);

        // Read from a file in pieces, as the gallery reads it.
        const auto fromFile =
            pngthumbnail::decode(readerOver(c.png), c.maxPixelSize, kNoPixelLimit).thumbnail;
        ASSERT_TRUE(fromFile);
        EXPECT_LE(largestDifference(*fromFile, expected), 1);
    }
}

// The compressed data here is larger than the pixels, so a decoder that sizes its input by the
// rows would run short.
TEST(PngThumbnailDecoderTest, TakesDataLongerThanItsRows) {
    // Noise coded as literals alone, as the app's quick encoder codes it,
    // takes more bytes than the rows themselves.
    QImage noise(600, 400, QImage::Format_RGB32);
    // The seed is fixed, so the noise and the encoded size are the same on each run.
    quint32 state = 12345;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            // Takes the upper 24 bits, as the low bits of such a generator repeat after short
            // periods.
            noise.setPixel(x, y, qRgb(state >> 24, (state >> 16) & 255, (state >> 8) & 255));
        }
    }
    const QByteArray png = PngEncoder::encode(noise, PngEncoder::quickOptions());
    // A row is 600 * 3 bytes plus its filter byte, 1801 in all, and 400 of them make 720400.
    // Should the encoder ever get below that, the test would no longer cover its case and stops
    // here.
    ASSERT_GT(png.size(), (600 * 3 + 1) * 400) << "the data outgrows the rows";
    const QImage expected = reference(QImage::fromData(png), 90, 60);
    const auto thumbnail = decodeWith(png, 90).thumbnail;
    ASSERT_TRUE(thumbnail);
    EXPECT_LE(largestDifference(*thumbnail, expected), 1);
}

// Tells apart the two answers for files that give no thumbnail: notTaken for a kind left to
// others, damaged for a broken file of a kind that is taken.
TEST(PngThumbnailDecoderTest, LeavesOtherKindsAndDamageToTheGeneralDecoder) {
    const QImage rgb = picture(64, 48, QImage::Format_RGB32);
    const QByteArray good = written(rgb);
    QByteArray badData = good;
    // Ten bytes from the type's start: four for the type, two for the zlib header, then four into
    // the compressed data. The chunk's CRC is not mended, so it no longer fits either.
    badData[good.indexOf("IDAT") + 10] ^= 0x55;  // inside the deflate stream
    QByteArray interlaced = good;
    // Offset 28 is 8 bytes of signature, 8 of length and type, then the 13th byte of the header's
    // body. The header's CRC stays as it was, and the expected answer is still notTaken.
    interlaced[28] = 1;  // the header's interlace method: Adam7
    using pngthumbnail::Failure;
    struct Case {
        const char* name;
        QByteArray png;
        Failure failure;
    };
    const Case cases[] = {
        {"interlaced", interlaced, Failure::notTaken},
        {"no signature", good.mid(8), Failure::notTaken},
        {"empty", QByteArray(), Failure::notTaken},
        {"a damaged stream", badData, Failure::damaged},
        {"cut short", good.left(good.size() / 2), Failure::damaged},
        {"no end chunk", good.left(good.indexOf("IEND") - 4), Failure::damaged},
    };
    for (const Case& c : cases) {
        // Both ways of reading must give the same reason for the same bytes.
        for (const bool fromFile : {false, true}) {
            const pngthumbnail::Result result =
                fromFile ? pngthumbnail::decode(readerOver(c.png), 100, kNoPixelLimit)
                         : decodeWith(c.png, 100);
            EXPECT_FALSE(result.thumbnail) << c.name;
            EXPECT_EQ(result.failure, c.failure) << c.name << ", from a file: " << fromFile;
        }
    }
    EXPECT_FALSE(decode(good, 0)) << "no size to scale to";
    // The unspoiled file decodes, so the failures above come from the changes made to it.
    EXPECT_TRUE(decode(good, 100));
}

// A PNG written by hand, to reach what encoders seldom write: a chosen row
// filter for each row, the image data split into IDAT chunks of any size,
// and whatever is damaged or added afterwards.
struct HandPng {
    int width = 1;
    int height = 1;
    int channels = 3;     // 3 RGB, 4 RGBA
    // Five runs through filters 0 to 4 in turn. It divides the row number, so it must not be 0.
    int filterCycle = 5;  // row y takes filter y % filterCycle
    int level = 6;        // zlib's level; 0 writes stored blocks
    int piece = 0;        // bytes of image data an IDAT chunk; 0: one chunk
};

// Expects type and body together, without the length, since that is the span a chunk's CRC covers.
quint32 crcOf(const QByteArray& typeAndBody) {
    return static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(typeAndBody.constData()),
                                      static_cast<uInt>(typeAndBody.size())));
}

// Lays out a complete chunk: big-endian length of the body, four bytes of type, the body, then the
// CRC.
QByteArray chunk(const char* type, const QByteArray& body) {
    QByteArray out(4, '\0');
    qToBigEndian(static_cast<quint32>(body.size()), out.data());
    const QByteArray typed = QByteArray(type, 4) + body;
    QByteArray crc(4, '\0');
    qToBigEndian(crcOf(typed), crc.data());
    return out + typed + crc;
}

// The picture's rows, filtered, as a deflate stream's input.
QByteArray filteredRows(const HandPng& shape) {
    const int rowBytes = shape.width * shape.channels;
    // Bytes from one pixel to the next, which at 8 bits a sample equals the channels. Filters look
    // back by this distance, so red is predicted from red.
    const int bpp = shape.channels;
    // The row above the first counts as zeros, as the PNG filters define it.
    std::vector<quint8> previous(static_cast<std::size_t>(rowBytes), 0);
    std::vector<quint8> row(static_cast<std::size_t>(rowBytes));
    QByteArray out;
    quint32 state = 77;
    for (int y = 0; y < shape.height; ++y) {
        for (int i = 0; i < rowBytes; ++i) {
            // Ramps with coarse noise: every predictor has a choice to make,
            // ties between Paeth's candidates included.
            state = state * 1664525u + 1013904223u;
            // The shift leaves noise from 0 to 127 on top of the ramps; the cast wraps the sum at
            // 256.
            row[static_cast<std::size_t>(i)] =
                static_cast<quint8>(i * 3 + y * 5 + static_cast<int>(state >> 25));
        }
        const int filter = y % shape.filterCycle;
        // Each row begins with the number of its filter, so a row takes rowBytes + 1 bytes.
        out.append(static_cast<char>(filter));
        for (int i = 0; i < rowBytes; ++i) {
            // The left, upper and upper-left neighbours, 0 where there is no pixel to the left.
            // They are read from the unfiltered rows, because a decoder predicts from values it
            // has already restored.
            const int a = i >= bpp ? row[static_cast<std::size_t>(i - bpp)] : 0;
            const int b = previous[static_cast<std::size_t>(i)];
            const int c = i >= bpp ? previous[static_cast<std::size_t>(i - bpp)] : 0;
            int predictor = 0;
            switch (filter) {
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    // Added as ints, so the sum keeps its ninth bit: 200 and 100 give 150.
                    predictor = (a + b) / 2;
                    break;
                case 4: {
                    // Paeth takes the neighbour nearest to a + b - c. With a = 10, b = 25 and c =
                    // 20, p is 15 and the distances are 5, 10 and 5.
                    const int p = a + b - c;
                    const int pa = std::abs(p - a);
                    const int pb = std::abs(p - b);
                    const int pc = std::abs(p - c);
                    // Ties go to the left, then above, then upper left, and a decoder must break
                    // them in the same order. In the example a and c tie at 5, so a is taken.
                    predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                    break;
                }
                default:
                    break;
            }
            // The difference wraps at 256 and the decoder's addition wraps it back: 5 - 250 is
            // stored as 11, and 250 + 11 gives 5 again.
            out.append(static_cast<char>(row[static_cast<std::size_t>(i)] - predictor));
        }
        // Keeps the unfiltered row as the one above for the next; the filtered bytes would give
        // wrong predictions.
        previous = row;
    }
    return out;
}

// Reserves the largest size the result can need. compress2 then replaces the length with the one
// it used, and the array is cut to that.
QByteArray zlibStream(const QByteArray& data, int level) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(length), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length,
              reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
              level);
    out.resize(static_cast<qsizetype>(length));
    return out;
}

// Wraps a ready zlib stream in signature, header, IDAT chunks and end chunk. The stream comes in
// separately so that a test can spoil it and still get chunks with right CRCs.
QByteArray pngWithStream(const HandPng& shape, const QByteArray& stream) {
    QByteArray header(13, '\0');
    qToBigEndian(static_cast<quint32>(shape.width), header.data());
    qToBigEndian(static_cast<quint32>(shape.height), header.data() + 4);
    // Eight bits a sample; below, colour type 6 is RGBA and 2 is RGB. The last three bytes stay 0:
    // the standard compression and filter methods, and no interlacing.
    header[8] = 8;
    header[9] = static_cast<char>(shape.channels == 4 ? 6 : 2);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header);
    // Chunk borders take no account of rows or deflate blocks. A stream of 250 bytes with a piece
    // of 100 becomes chunks of 100, 100 and 50.
    const qsizetype piece = shape.piece > 0 ? shape.piece : std::max<qsizetype>(1, stream.size());
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        png += chunk("IDAT", stream.mid(at, piece));
    }
    return png + chunk("IEND", {});
}

QByteArray handPng(const HandPng& shape) {
    return pngWithStream(shape, zlibStream(filteredRows(shape), shape.level));
}

// The bytes with the CRC of the chunk whose type starts at `typeAt` made
// right again for its (changed) body.
QByteArray withCrcMended(QByteArray png, qsizetype typeAt) {
    // Reads the length from the four bytes before the type, so that field must still be intact;
    // the CRC lies right behind the body it measures.
    const quint32 length = qFromBigEndian<quint32>(png.constData() + typeAt - 4);
    const quint32 crc = crcOf(png.mid(typeAt, 4 + length));
    qToBigEndian(crc, png.data() + typeAt + 4 + length);
    return png;
}

// Sizes are asserted before the bytes are compared, so the comparison stays within both buffers. A
// failed assertion leaves this helper, not the test that called it.
void expectSamePixels(const pngthumbnail::Thumbnail& a, const pngthumbnail::Thumbnail& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(a.opaque, b.opaque);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()), 0);
}

// The quick road for 8-bit RGB and RGBA gives the pixels libspng gives, byte
// for byte, in memory and read from a file in pieces.
TEST(PngThumbnailDecoderTest, TheQuickRoadGivesLibspngsPixels) {
    struct Case {
        const char* name;
        QByteArray png;
        int maxPixelSize;
    };
    const QImage rgb = picture(301, 173, QImage::Format_RGB32);
    const QImage rgba = picture(120, 333, QImage::Format_ARGB32);
    // With one byte a chunk even the two-byte zlib header is split. The stored blocks hold 20 *
    // 193 = 3860 bytes of rows, so they run across chunks of 1000.
    const Case cases[] = {
        {"rgb, every filter, odd width", handPng({.width = 37, .height = 23}), 10},
        {"rgba, every filter, odd width", handPng({.width = 29, .height = 31, .channels = 4}), 9},
        {"one pixel", handPng({.width = 1, .height = 1}), 520},
        {"one column", handPng({.width = 1, .height = 40, .channels = 4}), 7},
        {"one row", handPng({.width = 53, .height = 1}), 8},
        {"rows wider than the window of rows",
         handPng({.width = 12001, .height = 4, .channels = 4}), 100},
        {"many IDAT chunks, one byte each", handPng({.width = 17, .height = 9, .piece = 1}), 5},
        {"IDAT chunks of 7 bytes", handPng({.width = 40, .height = 30, .channels = 4, .piece = 7}),
         13},
        {"stored blocks", handPng({.width = 64, .height = 20, .level = 0, .piece = 1000}), 16},
        {"never enlarged", handPng({.width = 31, .height = 11, .channels = 4}), 520},
        {"the toolkit's rgb", written(rgb), 100},
        {"the toolkit's rgba", written(rgba), 50},
        {"our own encoder's rgb", PngEncoder::encode(rgb, PngEncoder::Options{}), 100},
        {"our quick encoder's rgba", PngEncoder::encode(rgba, PngEncoder::quickOptions()), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.png.constData());
        const auto size = static_cast<std::size_t>(c.png.size());
        // The reference is decoded once for each case, by the general route, and both readings are
        // held against it.
        const auto general = pngthumbnail::decode(data, size, c.maxPixelSize, kNoPixelLimit,
                                                  pngthumbnail::Route::general);
        ASSERT_TRUE(general.thumbnail);
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "in memory");
            // Asks for the quick route alone, so a file it declines shows as no thumbnail instead
            // of being decoded another way unnoticed.
            const auto quick =
                fromFile ? pngthumbnail::decode(readerOver(c.png), c.maxPixelSize, kNoPixelLimit,
                                                pngthumbnail::Route::quickOnly)
                         : pngthumbnail::decode(data, size, c.maxPixelSize, kNoPixelLimit,
                                                pngthumbnail::Route::quickOnly);
            ASSERT_TRUE(quick.thumbnail) << "the quick road declined";
            expectSamePixels(*quick.thumbnail, *general.thumbnail);
        }
    }
}

// Whatever the quick road finds amiss, the file fails or succeeds as it did
// with libspng alone, and the quick road itself never passes it.
TEST(PngThumbnailDecoderTest, FilesTheQuickRoadDeclinesEndAsWithLibspngAlone) {
    // A filtered row is 33 * 3 + 1 = 100 bytes, so the 21 rows make 2100. Pieces of 300 spread the
    // stream over several IDAT chunks, which the CRC case below relies on.
    const HandPng shape{.width = 33, .height = 21, .piece = 300};
    const QByteArray good = handPng(shape);
    const QByteArray rows = filteredRows(shape);
    const QByteArray stream = zlibStream(rows, 6);
    // The first byte of image data, just after the first IDAT chunk's type.
    const qsizetype firstData = good.indexOf("IDAT") + 4;

    QByteArray badCrc = good;
    // Searching from the data on finds the second IDAT. Four bytes before it lies its length, and
    // the byte before that ends the first chunk's CRC.
    badCrc[good.indexOf("IDAT", firstData) - 5] ^= 0x01;  // the first IDAT chunk's CRC
    QByteArray badAdler = stream;
    // A zlib stream ends with its Adler-32. The chunks are built around the changed stream, so
    // their CRCs are right and the Adler-32 alone is wrong.
    badAdler[badAdler.size() - 1] ^= 0x01;
    QByteArray badFilter = rows;
    // Four rows of 100 bytes come before it. PNG defines filters 0 to 4, so 5 has no meaning.
    badFilter[(33 * 3 + 1) * 4] = 5;  // the fifth row's filter
    QByteArray badHeader = stream;
    // Read as one big-endian number, the two header bytes must be a multiple of 31; one more
    // breaks that.
    badHeader[1] = static_cast<char>(badHeader[1] + 1);  // the zlib header's check
    QByteArray badDeflate = good;
    badDeflate[firstData + 40] ^= 0x55;
    // With the CRC right again, the fault shows up in inflating the data and not in the chunk's
    // checksum.
    badDeflate = withCrcMended(badDeflate, firstData - 4);
    const QByteArray textAfter = [&] {
        QByteArray png = good;
        // The length 12 is given because the text holds a zero byte, at which a plain C string
        // would end. Inserting four bytes before the IEND type puts the chunk ahead of the end
        // chunk's length.
        png.insert(png.indexOf("IEND") - 4, chunk("tEXt", QByteArray("Comment\0late", 12)));
        return png;
    }();
    const QByteArray emptyIdatAfter = [&] {
        QByteArray png = good;
        png.insert(png.indexOf("IEND") - 4, chunk("IDAT", {}));
        return png;
    }();
    QByteArray badEnd = good;
    badEnd[badEnd.size() - 1] ^= 0x01;

    struct Case {
        const char* name;
        QByteArray png;
    };
    // One row fewer or more is 100 bytes of filtered data, while the header still says 21 rows.
    // Both streams are compressed afresh, so their own checksums fit.
    const Case cases[] = {
        {"an IDAT chunk's CRC", badCrc},
        {"the data's Adler-32", pngWithStream(shape, badAdler)},
        {"an unknown row filter", pngWithStream(shape, zlibStream(badFilter, 6))},
        {"a bad zlib header", pngWithStream(shape, badHeader)},
        {"damaged deflate data under a right CRC", badDeflate},
        {"a row short", pngWithStream(shape, zlibStream(rows.chopped(33 * 3 + 1), 6))},
        {"a row too many", pngWithStream(shape, zlibStream(rows + rows.left(33 * 3 + 1), 6))},
        {"bytes after the stream", pngWithStream(shape, stream + QByteArray(3, '\0'))},
        {"cut in the data", good.left(good.size() / 2)},
        {"cut before the end chunk", good.left(good.indexOf("IEND") - 4)},
        {"the end chunk's CRC", badEnd},
        {"text after the data", textAfter},
        {"an empty IDAT chunk after the stream", emptyIdatAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.png.constData());
        const auto size = static_cast<std::size_t>(c.png.size());
        const auto quick =
            pngthumbnail::decode(data, size, 10, kNoPixelLimit, pngthumbnail::Route::quickOnly);
        EXPECT_FALSE(quick.thumbnail) << "the quick road passed it";
        const auto general =
            pngthumbnail::decode(data, size, 10, kNoPixelLimit, pngthumbnail::Route::general);
        for (const bool fromFile : {false, true}) {
            // No route is named, so this is what callers get by default; it must end as the
            // general route does, with the same failure or the same pixels.
            const auto best = fromFile ? pngthumbnail::decode(readerOver(c.png), 10, kNoPixelLimit)
                                       : pngthumbnail::decode(data, size, 10, kNoPixelLimit);
            EXPECT_EQ(best.failure, general.failure) << "from a file: " << fromFile;
            ASSERT_EQ(best.thumbnail.has_value(), general.thumbnail.has_value());
            // Not every file here is broken for the general route: the one with text after the
            // data gives a thumbnail, which must then match.
            if (best.thumbnail) {
                expectSamePixels(*best.thumbnail, *general.thumbnail);
            }
        }
    }
    // The damage the quick road finds is damage to libspng as well.
    for (const QByteArray& png : {badCrc, pngWithStream(shape, badAdler), badDeflate}) {
        EXPECT_EQ(decodeWith(png, 10).failure, pngthumbnail::Failure::damaged);
    }
    EXPECT_TRUE(decodeWith(textAfter, 10).thumbnail) << "libspng takes what the quick road leaves";
}

// The limit must be judged from the header, so that an oversized picture costs no reading of its
// data.
TEST(PngThumbnailDecoderTest, RefusesPicturesOverThePixelLimitBeforeReadingTheirData) {
    const QByteArray png = written(picture(64, 48, QImage::Format_RGB32));
    std::uint64_t furthest = 0;
    const imageheader::ReadAt whole = readerOver(png);
    const imageheader::ReadAt read = [&](std::uint64_t offset, unsigned char* buffer,
                                         std::size_t size) -> long {
        // Notes the end of each range asked for, even where fewer bytes come back, so the largest
        // one shows how far the decoder tried to read.
        furthest = std::max<std::uint64_t>(furthest, offset + size);
        return whole(offset, buffer, size);
    };
    // The picture has 64 * 48 = 3072 pixels, one more than this limit.
    const pngthumbnail::Result refused = pngthumbnail::decode(read, 32, 64 * 48 - 1);
    EXPECT_FALSE(refused.thumbnail);
    EXPECT_EQ(refused.failure, pngthumbnail::Failure::tooLarge);
    // The signature takes 8 bytes and the header chunk 25: length 4, type 4, body 13 and CRC 4.
    EXPECT_LE(furthest, 33u) << "only the signature and the header chunk";
    EXPECT_TRUE(pngthumbnail::decode(read, 32, 64 * 48).thumbnail) << "exactly at the limit";
}

}  // namespace
}  // namespace klipta
