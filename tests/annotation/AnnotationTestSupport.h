/*
 * Supplies the annotation tests with ready-made strokes and with a fixture that owns a store. The
 * builders fill in the fields directly, so values pass unclamped and no history arises, while the
 * fixture's drawStroke goes through the store's own begin, update and commit.
 */
#pragma once

#include <ostream>

#include <QImage>
#include <QList>
#include <QPointF>
#include <QUuid>

#include <gtest/gtest.h>

#include "annotation/AnnotationStore.h"
#include "annotation/AnnotationTypes.h"
#include "core/SettingsStore.h"

namespace klipta::test {

inline AnnotationStroke makeStroke(AnnotationToolKind tool, QList<QPointF> points,
                                   double lineWidth = 4,
                                   AnnotationColor color = AnnotationColor::Red) {
    AnnotationStroke stroke;
    // Equality includes the id, so two strokes built from the same arguments still compare
    // unequal.
    stroke.id = QUuid::createUuid();
    stroke.tool = tool;
    stroke.color = color;
    stroke.lineWidth = lineWidth;
    stroke.points = std::move(points);
    return stroke;
}

inline AnnotationStroke makeSpotlight(const QRectF& rect, double zoom, double dim,
                                      double radius = 0) {
    AnnotationStroke stroke =
        makeStroke(AnnotationToolKind::Spotlight, {rect.topLeft(), rect.bottomRight()}, 12);
    stroke.spotlight = SpotlightAnnotation{{radius, radius, radius, radius}, zoom, dim};
    return stroke;
}

// The intensity is passed on as the line width, the field in which mosaic strokes carry it.
inline AnnotationStroke makeMosaic(const QRectF& rect, double intensity,
                                   MosaicStyle style = MosaicStyle::Pixelate) {
    AnnotationStroke stroke =
        makeStroke(AnnotationToolKind::Mosaic, {rect.topLeft(), rect.bottomRight()}, intensity);
    stroke.mosaicStyle = style;
    return stroke;
}

// A store over in-memory settings with the preview editor's history limit.
class StoreTest : public ::testing::Test {
protected:
    // Must stay declared before the store, which is constructed from it; members are initialised
    // in declaration order.
    MemorySettingsStore defaults;
    AnnotationStore store{defaults, 200};

    // Draws a committed stroke of the current tool from a to b.
    void drawStroke(QPointF a, QPointF b) {
        store.beginStroke(a, false, false);
        // The final flag keeps b even when it lies close to a.
        store.updateStroke(b, false, true);
        store.commitStroke();
    }
};

}  // namespace klipta::test

namespace klipta {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the stroke's namespace.
inline void PrintTo(const AnnotationStroke& stroke, std::ostream* os) {
    *os << "stroke(" << annotation::rawValue(stroke.tool).toStdString() << ", "
        << stroke.points.size() << " points)";
}
}  // namespace klipta
