/*
 * Tests the capture preferences against a settings store kept in memory that logs its writes, and
 * at the end against a real settings file. A test usually seeds the store, builds the preferences,
 * waits for their start-up maintenance, then checks the values read, the signals sent and what was
 * written. Background pictures are real files in a temporary library folder, because the
 * maintenance drops list entries whose copy is missing. Parameterised tables cover shortcuts,
 * stored values of odd types and save folders.
 */
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PreferencesTestSupport.h"
#include "core/CapturePreferences.h"
#include "core/JsonSettingsFile.h"
#include "core/Places.h"
#include "support/HangGuard.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using test::await;

// Remembers every write, so tests can tell what a start or a setter stored.
class RecordingDefaults final : public SettingsStore {
public:
    // Reads aren't logged, so the log holds only what changed the store.
    QVariant value(const QString& key) const override { return inner.value(key); }
    bool setValue(const QString& key, const QVariant& value) override {
        // The key is logged before the inner store is asked, so an attempt to write the value
        // already stored shows up too.
        writes << key;
        return inner.setValue(key, value);
    }
    void remove(const QString& key) override {
        // Removals go into the same list with a leading minus, so one comparison checks both kinds
        // of change and their order.
        writes << QStringLiteral("-") + key;
        inner.remove(key);
    }
    // Public so that tests can seed values without leaving an entry in writes.
    MemorySettingsStore inner;
    QStringList writes;
};

// The keys are C strings, while the store and its log use QString.
QString k(const char* key) {
    return QString::fromLatin1(key);
}

// Text form of a shortcut, so that a failed comparison shows readable numbers: key code 13 with
// modifiers 0x0900 gives "13/2304", and an empty optional gives "none".
std::string describe(const std::optional<HotKeyShortcut>& s) {
    return s ? std::to_string(s->keyCode) + "/" + std::to_string(s->modifiers) : "none";
}

class CapturePreferencesTest : public ::testing::Test {
protected:
    // Waits for the start-up maintenance, so repairs and imports are finished before a test looks
    // at the store. Calling it again over the same store acts as a restart of the program.
    std::unique_ptr<CapturePreferences> make() {
        auto prefs = std::make_unique<CapturePreferences>(defaults_, storage_);
        await(prefs->maintenanceTask());
        return prefs;
    }
    // Goes straight to the inner store: a seeded value must not look like a write made by the
    // preferences.
    void store(const char* key, const QVariant& value) { defaults_.inner.setValue(k(key), value); }
    // Writes a 40 x 20 PNG outside the library folder, to serve as the source file of an import.
    QString picture(const QString& name) const {
        const QString path = dir_.path() + QStringLiteral("/in/") + name;
        test::writeFile(path, test::encode(test::twoColourImage(40, 20), "png"));
        return path;
    }
    // The returned item has a real copy in the library, so start-up maintenance keeps it in the
    // list.
    BackgroundImageItem libraryItem(const QString& name) const {
        return storage_->importImage(picture(name));
    }
    void storeList(const QList<BackgroundImageItem>& items) {
        store(CapturePreferences::kBackgroundImagesKey, backgroundimages::encodeList(items));
    }

    // Must stay declared before storage_, whose initialiser asks it for the path; members are
    // initialised in the order of their declaration.
    QTemporaryDir dir_;
    RecordingDefaults defaults_;
    std::shared_ptr<const BackgroundImageStorage> storage_ =
        std::make_shared<BackgroundImageStorage>(dir_.path() + QStringLiteral("/Backgrounds"));
};

// An empty store must give the built-in values without saving them: a default that was written
// here would stay fixed in the user's settings even if the program's own default changed.
TEST_F(CapturePreferencesTest, FirstStartGivesTheDefaultsAndStoresOnlyTheRepairs) {
    auto prefs = make();
    EXPECT_EQ(prefs->theme(), AppTheme::automatic);
    EXPECT_EQ(prefs->windowShortcut(), (HotKeyShortcut{13, 0x0900}));
    EXPECT_EQ(prefs->regionShortcut(), (HotKeyShortcut{0, 0x0900}));
    EXPECT_EQ(prefs->repeatRegionShortcut(), (HotKeyShortcut{6, 0x0900}));
    EXPECT_EQ(prefs->quickBarShortcut(), (HotKeyShortcut{7, 0x0900}));
    EXPECT_EQ(prefs->galleryShortcut(), (HotKeyShortcut{5, 0x0900}));
    EXPECT_EQ(prefs->scrollShortcut(), (HotKeyShortcut{1, 0x0900}));
    EXPECT_FALSE(prefs->lastRegionRect().has_value());
    EXPECT_EQ(prefs->style(), BackgroundStyle::none);
    EXPECT_EQ(prefs->gradient(), GradientPreset::sunset);
    EXPECT_EQ(prefs->padding(), 64);
    EXPECT_EQ(prefs->cornerRadius(), 12);
    EXPECT_EQ(prefs->color(), CapturePreferences::kDefaultColor);
    EXPECT_TRUE(prefs->backgroundImages().isEmpty());
    EXPECT_FALSE(prefs->selectedImageID().has_value());
    EXPECT_TRUE(prefs->autoCloseAfterCopy());
    EXPECT_TRUE(prefs->includeWindowShadow());
    EXPECT_FALSE(prefs->useRealBackdropFusion());
    EXPECT_EQ(prefs->saveDirectoryPath(), CapturePreferences::defaultSaveDirectory());
    EXPECT_EQ(prefs->saveFormat(), SaveImageFormat::png);
    EXPECT_EQ(prefs->scrollingSpeed(), ScrollingCaptureSpeed::normal);
    EXPECT_TRUE(prefs->afterCaptureShowPreview());
    EXPECT_FALSE(prefs->afterCaptureCopy());
    EXPECT_FALSE(prefs->afterCaptureSave());
    EXPECT_FALSE(prefs->enableSmartSelection());
    EXPECT_TRUE(prefs->enableAgentCLI());

    // The exact list also checks the order: the picture list is written first, then the choice is
    // removed because there is no picture to choose.
    EXPECT_EQ(defaults_.writes, (QStringList{k(CapturePreferences::kBackgroundImagesKey),
                                             QStringLiteral("-capture.selectedImageID")}));
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kBackgroundImagesKey)),
              QVariant(QByteArray("[]")));
    EXPECT_EQ(CapturePreferences::defaultSaveDirectory(),
              places::downloadsDirectory() + QStringLiteral("/Klipta"));
}

