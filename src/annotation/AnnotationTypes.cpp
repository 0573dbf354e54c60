/*
 * Maps tools, colours and mosaic styles to their stored strings and back, and gives strokes their
 * equality and geometry. One colour table supplies the stored strings, display names and drawing
 * values, and the reverse lookups search the same lists the forward ones cover, so a written value
 * reads back as itself. Each rectangle accessor first checks the stroke's tool; drag shapes then
 * share selectionRect, while text asks the renderer for its size. Rectangles are computed anew on
 * each call and not kept.
 */
#include "annotation/AnnotationTypes.h"

#include <cmath>

#include "annotation/AnnotationTextRenderer.h"

namespace klipta {

namespace annotation {

namespace {

// `raw` is plain ASCII and `name` is UTF-8, so they need different QString conversions. The
// components run from 0 to 1.
struct ColorInfo {
    AnnotationColor color;
    const char* raw;
    const char* name;
    double r, g, b;
};

// The rows must stay in the order of the AnnotationColor enumerators, because info() uses the
// enumerator's value as the row index. A new colour needs its row at the matching place and a
// larger array size here and in allColors().
const std::array<ColorInfo, 11>& colorTable() {
    static const std::array<ColorInfo, 11> table{{
        {AnnotationColor::Red, "red", "红色", 1.0, 0.23, 0.19},
        {AnnotationColor::Orange, "orange", "橙色", 1.0, 0.58, 0.0},
        {AnnotationColor::Yellow, "yellow", "黄色", 1.0, 0.8, 0.0},
        {AnnotationColor::Green, "green", "绿色", 0.2, 0.78, 0.35},
        {AnnotationColor::Blue, "blue", "蓝色", 0.0, 0.48, 1.0},
        {AnnotationColor::Black, "black", "黑色", 0.11, 0.11, 0.12},
        {AnnotationColor::White, "white", "白色", 1.0, 1.0, 1.0},
        {AnnotationColor::Lime, "lime", "荧光绿", 0.65, 1.0, 0.2},
        {AnnotationColor::Cyan, "cyan", "青色", 0.2, 0.9, 1.0},
        {AnnotationColor::Pink, "pink", "粉色", 1.0, 0.48, 0.76},
        {AnnotationColor::Lavender, "lavender", "浅紫色", 0.75, 0.6, 1.0},
    }};
    return table;
}

// The colour must be a declared enumerator, since the index is not checked: Blue has the value 4
// and picks the fifth row.
const ColorInfo& info(AnnotationColor color) {
    return colorTable()[static_cast<std::size_t>(color)];
}

}  // namespace

// toolKindFromRawValue() searches this list, so a tool left out here could be written but not read
// back.
const std::array<AnnotationToolKind, 6>& allToolKinds() {
    static const std::array<AnnotationToolKind, 6> all{
        AnnotationToolKind::Pen,  AnnotationToolKind::Highlighter, AnnotationToolKind::Rectangle,
        AnnotationToolKind::Text, AnnotationToolKind::Mosaic,      AnnotationToolKind::Spotlight};
    return all;
}

const std::array<AnnotationColor, 11>& allColors() {
    static const std::array<AnnotationColor, 11> all = [] {
        std::array<AnnotationColor, 11> result{};
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] = colorTable()[i].color;
        }
        return result;
    }();
    return all;
}

const std::array<MosaicStyle, 2>& allMosaicStyles() {
    static const std::array<MosaicStyle, 2> all{MosaicStyle::Pixelate, MosaicStyle::Blur};
    return all;
}

// With no default case, compilers can warn when a new tool is not handled here. The return after
// the switch yields a null string for a value outside the enum.
QString rawValue(AnnotationToolKind tool) {
    switch (tool) {
        case AnnotationToolKind::Pen:
            return QStringLiteral("pen");
        case AnnotationToolKind::Highlighter:
            return QStringLiteral("highlighter");
        case AnnotationToolKind::Rectangle:
            return QStringLiteral("rectangle");
        case AnnotationToolKind::Text:
            return QStringLiteral("text");
        case AnnotationToolKind::Mosaic:
            return QStringLiteral("mosaic");
        case AnnotationToolKind::Spotlight:
            return QStringLiteral("spotlight");
    }
    return {};
}

QString rawValue(AnnotationColor color) {
    return QString::fromLatin1(info(color).raw);
}

QString rawValue(MosaicStyle style) {
    return style == MosaicStyle::Blur ? QStringLiteral("blur") : QStringLiteral("pixelate");
}

// Inverts rawValue() by trying each tool. An unknown or empty string gives nothing, which leaves
// the choice of a fallback to the caller.
std::optional<AnnotationToolKind> toolKindFromRawValue(const QString& raw) {
    for (AnnotationToolKind tool : allToolKinds()) {
        if (rawValue(tool) == raw) {
            return tool;
        }
    }
    return std::nullopt;
}

std::optional<AnnotationColor> colorFromRawValue(const QString& raw) {
    for (const ColorInfo& entry : colorTable()) {
        if (raw == QLatin1String(entry.raw)) {
            return entry.color;
        }
    }
    return std::nullopt;
}

std::optional<MosaicStyle> mosaicStyleFromRawValue(const QString& raw) {
    for (MosaicStyle style : allMosaicStyles()) {
        if (rawValue(style) == raw) {
            return style;
        }
    }
    return std::nullopt;
}

bool usesSelectionRect(AnnotationToolKind tool) {
    return tool == AnnotationToolKind::Rectangle || tool == AnnotationToolKind::Mosaic ||
           tool == AnnotationToolKind::Spotlight;
}

