/*
 * Exercises a key-value store kept in one JSON file: values keep their kind, changes reach the
 * disk at once, and a damaged file is set aside before anything overwrites it. Persistence is
 * shown by opening another store on the same path, so that nothing can come from the memory of the
 * first. The fixture supplies a fresh temporary folder, and two parameterised suites built on it
 * run through value kinds and damaged contents.
 */
#include <cmath>
#include <limits>

#include <QDir>
#include <QFile>
#include <QPointF>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/JsonFileUserDefaults.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// An unreadable file also gives an empty result, so comparisons are meaningful just against
// contents that are not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

class JsonFileUserDefaultsTest : public ::testing::Test {
protected:
    // The subfolder does not exist at first, so the first write of a store has to create it.
    QString path() const { return dir_.path() + QStringLiteral("/Klipta/settings.json"); }
    // Hidden entries are listed too, so that a leftover temporary file with a leading dot would be
    // noticed.
    QStringList folderEntries() const {
        return QDir(dir_.path() + QStringLiteral("/Klipta"))
            .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QTemporaryDir dir_;
};

struct RoundTripCase {
    const char* name;
    QVariant value;
    // GoogleTest finds this through the argument type and prints the case name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class JsonFileRoundTripTest : public JsonFileUserDefaultsTest,
                              public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(JsonFileRoundTripTest, ValueKeepsItsKindAndBytesThroughTheFile) {
    const QVariant& value = GetParam().value;
    {
        // The inner scope destroys the writing store, so what is read afterwards comes from the
        // file.
        JsonFileUserDefaults store(path());
        ASSERT_TRUE(store.setValue(QStringLiteral("k"), value));
    }
    JsonFileUserDefaults reread(path());
    const QVariant back = reread.value(QStringLiteral("k"));
    ASSERT_TRUE(back.isValid());
    // Integers come back as qint64 whatever integer type was stored, and a
    // string list as an array of strings.
    int expectedType = value.typeId();
    if (expectedType == QMetaType::Int) {
        expectedType = QMetaType::LongLong;
    } else if (expectedType == QMetaType::QStringList) {
        expectedType = QMetaType::QVariantList;
    }
    EXPECT_EQ(back.typeId(), expectedType);
    if (value.typeId() == QMetaType::QStringList) {
        EXPECT_EQ(back.toStringList(), value.toStringList());
    } else if (value.typeId() == QMetaType::QVariantList) {
        // Elements are compared one by one because integers inside an array change type as well:
        // 10 comes back as qint64, while 4.0 must remain a double.
        const QVariantList a = value.toList();
        const QVariantList b = back.toList();
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i].typeId(),
                      a[i].typeId() == QMetaType::Int ? QMetaType::LongLong : a[i].typeId());
            // For a nested list both texts are empty, so the type check above is what covers it.
            EXPECT_EQ(b[i].toString(), a[i].toString());
        }
    } else if (value.typeId() == QMetaType::Double) {
        // Bit-exact, not approximately equal.
        EXPECT_EQ(back.toDouble(), value.toDouble());
    } else {
        EXPECT_EQ(back, value.typeId() == QMetaType::Int ? QVariant(value.toLongLong()) : value);
    }
}

