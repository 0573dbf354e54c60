/*
 * Checks the symbol drawings from both ends: each name found by scanning the source tree must
 * exist in the compiled-in set, and each SVG in the source tree must parse and be compiled in as
 * well. Two more tests draw a known and an unknown symbol and look at the pixels. The scans read
 * KLIPTA_SOURCE_DIR at run time, so the source tree has to be there, not just the test binary.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include "ui/SymbolImage.h"

namespace klipta {
namespace {

// Every symbol name written in the code as "name"_sym.
QSet<QString> symbolNamesInSources() {
    QSet<QString> names;
    // The character class stops a match from running across two literals, and \b keeps a longer
    // suffix such as _symbols out. It matches plain text, so a name in a comment counts too.
    const QRegularExpression literal(QStringLiteral(R"re("([^"\\]+)"_sym\b)re"));
    QDirIterator it(QStringLiteral(KLIPTA_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is passed over; its names then go unchecked.
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch& m : literal.globalMatch(text)) {
            names.insert(m.captured(1));
        }
    }
    return names;
}

TEST(SymbolImageTest, EverySymbolTheCodeNamesHasADrawingInTheBundle) {
    const QSet<QString> names = symbolNamesInSources();
    // The scan must see the code's own names, or it proves nothing.
    ASSERT_TRUE(names.contains(QStringLiteral("xmark.circle.fill")));
    for (const QString& name : names) {
        EXPECT_TRUE(symbols::exists(name))
            << name.toStdString() << " has no resources/icons/" << name.toStdString() << ".svg";
    }
}

TEST(SymbolImageTest, EveryDrawingInTheBundleIsReadable) {
    const QDir icons(QStringLiteral(KLIPTA_SOURCE_DIR "/resources/icons"));
    const QStringList files = icons.entryList({QStringLiteral("*.svg")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    // chopped(4) removes ".svg", so "xmark.svg" is looked up as "xmark".
    for (const QString& file : files) {
        QSvgRenderer svg(icons.filePath(file));
        EXPECT_TRUE(svg.isValid()) << file.toStdString();
        // The compiled-in copy is the one the program draws.
        EXPECT_TRUE(symbols::exists(file.chopped(4))) << file.toStdString();
    }
}

TEST(SymbolImageTest, ASymbolIsDrawnInItsTintAtThePixelSizeOfTheScreen) {
    const QColor tint(0xF2, 0x6B, 0x4F);
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = symbols::pixmap("xmark.circle.fill"_sym, 18, tint, ratio);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.width(), static_cast<int>(18 * ratio));
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Antialiased edge pixels are partly transparent and their colour may be rounded,
                // so the tint is compared on solid pixels alone.
                if (c.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(c.rgb(), tint.rgb());
                }
            }
        }
        // At ratio 1 an 18 by 18 image needs more than 81 solid pixels, which rules out a blank or
        // hairline drawing.
        EXPECT_GT(opaque, image.width() * image.height() / 4);
        // The cross is cut out of the disc: its centre is see-through.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 0);
    }
}

TEST(SymbolImageTest, AnUnknownNameDrawsNothing) {
    EXPECT_FALSE(symbols::exists(QStringLiteral("no.such.symbol")));
    const SymbolName unknown = SymbolName::fromString(QStringLiteral("no.such.symbol"));
    EXPECT_TRUE(symbols::pixmap(unknown, 16, Qt::black, 1).isNull());
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    symbols::paint(painter, QRectF(0, 0, 20, 20), unknown, Qt::black);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(10, 10).alpha(), 0);
}

}  // namespace
}  // namespace klipta
