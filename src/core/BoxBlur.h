#pragma once

#include <QtGlobal>

namespace klipta::boxblur {

// The odd box size used for a blur of the given radius in pixels: radius × 1.8
// rounded half away from zero, at least 3, made odd, at most 99.
int kernelSizeForRadius(double radius);

// Blurs 8-bit pixels of `channels` interleaved channels (1 or 4) in place with
// `passes` box passes of kernel × kernel each, extending the edges. Three
// passes approximate a Gaussian. The cost does not depend on the kernel size.
// Returns false (leaving the pixels untouched) for bad arguments or when the
// working memory cannot be had.
bool blur(uchar* pixels, int width, int height, qsizetype bytesPerLine, int channels, int kernel,
          int passes = 3);

}  // namespace klipta::boxblur