// One start with older settings. An invalid preset or an empty optional means that the key isn't
// stored at all, which differs from a stored value that can't be used.
struct PresetCase {
    const char* name;
    QVariant preset;
    std::optional<QByteArray> storedWindow;
    std::optional<QByteArray> storedRegion;
    std::array<std::optional<HotKeyShortcut>, 6>
        expected;  // window, region, repeat, bar, gallery, scroll
    // googletest finds this by argument lookup and prints the row's name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }
};

// The first six are the shortcuts that apply when nothing is stored; C1, C2 and C3 are the ones
// that preset 1 puts in place of W, A and X.
constexpr HotKeyShortcut W{13, 0x0900}, A{0, 0x0900}, Z{6, 0x0900}, X{7, 0x0900}, G{5, 0x0900},
    S{1, 0x0900}, C1{18, 0x1800}, C2{19, 0x1800}, C3{20, 0x1800};

// Adds the table parameter to the common fixture, so a row starts with its own empty store and
// library folder.
class ShortcutPresetTest : public CapturePreferencesTest,
                           public ::testing::WithParamInterface<PresetCase> {};

// Checks the precedence: a stored shortcut beats the older preset, and the preset beats the
// built-in value. The preset takes effect only while reading, so the store must be left as it was.
TEST_P(ShortcutPresetTest, OlderPresetOnlyReplacesFallbacksAndIsNeverWritten) {
    const PresetCase& c = GetParam();
    if (c.preset.isValid()) {
        store(CapturePreferences::kLegacyShortcutPresetKey, c.preset);
    }
    if (c.storedWindow) {
        store(CapturePreferences::kWindowShortcutKey, *c.storedWindow);
    }
    if (c.storedRegion) {
        store(CapturePreferences::kRegionShortcutKey, *c.storedRegion);
    }
    auto prefs = make();
    const std::array<std::optional<HotKeyShortcut>, 6> actual = {
        prefs->windowShortcut(),   prefs->regionShortcut(),  prefs->repeatRegionShortcut(),
        prefs->quickBarShortcut(), prefs->galleryShortcut(), prefs->scrollShortcut()};
    // Compared one by one as text, so a failure names the position and both shortcuts.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(describe(actual[i]), describe(c.expected[i])) << "shortcut " << i;
    }
    // Looks for the word inside the logged key, so a removal, logged with a minus in front, would
    // be caught as well as a write.
    for (const QString& written : defaults_.writes) {
        EXPECT_FALSE(written.contains(QStringLiteral("shortcut"))) << written.toStdString();
    }
}

// Preset 1 changes only the window, region and quick bar shortcuts, and also counts when stored as
// the text "1"; preset 2 gives the same result as none. In the row with a stored window shortcut,
// key code 14 with 256 is kept while C2 and C3 still come from the preset. Region bytes that don't
// decode, such as {}, read as no shortcut and not as the fallback.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutPresetTest,
    ::testing::Values(
        PresetCase{"NoPreset", {}, {}, {}, {W, A, Z, X, G, S}},
        PresetCase{"PresetOne", 1, {}, {}, {C1, C2, Z, C3, G, S}},
        PresetCase{"PresetOneAsText", QStringLiteral("1"), {}, {}, {C1, C2, Z, C3, G, S}},
        PresetCase{"PresetTwo", 2, {}, {}, {W, A, Z, X, G, S}},
        PresetCase{"StoredWindowWins",
                   1,
                   QByteArray(R"({"keyCode":14,"carbonModifiers":256})"),
                   {},
                   {HotKeyShortcut{14, 256}, C2, Z, C3, G, S}},
        PresetCase{"ClearedRegion", 1, {}, QByteArray(""), {C1, std::nullopt, Z, C3, G, S}},
        PresetCase{"UndecodableRegion", {}, {}, QByteArray("{}"), {W, std::nullopt, Z, X, G, S}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text is the wrong kind of value here, since shortcuts are stored as bytes. It is treated like a
// missing key and gives the fallback A, while bytes that don't decode give no shortcut.
TEST_F(CapturePreferencesTest, ShortcutOfAnotherKindReadsAsItsFallback) {
    store(CapturePreferences::kRegionShortcutKey, QStringLiteral(R"({"keyCode":1})"));
    EXPECT_EQ(make()->regionShortcut(), A);
}

TEST_F(CapturePreferencesTest, ShortcutWritesOnlyChangesButAnnouncesEveryAssignment) {
    // With preset 1 in force, three of the six shortcuts differ from the defaults, which gives the
    // reset below something to write.
    store(CapturePreferences::kLegacyShortcutPresetKey, 1);
    auto prefs = make();
    // Drops the entries of the start-up repairs, so the checks below see only the setters' writes.
    defaults_.writes.clear();

    QSignalSpy window(prefs.get(), &CapturePreferences::windowShortcutChanged);
    QSignalSpy gallery(prefs.get(), &CapturePreferences::galleryShortcutChanged);
    // G is already in force, so nothing is stored, but the signal is still sent.
    prefs->setGalleryShortcut(G);
    EXPECT_TRUE(defaults_.writes.isEmpty());
    EXPECT_EQ(gallery.size(), 1);

    // The reset assigns the defaults to all shortcuts but stores only those that change: C1, C2
    // and C3 go back to W, A and X. The gallery shortcut was already the default, so it gets a
    // second signal and no write.
    prefs->resetShortcutsToDefault();
    EXPECT_EQ(defaults_.writes, (QStringList{k(CapturePreferences::kWindowShortcutKey),
                                             k(CapturePreferences::kRegionShortcutKey),
                                             k(CapturePreferences::kQuickBarShortcutKey)}));
    EXPECT_EQ(window.size(), 1);
    EXPECT_EQ(gallery.size(), 2);
    // The modifiers are stored in decimal: 0x0900 is 9 * 256 = 2304. The order of the two JSON
    // keys is part of the comparison, which is made on bytes.
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kWindowShortcutKey)),
              QVariant(QByteArray(R"({"keyCode":13,"carbonModifiers":2304})")));

    // Clearing a shortcut stores a value instead of removing the key, because a missing key would
    // bring the fallback back at the next start.
    prefs->setScrollShortcut(std::nullopt);
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kScrollShortcutKey)), QVariant(QByteArray("")));
}

