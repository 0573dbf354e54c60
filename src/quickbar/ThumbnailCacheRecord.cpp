/*
 * Turns a thumbnail and its key into one flat byte record and back. encode sizes the buffer
 * exactly and lets Writer fill it in a fixed field order; parse walks the same order with Reader
 * and yields views into the caller's bytes, so those bytes must outlive the result. read builds on
 * parse and compares the whole key before it decodes the picture. A change of layout has to be
 * made in encode and parse together.
 */
#include "quickbar/ThumbnailCacheRecord.h"

#include <cstring>
#include <utility>

namespace klipta::thumbnailrecord {

namespace {

// "KLTHUMB" and the format's version: a record of another version is a miss.
constexpr std::uint8_t kMagic[8] = {'K', 'L', 'T', 'H', 'U', 'M', 'B', 1};
constexpr std::size_t kMaxPathBytes = 4096;

// Writes into a buffer sized beforehand.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : out_(out) {}

    // Least significant byte first, whatever the machine's own order: 1024 in four bytes goes out
    // as 00 04 00 00.
    void number(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            *out_++ = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    void bytes(const void* data, std::size_t length) {
        // An empty source may come with a null pointer, which memcpy must not be given even for a
        // length of zero.
        if (length > 0) {
            std::memcpy(out_, data, length);
            out_ += length;
        }
    }

private:
    std::uint8_t* out_;
};

// Reads little-endian fields in order; any read past the end fails all later
// ones.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && position_ == bytes_.size(); }

    std::uint64_t number(int bytes) {
        const auto width = static_cast<std::size_t>(bytes);
        if (!ok_ || bytes_.size() - position_ < width) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= std::uint64_t{bytes_[position_ + i]} << (8 * i);
        }
        position_ += width;
        return value;
    }

    std::span<const std::uint8_t> bytes(std::uint64_t length) {
        // The length comes from the record itself. position_ never passes the size, so the
        // subtraction cannot wrap, and the length is compared at its full 64 bits before it is
        // narrowed.
        if (!ok_ || bytes_.size() - position_ < length) {
            ok_ = false;
            return {};
        }
        const auto part = bytes_.subspan(position_, static_cast<std::size_t>(length));
        position_ += part.size();
        return part;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// Checked when writing and when parsing, so both sides accept the same keys. An empty path passes;
// a pixel size of 0 or 1025 does not.
bool storable(const Key& key) {
    return key.path.size() <= kMaxPathBytes && key.maxPixelSize >= 1 &&
           key.maxPixelSize <= kMaxThumbnailPixelSize;
}

}  // namespace

std::vector<std::uint8_t> encode(const Key& key, std::span<const std::uint8_t> png) {
    std::vector<std::uint8_t> out;
    // The fixed fields take 36 bytes, so a path of 20 bytes and a PNG of 1000 make 1056. Writer
    // checks no bounds: this sum must match the writes below.
    const std::size_t length = sizeof kMagic + 4 + 8 + 8 + 4 + key.path.size() + 4 + png.size();
    if (!storable(key) || png.empty() || length > kMaxRecordBytes) {
        return out;
    }
    out.resize(length);
    Writer writer(out.data());
    writer.bytes(kMagic, sizeof kMagic);
    writer.number(key.maxPixelSize, 4);
    writer.number(key.fileSize, 8);
    writer.number(static_cast<std::uint64_t>(key.modifiedMs), 8);
    writer.number(key.path.size(), 4);
    writer.bytes(key.path.data(), key.path.size());
    writer.number(png.size(), 4);
    writer.bytes(png.data(), png.size());
    return out;
}

std::optional<Parsed> parse(std::span<const std::uint8_t> record) {
    if (record.size() > kMaxRecordBytes || record.size() < sizeof kMagic ||
        std::memcmp(record.data(), kMagic, sizeof kMagic) != 0) {
        return std::nullopt;
    }
    Reader reader(record.subspan(sizeof kMagic));
    Parsed parsed;
    parsed.key.maxPixelSize = static_cast<std::uint32_t>(reader.number(4));
    parsed.key.fileSize = reader.number(8);
    parsed.key.modifiedMs = static_cast<std::int64_t>(reader.number(8));
    const std::uint64_t pathLength = reader.number(4);
    if (pathLength > kMaxPathBytes) {
        return std::nullopt;
    }
    const auto path = reader.bytes(pathLength);
    parsed.key.path = std::string_view(reinterpret_cast<const char*>(path.data()), path.size());
    parsed.png = reader.bytes(reader.number(4));
    // One check covers the reads above: a record cut short has left the reader failed, with zeros
    // and empty views for the rest, and surplus bytes after the PNG keep it from being at the end.
    if (!reader.atEnd() || parsed.png.empty() || !storable(parsed.key)) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<pngthumbnail::Thumbnail> read(std::span<const std::uint8_t> record, const Key& key) {
    const std::optional<Parsed> parsed = parse(record);
    if (!parsed || parsed->key.path != key.path || parsed->key.fileSize != key.fileSize ||
        parsed->key.modifiedMs != key.modifiedMs || parsed->key.maxPixelSize != key.maxPixelSize) {
        return std::nullopt;
    }
    // A thumbnail is never larger than what it was made for: a picture that
    // declares more is not one of ours, and is refused before it is inflated.
    const std::uint64_t side = key.maxPixelSize;
    pngthumbnail::Result decoded =
        pngthumbnail::decode(parsed->png.data(), parsed->png.size(), key.maxPixelSize, side * side);
    // The limit of side × side pixels bounds the area, not the shape: for a side of 100, 200 × 50
    // has just the 10000 pixels allowed. So both sides of the result are checked too.
    if (!decoded.thumbnail || decoded.thumbnail->width > static_cast<int>(side) ||
        decoded.thumbnail->height > static_cast<int>(side)) {
        return std::nullopt;
    }
    return std::move(decoded.thumbnail);
}

}  // namespace klipta::thumbnailrecord
