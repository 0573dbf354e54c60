#include "core/Rgb.h"

#include <algorithm>
#include <cmath>

namespace klipta {

namespace {

// QColor refuses components outside 0…1 (and NaN) with a warning and an
// invalid colour; a stored value may hold anything, so draw it clamped.
float component(double value) {
    if (std::isnan(value)) {
        return 0.0f;
    }
    return float(std::clamp(value, 0.0, 1.0));
}

}  // namespace

QColor Rgb::toQColor() const {
    return QColor::fromRgbF(component(r), component(g), component(b), component(a));
}

Rgb Rgb::fromQColor(const QColor& color) {
    if (!color.isValid()) {
        return Rgb{};
    }
    const QColor rgb = color.toRgb();
    return Rgb{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

}  // namespace klipta
