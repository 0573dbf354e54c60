/*
 * Finds one integer setting by walking the settings in the order they are stored, since each has a
 * variable length and the next begins only where the last one ends. `Reader` holds the position
 * and the byte order, and its reads report failure instead of passing the end. `integerSetting`
 * gives up at the first failed read, because the position of whatever follows would then be
 * unknown.
 */
#include "platform/XSettingsParser.h"

#include <cstddef>

namespace klipta::xsettings {

namespace {

enum : std::uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// A cursor over the bytes that never reads past their end.
class Reader {
public:
    Reader(std::span<const std::uint8_t> data, bool bigEndian)
        : data_(data), bigEndian_(bigEndian) {}

    bool skip(std::size_t n) {
        // `pos_` never exceeds the size, so the subtraction cannot wrap, whereas `pos_ + n` could
        // overflow for a huge `n`. The other reads follow the same pattern, and a failed one
        // leaves `pos_` where it was.
        if (n > data_.size() - pos_) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (pos_ >= data_.size()) {
            return false;
        }
        out = data_[pos_++];
        return true;
    }
    bool card16(std::uint16_t& out) {
        if (2 > data_.size() - pos_) {
            return false;
        }
        const std::uint16_t a = data_[pos_];
        const std::uint16_t b = data_[pos_ + 1];
        // The bytes 0x12 0x34 read as 0x1234 in big-endian data and as 0x3412 otherwise.
        out = static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
        pos_ += 2;
        return true;
    }
    bool card32(std::uint32_t& out) {
        if (4 > data_.size() - pos_) {
            return false;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            // The most significant byte is taken first: offsets 0 to 3 in big-endian data, 3 down
            // to 0 otherwise.
            const std::uint32_t byte = data_[pos_ + (bigEndian_ ? i : 3 - i)];
            v = (v << 8) | byte;
        }
        out = v;
        pos_ += 4;
        return true;
    }
    bool bytes(std::size_t n, std::string_view& out) {
        if (n > data_.size() - pos_) {
            return false;
        }
        // A view into the caller's data, not a copy, and without a terminating NUL.
        out = std::string_view(reinterpret_cast<const char*>(data_.data() + pos_), n);
        pos_ += n;
        return true;
    }
    bool atEnd() const { return pos_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    bool bigEndian_;
    std::size_t pos_ = 0;
};

// The bytes needed to reach the next multiple of four: 3 for a length of 5, 0 for a length of 8.
std::size_t padding(std::size_t n) {
    return (4 - (n % 4)) % 4;
}

}  // namespace

std::optional<std::int32_t> integerSetting(std::span<const std::uint8_t> data,
                                           std::string_view name) {
    // The first byte gives the byte order, 0 for little-endian and 1 for big-endian; with another
    // value no number could be read.
    if (data.empty() || data[0] > 1) {
        return std::nullopt;
    }
    Reader in(data, data[0] == 1);
    std::uint32_t serial = 0;
    std::uint32_t count = 0;
    // The skip covers the byte order and three unused bytes. The serial is read only to move past
    // it, so the first setting starts at offset 12.
    if (!in.skip(4) || !in.card32(serial) || !in.card32(count)) {
        return std::nullopt;
    }
    // The count comes from the data; the bytes bound the loop as well.
    for (std::uint32_t i = 0; i < count && !in.atEnd(); ++i) {
        std::uint8_t type = 0;
        std::uint16_t nameLength = 0;
        std::string_view settingName;
        std::uint32_t lastChange = 0;
        // The operands run from left to right, so `nameLength` is set before it is used. For
        // "Gtk/EnableAnimations", 20 bytes long, the padding is 0 and the value begins 28 bytes
        // into the setting.
        if (!in.byte(type) || !in.skip(1) || !in.card16(nameLength) ||
            !in.bytes(nameLength, settingName) || !in.skip(padding(nameLength)) ||
            !in.card32(lastChange)) {
            return std::nullopt;
        }
        switch (type) {
            case kInteger: {
                std::uint32_t value = 0;
                // The value is read before the names are compared, so the cursor stands at the
                // next setting when they differ.
                if (!in.card32(value)) {
                    return std::nullopt;
                }
                if (settingName == name) {
                    // The bits are reinterpreted as signed: 0xFFFFFFFF returns -1.
                    return static_cast<std::int32_t>(value);
                }
                break;
            }
            case kString: {
                std::uint32_t length = 0;
                // A string of 5 bytes takes 8 with its padding, after the length field.
                if (!in.card32(length) || !in.skip(length) || !in.skip(padding(length))) {
                    return std::nullopt;
                }
                // The first setting with the name decides; one of another type ends the search.
                if (settingName == name) {
                    return std::nullopt;
                }
                break;
            }
            case kColor:
                // A colour is four 16 bit channels, so it needs no padding.
                if (!in.skip(8)) {
                    return std::nullopt;
                }
                if (settingName == name) {
                    return std::nullopt;
                }
                break;
            default:
                // Without its size, nothing after an unknown type can be read.
                return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace klipta::xsettings
