#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace klipta::test {

inline QByteArray bigEndian32(quint32 v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// A PNG chunk with its length and check value.
inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type, 4) + data;
    quint32 crc = 0xffffffffu;
    for (const char byte : body) {
        crc ^= static_cast<unsigned char>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return bigEndian32(quint32(data.size())) + body + bigEndian32(crc ^ 0xffffffffu);
}

// A whole, well-formed PNG stream that declares `width` × `height` pixels of
// the given bit depth and colour type, with `compressedRows` (a zlib stream)
// as its pixel data: by default a few bytes, a decompression bomb.
inline QByteArray pngDeclaring(
    quint32 width, quint32 height, char bitDepth = 8, char colourType = 6,
    const QByteArray& compressedRows = QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) {
    QByteArray header = bigEndian32(width) + bigEndian32(height);
    header += bitDepth;
    header += colourType;
    header += QByteArray(3, '\0');  // deflate, adaptive filters, not interlaced
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", compressedRows) + pngChunk("IEND", {});
}

}  // namespace klipta::test
