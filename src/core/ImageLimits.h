#pragma once

#include <QSize>
#include <QString>

namespace klipta {

// The one bound on the images the app decodes, shared by every reader (the
// editor, the gallery's thumbnails and copies, the background library): a
// tiny file can declare a picture of billions of pixels, and a tall scrolling
// capture legitimately exceeds Qt's default 128 MB allocation limit.
namespace imagelimits {

// 16384 × 16384 pixels, about 268 million.
inline constexpr qint64 kMaxPixels = 16384LL * 16384LL;

// What a decode of the largest accepted image may allocate, in MB (four bytes a
// pixel), as QImageReader counts it.
inline constexpr int kAllocationLimitMB = static_cast<int>(kMaxPixels * 4 / (1024 * 1024));

// Whether an image of `size` may be decoded. An unknown (invalid) size is
// left to the decoder, which the allocation limit still bounds.
bool withinPixelLimit(const QSize& size);

// Sets the process-wide allocation limit of every QImageReader. Called once at
// start by the application and by the test mains; readers never set their own.
void install();

// "图片过大，无法打开。"
QString tooLargeMessage();

}  // namespace imagelimits
}  // namespace klipta
