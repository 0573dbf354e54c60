#pragma once

// A picture like a screenshot of a window, shared by the gallery benchmarks.

#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace klipta::bench {

// Something like a window: a title bar, panels, lines of "text" and a
// photo-like gradient, so that it compresses as screenshots do.
inline QImage screenshotLike(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(246, 246, 248));
    QPainter p(&image);
    p.fillRect(0, 0, width, 44, QColor(222, 222, 228));
    p.fillRect(0, 44, 260, height - 44, QColor(236, 236, 240));
    for (int line = 0; line < (height - 80) / 22; ++line) {
        const int y = 70 + line * 22;
        const int length = 200 + ((line * 37 + seed * 13) % 900);
        p.fillRect(300, y, length, 9, QColor(60, 60, 70));
        p.fillRect(24, y, 120 + (line * 11) % 100, 8, QColor(120, 120, 130));
    }
    QLinearGradient gradient(width * 0.6, height * 0.2, width * 0.95, height * 0.7);
    gradient.setColorAt(0, QColor::fromHsv((seed * 40) % 360, 160, 230));
    gradient.setColorAt(1, QColor::fromHsv((seed * 40 + 120) % 360, 200, 120));
    p.fillRect(QRectF(width * 0.6, height * 0.2, width * 0.35, height * 0.5), gradient);
    return image;
}

}  // namespace klipta::bench
