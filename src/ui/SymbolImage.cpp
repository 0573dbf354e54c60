/*
 * Turns SVG drawings from the program's resources into tinted pixmaps. A name leads through a
 * process-wide table of parsed renderers to a square raster, which is kept in the shared
 * QPixmapCache; painting asks for that raster at the pixel size the painter's device and scaling
 * will show. A name without a valid drawing ends as a null renderer, which callers turn into
 * false, a null pixmap or no drawing.
 */
#include "ui/SymbolImage.h"

#include <cmath>
#include <memory>

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace klipta::symbols {

namespace {

// One parsed drawing per name, kept for the life of the process; a name
// without a readable drawing is remembered as null.
QSvgRenderer* renderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    if (const auto it = cache.constFind(name); it != cache.constEnd()) {
        return it->get();
    }
    std::shared_ptr<QSvgRenderer> loaded;
    if (!name.isEmpty() && QFile::exists(resourcePath(name))) {
        loaded = std::make_shared<QSvgRenderer>(resourcePath(name));
        if (!loaded->isValid()) {
            loaded.reset();
        }
    }
    cache.insert(name, loaded);
    return loaded.get();
}

}  // namespace

QString resourcePath(const QString& name) {
    return QStringLiteral(":/klipta/icons/") + name + QStringLiteral(".svg");
}

bool exists(const QString& name) {
    return renderer(name) != nullptr;
}

QPixmap pixmap(const SymbolName& symbol, qreal size, const QColor& tint, qreal devicePixelRatio) {
    QSvgRenderer* svg = renderer(symbol.name());
    if (svg == nullptr || size <= 0 || devicePixelRatio <= 0) {
        return QPixmap();
    }
    // Rounded up so that a fractional size is covered: 12 points at ratio 1.25 give 15 pixels,
    // 12.5 at ratio 1 give 13.
    const int pixels = std::max(1, static_cast<int>(std::ceil(size * devicePixelRatio)));
    // The ratio is not part of the key: size 12 at ratio 2 and size 24 at ratio 1 share one
    // 24-pixel entry, and the ratio is set on the copy returned.
    const QString key = QStringLiteral("klipta-symbol:%1:%2:%3")
                            .arg(symbol.name())
                            .arg(pixels)
                            .arg(tint.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        cached.setDevicePixelRatio(devicePixelRatio);
        return cached;
    }

    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg->render(&painter, QRectF(0, 0, pixels, pixels));
        // The drawing only gives the shape; its colour is the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), tint);
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(key, result);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

void paint(QPainter& painter, const QRectF& target, const SymbolName& symbol, const QColor& tint) {
    const qreal side = std::min(target.width(), target.height());
    if (side <= 0) {
        return;
    }
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Scaling of the painter (a pressed button drawn smaller) is taken into
    // account so that the symbol stays sharp.
    const QTransform& t = painter.worldTransform();
    // The length of the transformed x unit vector: 0.9 for a painter scaled by 0.9, still 1 under
    // pure rotation. The floor keeps the pixel ratio above zero for a collapsed transform.
    const qreal scale = std::max(std::hypot(t.m11(), t.m12()), 0.01);
    const QPixmap image = pixmap(symbol, side, tint, ratio * scale);
    if (image.isNull()) {
        return;
    }
    const QRectF square(target.center().x() - side / 2, target.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, image, QRectF(image.rect()));
    painter.restore();
}

}  // namespace klipta::symbols
