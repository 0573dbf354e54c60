#pragma once

#include <cstdint>
#include <cstring>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace klipta::test {

// A tall page like real content: blocks of six rows with a coloured texture
// from a hash of the position, over a gradient that changes every row, so
// that neighbouring rows look alike yet one row only aligns with itself.
inline QImage syntheticPage(int width, int height, std::uint32_t seed = 1) {
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(page.scanLine(y));
        const int ramp = (y * 5) % 256;
        for (int x = 0; x < width; ++x) {
            std::uint32_t h = (std::uint32_t(x / 3) * 73856093u) ^
                              (std::uint32_t(y / 6) * 19349663u) ^ (seed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            h ^= h >> 15;
            const auto mix = [&](int texture, int shift) {
                return (2 * texture + 3 * ((ramp + shift) % 256)) / 5;
            };
            line[x] = qRgb(mix(h & 0xff, 0), mix((h >> 8) & 0xff, 85), mix((h >> 16) & 0xff, 170));
        }
    }
    return page;
}

// What the rectangle shows with the page scrolled by `offset` rows: the
// optional fixed `header` on top, the page, the optional fixed `footer` at
// the bottom.
inline QImage pageFrame(const QImage& page, int offset, int height, const QImage& header = {},
                        const QImage& footer = {}) {
    QImage frame(page.width(), height, QImage::Format_ARGB32_Premultiplied);
    const int top = header.isNull() ? 0 : header.height();
    const int bottom = footer.isNull() ? 0 : footer.height();
    for (int y = 0; y < height; ++y) {
        const QImage* source = &page;
        int row = offset + y - top;
        if (y < top) {
            source = &header;
            row = y;
        } else if (y >= height - bottom) {
            source = &footer;
            row = y - (height - bottom);
        }
        std::memcpy(frame.scanLine(y), source->constScanLine(row), std::size_t(page.width()) * 4);
    }
    return frame;
}

// Paints rows `first` … `first + count − 1` of a plain list of numbered lines
// ("Line 0001", "Line 0002", …), each `rowHeight` high, from the painter's
// origin down: the backgrounds rotate through `colours` colours (one colour:
// every row alike but for its number), the text is drawn without
// antialiasing so that a window on screen and an off-screen rendering agree
// to the pixel. Content like this repeats every `colours` rows except for the
// numbers, so that a shift by whole periods fits almost as well as the true
// one; with `numbered` false the rows are identical.
inline void paintLineList(QPainter& painter, int width, int first, int count, int rowHeight,
                          int colours = 5, bool numbered = true) {
    static const QColor palette[] = {QColor(0xf4, 0xd0, 0xd0), QColor(0xd0, 0xe8, 0xf4),
                                     QColor(0xd8, 0xf0, 0xd0), QColor(0xf4, 0xec, 0xc8),
                                     QColor(0xe4, 0xd8, 0xf4)};
    QFont font = painter.font();
    font.setPixelSize(rowHeight * 7 / 10);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < count; ++i) {
        const int row = first + i;
        const QRect band(0, i * rowHeight, width, rowHeight);
        painter.fillRect(band, palette[(colours > 0 ? row % colours : 0) % 5]);
        const QString label = numbered
                                  ? QStringLiteral("Line %1").arg(row + 1, 4, 10, QLatin1Char('0'))
                                  : QStringLiteral("Line");
        painter.drawText(band.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
}

// The whole list of `rows` lines as one image.
inline QImage lineListPage(int width, int rows, int rowHeight, int colours = 5,
                           bool numbered = true) {
    QImage page(width, rows * rowHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&page);
    paintLineList(painter, width, 0, rows, rowHeight, colours, numbered);
    return page;
}

// Plain text lines that repeat every `period` lines, without numbers, like a
// log that prints the same few lines over and over: after `head` lines of
// their own ("Heading 1", …) every line is one of `period` alike sentences.
// Drawn without antialiasing, black on white. A shift by whole periods fits
// exactly as well as the true one.
inline QImage periodicLinesPage(int width, int rows, int rowHeight, int period, int head = 0) {
    static const char* const sentences[] = {
        "alpha bravo charlie delta",     "echo foxtrot golf",
        "hotel india juliett kilo lima", "mike november",
        "oscar papa quebec romeo",       "sierra tango uniform victor",
        "whiskey xray yankee zulu",      "one two three four five six"};
    constexpr int kSentences = int(sizeof sentences / sizeof *sentences);
    QImage page(width, rows * rowHeight, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font = painter.font();
    font.setPixelSize(rowHeight * 7 / 10);
    font.setStyleStrategy(QFont::NoAntialias);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int row = 0; row < rows; ++row) {
        const QString text = row < head
                                 ? QStringLiteral("Heading %1 of the report").arg(row + 1)
                                 : QLatin1String(sentences[(row - head) % period % kSentences]);
        painter.drawText(QRect(10, row * rowHeight, width - 20, rowHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    return page;
}

// Paints running text over `area` of a page whose lines are `lineHeight`
// high: numbered lines of words, a blank line after every eight. Squeezed
// into the stitcher's strip, such lines all look alike.
inline void paintTextLines(QPainter& painter, const QRect& area, int lineHeight) {
    static const char* const words[] = {
        "lorem",  "ipsum",  "dolor",   "sit",          "amet",       "consectetur", "adipiscing",
        "elit",   "sed",    "do",      "tempor",       "incididunt", "ut",          "labore",
        "et",     "dolore", "magna",   "aliqua",       "enim",       "ad",          "minim",
        "veniam", "quis",   "nostrud", "exercitation", "ullamco",    "laboris",     "nisi"};
    constexpr int kWords = int(sizeof words / sizeof *words);
    painter.fillRect(area, Qt::white);
    QFont font = painter.font();
    font.setPixelSize(lineHeight * 2 / 3);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    const int width = painter.device()->width();
    for (int line = area.top() / lineHeight; line <= area.bottom() / lineHeight; ++line) {
        if (line % 9 == 8) {
            continue;  // between paragraphs
        }
        QString text = QStringLiteral("%1  ").arg(line + 1);
        for (int w = 0; w < 12 + line % 5; ++w) {
            text += QLatin1String(words[(line * 7 + w * 3) % kWords]) + QLatin1Char(' ');
        }
        painter.drawText(QRect(24, line * lineHeight, width - 48, lineHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
    }
}

inline QImage textPage(int width, int height, int lineHeight = 22) {
    QImage page(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&page);
    paintTextLines(painter, page.rect(), lineHeight);
    return page;
}

}  // namespace klipta::test