// One stored value and the text expected when its setting is read. The read function turns the
// setting into text, so numbers, enums, colours and rectangles fit in one table.
struct ReadCase {
    const char* name;
    const char* key;
    QVariant stored;
    std::function<QString(const CapturePreferences&)> read;
    QString expected;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// 17 significant digits tell any two doubles apart, so a slightly wrong number can't pass as the
// expected one. Short values stay short: 24.5 prints as "24.5".
QString num(double v) {
    return QString::number(v, 'g', 17);
}
auto padding = [](const CapturePreferences& p) { return num(p.padding()); };
auto radius = [](const CapturePreferences& p) { return num(p.cornerRadius()); };
// The enum readers return the raw stored text, so the table also fixes the texts that a settings
// file contains.
auto theme = [](const CapturePreferences& p) { return rawValue(p.theme()); };
auto format = [](const CapturePreferences& p) { return rawValue(p.saveFormat()); };
auto speed = [](const CapturePreferences& p) { return rawValue(p.scrollingSpeed()); };
auto styleOf = [](const CapturePreferences& p) { return rawValue(p.style()); };
// A bool becomes "1" or "0".
auto autoClose = [](const CapturePreferences& p) {
    return QString::number(p.autoCloseAfterCopy());
};
// Includes the alpha value, which a stored list of three numbers doesn't carry and which then
// reads as 1.
auto colorOf = [](const CapturePreferences& p) {
    const Rgb c = p.color();
    return QStringLiteral("%1 %2 %3 %4").arg(c.r).arg(c.g).arg(c.b).arg(c.a);
};
// Gives "none" for a missing region, so rejected rectangles can sit in the same table as accepted
// ones.
auto lastRegionOf = [](const CapturePreferences& p) {
    const auto r = p.lastRegionRect();
    return r ? QStringLiteral("%1 %2 %3 %4")
                   .arg(r->x())
                   .arg(r->y())
                   .arg(r->width())
                   .arg(r->height())
             : QStringLiteral("none");
};
// The fallback colour as colorOf prints it. It goes through the same arg() formatting, so both
// sides are shortened alike: 88 / 255 becomes 0.345098 in both.
const QString kIndigo =
    QStringLiteral("%1 %2 %3 1").arg(88.0 / 255).arg(86.0 / 255).arg(214.0 / 255);

class StoredValueReadTest : public CapturePreferencesTest,
                            public ::testing::WithParamInterface<ReadCase> {};

// The value is seeded before the preferences are built, because they read their settings at the
// start. A value out of range is corrected only in memory: a stored padding of 500 reads as 160
// while the store keeps 500.
TEST_P(StoredValueReadTest, ReadsWithDefaultsClampsAndConversions) {
    const ReadCase& c = GetParam();
    store(c.key, c.stored);
    auto prefs = make();
    EXPECT_EQ(c.read(*prefs), c.expected);
    // Reading never writes the setting back.
    EXPECT_FALSE(defaults_.writes.contains(k(c.key)));
    EXPECT_EQ(defaults_.value(k(c.key)), c.stored);
}

// Padding is limited to 0 to 160, but NaN, infinity and absurd sizes such as 1e12 give the default
// 64 and not a limit. Enum texts must match exactly: "Dark" or a trailing space gives the default.
// Bytes in place of a bool read as false, although that setting defaults to true. A colour needs
// exactly three numbers, which aren't limited to 0 to 1. A region needs exactly four numbers and
// sides of at least 4: 3.9 is refused, 4 is kept. Numbers written as text are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredValueReadTest,
    ::testing::Values(
        ReadCase{"PaddingAbove", CapturePreferences::kPaddingKey, 500, padding, "160"},
        ReadCase{"PaddingNegative", CapturePreferences::kPaddingKey, -3.0, padding, "0"},
        ReadCase{"PaddingText", CapturePreferences::kPaddingKey, QStringLiteral("24.5"), padding,
                 "24.5"},
        ReadCase{"PaddingNaNText", CapturePreferences::kPaddingKey, QStringLiteral("nan"), padding,
                 "64"},
        ReadCase{"PaddingInfinityText", CapturePreferences::kPaddingKey, QStringLiteral("inf"),
                 padding, "64"},
        ReadCase{"PaddingAbsurd", CapturePreferences::kPaddingKey, 1e12, padding, "64"},
        ReadCase{"PaddingBool", CapturePreferences::kPaddingKey, true, padding, "1"},
        ReadCase{"RadiusAbove", CapturePreferences::kCornerRadiusKey, 40, radius, "32"},
        ReadCase{"ThemeWrongCase", CapturePreferences::kThemeKey, QStringLiteral("Dark"), theme,
                 "auto"},
        ReadCase{"ThemeDark", CapturePreferences::kThemeKey, QStringLiteral("dark"), theme, "dark"},
        ReadCase{"FormatLowerCase", CapturePreferences::kSaveFormatKey, QStringLiteral("jpeg"),
                 format, "PNG"},
        ReadCase{"FormatAuto", CapturePreferences::kSaveFormatKey, QStringLiteral("自动"), format,
                 "自动"},
        ReadCase{"SpeedEnglish", CapturePreferences::kScrollingSpeedKey, QStringLiteral("fast"),
                 speed, "标准"},
        ReadCase{"SpeedFast", CapturePreferences::kScrollingSpeedKey, QStringLiteral("快速"), speed,
                 "快速"},
        ReadCase{"StyleTrailingSpace", CapturePreferences::kStyleKey, QStringLiteral("图片 "),
                 styleOf, "无背景"},
        ReadCase{"StyleNumber", CapturePreferences::kStyleKey, 3, styleOf, "无背景"},
        ReadCase{"BoolFromText", CapturePreferences::kAutoCloseAfterCopyKey, QStringLiteral("NO"),
                 autoClose, "0"},
        ReadCase{"BoolFromNumber", CapturePreferences::kAutoCloseAfterCopyKey, 0.0, autoClose, "0"},
        ReadCase{"BoolFromData", CapturePreferences::kAutoCloseAfterCopyKey, QByteArray("1"),
                 autoClose, "0"},
        ReadCase{"ColorThree", CapturePreferences::kColorKey, QVariantList{1, 0.5, 0}, colorOf,
                 "1 0.5 0 1"},
        ReadCase{"ColorUnclamped", CapturePreferences::kColorKey, QVariantList{1.5, -0.5, 0},
                 colorOf, "1.5 -0.5 0 1"},
        ReadCase{"ColorFour", CapturePreferences::kColorKey, QVariantList{1, 0.5, 0, 1}, colorOf,
                 kIndigo},
        ReadCase{"ColorTwo", CapturePreferences::kColorKey, QVariantList{1, 0.5}, colorOf, kIndigo},
        ReadCase{"ColorWords", CapturePreferences::kColorKey,
                 QVariantList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                 colorOf, kIndigo},
        ReadCase{"ColorNaN", CapturePreferences::kColorKey,
                 QVariantList{QStringLiteral("nan"), 0, 0}, colorOf, kIndigo},
        ReadCase{"RegionTooNarrow", CapturePreferences::kLastRegionRectKey,
                 QVariantList{10, 20, 3.9, 100}, lastRegionOf, "none"},
        ReadCase{"RegionSmallest", CapturePreferences::kLastRegionRectKey,
                 QVariantList{10, 20, 4, 4}, lastRegionOf, "10 20 4 4"},
        ReadCase{"RegionNumbersAsText", CapturePreferences::kLastRegionRectKey,
                 QVariantList{QStringLiteral("10"), 20, 40, 40}, lastRegionOf, "10 20 40 40"},
        ReadCase{"RegionFive", CapturePreferences::kLastRegionRectKey,
                 QVariantList{10, 20, 40, 40, 1}, lastRegionOf, "none"},
        ReadCase{"RegionAbsurd", CapturePreferences::kLastRegionRectKey,
                 QVariantList{10, 20, 1e300, 40}, lastRegionOf, "none"},
        ReadCase{"RegionInfinityText", CapturePreferences::kLastRegionRectKey,
                 QVariantList{QStringLiteral("inf"), 20, 40, 40}, lastRegionOf, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CapturePreferencesTest, ClampedSettingsClampAndIgnoreNonNumbers) {
    auto prefs = make();
    defaults_.writes.clear();
    QSignalSpy changed(prefs.get(), &CapturePreferences::paddingChanged);

    // Finite values just outside the range are limited before they are stored, so 200 is saved as
    // 160 and not as given.
    prefs->setPadding(200);
    EXPECT_EQ(prefs->padding(), 160);
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kPaddingKey)), QVariant(160.0));
    prefs->setCornerRadius(-5);
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kCornerRadiusKey)), QVariant(0.0));

    defaults_.writes.clear();
    // These are ignored, not limited. 2e6 is finite but far too large, so unlike 200 it doesn't
    // become 160.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2e6}) {
        prefs->setPadding(bad);
        prefs->setCornerRadius(bad);
    }
    EXPECT_EQ(prefs->padding(), 160);
    EXPECT_EQ(prefs->cornerRadius(), 0);
    EXPECT_TRUE(defaults_.writes.isEmpty());
    // Only the call with 200 changed the padding; the ignored values send no signal.
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(CapturePreferencesTest, LastRegionIsRoundedAndOnlyWrittenWhenItChanges) {
    auto prefs = make();
    defaults_.writes.clear();

    // The size is checked after rounding: 3.5 becomes 4 and just reaches the smallest side
    // allowed. 20.5 becomes 21.
    prefs->recordLastRegionRect(QRectF(10.4, 20.5, 3.5, 100));
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kLastRegionRectKey)),
              QVariant(QVariantList{10.0, 21.0, 4.0, 100.0}));
    // 10.2, 20.6, 3.6 and 99.9 round to 10, 21, 4 and 100, the rectangle already stored, so the
    // log keeps its single entry.
    prefs->recordLastRegionRect(QRectF(10.2, 20.6, 3.6, 99.9));  // same once rounded
    EXPECT_EQ(defaults_.writes.size(), 1);

    // Each one has a single fault: a width that rounds to 3, a height that isn't a number, an
    // infinite position, and a width beyond what is accepted. The earlier region must survive them
    // all.
    for (const QRectF& ignored : {QRectF(0, 0, 3.49, 100), QRectF(0, 0, 100, std::nan("")),
                                  QRectF(HUGE_VAL, 0, 100, 100), QRectF(0, 0, 1e7, 100)}) {
        prefs->recordLastRegionRect(ignored);
    }
    EXPECT_EQ(defaults_.writes.size(), 1);
    EXPECT_EQ(prefs->lastRegionSizeLabel(), QStringLiteral("4 × 100"));

    // The label rounds as well: 99.5 x 50.2 shows as 100 × 50.
    prefs->setLastRegionRect(QRectF(0, 0, 99.5, 50.2));
    EXPECT_EQ(prefs->lastRegionSizeLabel(), QStringLiteral("100 × 50"));
    // Clearing the region removes its key, unlike clearing a shortcut, since a region has no
    // fallback that could come back.
    prefs->setLastRegionRect(std::nullopt);
    EXPECT_FALSE(prefs->lastRegionSizeLabel().has_value());
    EXPECT_FALSE(defaults_.contains(k(CapturePreferences::kLastRegionRectKey)));
}

