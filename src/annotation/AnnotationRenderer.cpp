#include "annotation/AnnotationRenderer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QColorSpace>
#include <QPainter>
#include <QPen>

#include "annotation/AnnotationTextRenderer.h"
#include "core/BoxBlur.h"
#include "core/PixelMemory.h"

namespace klipta::AnnotationRenderer {

namespace {

constexpr double kDefaultDimAlpha = 0.48;
constexpr double kDefaultZoomScale = 1.08;
constexpr double kDefaultCornerRadius = 8;

bool finite(const QRectF& r) {
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom());
}

// The rectangle grown outward to whole pixels and clipped to the bitmap;
// nothing when an edge is not finite or no pixel is left.
std::optional<QRect> integralClipped(const QRectF& r, int width, int height) {
    if (!finite(r)) {
        return std::nullopt;
    }
    const double left = std::max(std::floor(r.left()), 0.0);
    const double top = std::max(std::floor(r.top()), 0.0);
    const double right = std::min(std::ceil(r.right()), static_cast<double>(width));
    const double bottom = std::min(std::ceil(r.bottom()), static_cast<double>(height));
    if (!(right > left) || !(bottom > top)) {
        return std::nullopt;
    }
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

QRectF scaled(const QRectF& r, double scale) {
    return QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
}

// The odd box size whose three passes spread like a Gaussian shadow of the
// given blur (standard deviation blur / 2).
int shadowKernel(double blur) {
    const int n = static_cast<int>(std::round(std::sqrt(blur * blur + 1)));
    return std::clamp(n | 1, 1, 255);
}

// Paints a soft black shadow of whatever `paint` draws (in the painter's
// current user space), offset by `offset` device pixels. `deviceBounds` is
// where `paint` can draw, in device pixels.
template <typename Paint>
void paintShadow(QPainter& painter, const QRectF& deviceBounds, const QPointF& offset, double blur,
                 double alpha, Paint&& paint) {
    const int margin = static_cast<int>(std::ceil(blur * 1.5)) + 2;
    const QRect bounds = deviceBounds.toAlignedRect().adjusted(-margin, -margin, margin, margin);
    if (bounds.isEmpty() || alpha <= 0) {
        return;
    }
    QImage mask = pixelmemory::newImage(bounds.size(), QImage::Format_Alpha8);
    if (mask.isNull()) {
        return;
    }
    mask.fill(0);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHints(painter.renderHints());
        QTransform toMask = painter.transform();
        toMask *= QTransform::fromTranslate(-bounds.x(), -bounds.y());
        maskPainter.setTransform(toMask);
        paint(maskPainter);
    }
    boxblur::blur(mask.bits(), mask.width(), mask.height(), mask.bytesPerLine(), 1,
                  shadowKernel(blur));
    painter.save();
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(painter.opacity() * alpha);
    painter.drawImage(QPointF(bounds.topLeft()) + offset, mask);
    painter.restore();
}

// Blurs a rectangle of the bitmap with the box approximation of a Gaussian.
// Preserving transparency, fully transparent pixels stay as they are and the
// others keep their own alpha.
bool applyGaussianBlur(QImage& bitmap, const QRectF& pixelRect, double radius,
                       bool preserveTransparency) {
    if (bitmap.isNull() || bitmap.format() != QImage::Format_ARGB32_Premultiplied) {
        return false;
    }
    if (!finite(pixelRect) || !std::isfinite(radius)) {
        return false;
    }
    const double leftEdge = std::max(std::trunc(pixelRect.left()), 0.0);
    const double topEdge = std::max(std::trunc(pixelRect.top()), 0.0);
    const double rightEdge = std::min(std::trunc(pixelRect.right()), double(bitmap.width()));
    const double bottomEdge = std::min(std::trunc(pixelRect.bottom()), double(bitmap.height()));
    if (!(rightEdge > leftEdge) || !(bottomEdge > topEdge)) {
        return false;
    }
    const int left = static_cast<int>(leftEdge);
    const int top = static_cast<int>(topEdge);
    const int width = static_cast<int>(rightEdge) - left;
    const int height = static_cast<int>(bottomEdge) - top;
    const int kernel = boxblur::kernelSizeForRadius(radius);
    uchar* origin = bitmap.bits() + top * bitmap.bytesPerLine() + left * 4;
    if (!preserveTransparency) {
        return boxblur::blur(origin, width, height, bitmap.bytesPerLine(), 4, kernel);
    }
    // Only pixels that are not opaque need their alpha kept; a screenshot
    // usually has none, and then the blur alone does.
    bool opaque = true;
    for (int y = 0; y < height && opaque; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(origin + y * bitmap.bytesPerLine());
        // One test per row keeps the scan of a large opaque image short.
        QRgb all = ~QRgb{0};
        for (int x = 0; x < width; ++x) {
            all &= row[x];
        }
        opaque = qAlpha(all) == 255;
    }
    if (opaque) {
        return boxblur::blur(origin, width, height, bitmap.bytesPerLine(), 4, kernel);
    }
    std::vector<uchar> alphas;
    try {
        alphas.resize(static_cast<std::size_t>(width) * height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(origin + y * bitmap.bytesPerLine());
        for (int x = 0; x < width; ++x) {
            alphas[static_cast<std::size_t>(y) * width + x] = static_cast<uchar>(qAlpha(row[x]));
        }
    }
    if (!boxblur::blur(origin, width, height, bitmap.bytesPerLine(), 4, kernel)) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(origin + y * bitmap.bytesPerLine());
        for (int x = 0; x < width; ++x) {
            const int a = alphas[static_cast<std::size_t>(y) * width + x];
            if (a == 0) {
                row[x] = 0;
            } else {
                // Keep the premultiplied invariant (no channel above alpha).
                row[x] = qRgba(std::min(qRed(row[x]), a), std::min(qGreen(row[x]), a),
                               std::min(qBlue(row[x]), a), a);
            }
        }
    }
    return true;
}

// Black at alpha `alpha` over the whole bitmap in the source-atop mode: every
// colour byte is scaled by 1 − alpha, every alpha byte stays, so transparent
// pixels stay transparent. One pass over the bytes, rounding as the raster
// painter does.
void dimImage(QImage& bitmap, double alpha) {
    const quint32 keep = 255 - static_cast<quint32>(std::lround(alpha * 255));
    for (int y = 0; y < bitmap.height(); ++y) {
        quint32* row = reinterpret_cast<quint32*>(bitmap.scanLine(y));
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i factor = _mm_set1_epi16(static_cast<short>(keep));
        const __m128i half = _mm_set1_epi16(0x80);
        const __m128i alphas = _mm_set1_epi32(static_cast<int>(0xff000000u));
        auto scale = [&](__m128i lanes) {
            const __m128i t = _mm_mullo_epi16(lanes, factor);
            return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
        };
        for (; x + 4 <= bitmap.width(); x += 4) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            const __m128i scaled = _mm_packus_epi16(scale(_mm_unpacklo_epi8(pixels, zero)),
                                                    scale(_mm_unpackhi_epi8(pixels, zero)));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(row + x),
                _mm_or_si128(_mm_and_si128(pixels, alphas), _mm_andnot_si128(alphas, scaled)));
        }
#endif
        for (; x < bitmap.width(); ++x) {
            const quint32 pixel = row[x];
            // Red and blue, then green, two 16-bit lanes at a time.
            quint32 rb = (pixel & 0xff00ffu) * keep;
            rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
            quint32 g = ((pixel >> 8) & 0xffu) * keep;
            g = ((g + (g >> 8) + 0x80u) >> 8) & 0xffu;
            row[x] = (pixel & 0xff000000u) | rb | (g << 8);
        }
    }
}

