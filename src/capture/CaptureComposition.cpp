#include "capture/CaptureComposition.h"

#include <cmath>
#include <functional>
#include <vector>

#include <QPainter>
#include <QPainterPath>

#include "capture/BackgroundCompositor.h"
#include "capture/BackgroundRenderer.h"

namespace klipta {

namespace compositing {
namespace {

// One box pass over a plane of bytes, along rows (step 1) or columns.
void boxPass(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& scratch, int width,
             int height, int radius, bool horizontal) {
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    const std::ptrdiff_t step = horizontal ? 1 : width;
    const std::ptrdiff_t lineStep = horizontal ? width : 1;
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        const std::uint8_t* src = plane.data() + line * lineStep;
        std::uint8_t* dst = scratch.data() + line * lineStep;
        int sum = 0;
        // Samples outside the plane count as transparent.
        for (int i = 0; i <= std::min(radius, length - 1); ++i) {
            sum += src[i * step];
        }
        for (int i = 0; i < length; ++i) {
            dst[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
            const int add = i + radius + 1;
            const int remove = i - radius;
            if (add < length) {
                sum += src[add * step];
            }
            if (remove >= 0) {
                sum -= src[remove * step];
            }
        }
    }
    plane.swap(scratch);
}

}  // namespace

QImage shadowImage(const QImage& mask, double blur, const QColor& colour, int* margin) {
    return shadowImage(
        mask.size(), [&](QPainter& p) { p.drawImage(0, 0, mask); }, blur, colour, margin);
}

QImage shadowImage(const QSize& size, const std::function<void(QPainter&)>& drawShape, double blur,
                   const QColor& colour, int* margin) {
    const double sigma = std::max(0.0, blur / 2.0);
    const int pad = static_cast<int>(std::ceil(sigma * 3));
    *margin = pad;
    // Blur a reduced copy: the cost stays flat for the large radii of drop
    // shadows and the result is soft anyway.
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
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        std::memcpy(plane.data() + static_cast<std::size_t>(y) * w, alpha.constScanLine(y), w);
    }
    const double s = sigma / factor;
    const int radius = static_cast<int>(std::round((std::sqrt(4 * s * s + 1) - 1) / 2));
    if (radius > 0) {
        std::vector<std::uint8_t> scratch(plane.size());
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(plane, scratch, w, h, radius, true);
            boxPass(plane, scratch, w, h, radius, false);
        }
    }
    for (int y = 0; y < h; ++y) {
        std::memcpy(alpha.scanLine(y), plane.data() + static_cast<std::size_t>(y) * w, w);
    }
    QImage tinted(full, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, small.width() * factor, small.height() * factor), alpha);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), colour);
    p.end();
    return tinted;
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

    if (pad != 0) {
        QRectF area(0, 0, canvas.width(), canvas.height());
        if (referenceRect_) {
            area = QRectF(referenceRect_->x() * m + pad, referenceRect_->y() * m + pad,
                          referenceRect_->width() * m, referenceRect_->height() * m);
        }
        BackgroundRenderer::draw(painter, area, background_);
    }

    const QRectF frame(pad, pad, w, h);
    const double strength = std::min(style.shadowStrength, 1.0);
    if (!keepOutline) {
        const double r = std::min(std::min(w, h) * 0.5, std::max(style.cornerRadius, 0.0) * m);
        QPainterPath path;
        if (r > 0.5) {
            path.addRoundedRect(frame, r, r);
        } else {
            path.addRect(frame);
        }
        if (pad != 0 && style.shadowStrength > 0) {
            int margin = 0;
            const QImage shadow = compositing::shadowImage(
                QSize(w, h),
                [&](QPainter& p) { p.fillPath(path.translated(-pad, -pad), Qt::black); }, 24 * m,
                QColor::fromRgbF(0, 0, 0, static_cast<float>(strength * 0.32)), &margin);
            painter.drawImage(QPointF(pad - margin, pad - margin + 8 * m), shadow);
            // Opaque black under the foreground, as the shadow's own fill.
            painter.fillPath(path, Qt::black);
        }
        if (r > 0.5) {
            drawWithRoundedCorners(painter, frame.topLeft(), foreground_, r);
        } else {
            painter.drawImage(frame.topLeft(), foreground_);
        }
    } else {
        if (style.shadowStrength > 0) {
            int margin = 0;
            const QImage shadow = compositing::shadowImage(
                foreground_, 28 * m, QColor::fromRgbF(0, 0, 0, static_cast<float>(strength * 0.34)),
                &margin);
            painter.drawImage(QPointF(pad - margin, pad - margin + 10 * m), shadow);
        }
        painter.drawImage(frame.topLeft(), foreground_);
    }
    painter.end();
    return canvas;
}

}  // namespace klipta