// 64.0 must not turn into an integer, 0.1 + 0.2 needs 17 significant digits, and 5e-324 is the
// smallest positive double. Empty text and empty data must stay different kinds. BinaryData begins
// with a zero byte, so its length 6 has to be given explicitly. The lambda turns the case names
// into test names, which must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonFileRoundTripTest,
    ::testing::Values(
        RoundTripCase{"BoolTrue", QVariant(true)}, RoundTripCase{"BoolFalse", QVariant(false)},
        RoundTripCase{"Int", QVariant(7)},
        RoundTripCase{"LargeInteger", QVariant(std::numeric_limits<qint64>::min())},
        RoundTripCase{"IntegralDouble", QVariant(64.0)},
        RoundTripCase{"FractionDouble", QVariant(0.1 + 0.2)},
        RoundTripCase{"TinyDouble", QVariant(5e-324)},
        RoundTripCase{"ChineseString", QVariant(QStringLiteral("图片 渐变 \"引号\"\n"))},
        RoundTripCase{"EmptyString", QVariant(QString(""))},
        RoundTripCase{"ShortcutData",
                      QVariant(QByteArray(R"({"keyCode":13,"carbonModifiers":2304})"))},
        RoundTripCase{"EmptyData", QVariant(QByteArray(""))},
        RoundTripCase{"BinaryData", QVariant(QByteArray("\x00\xff\xfe{\"a", 6))},
        RoundTripCase{"NumberArray", QVariant(QVariantList{10, 20.5, 4.0, -3})},
        RoundTripCase{"MixedArray",
                      QVariantList{QStringLiteral("纯色"), true, QByteArray("x"), QVariantList{}}},
        RoundTripCase{"StringList",
                      QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST_F(JsonFileUserDefaultsTest, EveryChangeIsOnDiskAtOnceWithoutLeftovers) {
    JsonFileUserDefaults store(path());
    EXPECT_FALSE(QFile::exists(path()));  // nothing written until something changes

    store.setValue(QStringLiteral("capture.padding"), 64.0);
    store.setValue(QStringLiteral("capture.after.copy"), true);
    // Opened while the first store is still alive, which shows that the write does not wait for
    // its destructor.
    EXPECT_TRUE(JsonFileUserDefaults(path()).contains(QStringLiteral("capture.after.copy")));

    store.remove(QStringLiteral("capture.after.copy"));
    JsonFileUserDefaults reread(path());
    EXPECT_FALSE(reread.contains(QStringLiteral("capture.after.copy")));
    EXPECT_EQ(reread.value(QStringLiteral("capture.padding")), QVariant(64.0));

    // The temporary file of each write was renamed over the settings file.
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("settings.json")});
    // Only this user may read the settings.
    EXPECT_EQ(QFile::permissions(path()),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// JSON has no form for NaN or infinity, and a point is not one of the supported kinds.
TEST_F(JsonFileUserDefaultsTest, RefusesNonFiniteDoublesAndUnknownKinds) {
    JsonFileUserDefaults store(path());
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), std::nan("")));
    // One infinite element is enough to refuse the whole array.
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), QVariantList{1.0, HUGE_VAL}));
    EXPECT_FALSE(store.setValue(QStringLiteral("n"), QVariant(QPointF(1, 2))));
    EXPECT_FALSE(store.contains(QStringLiteral("n")));
    // A refused value leaves the disk alone too: not even an empty settings file appears.
    EXPECT_FALSE(QFile::exists(path()));
}

struct DamagedCase {
    const char* name;
    QByteArray contents;
    // Which of the keys a, b and c are still readable. It is empty when the document as a whole is
    // rejected.
    QStringList keysRead;
    friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class JsonFileDamagedTest : public JsonFileUserDefaultsTest,
                            public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(JsonFileDamagedTest, KeepsACopyBeforeAnythingIsWritten) {
    const DamagedCase& c = GetParam();
    test::writeFile(path(), c.contents);

    // Opening the store is what makes the copy, before any change is requested.
    JsonFileUserDefaults store(path());
    QStringList keys;
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        if (store.contains(key)) {
            keys << key;
        }
    }
    EXPECT_EQ(keys, c.keysRead);
    // Fatal, because the lines below use this path.
    ASSERT_FALSE(store.corruptCopyPath().isEmpty());
    EXPECT_TRUE(store.corruptCopyPath().startsWith(path() + QStringLiteral(".corrupt-")));
    EXPECT_EQ(readFile(store.corruptCopyPath()), c.contents);

    // The next change rewrites the settings file; the copy is untouched.
    ASSERT_TRUE(store.setValue(QStringLiteral("z"), 1));
    EXPECT_EQ(readFile(store.corruptCopyPath()), c.contents);
    JsonFileUserDefaults reread(path());
    EXPECT_TRUE(reread.contains(QStringLiteral("z")));
    // The rewritten file is valid, so opening it makes no second copy.
    EXPECT_TRUE(reread.corruptCopyPath().isEmpty());
}