bool applyPixelate(QImage& bitmap, const QRect& rect, double block, const Cancellation& stop) {
    const int width = bitmap.width();
    const int height = bitmap.height();
    const qsizetype stride = bitmap.bytesPerLine();
    uchar* bits = bitmap.bits();
    if (!bits) {
        return false;
    }
    auto bound = [block](long long index, int limit) {
        return static_cast<int>(
            std::min(std::floor(static_cast<double>(index) * block), static_cast<double>(limit)));
    };
    const long long firstRow = static_cast<long long>(std::floor(rect.top() / block));
    const long long lastRow =
        static_cast<long long>(std::ceil((rect.top() + rect.height()) / block)) - 1;
    const long long firstColumn = static_cast<long long>(std::floor(rect.left() / block));
    const long long lastColumn =
        static_cast<long long>(std::ceil((rect.left() + rect.width()) / block)) - 1;
    const int rectRight = rect.left() + rect.width();
    const int rectBottom = rect.top() + rect.height();
    for (long long j = firstRow; j <= lastRow; ++j) {
        if (stop.isCancelled()) {
            return false;
        }
        const int y0 = bound(j, height);
        const int y1 = bound(j + 1, height);
        if (y1 <= y0) {
            continue;
        }
        for (long long i = firstColumn; i <= lastColumn; ++i) {
            const int x0 = bound(i, width);
            const int x1 = bound(i + 1, width);
            if (x1 <= x0) {
                continue;
            }
            // Average over the whole block, also outside the mosaic rectangle,
            // so that neighbouring mosaics line up on one grid.
            quint64 sums[4] = {};
            for (int y = y0; y < y1; ++y) {
                const uchar* p = bits + y * stride + x0 * 4;
                for (int x = x0; x < x1; ++x, p += 4) {
                    sums[0] += p[0];
                    sums[1] += p[1];
                    sums[2] += p[2];
                    sums[3] += p[3];
                }
            }
            const quint64 count = static_cast<quint64>(x1 - x0) * static_cast<quint64>(y1 - y0);
            const uchar average[4] = {
                static_cast<uchar>(sums[0] / count), static_cast<uchar>(sums[1] / count),
                static_cast<uchar>(sums[2] / count), static_cast<uchar>(sums[3] / count)};
            const int wx0 = std::max(x0, rect.left());
            const int wx1 = std::min(x1, rectRight);
            const int wy0 = std::max(y0, rect.top());
            const int wy1 = std::min(y1, rectBottom);
            for (int y = wy0; y < wy1; ++y) {
                uchar* p = bits + y * stride + wx0 * 4;
                for (int x = wx0; x < wx1; ++x, p += 4) {
                    p[0] = average[0];
                    p[1] = average[1];
                    p[2] = average[2];
                    p[3] = average[3];
                }
            }
        }
    }
    return true;
}

