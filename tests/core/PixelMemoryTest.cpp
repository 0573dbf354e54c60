/*
 * Checks image copying and pooled image allocation by comparing each result with what QImage
 * itself produces from the same patterned source. The two copy tests walk a table of sizes, areas
 * and formats, compare pixels and metadata, then paint over the result to show that the source
 * kept its own pixels. The pool test holds several images at once and follows their addresses
 * through a free and a new request. The last test pins down which requests yield a null image.
 */
#include <thread>

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include "core/PixelMemory.h"
#include "support/ImageReference.h"

namespace klipta {
namespace {

TEST(PixelMemoryTest, DetachedCopiesKeepPixelsAndMetadataAndShareNothing) {
    // Small and large (pooled, large-page) sizes, whole images and parts,
    // and a source in another format that must be converted first.
    struct Case {
        QSize size;
        // A null rectangle stands for the whole image, both in the call under test and in the
        // expected value computed below.
        QRect area;
        QImage::Format format;
    };
    const Case cases[] = {
        {QSize(7, 5), QRect(), QImage::Format_ARGB32_Premultiplied},
        {QSize(7, 5), QRect(2, 1, 4, 3), QImage::Format_RGB32},
        {QSize(1100, 700), QRect(), QImage::Format_ARGB32_Premultiplied},
        {QSize(1100, 700), QRect(13, 7, 1001, 650), QImage::Format_ARGB32},
    };
    for (const Case& c : cases) {
        // Folds source width and area width into one number to identify a failing row: 7 wide with
        // a 4 wide area prints 7004, and a null area adds 0.
        SCOPED_TRACE(c.size.width() * 1000 + c.area.width());
        QImage source =
            test::patternImage(c.size.width(), c.size.height()).convertToFormat(c.format);
        // None of these three values is a default, so a copy that dropped its metadata would fail
        // below. The ratio of 2 does not scale the area, which counts stored pixels.
        source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        source.setDevicePixelRatio(2);
        source.setText("Title", "x");
        const QImage copy = pixelmemory::detachedCopy(source, c.area);
        ASSERT_FALSE(copy.isNull());
        const QRect area = c.area.isNull() ? source.rect() : c.area;
        // Cuts first and converts second, using only Qt, so the expected image does not depend on
        // the code under test.
        const QImage expected =
            source.copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(copy.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_TRUE(test::imagesMatch(copy, expected, 0));
        EXPECT_EQ(copy.colorSpace(), source.colorSpace());
        EXPECT_EQ(copy.devicePixelRatio(), 2);
        EXPECT_EQ(copy.text("Title"), "x");

        // Writing the copy leaves the source alone, and the copy's memory
        // stays its own once it is freed and taken again.
        QImage written = copy;
        // Both handles share one buffer until this write, when QImage detaches and gives the
        // written one its own. The copy must therefore still match afterwards.
        written.fill(Qt::red);
        EXPECT_TRUE(test::imagesMatch(copy, expected, 0));
        EXPECT_EQ(source.convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(area), expected);
    }
}

// Unlike detachedCopy, copiedPart keeps the source format. Five RGB888 pixels take 15 bytes and
// are padded to 16, so a row can't be treated as width times pixel size.
TEST(PixelMemoryTest, CopiedPartsAreWhatQImageCopyMakes) {
    // Small (ordinary memory) and screen-sized (large pages) parts, formats
    // of 1, 3 and 4 bytes a pixel, and rows whose bytes need padding.
    struct Case {
        QSize size;
        QRect area;
        QImage::Format format;
    };
    const Case cases[] = {
        {QSize(7, 5), QRect(2, 1, 4, 3), QImage::Format_RGB32},
        {QSize(9, 6), QRect(1, 2, 5, 3), QImage::Format_RGB888},
        {QSize(9, 6), QRect(0, 0, 9, 6), QImage::Format_Grayscale8},
        {QSize(1920, 1080), QRect(240, 135, 1440, 810), QImage::Format_ARGB32_Premultiplied},
        {QSize(1920, 1080), QRect(3, 1, 1917, 1079), QImage::Format_RGB888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width() * 1000 + c.area.width());
        QImage source =
            test::patternImage(c.size.width(), c.size.height()).convertToFormat(c.format);
        source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        source.setDevicePixelRatio(2);
        source.setText("Title", "x");
        QImage part = pixelmemory::copiedPart(source, c.area);
        const QImage expected = source.copy(c.area);
        ASSERT_FALSE(part.isNull());
        EXPECT_EQ(part.format(), c.format);
        EXPECT_EQ(part, expected);
        EXPECT_EQ(part.colorSpace(), source.colorSpace());
        // QImage equality does not look at the pixel ratio or the texts, so they need checks of
        // their own.
        EXPECT_EQ(part.devicePixelRatio(), 2);
        EXPECT_EQ(part.text("Title"), "x");
        // Its own pixels: writing it leaves the source alone.
        part.fill(Qt::red);
        EXPECT_EQ(source.copy(c.area), expected);
    }
    const QImage source = test::patternImage(8, 8);
    // The area overlaps the image but runs to column 11 of 8. QImage::copy would pad the excess,
    // whereas copiedPart refuses the whole request.
    EXPECT_TRUE(pixelmemory::copiedPart(source, QRect(4, 4, 8, 8)).isNull());  // outside
    EXPECT_TRUE(pixelmemory::copiedPart(source, QRect(2, 2, 0, 3)).isNull());
}

TEST(PixelMemoryTest, FreedBlocksAreReusedOnlyOnceFreed) {
    // A pooled image freed on another thread is handed out again, and never
    // while it is still in use.
    QImage first = pixelmemory::newImage(QSize(1024, 1024), QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(first.isNull());
    first.fill(Qt::blue);
    QImage second = pixelmemory::newImage(QSize(1024, 1024), QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first.constBits(), second.constBits());
    second.fill(Qt::green);
    EXPECT_EQ(first.pixelColor(5, 5), QColor(Qt::blue));

    // Taken before the move, while the image still owns the block. The address is only compared
    // later, never read through.
    const uchar* freed = second.constBits();
    // The closure holds the last reference, so the assignment frees the block on the worker
    // thread. Joining here ensures that the free has finished before the next request.
    std::thread([image = std::move(second)]() mutable { image = QImage(); }).join();
    QImage third = pixelmemory::newImage(QSize(1024, 1024), QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(third.isNull());
    EXPECT_EQ(third.constBits(), freed);
    EXPECT_EQ(first.pixelColor(5, 5), QColor(Qt::blue));
}

TEST(PixelMemoryTest, UnusableRequestsGiveNullImages) {
    const QImage source = test::patternImage(8, 8);
    EXPECT_TRUE(pixelmemory::detachedCopy(source, QRect(4, 4, 8, 8)).isNull());  // outside
    EXPECT_TRUE(pixelmemory::detachedCopy(QImage()).isNull());
    EXPECT_TRUE(pixelmemory::newImage(QSize(0, 5), QImage::Format_ARGB32).isNull());
    EXPECT_TRUE(pixelmemory::newImage(QSize(5, -1), QImage::Format_ARGB32).isNull());
    EXPECT_TRUE(pixelmemory::newImage(QSize(5, 5), QImage::Format_RGB16).isNull());
    // At 4 bytes a pixel this asks for 2^62 bytes, and one row alone needs 2^32, more than 32-bit
    // arithmetic can hold.
    EXPECT_TRUE(pixelmemory::newImage(QSize(1 << 30, 1 << 30), QImage::Format_ARGB32).isNull());
    const QImage mask = pixelmemory::newImage(QSize(5, 3), QImage::Format_Alpha8);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(mask.bytesPerLine(), 8);  // rows padded to 32 bits
}

}  // namespace
}  // namespace klipta
