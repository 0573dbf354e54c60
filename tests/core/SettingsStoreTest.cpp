/*
 * Checks how a settings store converts stored values between kinds, and what it refuses to hold. A
 * table drives the bool, integer and double readers over one stored value per row. The remaining
 * tests cover the readers that return an optional, the rules for writing and removing, and the
 * strict number conversion. Every test makes its own store, so keys can repeat between them.
 */
#include <cmath>

#include <QPointF>

#include <gtest/gtest.h>

#include "core/SettingsStore.h"

namespace klipta {
namespace {

// One stored value with the answer expected from each of the three readers. An invalid QVariant
// marks a key that was never written.
struct ReadCase {
    const char* name;
    QVariant stored;
    bool asBool;
    qint64 asInteger;
    double asDouble;
};

class SettingsStoreConversionTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsStoreConversionTest, TypedReadersConvertBetweenKinds) {
    const ReadCase& c = GetParam();
    MemorySettingsStore defaults;
    // Writing an invalid value means removal, so the absent row skips the write and reads an
    // untouched store.
    if (c.stored.isValid()) {
        ASSERT_TRUE(defaults.setValue(QStringLiteral("k"), c.stored));
    }
    EXPECT_EQ(defaults.boolValue(QStringLiteral("k")), c.asBool);
    EXPECT_EQ(defaults.integerValue(QStringLiteral("k")), c.asInteger);
    EXPECT_DOUBLE_EQ(defaults.doubleValue(QStringLiteral("k")), c.asDouble);
}

// Integers are cut towards zero, so -2.75 reads as -2. The bool reader tests the number before
// that cut: 0.25 is true although its integer is 0. Strings are read as numbers from their start,
// past leading spaces, so " 12.5px" gives 12.5, while words such as YES count only as bools. Bytes
// and arrays read as false and 0, even when they contain digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsStoreConversionTest,
    ::testing::Values(ReadCase{"absent", QVariant(), false, 0, 0.0},
                      ReadCase{"bool true", QVariant(true), true, 1, 1.0},
                      ReadCase{"bool false", QVariant(false), false, 0, 0.0},
                      ReadCase{"integer", QVariant(qint64(7)), true, 7, 7.0},
                      ReadCase{"zero", QVariant(qint64(0)), false, 0, 0.0},
                      ReadCase{"double", QVariant(2.75), true, 2, 2.75},
                      ReadCase{"negative double", QVariant(-2.75), true, -2, -2.75},
                      ReadCase{"small double", QVariant(0.25), true, 0, 0.25},
                      ReadCase{"string YES", QVariant(QStringLiteral("YES")), true, 0, 0.0},
                      ReadCase{"string true", QVariant(QStringLiteral("true")), true, 0, 0.0},
                      ReadCase{"string no", QVariant(QStringLiteral("no")), false, 0, 0.0},
                      ReadCase{"string number", QVariant(QStringLiteral(" 12.5px")), true, 12,
                               12.5},
                      ReadCase{"string zeros", QVariant(QStringLiteral("-007")), true, -7, -7.0},
                      ReadCase{"string 0", QVariant(QStringLiteral("0")), false, 0, 0.0},
                      ReadCase{"data", QVariant(QByteArray("1")), false, 0, 0.0},
                      ReadCase{"array", QVariant(QVariantList({1, 2})), false, 0, 0.0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name) {
            // GoogleTest accepts only letters, digits and underscores here, so "negative double"
            // becomes "negative_double". Row names must stay distinct after this replacement. The
            // cast matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(SettingsStoreTest, NanStringReadsAsNanSoCallersMustCheck) {
    MemorySettingsStore defaults;
    defaults.setValue(QStringLiteral("k"), QStringLiteral("nan"));
    EXPECT_TRUE(std::isnan(defaults.doubleValue(QStringLiteral("k"))));
    // Casting NaN to an integer is undefined in C++, so the integer reader has to give 0 without
    // such a cast.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("k")), 0);
}

TEST(SettingsStoreTest, TypedReadersOfStringsDataAndArraysDoNotInvent) {
    MemorySettingsStore defaults;
    defaults.setValue(QStringLiteral("s"), QStringLiteral("晚霞"));
    defaults.setValue(QStringLiteral("n"), QVariant(qint64(42)));
    defaults.setValue(QStringLiteral("d"), QByteArray(R"({"keyCode":13})"));
    defaults.setValue(QStringLiteral("a"), QVariantList{1.5, QStringLiteral("2")});

    EXPECT_EQ(defaults.stringValue(QStringLiteral("s")), QStringLiteral("晚霞"));
    // Numbers are turned into text, but bytes are not, even when they hold readable characters. No
    // value at all marks a kind that doesn't fit, as it does an absent key.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("n")), QStringLiteral("42"));
    EXPECT_FALSE(defaults.stringValue(QStringLiteral("d")).has_value());
    EXPECT_FALSE(defaults.stringValue(QStringLiteral("absent")).has_value());

    EXPECT_EQ(defaults.dataValue(QStringLiteral("d")), QByteArray(R"({"keyCode":13})"));
    EXPECT_FALSE(defaults.dataValue(QStringLiteral("s")).has_value());

    ASSERT_TRUE(defaults.arrayValue(QStringLiteral("a")).has_value());
    EXPECT_EQ(defaults.arrayValue(QStringLiteral("a"))->size(), 2);
    EXPECT_FALSE(defaults.arrayValue(QStringLiteral("s")).has_value());
}

TEST(SettingsStoreTest, RefusesKindsItCannotStoreAndRemovesOnInvalid) {
    MemorySettingsStore defaults;
    EXPECT_FALSE(defaults.setValue(QStringLiteral("k"), QVariant(QPointF(1, 2))));
    // One element that can't be stored refuses the whole list, and nothing of it is kept.
    EXPECT_FALSE(
        defaults.setValue(QStringLiteral("k"), QVariantList{QVariant(1), QVariant(QPointF())}));
    EXPECT_FALSE(defaults.contains(QStringLiteral("k")));

    ASSERT_TRUE(defaults.setValue(QStringLiteral("k"), true));
    EXPECT_TRUE(defaults.contains(QStringLiteral("k")));
    // Removal reports success, so a true result doesn't prove that the key now exists.
    ASSERT_TRUE(defaults.setValue(QStringLiteral("k"), QVariant()));
    EXPECT_FALSE(defaults.contains(QStringLiteral("k")));
}

// Here the whole string must be a number, apart from surrounding spaces: "4.5px" gives no value,
// where doubleValue would take the leading part. Fractions are accepted.
TEST(SettingsStoreTest, StrictElementReadingAcceptsOnlyWholeNumbers) {
    EXPECT_EQ(userdefaults::toDoubleStrict(QVariant(3)), 3.0);
    EXPECT_EQ(userdefaults::toDoubleStrict(QVariant(QStringLiteral(" 4.5 "))), 4.5);
    EXPECT_FALSE(userdefaults::toDoubleStrict(QVariant(QStringLiteral("4.5px"))).has_value());
    EXPECT_FALSE(userdefaults::toDoubleStrict(QVariant(QByteArray("4"))).has_value());
}

}  // namespace
}  // namespace klipta