bool applyMosaic(const AnnotationStroke& stroke, QImage& bitmap, double scale,
                 const Cancellation& stop) {
    const std::optional<QRectF> rect = stroke.mosaicRect();
    if (!rect || !std::isfinite(stroke.lineWidth) || !(stroke.lineWidth > 0) ||
        !std::isfinite(stroke.lineWidth * scale) || bitmap.isNull()) {
        return false;
    }
    const QRectF pixelRect = scaled(*rect, scale);
    if (!finite(pixelRect)) {
        return false;
    }
    const std::optional<QRect> clipped =
        integralClipped(pixelRect, bitmap.width(), bitmap.height());
    if (!clipped) {
        // A mosaic wholly outside the image (for example after the canvas was
        // moved by a smaller padding) has nothing to cover; failing here would
        // make every later export of the document fail.
        return true;
    }
    if (stroke.mosaicStyle == MosaicStyle::Blur) {
        return applyGaussianBlur(bitmap, QRectF(*clipped),
                                 std::max(stroke.lineWidth * 0.85 * scale, 2.0), false);
    }
    return applyPixelate(bitmap, *clipped, std::max(stroke.lineWidth * scale, 1.0), stop);
}

bool paintStroke(const AnnotationStroke& stroke, QImage& bitmap, double scale,
                 const Cancellation& stop) {
    if (stop.isCancelled()) {
        return false;
    }
    if (stroke.tool == AnnotationToolKind::Mosaic) {
        return applyMosaic(stroke, bitmap, scale, stop);
    }
    QPainter painter(&bitmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                           QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    draw(stroke, painter);
    return true;
}

struct SpotlightPlan {
    QRect pixelRect;
    QImage crop;
    smartselection::Corners corners;
    double zoom;
};

std::optional<SpotlightPlan> planSpotlight(const AnnotationStroke& stroke, const QImage& source,
                                           const QSize& bitmapSize, double scale) {
    const std::optional<QRectF> rect = stroke.spotlightRect();
    if (!rect) {
        return std::nullopt;
    }
    const QRectF pixelRect = scaled(*rect, scale);
    if (!finite(pixelRect)) {
        return std::nullopt;
    }
    const std::optional<QRect> clipped =
        integralClipped(pixelRect, bitmapSize.width(), bitmapSize.height());
    if (!clipped) {
        return std::nullopt;
    }
    SpotlightPlan plan;
    plan.pixelRect = *clipped;
    plan.crop = pixelmemory::detachedCopy(source, *clipped);
    if (plan.crop.isNull()) {
        return std::nullopt;
    }
    if (stroke.spotlight) {
        plan.corners = stroke.spotlight->corners;
        plan.zoom = stroke.spotlight->zoomScale;
    } else {
        plan.corners = smartselection::Corners{kDefaultCornerRadius, kDefaultCornerRadius,
                                               kDefaultCornerRadius, kDefaultCornerRadius};
        plan.zoom = kDefaultZoomScale;
    }
    return plan;
}

void applySpotlight(const SpotlightPlan& plan, QImage& bitmap, double scale) {
    const QSizeF canvas(bitmap.width() / scale, bitmap.height() / scale);
    const QRectF r(plan.pixelRect.x() / scale, plan.pixelRect.y() / scale,
                   plan.pixelRect.width() / scale, plan.pixelRect.height() / scale);
    double zoom = std::clamp(std::isfinite(plan.zoom) ? plan.zoom : 1.0, 1.0, 1.5);
    zoom = std::max(1.0, std::min({zoom, canvas.width() / std::max(r.width(), 1.0),
                                   canvas.height() / std::max(r.height(), 1.0)}));
    const QSizeF boxSize = r.size() * zoom;
    QPointF origin(r.center().x() - boxSize.width() / 2, r.center().y() - boxSize.height() / 2);
    origin.setX(
        std::min(std::max(canvas.width() - boxSize.width(), 0.0), std::max(origin.x(), 0.0)));
    origin.setY(
        std::min(std::max(canvas.height() - boxSize.height(), 0.0), std::max(origin.y(), 0.0)));
    const QRectF destination(origin * scale, boxSize * scale);

    const double cornerScale = zoom * scale;
    const smartselection::Corners corners{
        plan.corners.topLeft * cornerScale, plan.corners.topRight * cornerScale,
        plan.corners.bottomLeft * cornerScale, plan.corners.bottomRight * cornerScale};
    QPainterPath outline = corners.path(destination, true);
    outline.setFillRule(Qt::WindingFill);

    QPainter painter(&bitmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    auto paintRegion = [&](QPainter& p) {
        p.save();
        p.setClipPath(outline);
        p.drawImage(destination, plan.crop);
        p.restore();
    };
    // The enlarged region casts one soft shadow as a whole, falling downward.
    paintShadow(painter, destination, QPointF(0, 8 * scale), 24 * scale, 0.46, paintRegion);
    paintRegion(painter);

    // A faint rim: clipped to the outline, only the inner half of the line shows.
    painter.save();
    painter.setClipPath(outline);
    QPen rim(QColor::fromRgbF(1, 1, 1, 0.24f));
    rim.setWidthF(1.5 * scale);
    painter.setPen(rim);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.restore();
}

// A spotlight moved wholly outside the image with the canvas (a smaller
// padding) lifts nothing. Like such a mosaic it draws nothing, not even the
// dimming: failing instead would make every later render, copy and save of
// the document fail until the move is undone. A spotlight without a usable
// rectangle is not outside and still fails the render.
bool liesOutsideImage(const AnnotationStroke& stroke, const QSize& bitmapSize, double scale) {
    if (stroke.tool != AnnotationToolKind::Spotlight) {
        return false;
    }
    const std::optional<QRectF> rect = stroke.spotlightRect();
    if (!rect) {
        return false;
    }
    const QRectF pixelRect = scaled(*rect, scale);
    return finite(pixelRect) &&
           !integralClipped(pixelRect, bitmapSize.width(), bitmapSize.height());
}

}  // namespace

std::optional<QImage> render(const QList<AnnotationStroke>& allStrokes, const QImage& source,
                             double scale, Cancellation stop) {
    if (allStrokes.isEmpty()) {
        return source;
    }
    if (source.width() <= 0 || source.height() <= 0 || !std::isfinite(scale) || !(scale > 0)) {
        return std::nullopt;
    }
    const auto outside = [&](const AnnotationStroke& stroke) {
        return liesOutsideImage(stroke, source.size(), scale);
    };
    QList<AnnotationStroke> onImage;
    if (std::any_of(allStrokes.begin(), allStrokes.end(), outside)) {
        onImage = allStrokes;
        onImage.removeIf(outside);
        if (onImage.isEmpty()) {
            return source;
        }
    }
    const QList<AnnotationStroke>& strokes = onImage.isEmpty() ? allStrokes : onImage;
    // The one copy of the source this render makes; everything below works
    // on it in place.
    QImage bitmap = pixelmemory::detachedCopy(source);
    if (bitmap.isNull()) {
        return std::nullopt;
    }
    // Painted in the image's own colour space; an untagged image is sRGB.
    if (!bitmap.colorSpace().isValid()) {
        bitmap.setColorSpace(QColorSpace(QColorSpace::SRgb));
    }

    qsizetype firstSpotlight = -1;
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        if (strokes[i].tool == AnnotationToolKind::Spotlight) {
            firstSpotlight = i;
            break;
        }
    }
    const qsizetype before = firstSpotlight < 0 ? strokes.size() : firstSpotlight;
    for (qsizetype i = 0; i < before; ++i) {
        if (!paintStroke(strokes[i], bitmap, scale, stop)) {
            return std::nullopt;
        }
    }
    if (firstSpotlight < 0) {
        return bitmap;
    }

    // Every spotlight shows the image with only the strokes before the first
    // spotlight: take their regions now, before the image is dimmed (holding
    // no second reference to the bitmap, which would cost a full copy).
    std::vector<SpotlightPlan> plans;
    for (qsizetype i = firstSpotlight; i < strokes.size(); ++i) {
        if (strokes[i].tool != AnnotationToolKind::Spotlight) {
            continue;
        }
        std::optional<SpotlightPlan> plan = planSpotlight(strokes[i], bitmap, bitmap.size(), scale);
        if (!plan) {
            return std::nullopt;
        }
        plans.push_back(std::move(*plan));
    }

    const AnnotationStroke* lastSpotlight = nullptr;
    for (const AnnotationStroke& stroke : strokes) {
        if (stroke.tool == AnnotationToolKind::Spotlight) {
            lastSpotlight = &stroke;
        }
    }
    const double dim =
        lastSpotlight->spotlight ? lastSpotlight->spotlight->dimAlpha : kDefaultDimAlpha;
    const bool undimmed = lastSpotlight->spotlight && lastSpotlight->spotlight->dimAlpha <= 0.001;
    if (!undimmed && std::isfinite(dim)) {
        const double radius = std::min(4 * dim, 3.0) * scale;
        if (radius >= 1) {
            // A failed background blur only loses the softening.
            applyGaussianBlur(bitmap, QRectF(0, 0, bitmap.width(), bitmap.height()), radius, true);
        }
        dimImage(bitmap, std::clamp(dim, 0.0, 0.9));
    }

    for (const SpotlightPlan& plan : plans) {
        if (stop.isCancelled()) {
            return std::nullopt;
        }
        applySpotlight(plan, bitmap, scale);
    }
    for (qsizetype i = firstSpotlight; i < strokes.size(); ++i) {
        if (strokes[i].tool == AnnotationToolKind::Spotlight) {
            continue;
        }
        if (!paintStroke(strokes[i], bitmap, scale, stop)) {
            return std::nullopt;
        }
    }
    return bitmap;
}