// UnknownForms parses as JSON, so the good entry a is kept, while null and the invalid base64 are
// dropped and the copy is still made. In the deep cases even the plain a is lost, because the
// whole document is refused. JustTooDeep has the root object and 64 arrays, 65 levels in all.
INSTANTIATE_TEST_SUITE_P(
    Files, JsonFileDamagedTest,
    ::testing::Values(
        DamagedCase{"NotJson", "{\"a\": 1, ", {}}, DamagedCase{"NotAnObject", "[1, 2]", {}},
        DamagedCase{"InvalidUtf8", "{\"a\": \"\xff\"}", {}},
        DamagedCase{"UnknownForms",
                    R"({"a": 1, "b": null, "c": {"data": "!!notbase64"}})",
                    {QStringLiteral("a")}},
        DamagedCase{"NonFiniteNumber", R"({"a": 1e999, "b": [1, null]})", {}},
        // Nesting deep enough to exhaust the stack of a
        // recursive reader, in about 60 KB.
        DamagedCase{"DeepArrays",
                    "{\"a\": 1, \"b\": " + QByteArray(30000, '[') + QByteArray(30000, ']') + "}",
                    {}},
        DamagedCase{"DeepObjects",
                    "{\"a\": 1, \"b\": " + QByteArray(30000, '{').replace("{", "{\"k\":") + "0" +
                        QByteArray(30000, '}') + "}",
                    {}},
        // One level beyond the limit, the root object counted.
        DamagedCase{
            "JustTooDeep", "{\"a\": " + QByteArray(64, '[') + QByteArray(64, ']') + "}", {}}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// The root object and 63 arrays make exactly 64 levels, the deepest nesting accepted. The string
// in b holds 100 brackets and would exceed the limit if they were counted.
TEST_F(JsonFileUserDefaultsTest, NestingUpToTheLimitIsRead) {
    // Brackets inside strings do not count.
    test::writeFile(path(), "{\"a\": " + QByteArray(63, '[') + QByteArray(63, ']') + ", \"b\": \"" +
                                QByteArray(100, '[') + "\"}");
    JsonFileUserDefaults store(path());
    EXPECT_TRUE(store.corruptCopyPath().isEmpty());
    EXPECT_TRUE(store.contains(QStringLiteral("a")));
    EXPECT_EQ(store.value(QStringLiteral("b")).toString(), QString(100, '['));
}

// A file cannot be renamed over a folder, so the folder has to leave the path before a change can
// be saved. It is moved as a whole, which keeps the file inside readable under the new name.
TEST_F(JsonFileUserDefaultsTest, AFolderInPlaceOfTheFileIsMovedAsideNotLost) {
    ASSERT_TRUE(QDir().mkpath(path()));
    test::writeFile(path() + QStringLiteral("/inside"), "keep me");

    JsonFileUserDefaults store(path());
    ASSERT_FALSE(store.corruptCopyPath().isEmpty());
    EXPECT_EQ(readFile(store.corruptCopyPath() + QStringLiteral("/inside")), "keep me");
    EXPECT_TRUE(store.setValue(QStringLiteral("a"), 1));
    EXPECT_EQ(JsonFileUserDefaults(path()).value(QStringLiteral("a")), QVariant(qint64(1)));
}

// JSON has a single number type, so the kind has to show in the spelling: a double is written with
// a fraction even when it is integral.
TEST(JsonFileFormTest, IntegersAndDoublesAreTellableApartInTheText) {
    const QByteArray text =
        JsonFileUserDefaults::serialize({{QStringLiteral("i"), 64},
                                         {QStringLiteral("d"), 64.0},
                                         {QStringLiteral("b"), QByteArray("hi")}});
    // The character after 64 matters, since "64.0" begins with the same text. A comma or a line
    // break is accepted, depending on whether another entry follows.
    EXPECT_TRUE(text.contains("\"i\": 64\n") || text.contains("\"i\": 64,")) << text.constData();
    EXPECT_TRUE(text.contains("\"d\": 64.0")) << text.constData();
    // Bytes are wrapped in an object with base64 text, which tells them apart from a plain string;
    // "hi" becomes aGk=.
    EXPECT_TRUE(text.contains("\"data\": \"aGk=\"")) << text.constData();
}

}  // namespace
}  // namespace klipta
