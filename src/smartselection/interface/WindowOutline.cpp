#include "smartselection/interface/WindowOutline.h"

#include <algorithm>
#include <cmath>

namespace klipta::smartselection::WindowOutline {

namespace {

// 1 − 1/√2: a circular corner of radius r crosses its diagonal r × this far
// from the corner along each axis.
constexpr double kDiagonalFactor = 0.2928932188134524;
constexpr int kOpaque = 128;

// Where the outline crosses a corner's diagonal, in pixels from the corner
// along each axis: the 50 % alpha level, interpolated linearly between the
// last pixel under it (`outer`, at step i − 1) and the first at or over it
// (`inner`, at step i), measured from the pixels' centres.
double edgeOnDiagonal(int outer, int inner, int i) {
    const double fraction = outer < inner ? double(kOpaque - outer) / double(inner - outer) : 0;
    return (i - 1) + fraction + 0.5;
}

}  // namespace

Corners corners(const QImage& image, double scale) {
    if (!std::isfinite(scale) || scale <= 0 || image.isNull()) {
        return {};
    }
    const int w = image.width();
    const int h = image.height();
    const int m = std::min(w, h);
    const int n = std::min(m / 2, int(std::round(64 * scale)));
    if (n < 4) {
        return {};
    }
    const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
    // Pixel i steps in from corner k along its diagonal.
    const auto diagonal = [&](int k, int i) {
        const int x = (k % 2 == 0) ? i : w - 1 - i;
        const int y = (k < 2) ? i : h - 1 - i;
        return alpha(x, y);
    };
    double radii[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        if (diagonal(k, 0) >= kOpaque) {
            continue;
        }
        int i = 1;
        while (i < n && diagonal(k, i) < kOpaque) {
            ++i;
        }
        if (i >= n) {
            continue;
        }
        radii[k] = std::min(edgeOnDiagonal(diagonal(k, i - 1), diagonal(k, i), i) / kDiagonalFactor,
                            m * 0.5) /
                   scale;
    }
    return {radii[0], radii[1], radii[2], radii[3]};
}

bool carriesOutline(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) {
        return false;
    }
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
        if (qAlpha(image.pixel(corner)) < 255) {
            return true;
        }
    }
    return false;
}

}  // namespace klipta::smartselection::WindowOutline
