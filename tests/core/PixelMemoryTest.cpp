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
        SCOPED_TRACE(c.size.width() * 1000 + c.area.width());
        QImage source =
            test::patternImage(c.size.width(), c.size.height()).convertToFormat(c.format);
        source.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        source.setDevicePixelRatio(2);
        source.setText("Title", "x");
        const QImage copy = pixelmemory::detachedCopy(source, c.area);
        ASSERT_FALSE(copy.isNull());
        const QRect area = c.area.isNull() ? source.rect() : c.area;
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
        written.fill(Qt::red);
        EXPECT_TRUE(test::imagesMatch(copy, expected, 0));
        EXPECT_EQ(source.convertToFormat(QImage::Format_ARGB32_Premultiplied).copy(area), expected);
    }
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

    const uchar* freed = second.constBits();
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
    EXPECT_TRUE(pixelmemory::newImage(QSize(1 << 30, 1 << 30), QImage::Format_ARGB32).isNull());
    const QImage mask = pixelmemory::newImage(QSize(5, 3), QImage::Format_Alpha8);
    ASSERT_FALSE(mask.isNull());
    EXPECT_EQ(mask.bytesPerLine(), 8);  // rows padded to 32 bits
}

}  // namespace
}  // namespace klipta
