#pragma once

// A picture like a screenshot of a window, shared by the gallery benchmarks.

#include <algorithm>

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

// A screenshot of a whole desktop as users save them: a photo for wallpaper
// (fine grain that compresses poorly, as photos do), two windows of text and
// panels over it and a task bar; about 2 MB as a PNG at 1920 × 1080.
inline QImage desktopLike(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 0x9e3779b9u * static_cast<quint32>(seed + 1);
    const int hue = (seed * 47) % 360;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const QColor sky = QColor::fromHsv(hue, 90 + 100 * y / height, 230 - 120 * y / height);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 26) - 32;  // ±32
            const int shade = (x * 40 / width) + grain;
            row[x] = qRgb(std::clamp(sky.red() + shade, 0, 255),
                          std::clamp(sky.green() + shade - (grain >> 2), 0, 255),
                          std::clamp(sky.blue() + shade + (grain >> 3), 0, 255));
        }
    }
    QPainter p(&image);
    const QImage window = screenshotLike(width * 11 / 20, height * 13 / 20, seed);
    p.drawImage(width / 12, height / 10, window);
    const QImage other = screenshotLike(width * 9 / 20, height / 2, seed + 5);
    p.drawImage(width / 2, height * 2 / 5, other);
    p.fillRect(0, height - 48, width, 48, QColor(32, 34, 40));
    for (int i = 0; i < 9; ++i) {
        p.fillRect(16 + i * 56, height - 40, 40, 32,
                   QColor::fromHsv((i * 40 + seed) % 360, 120, 200));
    }
    return image;
}

}  // namespace klipta::bench
