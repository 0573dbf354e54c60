/*
 * Turns a PNG held in memory into its header fields, its physical resolution if it has one, and
 * straight ARGB32 pixels for tests to compare. The bytes reach libpng through a read callback; the
 * header is read first, then the rows go into one raw buffer, which is repacked into a QImage. A
 * libpng error on the way gives nullopt. A readable header with a layout other than 8-bit RGB or
 * RGBA gives a result whose pixels stay a null image, so a value alone does not prove that pixels
 * were decoded.
 */
#pragma once

#include <cstring>
#include <optional>
#include <png.h>

#include <QByteArray>
#include <QImage>

// Decodes a PNG file with libpng directly, independent of Qt's reader.
namespace klipta::test {

struct DecodedPng {
    int width = 0;
    int height = 0;
    int colorType = -1;
    int bitDepth = 0;
    bool hasPhys = false;
    png_uint_32 physX = 0;
    png_uint_32 physY = 0;
    int physUnit = -1;
    // Straight (unpremultiplied) pixels; alpha 255 for RGB files.
    QImage pixels;  // Format_ARGB32
};

inline std::optional<DecodedPng> decodePng(const QByteArray& bytes) {
    // Read position shared with the callback below, which captures nothing because libpng takes a
    // plain function pointer; the state travels through png_get_io_ptr instead.
    struct Source {
        const QByteArray* bytes;
        qsizetype offset;
    } source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    DecodedPng result;
    std::vector<png_bytep> rows;
    std::vector<unsigned char> raw;
    // libpng reports errors by jumping back here, so the structs are freed in this one place for
    // every failing call below. The result and both vectors are declared above it, so that the
    // jump does not skip their construction or destruction.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t length) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        // With 10 bytes and offset 8, a request for 4 gives 12 > 10 and ends in png_error, which
        // does not return, so the copy never runs past the array.
        if (s->offset + static_cast<qsizetype>(length) > s->bytes->size()) {
            png_error(p, "truncated");
        }
        std::memcpy(out, s->bytes->constData() + s->offset, length);
        s->offset += static_cast<qsizetype>(length);
    });
    png_read_info(png, info);
    result.width = static_cast<int>(png_get_image_width(png, info));
    result.height = static_cast<int>(png_get_image_height(png, info));
    result.colorType = png_get_color_type(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Returns 0 when the file has no pHYs chunk, which leaves the defaults in place.
    if (png_get_pHYs(png, info, &x, &y, &unit)) {
        result.hasPhys = true;
        result.physX = x;
        result.physY = y;
        result.physUnit = unit;
    }
    if (result.bitDepth != 8 ||
        (result.colorType != PNG_COLOR_TYPE_RGB && result.colorType != PNG_COLOR_TYPE_RGBA)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;  // no pixels for layouts this encoder never writes
    }
    const int channels = result.colorType == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    // Rows are packed without padding: 37 RGB pixels take 37 * 3 = 111 bytes.
    const std::size_t stride = static_cast<std::size_t>(result.width) * channels;
    raw.resize(stride * static_cast<std::size_t>(result.height));
    rows.resize(static_cast<std::size_t>(result.height));
    for (int r = 0; r < result.height; ++r) {
        rows[static_cast<std::size_t>(r)] = raw.data() + stride * static_cast<std::size_t>(r);
    }
    png_read_image(png, rows.data());
    // Reads on to the end of the file, so that a damaged or missing tail fails even when all rows
    // arrived.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    result.pixels = QImage(result.width, result.height, QImage::Format_ARGB32);
    for (int r = 0; r < result.height; ++r) {
        auto* out = reinterpret_cast<QRgb*>(result.pixels.scanLine(r));
        // The row pointers lead into raw, which outlives the libpng structs destroyed above.
        const unsigned char* in = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < result.width; ++c, in += channels) {
            out[c] = qRgba(in[0], in[1], in[2], channels == 4 ? in[3] : 255);
        }
    }
    return result;
}

}  // namespace klipta::test
