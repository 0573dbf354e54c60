#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "detectors/SmartSelectionRaster.h"

namespace klipta::testimages {

// A canvas of `width` × `height` pixels filled with `background`.
inline QImage canvas(int width, int height, QColor background = Qt::white) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

// Fills `rect` with `color`, its corners rounded by `radius` pixels, drawn
// anti-aliased as a toolkit would.
inline void roundedPanel(QImage& image, const QRectF& rect, double radius, QColor color) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (radius > 0) {
        painter.drawRoundedRect(rect, radius, radius);
    } else {
        painter.drawRect(rect);
    }
}

// The raster of `image` at its own size.
inline SmartSelectionRaster rasterOf(const QImage& image) {
    return *SmartSelectionRaster::draw(image, image.width(), image.height());
}

}  // namespace klipta::testimages