// With the preview, copy and save actions all stored as off, a capture would lead to nothing. The
// start turns the preview on again and also writes that to the store.
TEST_F(CapturePreferencesTest, StartUpRepairOfTheAfterCaptureActions) {
    store(CapturePreferences::kAfterCaptureShowPreviewKey, false);
    store(CapturePreferences::kAfterCaptureCopyKey, false);
    store(CapturePreferences::kAfterCaptureSaveKey, false);
    auto prefs = make();
    EXPECT_TRUE(prefs->afterCaptureShowPreview());
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kAfterCaptureShowPreviewKey)), QVariant(true));
}

// The list may hold 10 pictures. Of the 12 stored here the first 10 remain, in their order, both
// in memory and in the store.
TEST_F(CapturePreferencesTest, StartUpRepairShortensALongListAndFixesTheChoice) {
    QList<BackgroundImageItem> items;
    for (int i = 0; i < 12; ++i) {
        items << libraryItem(QStringLiteral("%1.png").arg(i));
    }
    storeList(items);
    // A fresh id that matches no picture in the list, so the start has to replace the choice with
    // the first item.
    store(CapturePreferences::kSelectedImageIDKey, backgroundimages::idString(QUuid::createUuid()));

    auto prefs = make();
    EXPECT_EQ(prefs->backgroundImages(), items.mid(0, 10));
    EXPECT_EQ(backgroundimages::decodeList(
                  *defaults_.dataValue(k(CapturePreferences::kBackgroundImagesKey)))
                  .items,
              items.mid(0, 10));
    EXPECT_EQ(prefs->selectedImageID(), items[0].id);
    EXPECT_EQ(defaults_.stringValue(k(CapturePreferences::kSelectedImageIDKey)),
              backgroundimages::idString(items[0].id));
    // The files of the two dropped items stay in the library.
    EXPECT_TRUE(storage_->fileExists(items[11]));
}

