#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/CaptureTypes.h"
#include "smartselection/detection/Raster.h"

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
inline smartselection::Raster rasterOf(const QImage& image) {
    return *smartselection::Raster::draw(image, image.width(), image.height());
}

// A snapshot of a display at `frame` showing `image`.
inline FrozenDisplaySnapshot snapshotOf(const QImage& image, const QRectF& frame,
                                        quint32 displayID = 1) {
    FrozenDisplaySnapshot snapshot;
    snapshot.displayID = displayID;
    snapshot.frame = frame;
    snapshot.scale = image.width() / frame.width();
    snapshot.image = image;
    return snapshot;
}

// A top-to-bottom blend from `top` to `bottom`.
inline QImage gradient(int width, int height, QColor top, QColor bottom) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient blend(0, 0, 0, height);
    blend.setColorAt(0, top);
    blend.setColorAt(1, bottom);
    painter.fillRect(image.rect(), blend);
    return image;
}

// Random colours, the same for every run.
inline QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            line[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

}  // namespace klipta::testimages
