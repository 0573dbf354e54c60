#include "core/ImageStreamLength.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace klipta::imagestream {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

bool readExactly(const ReadAt& read, std::uint64_t offset, void* out, std::size_t size) {
    return read(offset, static_cast<char*>(out), size) == static_cast<std::int64_t>(size);
}

bool isChunkTypeLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Chunks follow one another, each with its length, up to IEND; only their
// headers are read.
std::optional<std::uint64_t> pngLength(const ReadAt& read, std::uint64_t maxLength) {
    std::uint64_t offset = kPngSignature.size();
    bool first = true;
    for (;;) {
        unsigned char header[8];
        if (offset + 12 > maxLength || !readExactly(read, offset, header, sizeof(header))) {
            return std::nullopt;
        }
        const std::uint32_t dataLength = bigEndian32(header);
        if (dataLength > 0x7fffffffu || !std::all_of(header + 4, header + 8, [](unsigned char c) {
                return isChunkTypeLetter(c);
            })) {
            return std::nullopt;
        }
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (first && type != "IHDR") {
            return std::nullopt;
        }
        first = false;
        const std::uint64_t end = offset + 12 + dataLength;
        if (end > maxLength) {
            return std::nullopt;
        }
        if (type == "IEND") {
            // The chunk must be there whole, its check value included.
            unsigned char crc[4];
            return readExactly(read, end - 4, crc, sizeof(crc)) ? std::optional(end) : std::nullopt;
        }
        offset = end;
    }
}

// Reads forward through a file in blocks.
class Cursor {
public:
    Cursor(const ReadAt& read, std::uint64_t limit)
        : read_(read), limit_(limit), buffer_(64 * 1024) {}

    std::uint64_t position() const { return blockStart_ + index_; }

    // The next byte, or nothing at the end, on an error or at the limit.
    std::optional<unsigned char> next() {
        if (index_ == filled_ && !refill()) {
            return std::nullopt;
        }
        return static_cast<unsigned char>(buffer_[index_++]);
    }

    // Moves forward by `count` bytes without looking at them.
    bool skip(std::uint64_t count) {
        const std::uint64_t target = position() + count;
        if (target > limit_) {
            return false;
        }
        if (target <= blockStart_ + filled_) {
            index_ = static_cast<std::size_t>(target - blockStart_);
            return true;
        }
        blockStart_ = target;
        index_ = filled_ = 0;
        return true;
    }

    // Moves to `offset`, forward or back.
    void seek(std::uint64_t offset) {
        blockStart_ = offset;
        index_ = filled_ = 0;
    }

    // Past the next marker's 0xFF and any 0xFF fill bytes after it: its
    // code, or nothing at the end. Bytes before the 0xFF are skipped, as
    // decoders do.
    std::optional<unsigned char> nextMarkerCode() {
        if (!skipToFF()) {
            return std::nullopt;
        }
        std::optional<unsigned char> code = next();
        while (code == 0xff) {
            code = next();
        }
        return code;
    }

    // Moves to the next 0xFF byte (the only one that can start a marker in
    // entropy-coded data) and answers it consumed; false at the end.
    bool skipToFF() {
        for (;;) {
            if (index_ == filled_ && !refill()) {
                return false;
            }
            const void* found = std::memchr(buffer_.data() + index_, 0xff, filled_ - index_);
            if (found != nullptr) {
                index_ =
                    static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
                return true;
            }
            index_ = filled_;
        }
    }

private:
    bool refill() {
        blockStart_ += filled_;
        index_ = filled_ = 0;
        if (blockStart_ >= limit_) {
            return false;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit_ - blockStart_));
        const std::int64_t got = read_(blockStart_, buffer_.data(), wanted);
        if (got <= 0) {
            return false;
        }
        filled_ = static_cast<std::size_t>(got);
        return true;
    }

    const ReadAt& read_;
    std::uint64_t limit_;
    std::vector<char> buffer_;
    std::uint64_t blockStart_ = 0;
    std::size_t index_ = 0;
    std::size_t filled_ = 0;
};

