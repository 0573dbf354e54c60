#pragma once

#include <QColor>

namespace klipta {

// A stored colour: sRGB components and alpha, each 0…1, kept as exact doubles
// so that a value read back compares equal to the one written. QColor (16 bits
// per channel) is only for drawing.
struct Rgb {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    QColor toQColor() const;
    // An invalid colour gives opaque black.
    static Rgb fromQColor(const QColor& color);

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace klipta
