#pragma once

#include <QGuiApplication>
#include <QImage>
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

}  // namespace klipta::bench
