#pragma once

#include <QImage>

namespace klipta::smartselection {

// A window captured alone, transparent around its shape: the alpha channel is
// the window's true outline.
struct WindowOutlineImage {
    QImage image;
    // Pixels of `image` per point of the window's frame.
    double scale = 1;
};

}  // namespace klipta::smartselection
