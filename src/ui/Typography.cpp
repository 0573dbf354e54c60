#include "ui/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace klipta::typography {

namespace {

QFont sized(QFont font, qreal size, QFont::Weight weight) {
    // Point sizes are converted with the screens' logical resolution, so
    // that the glyphs are `size` logical pixels tall.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont systemFont(qreal size, QFont::Weight weight) {
    return sized(QGuiApplication::font(), size, weight);
}

QFont monospacedFont(qreal size, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), size, weight);
}

}  // namespace klipta::typography