// Segments with lengths up to each start of scan, the scan's entropy-coded
// data up to the next marker that is not a restart, and so on to EOI.
std::optional<std::uint64_t> jpegLength(const ReadAt& read, std::uint64_t maxLength) {
    Cursor cursor(read, maxLength);
    if (cursor.next() != 0xff || cursor.next() != 0xd8) {
        return std::nullopt;
    }
    for (;;) {
        const std::optional<unsigned char> code = cursor.nextMarkerCode();
        if (!code || *code == 0x00 || *code == 0xd8) {
            return std::nullopt;
        }
        if (*code == 0xd9) {
            return cursor.position();
        }
        if ((*code >= 0xd0 && *code <= 0xd7) || *code == 0x01) {
            continue;  // markers without a segment
        }
        const std::optional<unsigned char> high = cursor.next();
        const std::optional<unsigned char> low = cursor.next();
        if (!high || !low) {
            return std::nullopt;
        }
        const unsigned segmentLength = (unsigned(*high) << 8) | *low;
        if (segmentLength < 2 || !cursor.skip(segmentLength - 2)) {
            return std::nullopt;
        }
        if (*code != 0xda) {
            continue;
        }
        // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), a
        // restart code or more 0xFF; anything else is the next marker.
        for (;;) {
            const std::optional<unsigned char> after = cursor.nextMarkerCode();
            if (!after) {
                return std::nullopt;
            }
            if (*after == 0x00 || (*after >= 0xd0 && *after <= 0xd7)) {
                continue;
            }
            if (*after == 0xd9) {
                return cursor.position();
            }
            // Another segment (tables, the next scan of a progressive
            // picture): step back onto its 0xFF and read it as a marker.
            cursor.seek(cursor.position() - 2);
            break;
        }
    }
}

// "RIFF", the size of what follows, "WEBP": the container says its length.
std::optional<std::uint64_t> webpLength(const ReadAt& read, std::uint64_t maxLength) {
    unsigned char header[12];
    if (!readExactly(read, 0, header, sizeof(header))) {
        return std::nullopt;
    }
    const std::uint32_t size = littleEndian32(header + 4);
    const std::uint64_t end = 8 + std::uint64_t(size) + (size & 1);
    if (size < 4 || end > maxLength) {
        return std::nullopt;
    }
    unsigned char last;
    return readExactly(read, end - 1, &last, 1) ? std::optional(end) : std::nullopt;
}

}  // namespace

ReadAt readFromMemory(std::string_view bytes) {
    return [bytes](std::uint64_t offset, char* out, std::size_t size) -> std::int64_t {
        if (offset >= bytes.size()) {
            return 0;
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - offset));
        std::memcpy(out, bytes.data() + offset, count);
        return static_cast<std::int64_t>(count);
    };
}

Kind kindOf(std::string_view head) {
    if (head.substr(0, kPngSignature.size()) == kPngSignature) {
        return Kind::png;
    }
    if (head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xff &&
        static_cast<unsigned char>(head[1]) == 0xd8 &&
        static_cast<unsigned char>(head[2]) == 0xff) {
        return Kind::jpeg;
    }
    if (head.size() >= 12 && head.substr(0, 4) == "RIFF" && head.substr(8, 4) == "WEBP") {
        return Kind::webp;
    }
    return Kind::other;
}

std::optional<std::uint64_t> length(Kind kind, const ReadAt& read, std::uint64_t maxLength) {
    switch (kind) {
        case Kind::png:
            return pngLength(read, maxLength);
        case Kind::jpeg:
            return jpegLength(read, maxLength);
        case Kind::webp:
            return webpLength(read, maxLength);
        case Kind::other:
            break;
    }
    return std::nullopt;
}

}  // namespace klipta::imagestream
