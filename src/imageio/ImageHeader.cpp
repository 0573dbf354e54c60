#include "imageio/ImageHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace klipta::imageheader {

namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A JPEG whose frame header comes later than this many segments is treated
// as unreadable rather than walked to its end.
constexpr int kMaxJpegSegments = 512;
// PNG dimensions and chunk lengths are 31-bit by definition.
constexpr std::uint32_t kMaxPngSide = 0x7fffffff;
// Chunks walked to find the end; a picture of the largest size the app
// reads, in 8 kB data chunks, has about 130 000.
constexpr int kMaxPngChunks = 1 << 20;

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t bigEndian16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

bool readExactly(const ReadAt& read, std::uint64_t offset, unsigned char* buffer,
                 std::size_t size) {
    return read(offset, buffer, size) == static_cast<long>(size);
}

std::optional<PixelSize> pngSize(const ReadAt& read) {
    // Signature, then the IHDR chunk: length 13, type, width, height.
    unsigned char header[24];
    if (!readExactly(read, 0, header, sizeof header) || std::memcmp(header + 12, "IHDR", 4) != 0 ||
        bigEndian32(header + 8) != 13) {
        return std::nullopt;
    }
    const std::uint32_t width = bigEndian32(header + 16);
    const std::uint32_t height = bigEndian32(header + 20);
    if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide) {
        return std::nullopt;
    }
    return PixelSize{width, height};
}

bool isStartOfFrame(unsigned char marker) {
    // C0 to CF, except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Walks the segments of a JPEG after its start marker, calling
// `visit(marker, bodyOffset, bodyLength)` for each segment that has a length
// until it answers true. False when the walk ends first: at the image data,
// the end, damage, or after kMaxJpegSegments segments.
template <typename Visit>
bool walkJpegSegments(const ReadAt& read, const Visit& visit) {
    std::uint64_t offset = 2;  // after SOI
    for (int segment = 0; segment < kMaxJpegSegments; ++segment) {
        unsigned char byte = 0;
        // A marker is 0xFF, any number of 0xFF fill bytes, then its code.
        if (!readExactly(read, offset, &byte, 1) || byte != 0xff) {
            return false;
        }
        do {
            ++offset;
            if (!readExactly(read, offset, &byte, 1)) {
                return false;
            }
        } while (byte == 0xff);
        const unsigned char marker = byte;
        ++offset;
        if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7)) {
            continue;  // markers without a length
        }
        if (marker == 0xd9 || marker == 0xda || marker == 0x00) {
            return false;  // image data or the end
        }
        unsigned char lengthBytes[2];
        if (!readExactly(read, offset, lengthBytes, 2)) {
            return false;
        }
        const std::uint16_t length = bigEndian16(lengthBytes);
        if (length < 2) {
            return false;
        }
        if (visit(marker, offset + 2, std::uint16_t(length - 2))) {
            return true;
        }
        offset += length;
    }
    return false;
}

std::optional<PixelSize> jpegSize(const ReadAt& read) {
    std::optional<PixelSize> size;
    walkJpegSegments(read, [&](unsigned char marker, std::uint64_t body, std::uint16_t length) {
        if (!isStartOfFrame(marker)) {
            return false;
        }
        unsigned char frame[5];  // precision, height, width
        if (length >= sizeof frame && readExactly(read, body, frame, sizeof frame)) {
            const std::uint16_t height = bigEndian16(frame + 1);
            const std::uint16_t width = bigEndian16(frame + 3);
            // A zero height is defined later by a DNL marker; not worth
            // following for a listing.
            if (width != 0 && height != 0) {
                size = PixelSize{width, height};
            }
        }
        return true;
    });
    return size;
}

std::optional<double> jpegDotsPerInch(const ReadAt& read) {
    std::optional<double> dpi;
    walkJpegSegments(read, [&](unsigned char marker, std::uint64_t body, std::uint16_t length) {
        // APP0 "JFIF\0", version, units, horizontal density.
        unsigned char jfif[10];
        if (marker != 0xe0 || length < 14 || !readExactly(read, body, jfif, sizeof jfif) ||
            std::memcmp(jfif, "JFIF", 5) != 0) {
            return false;
        }
        const unsigned char units = jfif[7];
        const std::uint16_t density = bigEndian16(jfif + 8);
        if (units == 1) {
            dpi = density;
        } else if (units == 2) {
            dpi = density * 2.54;
        }
        return true;
    });
    return dpi;
}

bool isChunkType(const unsigned char* type) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