TEST_F(CapturePreferencesTest, ADamagedListElementKeepsTheStoredDataUntilTheUserEditsTheList) {
    const BackgroundImageItem a = libraryItem(QStringLiteral("a.png"));
    const BackgroundImageItem b = libraryItem(QStringLiteral("b.png"));
    QByteArray data = backgroundimages::encodeList({a, b});
    // Puts a damaged object right after the opening bracket. Its trailing comma keeps the array
    // valid JSON, so only this element fails to decode, not the list as a whole.
    data.insert(1, R"({"id":"garbage","fileName":1},)");
    store(CapturePreferences::kBackgroundImagesKey, data);

    auto prefs = make();
    EXPECT_EQ(prefs->backgroundImages(), (QList{a, b}));
    // The good pictures are usable, but the stored bytes stay as they were, damaged element
    // included: a start alone must not throw away data that it couldn't read.
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kBackgroundImagesKey)), QVariant(data));

    // An edit by the user writes the list as it is shown, and with that the damaged element goes.
    prefs->removeBackgroundImage(b.id);
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kBackgroundImagesKey)),
              QVariant(backgroundimages::encodeList({a})));
}

// A missing list is written as [] at the start, but bytes that don't decode are left alone, so
// what they hold isn't lost.
TEST_F(CapturePreferencesTest, UndecodableListReadsEmptyButIsNotOverwritten) {
    store(CapturePreferences::kBackgroundImagesKey, QByteArray("not json"));
    auto prefs = make();
    EXPECT_TRUE(prefs->backgroundImages().isEmpty());
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kBackgroundImagesKey)),
              QVariant(QByteArray("not json")));
}

// A stored save folder and the folder that should really be used. An empty optional means the
// setting was never stored.
struct FolderCase {
    const char* name;
    std::optional<QString> stored;
    QString expected;  // "$HOME" and "$DEFAULT" are replaced
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class SaveFolderTest : public CapturePreferencesTest,
                       public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SaveFolderTest, ExpandsOnlyALeadingTildeAndNeverUsesTheWorkingFolder) {
    const FolderCase& c = GetParam();
    const QString home = dir_.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    // Set before the preferences are built, so the rows with a tilde lead into the temporary
    // folder. The default folder is asked for below under the same HOME.
    test::ScopedEnv env("HOME", home.toUtf8());
    if (c.stored) {
        store(CapturePreferences::kSaveDirectoryPathKey, *c.stored);
    }
    auto prefs = make();
    QString expected = c.expected;
    // The table is filled before the temporary folder exists, so the placeholders can only be
    // replaced here.
    expected.replace(QStringLiteral("$HOME"), home)
        .replace(QStringLiteral("$DEFAULT"), CapturePreferences::defaultSaveDirectory());
    EXPECT_EQ(prefs->resolvedSaveDirectory(), expected);
    // The setting itself is returned as the user typed it; only the resolved folder is expanded or
    // replaced. "~root/x" stays visible in the setting although files go to the default folder.
    EXPECT_EQ(prefs->saveDirectoryPath(),
              c.stored.value_or(CapturePreferences::defaultSaveDirectory()));
    EXPECT_FALSE(defaults_.writes.contains(k(CapturePreferences::kSaveDirectoryPathKey)));
}

