/*
 * Generates repeatable test images, either painted with QPainter or written pixel by pixel, and
 * makeScreenshot picks the generator from the enum value. Each generator seeds its own
 * QRandomGenerator with a constant, so its output does not depend on what was generated before it.
 * The order of the random draws is part of the result: a draw added or moved changes the values
 * drawn after it. The two painted kinds scale their layout by width / 1920, and since they draw
 * text they need a running QGuiApplication.
 */
#pragma once

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QString>

// Three kinds of generated screenshots, the same on every run: a desktop
// application interface, a page of text, and a photo filling the screen. The
// encoder tests and benchmarks use them as stand-ins for real captures.
namespace klipta::test {

enum class ScreenshotKind { Interface, Text, Photo };

inline const char* screenshotKindName(ScreenshotKind kind) {
    switch (kind) {
        case ScreenshotKind::Interface:
            return "interface";
        case ScreenshotKind::Text:
            return "text";
        case ScreenshotKind::Photo:
            return "photo";
    }
    // There is no default case, so a compiler with switch warnings on can point out a kind added
    // to the enum but not here. Only a value outside the enumerators gets this far.
    return "?";
}

// Windows, side bars, toolbars, buttons, list rows and a few labels over a
// gradient desktop.
inline QImage makeInterfaceScreenshot(QSize size) {
    // QImage leaves new pixels uninitialised; the gradient fill below covers them all before
    // anything else is drawn.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lengths below are written for a 1920 wide screen: at width 960, s is 0.5 and the 28 unit
    // panel is 14 pixels high.
    const qreal s = size.width() / 1920.0;
    QLinearGradient desktop(0, 0, size.width(), size.height());
    desktop.setColorAt(0, QColor(38, 70, 120));
    desktop.setColorAt(1, QColor(120, 60, 110));
    p.fillRect(image.rect(), desktop);
    p.fillRect(QRectF(0, 0, size.width(), 28 * s), QColor(30, 30, 34));  // top panel
    QRandomGenerator rng(7);
    QFont font("DejaVu Sans");
    // At width 960 the size would be int(6.5) = 6, so the floor of 8 takes over.
    font.setPixelSize(std::max(8, int(13 * s)));
    p.setFont(font);
    for (int w = 0; w < 4; ++w) {
        // The windows cascade, and later ones cover earlier ones. The last starts at 80 + 3 * 380
        // = 1220 and would end at 2200, so the right screen edge cuts it off.
        const QRectF frame((80 + w * 380) * s, (70 + w * 120) * s, 980 * s, 640 * s);
        QPainterPath outline;
        outline.addRoundedRect(frame, 10 * s, 10 * s);
        p.fillPath(outline, QColor(248, 248, 250));
        p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 44 * s), QColor(232, 232, 236));
        for (int b = 0; b < 3; ++b) {  // window buttons
            p.setBrush(QColor::fromHsv(b * 40, 180, 230));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(frame.left() + (20 + b * 22) * s, frame.top() + 22 * s), 6 * s,
                          6 * s);
        }
        const QRectF side(frame.left(), frame.top() + 44 * s, 220 * s, frame.height() - 44 * s);
        p.fillRect(side, QColor(240, 240, 243));
        p.setPen(QColor(60, 60, 67));
        for (int r = 0; r < 14; ++r) {
            const QRectF row(side.left() + 12 * s, side.top() + (14 + r * 36) * s,
                             side.width() - 24 * s, 28 * s);
            if (r == 3) {
                p.fillRect(row, QColor(0, 110, 230));
                p.setPen(Qt::white);
            } else {
                // The pen outlives the row, so without this the rows after the highlighted one
                // would keep its white text.
                p.setPen(QColor(60, 60, 67));
            }
            p.drawText(row.adjusted(30 * s, 0, 0, 0), Qt::AlignVCenter,
                       QStringLiteral("Item %1 – folder").arg(r + 1));
            p.fillRect(QRectF(row.left() + 6 * s, row.top() + 7 * s, 14 * s, 14 * s),
                       QColor::fromHsv(int(rng.bounded(360)), 120, 210));
        }
        for (int c = 0; c < 12; ++c) {  // content cards
            // Four columns by three rows: c = 6 lands in column 2, row 1, at offset (390, 210).
            // The last column ends at 20 + 3 * 185 + 170 = 745, inside the 760 units right of the
            // side bar.
            const QRectF card(side.right() + (20 + (c % 4) * 185) * s,
                              side.top() + (20 + (c / 4) * 190) * s, 170 * s, 170 * s);
            QPainterPath cardPath;
            cardPath.addRoundedRect(card, 8 * s, 8 * s);
            p.fillPath(cardPath, QColor(255, 255, 255));
            p.setPen(QColor(220, 220, 226));
            p.drawPath(cardPath);
            QLinearGradient thumb(card.topLeft(), card.bottomRight());
            // Two statements fix the order of the two random draws; as arguments of one call it
            // would be up to the compiler.
            thumb.setColorAt(0, QColor::fromHsv(int(rng.bounded(360)), 90, 240));
            thumb.setColorAt(1, QColor::fromHsv(int(rng.bounded(360)), 140, 180));
            p.fillRect(card.adjusted(10 * s, 10 * s, -10 * s, -50 * s), thumb);
            p.setPen(QColor(40, 40, 45));
            p.drawText(card.adjusted(10 * s, card.height() - 44 * s, 0, 0), Qt::AlignTop,
                       QStringLiteral("Screenshot %1.png").arg(c + 1));
        }
    }
    p.end();
    return image;
}

