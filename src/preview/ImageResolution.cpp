/*
 * Reads a picture's recorded horizontal resolution from its first bytes, without decoding pixels.
 * The path overload loads at most 256 KiB and passes them to the byte overload, which picks the
 * PNG or JPEG walk by the leading signature. Each walk hops from block to block by the recorded
 * lengths and returns nothing when the bytes run out or the image data comes first.
 */
#include "preview/ImageResolution.h"

#include <QFile>

namespace klipta::imageresolution {

namespace {

// Metadata comes before the pixel data; this much is plenty.
constexpr qint64 kHeadBytes = 256 * 1024;

quint32 bigEndian32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 bigEndian16(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return static_cast<quint16>((p[0] << 8) | p[1]);
}

std::optional<double> fromPng(const QByteArray& head) {
    qsizetype at = 8;
    // Each chunk: length, type, data, CRC. pHYs must precede IDAT.
    while (at + 8 <= head.size()) {
        const quint32 length = bigEndian32(head, at);
        const QByteArray type = head.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND") {
            return std::nullopt;
        }
        if (type == "pHYs") {
            if (length < 9 || at + 8 + 9 > head.size()) {
                return std::nullopt;
            }
            const quint32 perUnitX = bigEndian32(head, at + 8);
            const auto unit = static_cast<unsigned char>(head.at(at + 8 + 8));
            if (unit != 1) {  // only "per metre" is a physical size
                return std::nullopt;
            }
            // An inch is 0.0254 metres, so 2835 pixels per metre give 2835 * 0.0254, about 72 dots
            // per inch.
            return perUnitX * 0.0254;
        }
        // The 12 covers length, type and CRC, four bytes each. The sum is made in 64 bits so that
        // a huge recorded length cannot wrap and send the walk backwards.
        const qint64 next = qint64(at) + 12 + qint64(length);
        if (next > head.size()) {
            return std::nullopt;
        }
        at = static_cast<qsizetype>(next);
    }
    return std::nullopt;
}

std::optional<double> fromJpeg(const QByteArray& head) {
    qsizetype at = 2;
    while (at + 4 <= head.size()) {
        if (static_cast<unsigned char>(head.at(at)) != 0xFF) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(head.at(at + 1));
        if (marker == 0xDA || marker == 0xD9) {  // image data or the end
            return std::nullopt;
        }
        const quint16 length = bigEndian16(head, at + 2);
        if (length < 2) {
            return std::nullopt;
        }
        // The size test has to come before the reads below, which reach up to at + 13.
        if (marker == 0xE0 && length >= 16 && at + 2 + 14 <= head.size() &&
            head.mid(at + 4, 5) == QByteArray("JFIF\0", 5)) {
            const auto units = static_cast<unsigned char>(head.at(at + 11));
            const quint16 density = bigEndian16(head, at + 12);
            if (units == 1) {
                return density;
            }
            if (units == 2) {
                return density * 2.54;
            }
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker's: a segment at offset 2 with
        // length 16 puts the next marker at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> horizontalDotsPerInch(const QByteArray& head) {
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        return fromPng(head);
    }
    if (head.startsWith("\xFF\xD8")) {
        return fromJpeg(head);
    }
    return std::nullopt;
}

std::optional<double> horizontalDotsPerInch(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return horizontalDotsPerInch(file.read(kHeadBytes));
}

}  // namespace klipta::imageresolution
