/*
 * Fixes the outward values of the capture types: raw strings and their order, log names, fallback
 * notices, preset colours and error text. Expected values are written as literals, so changing one
 * of these strings or colours means changing it here too. The enumeration order checks share one
 * template helper, which also tests the way back from string to case. No test leaves state behind
 * for another, so they can run in any order.
 */
#include <limits>

#include <QStringList>

#include <gtest/gtest.h>

#include "core/CaptureTypes.h"

namespace klipta {
namespace {

// Collects the raw strings in allCases order and checks that each parses back to the case it came
// from. Two cases sharing a string would fail here. The check has to be an EXPECT, because
// googletest's ASSERT macros do not compile in a function that returns a value.
template <typename E>
QStringList rawValuesInCaseOrder() {
    QStringList raws;
    for (E value : allCases<E>()) {
        raws << rawValue(value);
        EXPECT_EQ(fromRaw<E>(raws.last()), value) << raws.last().toStdString();
    }
    return raws;
}

TEST(CaptureTypesTest, StoredEnumerationsKeepTheirRawStringsAndCaseOrder) {
    EXPECT_EQ(rawValuesInCaseOrder<BackgroundStyle>(),
              QStringList({"无背景", "纯色", "渐变", "图片"}));
    EXPECT_EQ(rawValuesInCaseOrder<GradientPreset>(),
              QStringList({"晚霞", "海湾", "极光", "曜石"}));
    EXPECT_EQ(rawValuesInCaseOrder<SolidColorPreset>(),
              QStringList({"纯黑", "纯白", "雾蓝", "珊瑚橙"}));
    EXPECT_EQ(rawValuesInCaseOrder<SaveImageFormat>(), QStringList({"PNG", "JPEG", "自动"}));
    EXPECT_EQ(rawValuesInCaseOrder<ScrollingCaptureSpeed>(), QStringList({"慢速", "标准", "快速"}));
    EXPECT_EQ(rawValuesInCaseOrder<AppTheme>(), QStringList({"auto", "light", "dark"}));
    EXPECT_EQ(rawValuesInCaseOrder<CaptureStrategy>(),
              QStringList({"frozenRegionCrop", "liveDisplayRegion", "liveStandaloneWindow",
                           "liveRealBackdrop", "scrollingStitch", "existingFile"}));
    // The stored bytes, not just the text as this file's encoding spells it.
    EXPECT_EQ(rawValue(BackgroundStyle::none).toUtf8(),
              QByteArray("\xe6\x97\xa0\xe8\x83\x8c\xe6\x99\xaf"));
}

TEST(CaptureTypesTest, OnlyExactRawStringsConstructACase) {
    EXPECT_EQ(fromRaw<BackgroundStyle>(u"图片"), BackgroundStyle::image);
    // Neither the case name, another capitalisation nor a stray space is accepted, so the lookup
    // must not trim or fold case.
    for (const char16_t* raw : {u"Image", u"image", u"图片 ", u" 图片", u""}) {
        EXPECT_EQ(fromRaw<BackgroundStyle>(raw), std::nullopt);
    }
    EXPECT_EQ(fromRaw<AppTheme>(u"auto"), AppTheme::automatic);
    EXPECT_EQ(fromRaw<AppTheme>(u"Auto"), std::nullopt);
    EXPECT_EQ(fromRaw<SaveImageFormat>(u"png"), std::nullopt);
    EXPECT_EQ(fromRaw<CaptureStrategy>(u"ExistingFile"), std::nullopt);
}

TEST(CaptureTypesTest, CaptureModeLogsItsCaseName) {
    EXPECT_EQ(captureModeName(CaptureMode::window), "window");
    EXPECT_EQ(captureModeName(CaptureMode::region), "region");
    EXPECT_EQ(captureModeName(CaptureMode::smart), "smart");
}

TEST(CaptureTypesTest, FallbackNotices) {
    using R = CaptureFallbackReason;
    // An owner name is quoted exactly as given, spaces included, while a null string and an absent
    // name both get the wording without a name.
    const struct {
        R reason;
        const char* notice;
    } cases[] = {
        {R::occluded(QStringLiteral("终端")), "捕获区域被「终端」遮挡，已改用普通背景合成"},
        {R::occluded(QStringLiteral(" Files ")), "捕获区域被「 Files 」遮挡，已改用普通背景合成"},
        {R::occluded(QString()), "捕获区域存在遮挡，已改用普通背景合成"},
        {R::occluded(std::nullopt), "捕获区域存在遮挡，已改用普通背景合成"},
        {R::frozenSnapshotUnavailable(), "冻结画面不可用，已改用实时画面捕获"},
        {R::selectionOutsideTargetWindow(), "选区超出目标窗口，已改用普通背景合成"},
        {R::targetWindowResized(), "目标窗口尺寸变化，已改用普通背景合成"},
        {R::targetWindowOutsideDisplay(), "目标窗口超出屏幕边界，已改用普通背景合成"},
        {R::targetWindowClippedBySystemChrome(), "目标窗口被桌面面板遮挡，已改用普通背景合成"},
        {R::displayUnavailable(), "无法定位目标显示器，已改用普通背景合成"},
        {R::scrollingFramesUnaligned(), "部分画面无法对齐，长图可能不完整。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reason.userNotice(), QString::fromUtf8(c.notice));
    }
}

TEST(CaptureTypesTest, FallbackEqualityTellsAbsentFromEmptyOwnerNames) {
    using R = CaptureFallbackReason;
    EXPECT_EQ(R::occluded(std::nullopt), R::occluded(std::nullopt));
    EXPECT_EQ(R::occluded(QStringLiteral("a")), R::occluded(QStringLiteral("a")));
    EXPECT_NE(R::occluded(QStringLiteral("a")), R::occluded(QStringLiteral("b")));
    // Both give the same notice, yet a present but empty name still differs from no name, so
    // equality must compare the optional and not the notice text.
    EXPECT_NE(R::occluded(QString()), R::occluded(std::nullopt));
    EXPECT_NE(R::occluded(std::nullopt), R::displayUnavailable());
    EXPECT_NE(R::targetWindowResized(), R::displayUnavailable());
    // A name given with another kind carries no meaning and is dropped.
    EXPECT_EQ(R(R::Kind::displayUnavailable, QStringLiteral("x")), R::displayUnavailable());
}

TEST(CaptureTypesTest, SolidPresetMatching) {
    const Rgb mist = color(SolidColorPreset::mistBlue);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A colour matches when red, green and blue each lie less than 0.005 from the preset. The
    // bound is strict: 0.0049 away still matches, exactly 0.005 does not. Alpha plays no part. A
    // NaN channel must match nothing, which a less-than test gives, since it is false for NaN.
    const struct {
        const char* name;
        Rgb color;
        std::optional<SolidColorPreset> expected;
    } cases[] = {
        {"black", {0, 0, 0, 1}, SolidColorPreset::black},
        {"white", {1, 1, 1, 1}, SolidColorPreset::white},
        {"coral", {242 / 255.0, 107 / 255.0, 79 / 255.0, 1}, SolidColorPreset::coral},
        {"mist within 0.005",
         {mist.r + 0.0049, mist.g - 0.0049, mist.b + 0.0049, 1},
         SolidColorPreset::mistBlue},
        {"mist red off by 0.01", {mist.r + 0.01, mist.g, mist.b, 1}, std::nullopt},
        {"alpha is not compared", {mist.r, mist.g, mist.b, 0.2}, SolidColorPreset::mistBlue},
        {"exactly 0.005 away", {0.005, 0, 0, 1}, std::nullopt},
        {"no preset", {0.5, 0.5, 0.5, 1}, std::nullopt},
        {"NaN component", {nan, 0, 0, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchingSolidColorPreset(c.color), c.expected) << c.name;
    }
    // The table above takes mist from the function under test, so this line ties it to fixed
    // numbers.
    EXPECT_EQ(mist, (Rgb{96 / 255.0, 125 / 255.0, 139 / 255.0, 1}));
}

TEST(CaptureTypesTest, GradientStopsAreExactSrgbInStopOrder) {
    const std::array<Rgb, 3> graphite = cgColors(GradientPreset::graphite);
    // Dividing by 255.0 keeps the fraction in double; 32 / 255 in integers would be 0.
    EXPECT_EQ(graphite[0], (Rgb{32 / 255.0, 50 / 255.0, 91 / 255.0, 1}));
    EXPECT_EQ(graphite[2], (Rgb{187 / 255.0, 83 / 255.0, 119 / 255.0, 1}));
    EXPECT_EQ(cgColors(GradientPreset::sunset)[1], (Rgb{244 / 255.0, 112 / 255.0, 137 / 255.0, 1}));

    // colors must yield the same stops converted to QColor, in the same order and fully opaque.
    for (GradientPreset preset : allCases<GradientPreset>()) {
        const auto stops = cgColors(preset);
        const auto drawn = colors(preset);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(drawn[i], stops[i].toQColor());
            EXPECT_EQ(drawn[i].alpha(), 255);
        }
    }
    EXPECT_EQ(colors(GradientPreset::ocean)[0], QColor(108, 226, 193));
}

TEST(CaptureTypesTest, CaptureErrorCarriesItsMessage) {
    const CaptureError error(QStringLiteral("无法创建智能选区画布。"));
    EXPECT_EQ(error.message(), QStringLiteral("无法创建智能选区画布。"));
    EXPECT_EQ(error.errorDescription(), error.message());
    EXPECT_EQ(error, CaptureError(QStringLiteral("无法创建智能选区画布。")));
    EXPECT_NE(error, CaptureError(QStringLiteral("无法裁剪智能选区。")));
    try {
        // Caught through the std::exception base, where what() carries the message as UTF-8 bytes
        // and so has to be decoded before comparing.
        throw CaptureError(QStringLiteral("无法裁剪智能选区。"));
    } catch (const std::exception& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("无法裁剪智能选区。"));
    }
}

}  // namespace
}  // namespace klipta
