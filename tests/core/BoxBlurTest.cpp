#include <cstring>

#include <gtest/gtest.h>

#include "core/BoxBlur.h"
#include "support/ImageReference.h"

namespace klipta {
namespace {

TEST(BoxBlurTest, KernelSizeForRadius) {
    struct Case {
        double radius;
        int kernel;
    };
    const Case cases[] = {
        {20.4, 37},              // line width 12 at scale 2: 36.72 rounds to 37
        {5.1, 9},                // line width 6 at scale 1: 9.18
        {2, 5},                  // 3.6 rounds to 4, made odd
        {1, 3},                  // under 4 becomes 3
        {0, 3},     {54.4, 99},  // 97.9 rounds to 98, made odd
        {1000, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boxblur::kernelSizeForRadius(c.radius), c.kernel) << c.radius;
    }
}

TEST(BoxBlurTest, MatchesThreeReferenceBoxPasses) {
    // Kernels smaller than, close to and larger than the image, and a
    // sub-rectangle of a larger image (its stride differs from its width).
    struct Case {
        QRect rect;
        int kernel;
    };
    const Case cases[] = {
        {QRect(0, 0, 23, 17), 3},
        {QRect(0, 0, 23, 17), 9},
        {QRect(4, 3, 15, 11), 37},
        {QRect(0, 0, 9, 5), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        QImage actual = test::patternImage(24, 18);
        QImage expected = actual.copy();
        uchar* origin = actual.bits() + c.rect.top() * actual.bytesPerLine() + c.rect.left() * 4;
        ASSERT_TRUE(boxblur::blur(origin, c.rect.width(), c.rect.height(), actual.bytesPerLine(), 4,
                                  c.kernel));
        for (int pass = 0; pass < 3; ++pass) {
            test::referenceBoxPass(expected, c.rect, c.kernel);
        }
        EXPECT_TRUE(test::imagesMatch(actual, expected));
    }
}

TEST(BoxBlurTest, LargeImagesBlurredInStripsMatchTheReference) {
    // Big enough to be cut into strips of columns blurred side by side: the
    // columns beside each strip must be read as they were before any strip
    // was written, and a sub-rectangle's sides (not the image's) are its
    // edges. Kernels small and large against the strips' width.
    struct Case {
        QSize image;
        QRect rect;
        int kernel;
    };
    const Case cases[] = {
        {QSize(1024, 520), QRect(0, 0, 1024, 520), 5},
        {QSize(1100, 540), QRect(37, 9, 1030, 520), 25},
        {QSize(830, 180), QRect(10, 5, 800, 170), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kernel);
        QImage actual = test::patternImage(c.image.width(), c.image.height());
        QImage region = actual.copy(c.rect);
        for (int pass = 0; pass < 3; ++pass) {
            test::referenceSeparableBoxPass(region, c.kernel);
        }
        QImage expected = actual.copy();
        for (int y = 0; y < c.rect.height(); ++y) {
            std::memcpy(expected.scanLine(c.rect.top() + y) + c.rect.left() * 4,
                        region.constScanLine(y), static_cast<std::size_t>(c.rect.width()) * 4);
        }
        uchar* origin = actual.bits() + c.rect.top() * actual.bytesPerLine() + c.rect.left() * 4;
        ASSERT_TRUE(boxblur::blur(origin, c.rect.width(), c.rect.height(), actual.bytesPerLine(), 4,
                                  c.kernel));
        EXPECT_TRUE(test::imagesMatch(actual, expected));
    }
}

TEST(BoxBlurTest, RefusesBadArguments) {
    uchar pixels[16] = {};
    EXPECT_FALSE(boxblur::blur(nullptr, 2, 2, 8, 4, 3));
    EXPECT_FALSE(boxblur::blur(pixels, 2, 2, 4, 4, 3));  // row shorter than its pixels
    EXPECT_FALSE(boxblur::blur(pixels, 2, 2, 8, 4, 4));  // even kernel
    EXPECT_FALSE(boxblur::blur(pixels, 2, 2, 8, 3, 3));
    EXPECT_TRUE(boxblur::blur(pixels, 2, 2, 8, 4, 3));
}

}  // namespace
}  // namespace klipta
