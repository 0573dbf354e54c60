#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace klipta::test {

// A picture whose every pixel says where it is, so that a shifted or scaled
// copy of it shows.
inline QImage positionPattern(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb(x % 256, y % 256, (x / 16 + y / 16) % 2 ? 200 : 40);
        }
    }
    return image;
}

// A window that shows `positionPattern` of its size.
class PatternWindow : public QWidget {
public:
    PatternWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).drawImage(0, 0, positionPattern(size()));
    }
};

}  // namespace klipta::test
