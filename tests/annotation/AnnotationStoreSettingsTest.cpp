/*
 * Checks how the annotation store loads, limits and saves its tool settings, using an in-memory
 * settings store whose contents can be compared directly. Settings are read when the store is
 * built or a tool is chosen, and setters write the value back after limiting it. The tests
 * therefore look at both sides: what the getters return and which keys were written. Keys that are
 * absent matter as much as those present, since they show that no needless write took place.
 */
#include <functional>
#include <limits>

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"

namespace klipta {
namespace {

TEST(AnnotationStoreSettingsTest, DefaultsWithNothingStoredAndNothingWritten) {
    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);
    EXPECT_EQ(store.tool(), AnnotationToolKind::Pen);
    EXPECT_EQ(store.color(), AnnotationColor::Red);
    // This fraction of the slider gives the pen a line about 3 points wide, as the line width test
    // below confirms.
    EXPECT_DOUBLE_EQ(store.strokeSize(), 0.18626);
    EXPECT_EQ(store.textFontSize(), 24);
    EXPECT_EQ(store.mosaicStyle(), MosaicStyle::Pixelate);
    EXPECT_EQ(store.mosaicIntensity(), 12);
    EXPECT_EQ(store.spotlightZoomScale(), 1.08);
    EXPECT_EQ(store.spotlightDimAlpha(), 0.48);
    EXPECT_EQ(store.revision(), 0u);
    EXPECT_EQ(store.lastChange(), AnnotationDocumentChange::Reset);
    // Building a store must not save its defaults, or they would look like choices the user had
    // made.
    EXPECT_TRUE(defaults.values().isEmpty());
}

TEST(AnnotationStoreSettingsTest, StoredValuesAreValidatedAndClamped) {
    struct Case {
        const char* name;
        QString key;
        QVariant stored;
        // A function per case, because each key is read back through a different getter.
        std::function<void(const AnnotationStore&)> check;
    };
    // Three rules are covered. Unknown names, including those in the wrong case, fall back to the
    // default. Finite numbers are moved to the nearest limit, so a font size of 80 becomes 40. NaN
    // and infinity have no sensible nearest limit and give the default. Text that is not a number
    // converts to 0 and is then limited, so "large" gives 16 and not the default of 24.
    const Case cases[] = {
        {"colour outside the pen palette", "annotation.pen.color", "yellow",
         [](const AnnotationStore& s) { EXPECT_EQ(s.color(), AnnotationColor::Red); }},
        {"valid pen colour", "annotation.pen.color", "blue",
         [](const AnnotationStore& s) { EXPECT_EQ(s.color(), AnnotationColor::Blue); }},
        {"unknown tool", "annotation.tool", "arrow",
         [](const AnnotationStore& s) { EXPECT_EQ(s.tool(), AnnotationToolKind::Pen); }},
        {"style in the wrong case", "annotation.mosaic.style", "Blur",
         [](const AnnotationStore& s) { EXPECT_EQ(s.mosaicStyle(), MosaicStyle::Pixelate); }},
        {"blur style", "annotation.mosaic.style", "blur",
         [](const AnnotationStore& s) { EXPECT_EQ(s.mosaicStyle(), MosaicStyle::Blur); }},
        {"font size too large", "annotation.text.fontSize", 80.0,
         [](const AnnotationStore& s) { EXPECT_EQ(s.textFontSize(), 40); }},
        {"font size zero", "annotation.text.fontSize", 0.0,
         [](const AnnotationStore& s) { EXPECT_EQ(s.textFontSize(), 16); }},
        {"font size as a string", "annotation.text.fontSize", "30",
         [](const AnnotationStore& s) { EXPECT_EQ(s.textFontSize(), 30); }},
        {"font size as other text reads 0", "annotation.text.fontSize", "large",
         [](const AnnotationStore& s) { EXPECT_EQ(s.textFontSize(), 16); }},
        {"zoom too large", "annotation.spotlight.zoomScale", 2.0,
         [](const AnnotationStore& s) { EXPECT_EQ(s.spotlightZoomScale(), 1.25); }},
        {"negative dimming", "annotation.spotlight.dimAlpha", -1.0,
         [](const AnnotationStore& s) { EXPECT_EQ(s.spotlightDimAlpha(), 0); }},
        {"stroke size too large", "annotation.pen.strokeSize", 3.0,
         [](const AnnotationStore& s) { EXPECT_EQ(s.strokeSize(), 1); }},
        {"stored nan", "annotation.spotlight.dimAlpha", "nan",
         [](const AnnotationStore& s) { EXPECT_EQ(s.spotlightDimAlpha(), 0.48); }},
        {"stored infinity", "annotation.mosaic.intensity", "inf",
         [](const AnnotationStore& s) { EXPECT_EQ(s.mosaicIntensity(), 12); }},
        {"stored nan stroke size", "annotation.pen.strokeSize",
         std::numeric_limits<double>::quiet_NaN(),
         [](const AnnotationStore& s) { EXPECT_DOUBLE_EQ(s.strokeSize(), 0.18626); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingsStore defaults;
        // Stored before the store is built, because the constructor does the reading.
        defaults.setValue(c.key, c.stored);
        const AnnotationStore store(defaults, 200);
        c.check(store);
    }
}

TEST(AnnotationStoreSettingsTest, ToolColoursComeFromEachToolsPalette) {
    MemorySettingsStore defaults;
    defaults.setValue("annotation.tool", "highlighter");
    // Red is a valid pen colour but not in the highlighter's palette, so yellow is used instead.
    defaults.setValue("annotation.highlighter.color", "red");
    AnnotationStore store(defaults, 200);
    EXPECT_EQ(store.tool(), AnnotationToolKind::Highlighter);
    EXPECT_EQ(store.color(), AnnotationColor::Yellow);

    // Written after construction, so it could take effect only through the tool switch below. The
    // mosaic still reports red.
    defaults.setValue("annotation.mosaic.color", "blue");
    store.setTool(AnnotationToolKind::Mosaic);
    EXPECT_EQ(store.color(), AnnotationColor::Red);
}

TEST(AnnotationStoreSettingsTest, SwitchingToolsWritesInOrder) {
    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);
    store.setTool(AnnotationToolKind::Highlighter);
    // The switch saves the new tool with its own colour and size, plus the two spotlight values,
    // although neither tool is the spotlight. The pen being left adds no keys.
    QVariantMap expected{
        {"annotation.spotlight.zoomScale", 1.08},    {"annotation.spotlight.dimAlpha", 0.48},
        {"annotation.tool", "highlighter"},          {"annotation.highlighter.color", "yellow"},
        {"annotation.highlighter.strokeSize", 0.15},
    };
    EXPECT_EQ(defaults.values(), expected);
    EXPECT_EQ(store.color(), AnnotationColor::Yellow);
    EXPECT_EQ(store.strokeSize(), 0.15);

    // The same tool again changes and writes nothing.
    MemorySettingsStore quiet;
    AnnotationStore other(quiet, 200);
    QSignalSpy changes(&other, &AnnotationStore::changed);
    other.setTool(AnnotationToolKind::Pen);
    EXPECT_TRUE(quiet.values().isEmpty());
    EXPECT_EQ(changes.count(), 0);
}

TEST(AnnotationStoreSettingsTest, SettersClampWriteOnceAndIgnoreNonFiniteValues) {
    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);

    store.setStrokeSize(1.4);
    EXPECT_EQ(store.strokeSize(), 1.0);
    // The limited value is saved, not the 1.4 passed in, and no other key comes with it.
    EXPECT_EQ(defaults.value("annotation.pen.strokeSize"), QVariant(1.0));
    EXPECT_EQ(defaults.values().size(), 1);

    // Too large a value stops at the upper limit, 0.8, and too small a one at the lower, so an
    // intensity of 2 becomes 6.
    store.setSpotlightDimAlpha(0.9);
    EXPECT_EQ(store.spotlightDimAlpha(), 0.8);
    store.setMosaicIntensity(2);
    EXPECT_EQ(store.mosaicIntensity(), 6);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A good value goes in first, so that the NaN after it can be seen to leave 30 in place
    // instead of restoring the default.
    store.setTextFontSize(30);
    store.setTextFontSize(nan);
    // Infinity is ignored, not limited: the zoom stays at 1.08 instead of going to 1.25, and no
    // key is written. Likewise the negative infinity below leaves the size at 1.0.
    store.setSpotlightZoomScale(inf);
    store.setStrokeSize(-inf);
    EXPECT_EQ(store.textFontSize(), 30);
    EXPECT_EQ(store.spotlightZoomScale(), 1.08);
    EXPECT_EQ(store.strokeSize(), 1.0);
    EXPECT_EQ(defaults.value("annotation.text.fontSize"), QVariant(30.0));
    EXPECT_FALSE(defaults.contains("annotation.spotlight.zoomScale"));
}

TEST(AnnotationStoreSettingsTest, SpotlightSettingsWaitForTheOpenEdit) {
    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);
    store.setTool(AnnotationToolKind::Spotlight);
    store.commitSpotlight(QRectF(10, 10, 50, 50), {});
    // Switching tools already saved this key. Removing it means that its return below can come
    // only from the edit.
    defaults.remove("annotation.spotlight.dimAlpha");