// For a tool with a palette, the default is the first entry of colors(); keep the two in step.
// Mosaic and spotlight get red although they offer no colours.
AnnotationColor defaultColor(AnnotationToolKind tool) {
    return tool == AnnotationToolKind::Highlighter ? AnnotationColor::Yellow : AnnotationColor::Red;
}

// The two palettes share no colour, so a colour picked for the highlighter is not on offer for the
// pen, rectangle or text, and the other way round.
QList<AnnotationColor> colors(AnnotationToolKind tool) {
    using C = AnnotationColor;
    switch (tool) {
        case AnnotationToolKind::Pen:
        case AnnotationToolKind::Rectangle:
        case AnnotationToolKind::Text:
            return {C::Red, C::Orange, C::Green, C::Blue, C::Black, C::White};
        case AnnotationToolKind::Highlighter:
            return {C::Yellow, C::Lime, C::Cyan, C::Pink, C::Lavender};
        case AnnotationToolKind::Mosaic:
        case AnnotationToolKind::Spotlight:
            return {};
    }
    return {};
}

QString displayName(AnnotationColor color) {
    return QString::fromUtf8(info(color).name);
}

QColor drawingColor(AnnotationColor color, double alpha) {
    const ColorInfo& entry = info(color);
    return QColor::fromRgbF(static_cast<float>(entry.r), static_cast<float>(entry.g),
                            static_cast<float>(entry.b), static_cast<float>(alpha));
}

// Order counts: the same points listed in reverse are not equal. A NaN coordinate makes a list
// unequal even to its own copy.
bool samePoints(const QList<QPointF>& a, const QList<QPointF>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!samePoint(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace annotation

// The id takes part, so two strokes that look the same still differ. The points go through
// samePoints() because comparing the lists directly would use Qt's fuzzy comparison. A new field
// must be added here by hand, or changes to it go unnoticed.
bool AnnotationStroke::operator==(const AnnotationStroke& other) const {
    return id == other.id && tool == other.tool && color == other.color &&
           lineWidth == other.lineWidth && annotation::samePoints(points, other.points) &&
           isStraightLine == other.isStraightLine && isSquare == other.isSquare &&
           text == other.text && spotlight == other.spotlight && mosaicStyle == other.mosaicStyle &&
           highlighterOnDarkBackground == other.highlighterOnDarkBackground;
}

// Uses only the first and last point and accepts a drag in any direction. The result has a
// positive width and height, or there is none.
std::optional<QRectF> AnnotationStroke::selectionRect(bool square) const {
    if (points.size() < 2) {
        return std::nullopt;
    }
    const QPointF a = points.first();
    QPointF b = points.last();
    if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) ||
        !std::isfinite(b.y())) {
        return std::nullopt;
    }
    // The shorter side decides, and the start of the drag stays fixed. From (50, 50) to (20, 40),
    // d is min(30, 10) = 10, so the end becomes (40, 40) and the square covers 40 to 50 on both
    // axes.
    if (square) {
        const double d = std::min(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
        b = QPointF(b.x() < a.x() ? a.x() - d : a.x() + d, b.y() < a.y() ? a.y() - d : a.y() + d);
    }
    const QRectF rect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()),
                      std::abs(b.y() - a.y()));
    // Finite ends can still overflow when subtracted, hence the second check. A drag less than 1
    // point wide or high counts as no rectangle; in square mode the shorter side alone decides
    // that.
    if (!std::isfinite(rect.width()) || !std::isfinite(rect.height()) || rect.width() < 1 ||
        rect.height() < 1) {
        return std::nullopt;
    }
    return rect;
}

std::optional<QRectF> AnnotationStroke::rectangleRect() const {
    if (tool != AnnotationToolKind::Rectangle) {
        return std::nullopt;
    }
    return selectionRect(isSquare);
}

std::optional<QRectF> AnnotationStroke::mosaicRect() const {
    if (tool != AnnotationToolKind::Mosaic) {
        return std::nullopt;
    }
    // `isSquare` is ignored here and for spotlights; only rectangles honour it.
    return selectionRect(false);
}

std::optional<QRectF> AnnotationStroke::spotlightRect() const {
    if (tool != AnnotationToolKind::Spotlight) {
        return std::nullopt;
    }
    return selectionRect(false);
}

std::optional<QRectF> AnnotationStroke::textRect() const {
    if (tool != AnnotationToolKind::Text || !text || points.isEmpty()) {
        return std::nullopt;
    }
    // Lays the text out on each call, so the box follows every change of string, font size or
    // width. An empty string still has a box one line high.
    return QRectF(points.first(), AnnotationTextRenderer::size(*text));
}

bool AnnotationTextTransaction::operator==(const AnnotationTextTransaction& other) const {
    // Comparing has_value() first means both anchors are present, or both absent, when the second
    // part runs, so neither dereference meets an empty optional. The layout origin below follows
    // the same pattern.
    const bool sameAnchor = dragAnchor.has_value() == other.dragAnchor.has_value() &&
                            (!dragAnchor || annotation::samePoint(*dragAnchor, *other.dragAnchor));
    const bool sameOrigin =
        layoutOrigin.has_value() == other.layoutOrigin.has_value() &&
        (!layoutOrigin || annotation::samePoint(*layoutOrigin, *other.layoutOrigin));
    return original == other.original && draft == other.draft && mode == other.mode && sameAnchor &&
           sameOrigin;
}

}  // namespace klipta
