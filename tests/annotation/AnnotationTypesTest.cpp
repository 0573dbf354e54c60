/*
 * Checks the plain annotation types without a store: the text form of their enum values, the
 * colour palette of each tool, the rectangles derived from a stroke's points, and equality between
 * strokes. The rectangle cases run from one table, with the stroke's tool deciding which accessor
 * is asked.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "annotation/AnnotationTypes.h"

namespace klipta {
namespace {

using test::makeStroke;

TEST(AnnotationTypesTest, RawValuesRoundTripAndAreCaseSensitive) {
    // Looping over the complete lists means that a value added to them later is covered without
    // changing this test.
    for (AnnotationToolKind tool : annotation::allToolKinds()) {
        EXPECT_EQ(annotation::toolKindFromRawValue(annotation::rawValue(tool)), tool);
    }
    for (AnnotationColor color : annotation::allColors()) {
        EXPECT_EQ(annotation::colorFromRawValue(annotation::rawValue(color)), color);
    }
    EXPECT_EQ(annotation::rawValue(AnnotationToolKind::Highlighter), "highlighter");
    EXPECT_EQ(annotation::rawValue(AnnotationColor::Lavender), "lavender");
    EXPECT_EQ(annotation::displayName(AnnotationColor::Lime), "荧光绿");
    // Parsing demands the exact lower-case form; anything else, an empty string included, gives no
    // value and not a default.
    EXPECT_FALSE(annotation::colorFromRawValue("Red"));
    EXPECT_FALSE(annotation::toolKindFromRawValue(""));
    EXPECT_FALSE(annotation::mosaicStyleFromRawValue("Blur"));
    EXPECT_EQ(annotation::mosaicStyleFromRawValue("blur"), MosaicStyle::Blur);
}

TEST(AnnotationTypesTest, PalettesKeepTheirColoursApart) {
    const auto pen = annotation::colors(AnnotationToolKind::Pen);
    const auto highlighter = annotation::colors(AnnotationToolKind::Highlighter);
    EXPECT_FALSE(highlighter.contains(AnnotationColor::Red));
    EXPECT_FALSE(pen.contains(AnnotationColor::Yellow));
    EXPECT_EQ(highlighter.first(), AnnotationColor::Yellow);
    // A mosaic has no colours to offer, so code that takes the first palette entry must check for
    // an empty list.
    EXPECT_TRUE(annotation::colors(AnnotationToolKind::Mosaic).isEmpty());
    EXPECT_EQ(annotation::defaultColor(AnnotationToolKind::Highlighter), AnnotationColor::Yellow);
    EXPECT_EQ(annotation::defaultColor(AnnotationToolKind::Spotlight), AnnotationColor::Red);
}

TEST(AnnotationTypesTest, SelectionRectangles) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        AnnotationToolKind tool;
        QList<QPointF> points;
        bool square;
        std::optional<QRectF> expected;
    };
    // A square takes the shorter side and keeps the drag's direction: (30, -10) gives side 10,
    // going right and up, so the top left corner is (0, -10). (-5, 20) gives side 5, going left
    // and down from (-5, 0). A reversed drag is normalised to a positive size. No rectangle
    // results from a single point, a side under 1 or a coordinate that is not finite.
    const Case cases[] = {
        {"one point", AnnotationToolKind::Rectangle, {{10, 10}}, false, std::nullopt},
        {"under one point wide",
         AnnotationToolKind::Mosaic,
         {{10, 10}, {10.5, 40}},
         false,
         std::nullopt},
        {"square up-right",
         AnnotationToolKind::Rectangle,
         {{0, 0}, {30, -10}},
         true,
         QRectF(0, -10, 10, 10)},
        {"square down-left",
         AnnotationToolKind::Rectangle,
         {{0, 0}, {-5, 20}},
         true,
         QRectF(-5, 0, 5, 5)},
        {"reversed drag",
         AnnotationToolKind::Spotlight,
         {{40, 30}, {10, 10}},
         false,
         QRectF(10, 10, 30, 20)},
        {"infinite end", AnnotationToolKind::Rectangle, {{0, 0}, {inf, 10}}, false, std::nullopt},
        {"NaN start", AnnotationToolKind::Spotlight, {{nan, 0}, {10, 10}}, false, std::nullopt},
        {"mosaic ignores square",
         AnnotationToolKind::Mosaic,
         {{0, 0}, {30, 10}},
         true,
         QRectF(0, 0, 30, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnnotationStroke stroke = makeStroke(c.tool, c.points);
        stroke.isSquare = c.square;
        std::optional<QRectF> rect;
        switch (c.tool) {
            case AnnotationToolKind::Rectangle:
                rect = stroke.rectangleRect();
                break;
            case AnnotationToolKind::Mosaic:
                rect = stroke.mosaicRect();
                break;
            // Stands for the spotlight, the only other tool in the table.
            default:
                rect = stroke.spotlightRect();
                break;
        }
        EXPECT_EQ(rect, c.expected);
    }
}

TEST(AnnotationTypesTest, RectanglesBelongToTheirOwnTool) {
    // The points would make a valid rectangle for all three accessors, so the tool alone decides
    // which of them answers.
    const AnnotationStroke mosaic = makeStroke(AnnotationToolKind::Mosaic, {{0, 0}, {30, 30}});
    EXPECT_FALSE(mosaic.rectangleRect());
    EXPECT_FALSE(mosaic.spotlightRect());
    EXPECT_TRUE(mosaic.mosaicRect());
}

TEST(AnnotationTypesTest, EqualityIsExactOverEveryField) {
    const AnnotationStroke a = test::makeSpotlight(QRectF(0, 0, 10, 10), 1.1, 0.4);
    AnnotationStroke b = a;
    EXPECT_EQ(a, b);
    // A stroke with the same content but another id is a different stroke.
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
    b = a;
    // The spotlight is an optional part; equality must compare its values and not just whether it
    // is present.
    b.spotlight->dimAlpha = 0.41;
    EXPECT_NE(a, b);
    b = a;
    // Qt's fuzzy point comparison would call these equal.
    b.points[0] = QPointF(1e-13, 0);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace klipta
