#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include "smartselection/interface/Corners.h"

namespace klipta {

// The plain values an annotation document is made of. Every point, rectangle,
// width and font size is in the captured image's logical points, origin at the
// image's top-left corner, y growing downward.

enum class AnnotationToolKind { Pen, Highlighter, Rectangle, Text, Mosaic, Spotlight };

enum class AnnotationColor {
    Red,
    Orange,
    Yellow,
    Green,
    Blue,
    Black,
    White,
    Lime,
    Cyan,
    Pink,
    Lavender
};

enum class MosaicStyle { Pixelate, Blur };

// Raw values, palettes and display names. The raw values are what the settings
// store; reading is exact and case-sensitive.
namespace annotation {

const std::array<AnnotationToolKind, 6>& allToolKinds();
const std::array<AnnotationColor, 11>& allColors();
const std::array<MosaicStyle, 2>& allMosaicStyles();

QString rawValue(AnnotationToolKind tool);
QString rawValue(AnnotationColor color);
QString rawValue(MosaicStyle style);

std::optional<AnnotationToolKind> toolKindFromRawValue(const QString& raw);
std::optional<AnnotationColor> colorFromRawValue(const QString& raw);
std::optional<MosaicStyle> mosaicStyleFromRawValue(const QString& raw);

// Rectangle-like tools keep exactly two points: where the drag began and ended.
bool usesSelectionRect(AnnotationToolKind tool);
AnnotationColor defaultColor(AnnotationToolKind tool);
// The palette the toolbar offers; mosaic and spotlight have none.
QList<AnnotationColor> colors(AnnotationToolKind tool);

// The name shown to the user, e.g. "红色".
QString displayName(AnnotationColor color);
// The opaque sRGB value the colour is drawn with, with the given alpha.
QColor drawingColor(AnnotationColor color, double alpha = 1.0);

// Exact comparison of points: Qt's own operator== is fuzzy, the document's
// equality is not.
inline bool samePoint(const QPointF& a, const QPointF& b) {
    return a.x() == b.x() && a.y() == b.y();
}
bool samePoints(const QList<QPointF>& a, const QList<QPointF>& b);

}  // namespace annotation

// The text payload of a text annotation, measured and drawn by
// AnnotationTextRenderer.
struct AnnotationText {
    QString string;       // as typed, line breaks included, untrimmed
    double fontSize = 0;  // points
    double width = 0;     // wrapping width in points

    bool operator==(const AnnotationText&) const = default;
};

// The style of one spotlight annotation.
struct SpotlightAnnotation {
    smartselection::Corners corners;
    double zoomScale = 1.08;  // the store keeps it within 1 ... 1.25
    double dimAlpha = 0.48;   // the store keeps it within 0 ... 0.8

    bool operator==(const SpotlightAnnotation& other) const {
        return corners == other.corners && zoomScale == other.zoomScale &&
               dimAlpha == other.dimAlpha;
    }
};

// One annotation of any tool.
struct AnnotationStroke {
    QUuid id;
    AnnotationToolKind tool = AnnotationToolKind::Pen;
    AnnotationColor color = AnnotationColor::Red;
    // Line width in points; for a mosaic its block or blur size; 12 for a spotlight.
    double lineWidth = 0;
    // Pen and highlighter: the polyline; rectangle, mosaic, spotlight: the two
    // ends of the drag; text: the top-left corner of the box.
    QList<QPointF> points;
    bool isStraightLine = false;
    bool isSquare = false;
    std::optional<AnnotationText> text;
    std::optional<SpotlightAnnotation> spotlight;
    MosaicStyle mosaicStyle = MosaicStyle::Pixelate;
    bool highlighterOnDarkBackground = false;

    bool operator==(const AnnotationStroke& other) const;

    // The text box (first point, measured size) of a text annotation.
    std::optional<QRectF> textRect() const;
    std::optional<QRectF> rectangleRect() const;
    std::optional<QRectF> mosaicRect() const;
    std::optional<QRectF> spotlightRect() const;

private:
    std::optional<QRectF> selectionRect(bool square) const;
};

// The pending edit or move of one text.
struct AnnotationTextTransaction {
    enum class Mode { Editing, Moving };

    std::optional<AnnotationStroke> original;  // absent for a new text
    AnnotationStroke draft;
    Mode mode = Mode::Editing;
    std::optional<QPointF> dragAnchor;    // moving only
    std::optional<QPointF> layoutOrigin;  // editing only: where every re-fit starts

    bool operator==(const AnnotationTextTransaction& other) const;
};

// What the store needs of the live in-place text editor.
class AnnotationTextInputClient {
public:
    virtual ~AnnotationTextInputClient() = default;
    // The id of the text annotation the editor currently shows.
    virtual std::optional<QUuid> annotationID() const = 0;
    // Ends any input-method composition, keeping the composed characters, and
    // returns the editor's whole string.
    virtual QString committedText() = 0;
};

}  // namespace klipta