QPainterPath buildPath(const AnnotationStroke& stroke) {
    QPainterPath path;
    if (stroke.points.isEmpty()) {
        return path;
    }
    if (stroke.tool == AnnotationToolKind::Rectangle) {
        const std::optional<QRectF> rect = stroke.rectangleRect();
        if (!rect) {
            return path;
        }
        const double radius = std::min(std::min(rect->width(), rect->height()) * 0.15, 6.0);
        if (radius >= 0.5) {
            path.addRoundedRect(*rect, radius, radius);
        } else {
            path.addRect(*rect);
        }
        return path;
    }
    const QList<QPointF>& points = stroke.points;
    const QPointF first = points.first();
    if (points.size() == 1) {
        // The round caps turn this tiny segment into a dot.
        path.moveTo(first);
        path.lineTo(first.x() + 0.01, first.y());
        return path;
    }
    if (stroke.isStraightLine) {
        QPointF end = points.last();
        const double dx = end.x() - first.x();
        const double dy = end.y() - first.y();
        const double distance = std::hypot(dx, dy);
        if (distance > 0.5) {
            const double step = std::numbers::pi / 4;
            const double angle = std::round(std::atan2(dy, dx) / step) * step;
            end = QPointF(first.x() + distance * std::cos(angle),
                          first.y() + distance * std::sin(angle));
        }
        path.moveTo(first);
        path.lineTo(end);
        return path;
    }
    path.moveTo(first);
    if (points.size() == 2) {
        path.lineTo(points[1]);
        return path;
    }
    for (qsizetype i = 1; i + 1 < points.size(); ++i) {
        const QPointF mid = (points[i] + points[i + 1]) / 2;
        path.quadTo(points[i], mid);
    }
    path.lineTo(points.last());
    return path;
}

