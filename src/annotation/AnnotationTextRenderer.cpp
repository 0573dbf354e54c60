/*
 * Measures, places and paints the text of an annotation. Measuring and painting share makeLayout,
 * with the same string conversion, font and wrapping width (at least 1 point), so both break lines
 * at the same places. Measuring alone may append an invisible character, which gives an empty last
 * line its height. Fitting takes the measured box and only moves it, without wrapping the text
 * again.
 */
#include "annotation/AnnotationTextRenderer.h"

#include <cmath>
#include <limits>
#include <memory>

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace klipta::AnnotationTextRenderer {

namespace {

constexpr char16_t kZeroWidthSpace = 0x200B;

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// A device at 72 dots per inch, so that a font's point size equals its size in
// logical points whatever the screen's resolution is.
const QPaintDevice* layoutDevice() {
    thread_local const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 72 / 0.0254 is 2834.6 dots per metre, and QImage takes whole numbers only.
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

// QTextLayout breaks lines only at U+2028; every other line break of the
// typed text becomes one (a CR LF pair counts once).
QString layoutString(const QString& typed) {
    QString result;
    result.reserve(typed.size() + 1);
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        // The CR of a pair is dropped and the LF after it becomes the separator; a lone CR is
        // converted itself.
        if (c == u'\r' && i + 1 < typed.size() && typed.at(i + 1) == u'\n') {
            continue;
        }
        result.append(isLineBreak(c.unicode()) ? QChar(QChar::LineSeparator) : c);
    }
    return result;
}

struct Layout {
    std::unique_ptr<QTextLayout> layout;
    double usedWidth = 0;
    double usedHeight = 0;
};

// The one layout behind measuring and drawing.
Layout makeLayout(const QString& string, double fontSize, double limit) {
    Layout result;
    result.layout = std::make_unique<QTextLayout>(layoutString(string), font(fontSize),
                                                  const_cast<QPaintDevice*>(layoutDevice()));
    QTextOption option;
    // A word is split only when it is wider than a whole line, so long unbroken text still wraps.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    result.layout->setTextOption(option);
    result.layout->setCacheEnabled(true);
    result.layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = result.layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // The width must be set first: it fills the line with text, and height() and
        // naturalTextWidth() describe the filled line.
        line.setLineWidth(limit);
        line.setPosition(QPointF(0, y));
        y += line.height();
        result.usedWidth = std::max(result.usedWidth, line.naturalTextWidth());
    }
    result.layout->endLayout();
    result.usedHeight = y;
    return result;
}

// A zero-width space gives an otherwise empty line something to lay out, so "a" followed by a
// break measures two lines and an empty text one.
QString measuredString(const QString& string) {
    if (string.isEmpty()) {
        return QString(QChar(kZeroWidthSpace));
    }
    // The first scalar of the last character: a CR LF pair ends in LF, which is
    // a break as well, so looking at the last code unit (or surrogate pair) serves.
    const QChar last = string.back();
    if (!last.isSurrogate() && isLineBreak(last.unicode())) {
        return string + QChar(kZeroWidthSpace);
    }
    return string;
}

}  // namespace

QFont font(double fontSize) {
    QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (result.family().isEmpty()) {
        result = QFont(QStringLiteral("Helvetica"));
    }
    // setPointSizeF() refuses sizes of zero or less, which would leave the system font's own size
    // in place.
    result.setPointSizeF(std::max(fontSize, 0.01));
    result.setStyleStrategy(QFont::PreferAntialias);
    return result;
}

QSizeF size(const AnnotationText& text) {
    const double limit = std::max(text.width, 1.0);
    const Layout laid = makeLayout(measuredString(text.string), text.fontSize, limit);
    // The cap comes after rounding up, so the box never exceeds the wrapping width: 87.3 gives 88,
    // but 150.2 under a limit of 150.5 gives 150.5.
    const double width = std::min(std::max(std::ceil(laid.usedWidth), 1.0), limit);
    // At font size 24 the minimum is 32 (31.2 rounded up). A laid-out height of 28.1 gives 29 + 2
    // = 31 and is raised to 32; 56.2 gives 59.
    const double height =
        std::max(std::ceil(text.fontSize * 1.3), std::ceil(laid.usedHeight) + 2.0);
    return QSizeF(width, height);
}

std::optional<AnnotationStroke> fitted(const AnnotationStroke& stroke, const QSizeF& canvasSize) {
    if (!stroke.text || stroke.points.isEmpty() || !(canvasSize.width() > 0) ||
        !(canvasSize.height() > 0)) {
        return std::nullopt;
    }
    const QSizeF box = size(*stroke.text);
    if (box.width() > canvasSize.width() || box.height() > canvasSize.height()) {
        return std::nullopt;
    }
    const QPointF origin = stroke.points.first();
    // The box is known to fit, so the upper bound is not negative. On a canvas 400 wide, a box 100
    // wide at x = 350 moves to 300, and one at -20 moves to 0.
    const QPointF placed(std::min(canvasSize.width() - box.width(), std::max(origin.x(), 0.0)),
                         std::min(canvasSize.height() - box.height(), std::max(origin.y(), 0.0)));
    AnnotationStroke result = stroke;
    result.points.resize(1);
    result.points[0] = placed;
    return result;
}

void draw(const AnnotationStroke& stroke, QPainter& painter) {
    if (!stroke.text || stroke.points.isEmpty() || stroke.text->string.isEmpty()) {
        return;
    }
    const AnnotationText& text = *stroke.text;
    const Layout laid = makeLayout(text.string, text.fontSize, std::max(text.width, 1.0));
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // QTextLayout paints with the painter's pen; save() and restore() keep this and the other
    // settings out of the caller's later drawing.
    painter.setPen(annotation::drawingColor(stroke.color));
    laid.layout->draw(&painter, stroke.points.first());
    painter.restore();
}

}  // namespace klipta::AnnotationTextRenderer