// Walks the chunks of a PNG after its signature, calling
// `visit(type, bodyOffset, bodyLength)` for each until it answers true. False
// when the walk ends first: damage, the end of the data, or after
// kMaxPngChunks chunks.
template <typename Visit>
bool walkPngChunks(const ReadAt& read, const Visit& visit) {
    unsigned char head[8];
    if (!readExactly(read, 0, head, sizeof head) || !hasPngSignature(head, sizeof head)) {
        return false;
    }
    std::uint64_t offset = 8;
    for (int chunk = 0; chunk < kMaxPngChunks; ++chunk) {
        if (!readExactly(read, offset, head, sizeof head)) {
            return false;
        }
        const std::uint32_t length = bigEndian32(head);
        if (length > kMaxPngSide || !isChunkType(head + 4)) {
            return false;
        }
        if (visit(head + 4, offset + 8, length)) {
            return true;
        }
        offset += 12 + std::uint64_t{length};  // header, body, CRC
    }
    return false;
}

std::optional<double> pngDotsPerInch(const ReadAt& read) {
    std::optional<double> dpi;
    walkPngChunks(read, [&](const unsigned char* type, std::uint64_t body, std::uint32_t length) {
        // pHYs comes before the image data if at all.
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            return true;
        }
        if (std::memcmp(type, "pHYs", 4) != 0) {
            return false;
        }
        // Pixels per unit across, down, and the unit.
        unsigned char phys[9];
        if (length >= sizeof phys && readExactly(read, body, phys, sizeof phys) &&
            phys[8] == 1) {  // only "per metre" is a physical size
            dpi = bigEndian32(phys) * 0.0254;
        }
        return true;
    });
    return dpi;
}

// What `png` or `jpeg` reads, whichever format the first bytes announce.
template <typename T>
std::optional<T> byFormat(const ReadAt& read, std::optional<T> (*png)(const ReadAt&),
                          std::optional<T> (*jpeg)(const ReadAt&)) {
    unsigned char head[8];
    const long got = read(0, head, sizeof head);
    if (got <= 0) {
        return std::nullopt;
    }
    switch (sniff(head, static_cast<std::size_t>(got))) {
        case Format::png:
            return png(read);
        case Format::jpeg:
            return jpeg(read);
        case Format::unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace

long BlockReader::operator()(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        if (at >= blockStart_ && at < blockStart_ + blockLength_) {
            const std::size_t inBlock = static_cast<std::size_t>(at - blockStart_);
            const std::size_t take = std::min(size - done, blockLength_ - inBlock);
            std::memcpy(buffer + done, block_ + inBlock, take);
            done += take;
            continue;
        }
        const bool direct = size - done >= kBlockSize;
        unsigned char* target = direct ? buffer + done : block_;
        const std::size_t want = direct ? size - done : kBlockSize;
        const ssize_t got = ::pread(fd_, target, want, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return done > 0 ? static_cast<long>(done) : -1;
        }
        if (got == 0) {
            break;
        }
        if (direct) {
            done += static_cast<std::size_t>(got);
        } else {
            blockStart_ = at;
            blockLength_ = static_cast<std::size_t>(got);
        }
    }
    return static_cast<long>(done);
}

bool hasPngSignature(const unsigned char* head, std::size_t size) {
    return size >= kPngSignature.size() &&
           std::memcmp(head, kPngSignature.data(), kPngSignature.size()) == 0;
}

Format sniff(const unsigned char* head, std::size_t size) {
    if (hasPngSignature(head, size)) {
        return Format::png;
    }
    if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        return Format::jpeg;
    }
    return Format::unknown;
}

std::optional<PixelSize> readPixelSize(const ReadAt& read) {
    return byFormat(read, pngSize, jpegSize);
}

std::optional<double> horizontalDotsPerInch(const ReadAt& read) {
    return byFormat(read, pngDotsPerInch, jpegDotsPerInch);
}

std::optional<std::uint64_t> pngEnd(const ReadAt& read) {
    std::optional<std::uint64_t> end;
    walkPngChunks(read, [&](const unsigned char* type, std::uint64_t body, std::uint32_t length) {
        if (std::memcmp(type, "IEND", 4) != 0) {
            return false;
        }
        // A file cut inside its end chunk has no end.
        const std::uint64_t past = body + length + 4;  // body and CRC
        unsigned char last = 0;
        if (readExactly(read, past - 1, &last, 1)) {
            end = past;
        }
        return true;
    });
    return end;
}

}  // namespace klipta::imageheader
