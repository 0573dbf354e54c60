/*
 * Checks that the settings parser finds an integer by name and gives nothing for missing, mistyped
 * or damaged data. Blob writes the property in either byte order through chained calls, one per
 * setting. Some tests patch its bytes at fixed offsets or cut its end off, so the layout it writes
 * must stay as it is.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/XSettingsParser.h"

namespace klipta {
namespace {

// Builds an _XSETTINGS_SETTINGS property the way a settings daemon writes it.
class Blob {
public:
    // The header takes 12 bytes: byte order, three unused, serial, count. The count is written as
    // given and not compared with the settings that follow, which lets a test claim 900 and supply
    // one.
    explicit Blob(bool bigEndian, std::uint32_t count) : big_(bigEndian) {
        bytes_ = {static_cast<std::uint8_t>(bigEndian ? 1 : 0), 0, 0, 0};
        card32(7);  // serial
        card32(count);
    }
    Blob& integer(const std::string& name, std::int32_t value) {
        head(0, name);
        card32(static_cast<std::uint32_t>(value));
        return *this;
    }
    Blob& string(const std::string& name, const std::string& value) {
        head(1, name);
        // The length leaves out the padding that text() adds: "Adwaita" is written as 7 and takes
        // 8 bytes.
        card32(static_cast<std::uint32_t>(value.size()));
        text(value);
        return *this;
    }
    Blob& color(const std::string& name) {
        head(2, name);
        for (int i = 0; i < 4; ++i) {
            card16(0xffff);
        }
        return *this;
    }
    std::vector<std::uint8_t> bytes() const { return bytes_; }

private:
    void head(std::uint8_t type, const std::string& name) {
        bytes_.push_back(type);
        bytes_.push_back(0);
        card16(static_cast<std::uint16_t>(name.size()));
        text(name);
        card32(1);  // last change
    }
    void text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        // Padding is counted from the start of the property, which fits because each text begins
        // on a 4-byte boundary: "Net/ThemeName", 13 bytes, is followed by three zeros.
        while (bytes_.size() % 4 != 0) {
            bytes_.push_back(0);
        }
    }
    void card16(std::uint16_t v) {
        const std::uint8_t hi = v >> 8;
        const std::uint8_t lo = v & 0xff;
        bytes_.push_back(big_ ? hi : lo);
        bytes_.push_back(big_ ? lo : hi);
    }
    void card32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = big_ ? 24 - 8 * i : 8 * i;
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    bool big_;
    std::vector<std::uint8_t> bytes_;
};

constexpr const char* kAnimations = "Gtk/EnableAnimations";

std::optional<std::int32_t> read(const std::vector<std::uint8_t>& bytes) {
    return xsettings::integerSetting(bytes, kAnimations);
}

TEST(XSettingsParserTest, FindsTheIntegerAfterSettingsOfEveryTypeInBothByteOrders) {
    for (bool big : {false, true}) {
        // The wanted setting comes last, so the parser has to step over a string, a colour and an
        // integer by their right sizes.
        const auto bytes = Blob(big, 4)
                               .string("Net/ThemeName", "Adwaita")
                               .color("Gtk/Color")
                               .integer("Net/DoubleClickTime", 400)
                               .integer(kAnimations, 0)
                               .bytes();
        EXPECT_EQ(read(bytes), 0) << (big ? "big" : "little") << "-endian";
        EXPECT_EQ(xsettings::integerSetting(bytes, "Net/DoubleClickTime"), 400);
        const auto on = Blob(big, 1).integer(kAnimations, 1).bytes();
        EXPECT_EQ(read(on), 1);
        const auto negative = Blob(big, 1).integer(kAnimations, -5).bytes();
        EXPECT_EQ(read(negative), -5);
    }
}

TEST(XSettingsParserTest, MissingOrMistypedOrMalformedReadsAsNothing) {
    const auto good =
        Blob(false, 2).string("Net/ThemeName", "Adwaita").integer(kAnimations, 0).bytes();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"an unknown byte order", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"only the header", {0, 0, 0, 0, 1, 0, 0, 0}},
        {"absent", Blob(false, 1).integer("Net/CursorBlink", 1).bytes()},
        {"a string of that name", Blob(false, 1).string(kAnimations, "0").bytes()},
        {"a colour of that name", Blob(false, 1).color(kAnimations).bytes()},
        {"a count beyond the data", Blob(false, 900).integer("Net/CursorBlink", 1).bytes()},
        {"an unknown type before it",
         [] {
             auto b = Blob(false, 2).integer("Net/X", 1).integer(kAnimations, 0).bytes();
             // Offset 12 is the type of the first setting, right after the header. The size of an
             // unknown type can't be known, so the intact setting behind it can't be reached
             // either.
             b[12] = 7;
             return b;
         }()},
        {"a string length past the end",
         [] {
             auto b = Blob(false, 2).string("Net/X", "abcd").integer(kAnimations, 0).bytes();
             // 12 for the header, 4 for type and name length, 8 for the padded "Net/X", 4 for the
             // last change: offset 28. With the byte at 31 the length 4 becomes 0x7f0000ff.
             b[12 + 4 + 8 + 4] = 0xff;  // the string's length, low byte
             b[12 + 4 + 8 + 4 + 3] = 0x7f;
             return b;
         }()},
    };
    // The good data is 80 bytes long, so the cuts run 1, 4 and so on up to 79; the last one takes
    // away a single byte of the value.
    for (std::size_t cut = 1; cut < good.size(); cut += 3) {
        cases.push_back({"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + cut)});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.bytes), std::nullopt) << c.what << " (" << c.bytes.size() << " bytes)";
    }
    EXPECT_EQ(read(good), 0);
}

}  // namespace
}  // namespace klipta
