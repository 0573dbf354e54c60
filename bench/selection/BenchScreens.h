#pragma once

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QScreen>

#include "core/CaptureTypes.h"

namespace klipta::bench {

// A frozen snapshot of the primary screen at its scale, every pixel
// different from its neighbours, as a busy desktop would be.
inline FrozenDisplaySnapshot patternedSnapshot() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen->devicePixelRatio();
    QImage picture((QSizeF(screen->geometry().size()) * scale).toSize(),
                   QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            line[x] = qRgb(x % 256, y % 256, (x ^ y) % 256);
        }
    }
    return FrozenDisplaySnapshot{1, screen->geometry(), scale, std::move(picture)};
}

// Counts the paint events of the widgets it filters.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

}  // namespace klipta::bench