    store.beginSpotlightStyleTransaction();
    // During the edit the getter shows the new, limited value at once, while saving waits for the
    // commit. A slider being dragged thus does not write at each step.
    store.setSpotlightDimAlpha(0.9);
    EXPECT_EQ(store.spotlightDimAlpha(), 0.8);
    EXPECT_FALSE(defaults.contains("annotation.spotlight.dimAlpha"));
    store.commitSpotlightStyleTransaction();
    EXPECT_EQ(defaults.value("annotation.spotlight.dimAlpha"), QVariant(0.8));
}

TEST(AnnotationStoreSettingsTest, LineWidthsAndLabels) {
    // The labels contain a decimal separator that depends on the locale, so "19.7" needs a fixed
    // one.
    QLocale::setDefault(QLocale::c());
    MemorySettingsStore defaults;
    AnnotationStore store(defaults, 200);
    EXPECT_NEAR(store.currentLineWidth(), 2.9998, 1e-4);
    // Labels have at most one decimal here and drop a trailing zero: 2.9998 reads as "3" and
    // 19.7065 as "19.7".
    EXPECT_EQ(store.lineWidthLabel(), "3");

    store.setTool(AnnotationToolKind::Highlighter);
    EXPECT_NEAR(store.currentLineWidth(), 19.7065, 1e-4);
    EXPECT_EQ(store.lineWidthLabel(), "19.7");
    store.setStrokeSize(1);
    EXPECT_EQ(store.currentLineWidth(), 64);

    store.setTool(AnnotationToolKind::Spotlight);
    // The spotlight's line width is a fixed 12, whatever the stroke size.
    store.setStrokeSize(0.7);
    EXPECT_EQ(store.currentLineWidth(), 12);

    store.setTool(AnnotationToolKind::Mosaic);
    // For a mosaic the intensity itself is the line width. Its label has no decimals, so 17.5
    // reads as "18".
    store.setMosaicIntensity(17.5);
    EXPECT_EQ(store.currentLineWidth(), 17.5);
    EXPECT_EQ(store.mosaicIntensityLabel(), "18");

    // 47.5 percent is rounded up in the label to "48%".
    store.setSpotlightDimAlpha(0.475);
    EXPECT_EQ(store.spotlightDimLabel(), "48%");
    store.setSpotlightDimAlpha(0);
    EXPECT_EQ(store.spotlightDimLabel(), "0%");
}

TEST(AnnotationStoreSettingsTest, HistoryLimitIsAtLeastOne) {
    MemorySettingsStore defaults;
    // A limit of 0 is raised to 1, so the latest change can still be undone. Of the two strokes
    // committed below, only the second keeps its undo step.
    AnnotationStore store(defaults, 0);
    EXPECT_EQ(store.historyLimit(), 1);
    store.beginStroke({1, 1}, false, false);
    store.commitStroke();
    store.beginStroke({2, 2}, false, false);
    store.commitStroke();
    EXPECT_EQ(store.undoHistory().size(), 1);
}

}  // namespace
}  // namespace klipta