// Only "~" alone or "~/" at the start stands for the home folder. Another user's home and a
// relative path give the default folder, and a tilde further inside is an ordinary name. Absolute
// paths are tidied: "/srv/shots/../pics/" becomes "/srv/pics".
INSTANTIATE_TEST_SUITE_P(
    Table, SaveFolderTest,
    ::testing::Values(FolderCase{"Absent", {}, "$DEFAULT"},
                      FolderCase{"Empty", QString(""), "$DEFAULT"},
                      FolderCase{"Blank", QStringLiteral("  "), "$DEFAULT"},
                      FolderCase{"TildeSlash", QStringLiteral("~/Shots"), "$HOME/Shots"},
                      FolderCase{"TildeAlone", QStringLiteral("~"), "$HOME"},
                      FolderCase{"OtherUser", QStringLiteral("~root/x"), "$DEFAULT"},
                      FolderCase{"Relative", QStringLiteral("Shots"), "$DEFAULT"},
                      FolderCase{"InnerTilde", QStringLiteral("/srv/~/x"), "/srv/~/x"},
                      FolderCase{"Absolute", QStringLiteral("/srv/shots/../pics/"), "/srv/pics"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CapturePreferencesTest, CaptureOptionsFollowTheSettings) {
    const BackgroundImageItem a = libraryItem(QStringLiteral("a.png"));
    // No choice is stored with the list, so the options below get their picture only because the
    // start chooses the first one.
    storeList({a});
    store(CapturePreferences::kStyleKey, QStringLiteral("图片"));
    store(CapturePreferences::kPaddingKey, 20);
    store(CapturePreferences::kGradientKey, QStringLiteral("极光"));
    auto prefs = make();

    // With true, the result has no background although the stored style is a picture, and no
    // picture is handed over. Padding, corner radius, gradient and colour still follow the
    // settings.
    const BackgroundOptions forced = await(prefs->prepareCaptureOptions(true));
    EXPECT_EQ(forced.style, BackgroundStyle::none);
    EXPECT_FALSE(forced.image.has_value());
    EXPECT_FALSE(forced.compositionImage.has_value());
    EXPECT_EQ(forced.padding, 20);
    EXPECT_EQ(forced.cornerRadius, 12);
    EXPECT_EQ(forced.gradient, GradientPreset::aurora);
    EXPECT_EQ(forced.color, CapturePreferences::kDefaultColor);
    EXPECT_EQ(forced.shadowStrength, 1.0);

    const BackgroundOptions withImage = await(prefs->prepareCaptureOptions(false));
    EXPECT_EQ(withImage.style, BackgroundStyle::image);
    ASSERT_TRUE(withImage.compositionImage.has_value());
    // The picture is 40 x 20 pixels. The image for composing keeps that size, while the other
    // counts two pixels per point and so measures 20 x 10.
    EXPECT_EQ(withImage.compositionImage->size(), QSize(40, 20));
    EXPECT_EQ(withImage.image->deviceIndependentSize(), QSizeF(20, 10));

    // Removing the last picture doesn't change the style, so users of the options must expect the
    // image style without an image.
    prefs->removeBackgroundImage(a.id);
    const BackgroundOptions empty = await(prefs->prepareCaptureOptions(false));
    EXPECT_EQ(empty.style, BackgroundStyle::image);
    EXPECT_FALSE(empty.image.has_value());
}

// The import takes place in the maintenance that make() waits for. It also chooses the new picture
// and removes the older key, so it won't run again, but it leaves the style at the gradient that
// was stored.
TEST_F(CapturePreferencesTest, OlderImagePathIsImportedOnceIntoAnEmptyList) {
    store(CapturePreferences::kLegacyImagePathKey, picture(QStringLiteral("old.png")));
    store(CapturePreferences::kStyleKey, QStringLiteral("渐变"));
    auto prefs = make();
    ASSERT_EQ(prefs->backgroundImages().size(), 1);
    EXPECT_EQ(prefs->backgroundImages()[0].displayName, QStringLiteral("old.png"));
    EXPECT_EQ(prefs->selectedImageID(), prefs->backgroundImages()[0].id);
    EXPECT_FALSE(defaults_.contains(k(CapturePreferences::kLegacyImagePathKey)));
    EXPECT_EQ(prefs->style(), BackgroundStyle::gradient);
}

// A FIFO at the older path once held a worker for ever, and with it the quit.
TEST_F(CapturePreferencesTest, OlderImagePathThatFailsIsStillRemoved) {
    const QString fifo = dir_.path() + QStringLiteral("/fifo.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Reading from this link would never reach an end of file.
    const QString zero = dir_.path() + QStringLiteral("/zero.png");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    // The cases are a missing file, a FIFO that no one writes to, an endless device and a folder.
    // They share one store, so the older path is stored again for each.
    for (const QString& path :
         {dir_.path() + QStringLiteral("/gone.png"), fifo, zero, dir_.path()}) {
        SCOPED_TRACE(path.toStdString());
        store(CapturePreferences::kLegacyImagePathKey, path);
        // The preferences are both built and destroyed inside the time limit, so a reader stuck in
        // the background fails the test in either phase instead of hanging it.
        test::finishesWithin(std::chrono::seconds(30), "the older image's import", [&] {
            auto prefs = make();
            EXPECT_TRUE(prefs->backgroundImages().isEmpty());
        });
        // The path goes even though nothing was imported; otherwise each later start would try the
        // same bad file again.
        EXPECT_FALSE(defaults_.contains(k(CapturePreferences::kLegacyImagePathKey)));
    }
}

TEST_F(CapturePreferencesTest, MaintenancePrunesMissingCopiesAndLeavesTheOlderPath) {
    const BackgroundImageItem a = libraryItem(QStringLiteral("a.png"));
    const BackgroundImageItem b = libraryItem(QStringLiteral("b.png"));
    const BackgroundImageItem c = libraryItem(QStringLiteral("c.png"));
    // Only the copy in the library goes; the item is still stored in the list, as if the file had
    // been deleted from outside.
    storage_->deleteFile(b);
    storeList({a, b, c});
    store(CapturePreferences::kSelectedImageIDKey, backgroundimages::idString(b.id));
    // This picture exists and could be imported. It must be left alone because the list isn't
    // empty once the missing copy has been pruned.
    store(CapturePreferences::kLegacyImagePathKey, picture(QStringLiteral("old.png")));

    auto prefs = make();
    EXPECT_EQ(prefs->backgroundImages(), (QList{a, c}));
    // The stored choice was the pruned picture, so it moves to the first one left.
    EXPECT_EQ(prefs->selectedImageID(), a.id);
    EXPECT_EQ(defaults_.value(k(CapturePreferences::kBackgroundImagesKey)),
              QVariant(backgroundimages::encodeList({a, c})));
    EXPECT_TRUE(defaults_.contains(k(CapturePreferences::kLegacyImagePathKey)));
}

TEST_F(CapturePreferencesTest, ImportsRunInOrderUnderTheLimit) {
    // Built directly and not through make(), so the maintenance is still pending when the imports
    // are requested.
    auto prefs = std::make_unique<CapturePreferences>(defaults_, storage_);
    QStringList first = {picture(QStringLiteral("a1.png")), picture(QStringLiteral("a2.png"))};
    QStringList second;
    for (int i = 0; i < 10; ++i) {
        second << picture(QStringLiteral("b%1.png").arg(i));
    }
    // Started before the maintenance has run: both wait for it and each other.
    auto firstImport = prefs->addBackgroundImages(first, false);
    auto secondImport = prefs->addBackgroundImages(second, false);
    // The first import adds both of its pictures. That leaves 10 - 2 = 8 places, so the second
    // adds b0 to b7 and counts the other two as over the limit. If the second ran first, it would
    // fill the list alone.
    EXPECT_EQ(await(firstImport), (BackgroundImageImportSummary{2, 0, 0}));
    EXPECT_EQ(await(secondImport), (BackgroundImageImportSummary{8, 2, 0}));

    const auto& list = prefs->backgroundImages();
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list[0].displayName, QStringLiteral("a1.png"));
    EXPECT_EQ(list[1].displayName, QStringLiteral("a2.png"));
    EXPECT_EQ(list[9].displayName, QStringLiteral("b7.png"));
    EXPECT_EQ(prefs->selectedImageID(), list[0].id);  // nothing was chosen before

    QSignalSpy listChanged(prefs.get(), &CapturePreferences::backgroundImagesChanged);
    // The list is full, so the picture is only counted. Nothing was added, so no signal is sent,
    // and the choice stays although choosing the new picture was asked for.
    EXPECT_EQ(await(prefs->addBackgroundImages({picture(QStringLiteral("c.png"))}, true)),
              (BackgroundImageImportSummary{0, 1, 0}));
    EXPECT_EQ(listChanged.size(), 0);
    EXPECT_EQ(prefs->selectedImageID(), list[0].id);
}

TEST_F(CapturePreferencesTest, ImportChoosesTheFirstAddedOnlyWhenAsked) {
    auto prefs = make();
    await(prefs->addBackgroundImages({picture(QStringLiteral("a.png"))}, false));
    // The import above didn't ask for a choice, but with none made before, the first added picture
    // is chosen anyway. The reference must be taken here, before the next import.
    const QUuid chosen = *prefs->selectedImageID();
    await(prefs->addBackgroundImages({picture(QStringLiteral("b.png"))}, false));
    EXPECT_EQ(prefs->selectedImageID(), chosen);
    // With true, the choice moves to the first picture of this import, which sits at index 2
    // behind a and b.
    await(prefs->addBackgroundImages({picture(QStringLiteral("c.png"))}, true));
    EXPECT_EQ(prefs->selectedImageID(), prefs->backgroundImages()[2].id);
    EXPECT_EQ(prefs->style(), BackgroundStyle::none);  // imports never switch the style
}

// Starts with the pictures A, B and C in the list. D is in the library but not in the stored list,
// so a test that needs four pictures stores them itself.
class BackgroundListTest : public CapturePreferencesTest {
protected:
    void SetUp() override {
        for (const char* name : {"A", "B", "C", "D"}) {
            BackgroundImageItem item = libraryItem(QString::fromLatin1(name) + ".png");
            // One-letter names let order() show the whole list as a short word such as "ABC".
            item.displayName = QString::fromLatin1(name);
            items_ << item;
        }
        storeList(items_.mid(0, 3));
        prefs_ = make();
        // Start-up writes are dropped, so a test sees only what its own calls store.
        defaults_.writes.clear();
    }
    // Joins the display names in list order; it reads the preferences, not the store.
    QString order() const {
        QString s;
        for (const auto& item : prefs_->backgroundImages()) {
            s += item.displayName;
        }
        return s;
    }
    QList<BackgroundImageItem> items_;
    std::unique_ptr<CapturePreferences> prefs_;
};

TEST_F(BackgroundListTest, RemovingTheChosenPictureChoosesTheFirst) {
    // This also switches the style to the picture style, on which the checks at the end of the
    // test rely.
    prefs_->selectBackgroundImage(items_[1].id);
    prefs_->removeBackgroundImage(items_[1].id);
    EXPECT_EQ(order(), QStringLiteral("AC"));
    EXPECT_EQ(prefs_->selectedImageID(), items_[0].id);

    // Removing a picture that isn't chosen must leave the choice alone.
    prefs_->removeBackgroundImage(items_[2].id);  // not chosen
    EXPECT_EQ(prefs_->selectedImageID(), items_[0].id);

    // With the list empty there is nothing to choose, so the key of the choice is removed. The
    // style stays, and the summary says that no picture is selected.
    prefs_->removeBackgroundImage(items_[0].id);
    EXPECT_FALSE(prefs_->selectedImageID().has_value());
    EXPECT_FALSE(defaults_.contains(k(CapturePreferences::kSelectedImageIDKey)));
    EXPECT_EQ(prefs_->style(), BackgroundStyle::image);
    EXPECT_EQ(prefs_->activeBackgroundSummary(), QStringLiteral("图片(未选)"));
    // The file is deleted in the background, after the call has returned, so the test has to wait
    // for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !storage_->fileExists(items_[0]); }));
}

TEST_F(BackgroundListTest, MovesTakeTheTargetsPlace) {
    // Adds D to the stored list and starts again, so that moves in both directions can be tried.
    storeList(items_);
    prefs_ = make();
    struct Move {
        int from, to;
        const char* result;
    };
    // The numbers are indexes into items_, not current positions, and the moves build on each
    // other. A takes the place of C and lands behind it: ABCD becomes BCAD. D takes the place of B
    // and lands before it: DBCA. B then takes the last place from A: DCAB.
    for (const Move& m : {Move{0, 2, "BCAD"}, Move{3, 1, "DBCA"}, Move{1, 0, "DCAB"}}) {
        defaults_.writes.clear();
        QSignalSpy changes(prefs_.get(), &CapturePreferences::backgroundImagesChanged);
        prefs_->moveBackgroundImage(items_[m.from].id, items_[m.to].id);
        EXPECT_EQ(order(), QString::fromLatin1(m.result));
        // One write of the whole new order: a kill between a removal and an
        // insertion would otherwise lose the moved picture.
        EXPECT_EQ(defaults_.writes.count(k(CapturePreferences::kBackgroundImagesKey)), 1);
        EXPECT_EQ(changes.size(), 1);
    }
    defaults_.writes.clear();
    // Moving a picture onto itself, or to a target that isn't in the list, must change nothing and
    // write nothing.
    prefs_->moveBackgroundImage(items_[1].id, items_[1].id);
    prefs_->moveBackgroundImage(items_[1].id, QUuid::createUuid());
    EXPECT_TRUE(defaults_.writes.isEmpty());
    EXPECT_EQ(backgroundimages::decodeList(
                  *defaults_.dataValue(k(CapturePreferences::kBackgroundImagesKey)))
                  .items.first()
                  .displayName,
              QStringLiteral("D"));
}

TEST_F(BackgroundListTest, SelectingStoresTheChoiceAndStyleAndLoadsThePreview) {
    prefs_->setStyle(BackgroundStyle::gradient);
    prefs_->setGradient(GradientPreset::aurora);
    // An unknown id is refused as a whole: the style must not switch to pictures when there is
    // none to show.
    prefs_->selectBackgroundImage(QUuid::createUuid());
    EXPECT_EQ(prefs_->style(), BackgroundStyle::gradient);
    EXPECT_EQ(prefs_->activeBackgroundSummary(), QStringLiteral("极光"));
    EXPECT_TRUE(prefs_->cachedBackgroundImage().isNull());

    prefs_->selectBackgroundImage(items_[2].id);
    EXPECT_EQ(defaults_.stringValue(k(CapturePreferences::kStyleKey)), QStringLiteral("图片"));
    EXPECT_EQ(defaults_.stringValue(k(CapturePreferences::kSelectedImageIDKey)),
              backgroundimages::idString(items_[2].id));
    // The number in the summary is the position counted from 1, so index 2 shows as 3.
    EXPECT_EQ(prefs_->activeBackgroundSummary(), QStringLiteral("图片 3"));
    // The preview is loaded in the background and arrives only while events are processed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prefs_->cachedBackgroundImage().isNull(); }));

    // Leaving the picture style drops the loaded preview at once, with no waiting.
    prefs_->setStyle(BackgroundStyle::solid);
    EXPECT_TRUE(prefs_->cachedBackgroundImage().isNull());
    EXPECT_EQ(prefs_->activeBackgroundSummary(), QStringLiteral("纯色"));
}

TEST_F(CapturePreferencesTest, EverySettingRoundTripsThroughTheSettingsFile) {
    const QString file = dir_.path() + QStringLiteral("/settings.json");
    const BackgroundImageItem a = libraryItem(QStringLiteral("a.png"));
    {
        // The inner block ends before the file is opened again, so the values checked below come
        // from the disk and not from memory. The preferences refer to the settings file and so are
        // declared after it, to be destroyed first.
        JsonSettingsFile json(file);
        CapturePreferences prefs(json, storage_);
        prefs.setTheme(AppTheme::dark);
        prefs.setWindowShortcut(HotKeyShortcut{13, 0x1b00});
        // A cleared shortcut must come back as none; a missing key would read as the fallback.
        prefs.setRegionShortcut(std::nullopt);
        prefs.recordLastRegionRect(QRectF(-10, 20, 300, 200));
        prefs.setStyle(BackgroundStyle::solid);
        prefs.setGradient(GradientPreset::graphite);
        prefs.setPadding(33.25);
        prefs.setCornerRadius(7);
        // The third number needs all its digits to come back exactly. The alpha of 0.5 isn't
        // stored, so the colour reads back with alpha 1.
        prefs.setColor(Rgb{0.1, 0.2, 0.30000000000000004, 0.5});
        prefs.setBackgroundImages({a});
        prefs.setSelectedImageID(a.id);
        prefs.setAutoCloseAfterCopy(false);
        prefs.setUseRealBackdropFusion(true);
        prefs.setSaveDirectoryPath(QStringLiteral("~/截图"));
        prefs.setSaveFormat(SaveImageFormat::automatic);
        prefs.setScrollingSpeed(ScrollingCaptureSpeed::slow);
        prefs.setAfterCaptureCopy(true);
        prefs.setEnableSmartSelection(true);
        prefs.setEnableAgentCLI(false);
        await(prefs.maintenanceTask());
    }
    JsonSettingsFile json(file);
    // Keys and texts are spelled out here instead of taken from the constants, so renaming
    // something in the code can't silently change the file. 0x1b00 is stored as 27 * 256 = 6912.
    EXPECT_EQ(json.stringValue(QStringLiteral("capture.backgroundStyle")), QStringLiteral("纯色"));
    EXPECT_EQ(json.stringValue(QStringLiteral("capture.selectedImageID")),
              backgroundimages::idString(a.id));
    EXPECT_EQ(json.dataValue(QStringLiteral("capture.shortcut.window")),
              QByteArray(R"({"keyCode":13,"carbonModifiers":6912})"));

    CapturePreferences prefs(json, storage_);
    EXPECT_EQ(prefs.theme(), AppTheme::dark);
    EXPECT_EQ(prefs.windowShortcut(), (HotKeyShortcut{13, 0x1b00}));
    EXPECT_FALSE(prefs.regionShortcut().has_value());
    EXPECT_EQ(prefs.lastRegionRect(), QRectF(-10, 20, 300, 200));
    EXPECT_EQ(prefs.style(), BackgroundStyle::solid);
    EXPECT_EQ(prefs.gradient(), GradientPreset::graphite);
    EXPECT_EQ(prefs.padding(), 33.25);
    EXPECT_EQ(prefs.cornerRadius(), 7);
    EXPECT_EQ(prefs.color(), (Rgb{0.1, 0.2, 0.30000000000000004, 1.0}));
    EXPECT_EQ(prefs.backgroundImages(), QList{a});
    EXPECT_EQ(prefs.selectedImageID(), a.id);
    EXPECT_FALSE(prefs.autoCloseAfterCopy());
    EXPECT_TRUE(prefs.useRealBackdropFusion());
    // The tilde is kept as typed and expanded only when the folder is resolved.
    EXPECT_EQ(prefs.saveDirectoryPath(), QStringLiteral("~/截图"));
    EXPECT_EQ(prefs.saveFormat(), SaveImageFormat::automatic);
    EXPECT_EQ(prefs.scrollingSpeed(), ScrollingCaptureSpeed::slow);
    EXPECT_TRUE(prefs.afterCaptureCopy());
    EXPECT_TRUE(prefs.enableSmartSelection());
    EXPECT_FALSE(prefs.enableAgentCLI());
    await(prefs.maintenanceTask());
}

// The stored keys and raw values are a file format: a settings file that an
// earlier version wrote must keep every value whatever the code's own names.
TEST_F(CapturePreferencesTest, ASettingsFileWrittenByAnEarlierVersionStillLoads) {
    const QString file = dir_.path() + QStringLiteral("/settings.json");
    // Texts, numbers and lists stand in the file as plain JSON, while byte values are wrapped in
    // an object with a data key. The list and choice of pictures are absent.
    test::writeFile(file, QByteArray(R"({
  "app.theme": "dark",
  "capture.after.copy": true,
  "capture.autoCloseAfterCopy": false,
  "capture.backgroundStyle": "纯色",
  "capture.color": [0.1, 0.2, 0.3],
  "capture.cornerRadius": 7.0,
  "capture.gradientPreset": "曜石",
  "capture.lastRegionRect": [-10.0, 20.0, 300.0, 200.0],
  "capture.padding": 33.25,
  "capture.saveDirectoryPath": "~/截图",
  "capture.saveFormat": "自动",
  "capture.scrollingSpeed": "慢速",
  "capture.shortcut.region": {"data": ""},
  "capture.shortcut.window": {"data": "eyJrZXlDb2RlIjoxMywiY2FyYm9uTW9kaWZpZXJzIjo2OTEyfQ=="},
  "capture.useRealBackdropFusion": true,
  "labs.agentCLI.enabled": false,
  "labs.smartSelection.enabled": true
})"));

    JsonSettingsFile json(file);
    CapturePreferences prefs(json, storage_);
    // The values in the file differ from the built-in defaults, so a key or text that is no longer
    // understood would fall back to its default and fail the check here.
    EXPECT_EQ(prefs.theme(), AppTheme::dark);
    EXPECT_EQ(prefs.windowShortcut(), (HotKeyShortcut{13, 0x1b00}));
    EXPECT_FALSE(prefs.regionShortcut().has_value());
    EXPECT_EQ(prefs.lastRegionRect(), QRectF(-10, 20, 300, 200));
    EXPECT_EQ(prefs.style(), BackgroundStyle::solid);
    EXPECT_EQ(prefs.gradient(), GradientPreset::graphite);
    EXPECT_EQ(prefs.padding(), 33.25);
    EXPECT_EQ(prefs.cornerRadius(), 7);
    // The file holds three numbers for the colour, and alpha is filled in as 1.
    EXPECT_EQ(prefs.color(), (Rgb{0.1, 0.2, 0.3, 1.0}));
    EXPECT_FALSE(prefs.autoCloseAfterCopy());
    EXPECT_TRUE(prefs.useRealBackdropFusion());
    EXPECT_EQ(prefs.saveDirectoryPath(), QStringLiteral("~/截图"));
    EXPECT_EQ(prefs.saveFormat(), SaveImageFormat::automatic);
    EXPECT_EQ(prefs.scrollingSpeed(), ScrollingCaptureSpeed::slow);
    EXPECT_TRUE(prefs.afterCaptureCopy());
    EXPECT_TRUE(prefs.enableSmartSelection());
    EXPECT_FALSE(prefs.enableAgentCLI());
    await(prefs.maintenanceTask());
}

}  // namespace
}  // namespace klipta
