/*
 * Paints one of the background styles into a rectangle, in whatever coordinates the painter uses.
 * The painter's state is saved and restored around it.
 */
#include "capture/BackgroundRenderer.h"

#include <cmath>

#include <QLinearGradient>

namespace klipta::BackgroundRenderer {

void draw(QPainter& painter, const QRectF& rect, const BackgroundOptions& options) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    switch (options.style) {
        case BackgroundStyle::none:
            break;
        case BackgroundStyle::solid: {
            const Rgb& c = options.color;
            // One NaN or infinite channel is enough to give up the whole colour for the fixed one
            // below.
            const bool usable = std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) &&
                                std::isfinite(c.a);
            const QColor colour = usable ? c.toQColor() : QColor::fromRgbF(0.35f, 0.34f, 0.84f);
            painter.fillRect(rect, colour);
            break;
        }
        case BackgroundStyle::gradient: {
            QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
            gradient.setSpread(QGradient::PadSpread);
            const auto stops = colors(options.gradient);
            for (std::size_t i = 0; i < stops.size(); ++i) {
                // Stops are spread evenly from 0 to 1: three of them land at 0, 0.5 and 1.
                gradient.setColorAt(static_cast<double>(i) / (stops.size() - 1), stops[i]);
            }
            painter.fillRect(rect, gradient);
            break;
        }
        case BackgroundStyle::image: {
            const QImage* picture = options.compositionImage ? &*options.compositionImage
                                    : options.image          ? &*options.image
                                                             : nullptr;
            if (picture == nullptr || picture->width() == 0 || picture->height() == 0) {
                break;
            }
            const double iw = picture->width();
            const double ih = picture->height();
            // The larger ratio fills both sides. A 1000 by 500 picture in a 400 by 400 rectangle
            // gets k = 0.8, becomes 800 by 400 and starts 200 to the left.
            const double k = std::max(rect.width() / iw, rect.height() / ih);
            const QRectF target(rect.x() + (rect.width() - iw * k) / 2,
                                rect.y() + (rect.height() - ih * k) / 2, iw * k, ih * k);
            // The overflow is cut here; intersecting keeps a clip the caller has already set.
            painter.setClipRect(rect, Qt::IntersectClip);
            painter.drawImage(target, *picture);
            break;
        }
    }
    painter.restore();
}

}  // namespace klipta::BackgroundRenderer
