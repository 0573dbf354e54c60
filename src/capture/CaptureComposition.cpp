#include "capture/CaptureComposition.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <QPainter>
#include <QPainterPath>

#include "capture/BackgroundCompositor.h"
#include "capture/BackgroundRenderer.h"
#include "core/BoxBlur.h"

namespace klipta {

namespace compositing {

Shadow shadowOf(const QImage& mask, double blur, const QColor& colour) {
    return shadowOf(
        mask.size(), [&](QPainter& p) { p.drawImage(0, 0, mask); }, blur, colour);
}

Shadow shadowOf(const QSize& size, const std::function<void(QPainter&)>& drawShape, double blur,
                const QColor& colour) {
    const double sigma = std::max(0.0, blur / 2.0);
    const int pad = static_cast<int>(std::ceil(sigma * 3));
    // Blur a reduced copy: the cost stays flat for the large radii of drop
    // shadows and the result is soft anyway. It stays reduced: the painter
    // scales it up while drawing, so no full-size shadow is ever made.
    const int factor = std::clamp(static_cast<int>(sigma / 3), 1, 8);
    const QSize full(size.width() + 2 * pad, size.height() + 2 * pad);
    const QSize small((full.width() + factor - 1) / factor, (full.height() + factor - 1) / factor);

    QImage alpha(small, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter p(&alpha);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(1.0 / factor, 1.0 / factor);
        p.translate(pad, pad);
        drawShape(p);
    }
    const int w = small.width();
    const int h = small.height();
    const double s = sigma / factor;
    const int radius = static_cast<int>(std::round((std::sqrt(4 * s * s + 1) - 1) / 2));
    if (radius > 0) {
        // Three box passes approximate the Gaussian; the padding keeps the
        // shape far enough from the edges that their treatment does not show.
        boxblur::blur(alpha.bits(), w, h, alpha.bytesPerLine(), 1, std::min(2 * radius + 1, 255));
    }

    // Tint: the premultiplied colour scaled by each blurred coverage.
    const QRgb premultiplied = qPremultiply(colour.rgba());
    std::array<QRgb, 256> tint{};
    for (int a = 0; a < 256; ++a) {
        auto channel = [&](int v) { return (v * a + 127) / 255; };
        tint[a] = qRgba(channel(qRed(premultiplied)), channel(qGreen(premultiplied)),
                        channel(qBlue(premultiplied)), channel(qAlpha(premultiplied)));
    }
    Shadow shadow;
    shadow.image = QImage(small, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        const uchar* src = alpha.constScanLine(y);
        auto* dst = reinterpret_cast<QRgb*>(shadow.image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            dst[x] = tint[src[x]];
        }
    }
    shadow.rect = QRectF(-pad, -pad, small.width() * factor, small.height() * factor);
    shadow.bounds = QRect(QPoint(-pad, -pad), full);
    shadow.margin = pad;
    return shadow;
}

void drawShadow(QPainter& painter, const Shadow& shadow, const QPointF& origin,
                const QRegion& hidden) {
    const QPoint corner(static_cast<int>(std::floor(origin.x())),
                        static_cast<int>(std::floor(origin.y())));
    QRegion clip(shadow.bounds.translated(corner));
    clip -= hidden;
    painter.save();
    painter.setClipRegion(clip, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(shadow.rect.translated(origin), shadow.image);
    painter.restore();
}

}  // namespace compositing

namespace {

// Draws `image` at `origin` with its corners rounded to radius `r` pixels
// (antialiased). The body is a plain blit clipped to leave out the four
// corner squares; only those squares are cut and drawn separately.
void drawWithRoundedCorners(QPainter& painter, const QPointF& origin, const QImage& image,
                            double r) {
    const int w = image.width();
    const int h = image.height();
    const int side = std::min({static_cast<int>(std::ceil(r)) + 1, w, h});
    QImage coverage(side, side, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter p(&coverage);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, 4.0 * side, 4.0 * side), r, r);
        p.fillPath(shape, Qt::black);
    }
    QRegion body(0, 0, w, h);
    const QPoint corners[] = {{0, 0}, {w - side, 0}, {0, h - side}, {w - side, h - side}};
    for (const QPoint c : corners) {
        body -= QRegion(c.x(), c.y(), side, side);
    }
    painter.save();
    painter.translate(origin);
    painter.setClipRegion(body);
    painter.drawImage(0, 0, image);
    painter.setClipping(false);
    for (int i = 0; i < 4; ++i) {
        QImage piece = image.copy(corners[i].x(), corners[i].y(), side, side)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&piece);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, coverage.mirrored(i % 2 == 1, i >= 2));
        p.end();
        painter.drawImage(corners[i], piece);
    }
    painter.restore();
}

}  // namespace

CaptureComposition::CaptureComposition(QImage foreground, double scale,
                                       BackgroundOptions background, bool isWindow,
                                       std::optional<QRectF> backgroundReferenceRect,
                                       bool preservesForegroundOutline)
    : foreground_(std::move(foreground)),
      scale_(scale),
      background_(std::move(background)),
      isWindow_(isWindow),
      referenceRect_(backgroundReferenceRect),
      preservesOutline_(preservesForegroundOutline) {
}

CaptureCompositionStyle CaptureComposition::style() const {
    return {background_.padding, background_.cornerRadius, background_.shadowStrength};
}

CaptureResult CaptureComposition::result(
    CaptureStrategy strategy, std::optional<CaptureFallbackReason> fallbackReason) const {
    return result(strategy, std::move(fallbackReason), style());
}

