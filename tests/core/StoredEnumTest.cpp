/*
 * Checks the mapping in both directions between an enum's cases and the strings stored for them.
 * The table declared here for a three-case enum drives it: allCases lists the cases, rawValue
 * turns one into its string, and fromRaw turns a string back or gives nullopt.
 */
#include <gtest/gtest.h>

#include "core/StoredEnum.h"

namespace klipta {
namespace {

enum class Speed { slow, normal, fast };

}  // namespace

// A specialization must stand in a namespace enclosing its template, so the unnamed namespace
// closes before it and reopens after.
template <>
struct RawValues<Speed> {
    static constexpr std::array cases{RawCase<Speed>{Speed::slow, u"慢速"},
                                      RawCase<Speed>{Speed::normal, u"标准"},
                                      RawCase<Speed>{Speed::fast, u"fast"}};
};

namespace {

TEST(StoredEnumTest, RoundTripsEveryCaseInCaseOrder) {
    constexpr auto cases = allCases<Speed>();
    static_assert(cases.size() == 3);
    EXPECT_EQ(cases[0], Speed::slow);
    EXPECT_EQ(cases[1], Speed::normal);
    EXPECT_EQ(cases[2], Speed::fast);
    for (Speed speed : cases) {
        EXPECT_EQ(fromRaw<Speed>(rawValue(speed)), speed);
    }
    EXPECT_EQ(rawValue(Speed::normal), QStringLiteral("标准"));
    // Spelled as bytes, so a misread source encoding, which would alter both literals above alike,
    // still fails here.
    EXPECT_EQ(rawValue(Speed::normal).toUtf8(), QByteArray("\xe6\xa0\x87\xe5\x87\x86"));
}

TEST(StoredEnumTest, OnlyTheExactRawStringConstructsACase) {
    const struct {
        QString raw;
        std::optional<Speed> expected;
    } cases[] = {
        {QStringLiteral("fast"), Speed::fast},
        {QStringLiteral("Fast"), std::nullopt},
        {QStringLiteral("FAST"), std::nullopt},
        {QStringLiteral("fast "), std::nullopt},
        {QStringLiteral(" fast"), std::nullopt},
        {QStringLiteral("fas"), std::nullopt},
        {QStringLiteral("慢速"), Speed::slow},
        {QStringLiteral("慢速 "), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("slow"), std::nullopt},  // a case name is not its raw value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromRaw<Speed>(c.raw), c.expected) << c.raw.toStdString();
    }
}

TEST(StoredEnumTest, ValueOutsideTheTableHasNoRawString) {
    // The cast is well defined, as a scoped enum is an int underneath.
    EXPECT_TRUE(rawValue(static_cast<Speed>(7)).isEmpty());
}

}  // namespace
}  // namespace klipta