namespace {

// A freehand line long enough that stroking only what lies near a small area
// pays off.
constexpr qsizetype kPartialPathMinPoints = 64;

// The pieces of a freehand line (the curves buildPath() joins) that come
// within `reach` of `area`, as one path: runs of neighbouring pieces stay
// joined, and a gap between runs lies farther than `reach` from the area, so
// inside it the path strokes exactly as the whole line would.
QPainterPath pathNear(const QList<QPointF>& points, const QRectF& area, double reach) {
    const qsizetype n = points.size();
    const QRectF near = area.adjusted(-reach, -reach, reach, reach);
    auto mid = [&](qsizetype i) { return (points[i] + points[i + 1]) / 2; };
    // Piece i (1 … n-2) curves from start(i) around points[i] to mid(i); the
    // last piece is the line from mid(n-2) to the end.
    auto start = [&](qsizetype i) { return i == 1 ? points[0] : mid(i - 1); };
    // Whether the box of the given points touches the area grown by the reach
    // (boxes of straight pieces have no height or width, so edges count).
    auto touches = [&](std::initializer_list<QPointF> corners) {
        double left = corners.begin()->x();
        double right = left;
        double top = corners.begin()->y();
        double bottom = top;
        for (const QPointF& p : corners) {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
        return left <= near.right() && near.left() <= right && top <= near.bottom() &&
               near.top() <= bottom;
    };
    QPainterPath path;
    bool inRun = false;
    for (qsizetype i = 1; i + 1 < n; ++i) {
        // A curve stays inside the box of its three control points.
        if (!touches({start(i), points[i], mid(i)})) {
            inRun = false;
            continue;
        }
        if (!inRun) {
            path.moveTo(start(i));
            inRun = true;
        }
        path.quadTo(points[i], mid(i));
    }
    const QPointF lastStart = mid(n - 2);
    if (touches({lastStart, points[n - 1]})) {
        if (!inRun) {
            path.moveTo(lastStart);
        }
        path.lineTo(points[n - 1]);
    }
    return path;
}

void strokePath(const AnnotationStroke& stroke, const QPainterPath& path, QPainter& painter) {
    double alpha = 1.0;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    if (stroke.tool == AnnotationToolKind::Highlighter) {
        if (stroke.highlighterOnDarkBackground) {
            mode = QPainter::CompositionMode_Screen;
            alpha = 0.36;
        } else {
            mode = QPainter::CompositionMode_Multiply;
            alpha = 0.42;
        }
    }
    QPen pen(annotation::drawingColor(stroke.color, alpha));
    pen.setWidthF(stroke.lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);

    painter.save();
    painter.setCompositionMode(mode);
    painter.setBrush(Qt::NoBrush);
    if (stroke.tool == AnnotationToolKind::Rectangle) {
        const double grow = stroke.lineWidth / 2 + 1;
        const QRectF bounds =
            painter.transform().mapRect(path.boundingRect().adjusted(-grow, -grow, grow, grow));
        paintShadow(painter, bounds, QPointF(0, 0), 4, 0.22, [&](QPainter& p) {
            QPen shadowPen = pen;
            shadowPen.setColor(Qt::black);
            p.setPen(shadowPen);
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        });
    }
    painter.setPen(pen);
    painter.drawPath(path);
    painter.restore();
}

}  // namespace

void draw(const AnnotationStroke& stroke, QPainter& painter) {
    if (stroke.points.isEmpty()) {
        return;
    }
    if (stroke.tool == AnnotationToolKind::Text) {
        AnnotationTextRenderer::draw(stroke, painter);
        return;
    }
    if (stroke.tool == AnnotationToolKind::Mosaic || stroke.tool == AnnotationToolKind::Spotlight) {
        return;
    }
    strokePath(stroke, buildPath(stroke), painter);
}

void draw(const AnnotationStroke& stroke, QPainter& painter, const QRectF& area) {
    const bool longFreehand = (stroke.tool == AnnotationToolKind::Pen ||
                               stroke.tool == AnnotationToolKind::Highlighter) &&
                              !stroke.isStraightLine &&
                              stroke.points.size() >= kPartialPathMinPoints && finite(area);
    if (!longFreehand) {
        draw(stroke, painter);
        return;
    }
    // Half the line, and a pixel of antialiasing in the painter's space.
    const double pixel = 1 / std::max(std::sqrt(std::abs(painter.transform().determinant())), 1e-3);
    const QPainterPath path = pathNear(stroke.points, area, stroke.lineWidth / 2 + 2 * pixel);
    if (!path.isEmpty()) {
        strokePath(stroke, path, painter);
    }
}

bool isDarkBackground(const QPointF& point, const QImage& image, const QSizeF& logicalSize) {
    if (!(logicalSize.width() > 0) || !(logicalSize.height() > 0) || image.width() <= 0 ||
        image.height() <= 0 || !std::isfinite(point.x()) || !std::isfinite(point.y())) {
        return false;
    }
    const double sx = image.width() / logicalSize.width();
    const double sy = image.height() / logicalSize.height();
    const double mx = std::max(6 * sx, 2.0);
    const double my = std::max(6 * sy, 2.0);
    const std::optional<QRect> box =
        integralClipped(QRectF(point.x() * sx - mx, point.y() * sy - my, 2 * mx, 2 * my),
                        image.width(), image.height());
    if (!box) {
        return false;
    }
    const QImage crop = image.copy(*box).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (crop.isNull()) {
        return false;
    }
    quint64 sums[4] = {};
    for (int y = 0; y < crop.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(crop.constScanLine(y));
        for (int x = 0; x < crop.width(); ++x) {
            sums[0] += qRed(row[x]);
            sums[1] += qGreen(row[x]);
            sums[2] += qBlue(row[x]);
            sums[3] += qAlpha(row[x]);
        }
    }
    const double count = static_cast<double>(crop.width()) * crop.height();
    const double a = std::round(sums[3] / count) / 255.0;
    if (a <= 0.05) {
        return false;
    }
    auto channel = [&](quint64 sum) { return std::min(std::round(sum / count) / 255.0 / a, 1.0); };
    const double luma =
        0.2126 * channel(sums[0]) + 0.7152 * channel(sums[1]) + 0.0722 * channel(sums[2]);
    return luma < 0.42;
}

}  // namespace klipta::AnnotationRenderer