CaptureResult CaptureComposition::result(CaptureStrategy strategy,
                                         std::optional<CaptureFallbackReason> fallbackReason,
                                         const CaptureCompositionStyle& style) const {
    CaptureResult out;
    out.image = render(style);
    out.scale = scale_;
    out.strategy = strategy;
    out.fallbackReason = std::move(fallbackReason);
    out.composition = std::make_shared<const CaptureComposition>(*this);
    return out;
}

namespace {

// Where a foreground goes on its canvas and how it is dressed, in pixels.
struct CanvasLayout {
    double m = 1;  // pixels per point
    int pad = 0;
    QRectF frame;  // the foreground on the canvas
    double radius = 0;
    double strength = 0;  // of the shadow, at most 1
    // A rectangular foreground with rounded corners and a shadow.
    bool roundedShadow = false;
    // What the foreground's opaque fill covers later anyway.
    QRegion hidden;
};

// The background over the canvas, or over the reference rectangle (points
// relative to the foreground) when there is one.
void paintBackground(QPainter& painter, const QRect& canvas, const CanvasLayout& layout,
                     const std::optional<QRectF>& reference, const BackgroundOptions& background) {
    QRectF area(canvas);
    if (reference) {
        area =
            QRectF(reference->x() * layout.m + layout.pad, reference->y() * layout.m + layout.pad,
                   reference->width() * layout.m, reference->height() * layout.m);
    }
    painter.save();
    if (!layout.hidden.isEmpty()) {
        painter.setClipRegion(QRegion(canvas) - layout.hidden);
    }
    BackgroundRenderer::draw(painter, area, background);
    painter.restore();
}

// A rectangular foreground: its corners rounded, over its shadow and an
// opaque fill of its shape.
void paintRectangle(QPainter& painter, const CanvasLayout& layout, const QImage& foreground) {
    const double r = layout.radius;
    QPainterPath path;
    if (r > 0.5) {
        path.addRoundedRect(layout.frame, r, r);
    } else {
        path.addRect(layout.frame);
    }
    if (layout.roundedShadow) {
        const int pad = layout.pad;
        const compositing::Shadow shadow = compositing::shadowOf(
            foreground.size(),
            [&](QPainter& p) { p.fillPath(path.translated(-pad, -pad), Qt::black); }, 24 * layout.m,
            QColor::fromRgbF(0, 0, 0, static_cast<float>(layout.strength * 0.32)));
        compositing::drawShadow(painter, shadow, QPointF(pad, pad + 8 * layout.m), layout.hidden);
        // Opaque black under the foreground, as the shadow's own fill.
        painter.fillPath(path, Qt::black);
    }
    if (r > 0.5) {
        drawWithRoundedCorners(painter, layout.frame.topLeft(), foreground, r);
    } else {
        painter.drawImage(layout.frame.topLeft(), foreground);
    }
}

// A foreground with an outline of its own (a window, a smart component):
// as it is, over a shadow of its alpha.
void paintOutlined(QPainter& painter, const CanvasLayout& layout, const QImage& foreground,
                   double shadowStrength) {
    if (shadowStrength > 0) {
        const compositing::Shadow shadow = compositing::shadowOf(
            foreground, 28 * layout.m,
            QColor::fromRgbF(0, 0, 0, static_cast<float>(layout.strength * 0.34)));
        compositing::drawShadow(painter, shadow, QPointF(layout.pad, layout.pad + 10 * layout.m));
    }
    painter.drawImage(layout.frame.topLeft(), foreground);
}

}  // namespace

QImage CaptureComposition::render(const CaptureCompositionStyle& style) const {
    const double m = std::max(scale_, 1.0);
    const int w = foreground_.width();
    const int h = foreground_.height();
    const bool keepOutline = isWindow_ || preservesOutline_;

    int pad = static_cast<int>(std::round(style.padding * m));
    if (!keepOutline && pad < 0) {
        pad = 0;
    }
    if (keepOutline && pad <= 0) {
        return foreground_;
    }

    QImage canvas = BackgroundCompositor::makeBitmapContext(
        w + 2 * pad, h + 2 * pad, BackgroundCompositor::preferredColorSpace(foreground_));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    CanvasLayout layout;
    layout.m = m;
    layout.pad = pad;
    layout.frame = QRectF(pad, pad, w, h);
    layout.strength = std::min(style.shadowStrength, 1.0);
    layout.roundedShadow = !keepOutline && pad != 0 && style.shadowStrength > 0;
    layout.radius = std::min(std::min(w, h) * 0.5, std::max(style.cornerRadius, 0.0) * m);
    // Under a rounded rectangle with a shadow lies an opaque black fill, so
    // nothing drawn before it shows inside the shape: the background and the
    // shadow leave out the two bands between the corners.
    if (layout.roundedShadow) {
        const int k = static_cast<int>(std::ceil(std::max(layout.radius, 0.0)));
        layout.hidden = QRegion(pad, pad + k, w, std::max(0, h - 2 * k)) +
                        QRegion(pad + k, pad, std::max(0, w - 2 * k), h);
    }

    if (pad != 0) {
        paintBackground(painter, canvas.rect(), layout, referenceRect_, background_);
    }
    if (keepOutline) {
        paintOutlined(painter, layout, foreground_, style.shadowStrength);
    } else {
        paintRectangle(painter, layout, foreground_);
    }
    painter.end();
    return canvas;
}

}  // namespace klipta
