#pragma once

#include <QColorSpace>
#include <QImage>
#include <QRectF>

namespace klipta::BackgroundCompositor {

// The colour space an image is recomposed in: its own when it has a valid
// one, else sRGB (wide-gamut display spaces are not used on this platform).
QColorSpace preferredColorSpace(const QImage& image);

// A transparent premultiplied ARGB canvas of that size, tagged with
// `colorSpace`. Throws CaptureError "无法创建背景合成画布。" when it cannot
// be allocated.
QImage makeBitmapContext(int width, int height, const QColorSpace& colorSpace);

// Keeps each pixel of `image` with the coverage of `outline` stretched over
// `windowRect` (pixels of `image`, origin top-left); pixels outside the
// rectangle become transparent. Throws CaptureError
// "无法生成窗口轮廓裁剪后的截图。" when no image can be produced.
QImage applyingWindowOutline(const QImage& image, const QImage& outline, const QRectF& windowRect);

}  // namespace klipta::BackgroundCompositor