// A code editor filling the screen: dark background, coloured text lines.
inline QImage makeTextScreenshot(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 31, 36));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal s = size.width() / 1920.0;
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(std::max(8, int(15 * s)));
    p.setFont(font);
    p.fillRect(QRectF(0, 0, 60 * s, size.height()), QColor(37, 38, 44));
    // The 20 entries match the bound of the random pick below, so both must change together.
    static const char* const words[] = {
        "if",  "return", "const", "auto", "for",     "image", "width", "height", "std::", "QImage",
        "(x)", "{",      "}",     "->",   "nullptr", "=",     "+=",    "row",    "// ",   "strip"};
    QRandomGenerator rng(11);
    const qreal lineHeight = 22 * s;
    int line = 1;
    // y is the text baseline, so starting one line down keeps the first line visible. At 1920x1080
    // this gives 49 lines, the last at 1078.
    for (qreal y = lineHeight; y < size.height(); y += lineHeight, ++line) {
        p.setPen(QColor(110, 112, 120));
        p.drawText(QPointF(8 * s, y), QString::number(line));
        qreal x = (80 + 30 * rng.bounded(5)) * s;
        const int count = int(rng.bounded(14));
        for (int w = 0; w < count && x < size.width(); ++w) {
            const QString word = QString::fromLatin1(words[rng.bounded(20)]);
            p.setPen(QColor::fromHsv(int(rng.bounded(6)) * 50, 110, 230));
            p.drawText(QPointF(x, y), word);
            // The advance is 9 units per character plus one for the space, not a measured width,
            // so word positions do not depend on font metrics: "return" moves x by 63 units.
            x += (word.size() + 1) * 9 * s;
        }
    }
    p.end();
    return image;
}

// A full-screen photo: smooth shapes with fine grain, as a camera gives.
inline QImage makePhotoScreenshot(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(3);
    const double sx = 1.0 / size.width(), sy = 1.0 / size.height();
    for (int y = 0; y < size.height(); ++y) {
        // Each pixel is one QRgb in this format, and qRgb sets full alpha, so premultiplied and
        // plain colour values are the same.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double u = x * sx, v = y * sy;
            const double sky = 0.5 + 0.5 * std::sin(u * 5.1 + std::sin(v * 7.3) * 1.7);
            const double hill = 0.5 + 0.5 * std::cos(v * 9.7 - u * 3.1 + std::sin(u * 13.0));
            // One value from -6 to 6 goes to all three channels, so the grain changes brightness
            // rather than tint.
            const int grain = int(rng.bounded(13)) - 6;
            // With the present constants the sums stay in range (red reaches at most 40 + 150 + 50
            // + 6 = 246); the clamp matters once they are raised.
            auto clamp = [](double c) { return std::clamp(int(c), 0, 255); };
            row[x] = qRgb(clamp(40 + 150 * sky * (1 - v) + 50 * hill + grain),
                          clamp(70 + 120 * hill * v + 40 * sky + grain),
                          clamp(90 + 140 * (1 - hill) * (1 - v * 0.6) + grain));
        }
    }
    return image;
}

inline QImage makeScreenshot(ScreenshotKind kind, QSize size) {
    switch (kind) {
        case ScreenshotKind::Interface:
            return makeInterfaceScreenshot(size);
        case ScreenshotKind::Text:
            return makeTextScreenshot(size);
        case ScreenshotKind::Photo:
            return makePhotoScreenshot(size);
    }
    return {};
}

}  // namespace klipta::test
