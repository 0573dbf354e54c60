/*
 * Decides what the capsule at the top of the overlay says, where its parts go, and draws it.
 * Inputs pass through content, which picks the words, and layout, which measures them and drops
 * key hints that do not fit; paint then draws the resulting Layout. The gaps that layout adds up
 * are walked again by paintBody and paintPrimary, so a spacing changed in one has to change in the
 * others. Measuring and drawing share the fonts cached by font, which keeps the text inside the
 * room set aside for it.
 */
#include "selection/SelectionHUD.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QCache>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "core/BoxBlur.h"
#include "selection/SelectionDrawing.h"
#include "ui/Typography.h"

namespace klipta::selectionhud {

namespace {

constexpr double kHeight = 38;
constexpr double kTop = 44;
// layout, paintBody and paintPrimary all cap the primary text at this width; they have to agree,
// or the secondary text would overlap it.
constexpr double kPrimaryMaxWidth = 140;
constexpr double kShadowBlur = 14;
constexpr double kShadowOffset = 4;
// How far the blurred shadow reaches beyond the capsule.
constexpr double kShadowReach = 22;

const QString kCancelKey = QStringLiteral("Esc");
const QString kCancel = QStringLiteral("取消");

struct TextLook {
    double alpha;
    double size;
    QFont::Weight weight;
};

TextLook look(TextStyle style) {
    switch (style) {
        case TextStyle::badge:
            return {1.0, 12, QFont::DemiBold};
        case TextStyle::mode:
            return {1.0, 12, QFont::DemiBold};
        case TextStyle::primary:
            return {0.94, 12.5, QFont::Medium};
        case TextStyle::secondary:
            return {0.68, 12, QFont::Normal};
        case TextStyle::keycap:
            return {0.88, 10.5, QFont::DemiBold};
        case TextStyle::hint:
            return {0.56, 11.5, QFont::Normal};
    }
    return {1.0, 12, QFont::Normal};
}

QColor white(double alpha) {
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

QColor black(double alpha) {
    QColor color(Qt::black);
    color.setAlphaF(float(alpha));
    return color;
}

// The capsule's shadow: its shape in black, blurred, made once per size.
QImage capsuleShadow(const QSizeF& size, double scale) {
    static QCache<quint64, QImage> cache(8);
    const int w = int(std::ceil(size.width()));
    // The width fills the upper bits and the scale in hundredths the lower 16: 300 points at scale
    // 2 give 300 · 65536 + 200. The height is not part of the key, which holds only as long as
    // capsules share kHeight.
    const quint64 key = (quint64(w) << 16) | quint64(std::lround(scale * 100));
    if (QImage* cached = cache.object(key)) {
        return *cached;
    }
    const QSizeF padded(w + 2 * kShadowReach, size.height() + 2 * kShadowReach);
    QImage image((padded * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(black(0.32));
        p.drawRoundedRect(QRectF(kShadowReach, kShadowReach, w, size.height()), size.height() / 2,
                          size.height() / 2);
    }
    // The blur works in device pixels, so its radius is scaled: 7 points become 14 pixels at scale
    // 2.
    boxblur::blur(image.bits(), image.width(), image.height(), image.bytesPerLine(), 4,
                  boxblur::kernelSizeForRadius(kShadowBlur / 2 * scale));
    // Set only after drawing, which scaled by hand; from here on the image measures itself in
    // points.
    image.setDevicePixelRatio(scale);
    // The cache owns and may delete the copy it is given; the caller gets an image of its own,
    // which shares the pixels.
    cache.insert(key, new QImage(image));
    return image;
}

void drawText(QPainter& painter, const QRectF& rect, const QString& text, TextStyle style,
              Qt::Alignment alignment) {
    // Leaves its font and pen set on the painter, so callers set the pen again before they draw
    // the next shape.
    painter.setFont(font(style));
    painter.setPen(textColor(style));
    painter.drawText(rect, int(alignment) | Qt::TextSingleLine, text);
}

}  // namespace

QFont font(TextStyle style) {
    static std::array<std::optional<QFont>, 6> fonts;
    // The style's value is the index, so the enum has to stay within 0 to 5 unless the array grows
    // with it. A font is made on first use and kept.
    std::optional<QFont>& slot = fonts[size_t(style)];
    if (!slot) {
        const TextLook s = look(style);
        slot = typography::systemFont(s.size, s.weight);
    }
    return *slot;
}

QColor textColor(TextStyle style) {
    return white(look(style).alpha);
}

TextMeasure fontMeasure() {
    return [](const QString& text, TextStyle style) {
        const QFontMetricsF metrics(font(style));
        // The height is the font's line height, the same for any text of a style.
        return QSizeF(metrics.horizontalAdvance(text), metrics.height());
    };
}

Content content(const Inputs& in) {
    Content c;
    c.background = in.background;
    const std::optional<QString> selectionSize =
        in.selection ? std::optional(selectiondrawing::sizeText(in.selection->size()))
                     : std::nullopt;
    switch (in.mode) {
        case Inputs::Mode::window:
            c.title = QStringLiteral("窗口");
            if (in.overWindow) {
                // A window without an owner name shows its size alone.
                if (!in.windowOwnerName.isEmpty()) {
                    c.primary = in.windowOwnerName;
                }
                c.secondary = selectiondrawing::sizeText(in.windowFrame.size());
            } else {
                c.secondary = QStringLiteral("点击窗口");
            }
            c.hints = {{QStringLiteral("Tab"), QStringLiteral("区域")}, {kCancelKey, kCancel}};
            break;
        case Inputs::Mode::region:
            // Without a mode switch the region is one for scrolling, and the Tab and F hints are
            // left out.
            if (!in.allowModeSwitch) {
                c.title = QStringLiteral("滚动区域");
                if (in.draggingSelection) {
                    c.primary = selectionSize;
                } else {
                    c.secondary = QStringLiteral("拖拽滚动区域");
                }
                c.hints = {{kCancelKey, kCancel}};
                break;
            }
            c.title = QStringLiteral("区域");
            if (in.draggingSelection) {
                c.primary = selectionSize;
            } else {
                c.secondary = QStringLiteral("拖拽选区");
                if (in.lastRegionSizeLabel) {
                    QString label = *in.lastRegionSizeLabel;
                    // "300 × 200" becomes "300×200", which keeps the hint short.
                    label.remove(QLatin1Char(' '));
                    c.hints.append({QStringLiteral("F"), QStringLiteral("复用 ") + label});
                }
            }
            c.hints.append({QStringLiteral("Tab"), QStringLiteral("窗口")});
            c.hints.append({kCancelKey, kCancel});
            break;
        case Inputs::Mode::fixedFrame:
            c.title = QStringLiteral("固定相框");
            c.primary = selectionSize;
            c.hints = {{QStringLiteral("单击/↵"), QStringLiteral("拍摄")},
                       {QStringLiteral("↑↓←→"), QStringLiteral("微调")},
                       {QStringLiteral("F"), QStringLiteral("自由")},
                       {kCancelKey, kCancel}};
            break;
        case Inputs::Mode::smart:
            c.title = QStringLiteral("智能选区");
            c.primary = selectionSize;
            // Detecting takes precedence over analyzing when both are set.
            if (in.detecting) {
                c.secondary = QStringLiteral("正在识别组件…");
            } else if (in.analyzing) {
                c.secondary = in.selection ? QStringLiteral("单击截取 · 细化中…")
                                           : QStringLiteral("正在识别组件…");
            } else {
                c.secondary = in.selection ? QStringLiteral("单击截取")
                                           : QStringLiteral("移动到窗口或组件上");
            }
            c.hints = {{QStringLiteral("滚轮/↑↓"), QStringLiteral("大 / 小区域")},
                       {kCancelKey, kCancel}};
            break;
    }
    return c;
}

QRectF Layout::paintedBounds() const {
    // The shadow is moved down by kShadowOffset, so the bottom needs that much more. paint sizes
    // its cached picture by these bounds, and anything beyond them would be cut off.
    return capsule.adjusted(-kShadowReach, -kShadowReach, kShadowReach,
                            kShadowReach + kShadowOffset);
}

Layout layout(const Content& content, double viewWidth, const TextMeasure& measure) {
    Layout l;
    l.content = content;
    const double title = measure(content.title, TextStyle::mode).width();
    const double pillWidth = title + 18;
    l.primaryWidth = content.primary ? measure(*content.primary, TextStyle::primary).width() : 0;
    l.secondaryWidth =
        content.secondary ? measure(*content.secondary, TextStyle::secondary).width() : 0;
    // primaryWidth keeps the full width of the text; only the room it takes is capped. A text of
    // 200 points counts as 140 and is elided when drawn.
    double info = std::min(l.primaryWidth, kPrimaryMaxWidth) + l.secondaryWidth;
    if (content.primary && content.secondary) {
        info += 7;
    }
    double background = 0;
    if (content.background) {
        l.summaryWidth = measure(content.background->summary, TextStyle::secondary).width();
        // The dot takes 12 points: 7 for itself and 5 up to the summary.
        background = l.summaryWidth + (content.background->dot ? 12 : 0);
    }
    // `c` is the width used so far, from the capsule's left edge: 7 points before the pill, then
    // 10 before each group that is present. With a title of 24 and a primary text of 60 it is 7 +
    // 42 + 70 = 119.
    double c = 7 + pillWidth;
    if (info > 0) {
        c += info + 10;
    }
    if (background > 0) {
        c += background + 10;
    }

    // Views narrower than 292 points still get 260 to fill. The limit only decides about hints;
    // the other parts are kept even if they exceed it.
    const double available = std::max(viewWidth - 32, 260.0);
    double taken = 0;
    for (qsizetype i = 0; i < content.hints.size(); ++i) {
        const Hint& hint = content.hints[i];
        const double keycap = std::max(measure(hint.key, TextStyle::keycap).width() + 11, 18.0);
        const double label = measure(hint.label, TextStyle::hint).width();
        const double cost = keycap + 4.5 + label + (i > 0 ? 10 : 0);
        // The 21 points are the divider with 10 on either side, the 14 the right margin. With `c`
        // = 119, a keycap of 31 and a label of 24, the hint costs 59.5 and needs 213.5 in all. A
        // hint that does not fit is skipped, and a shorter one after it may still be placed.
        if (c + 21 + taken + cost + 14 <= available) {
            taken += cost;
            l.hints.append({hint, keycap, label});
        }
    }
    const double width = c + (l.hints.isEmpty() ? 0 : taken + 21) + 14;
    // Whole points keep the capsule's edges crisp: 213.5 in a view of 1000 gives x = 393 and a
    // width of 214.
    const double x = std::round((viewWidth - width) / 2);
    l.capsule = QRectF(x, kTop, std::round(width), kHeight);
    l.pill = QRectF(x + 7, kTop + 7, pillWidth, 24);
    return l;
}

namespace {

// Everything of the HUD but the primary text, whose place it leaves free.
void paintBody(QPainter& painter, const Layout& l, double scale) {
    const QRectF& capsule = l.capsule;
    const double top = capsule.top();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    painter.drawImage(
        QPointF(capsule.left() - kShadowReach, capsule.top() - kShadowReach + kShadowOffset),
        capsuleShadow(capsule.size(), scale));
    QColor fill = QColor::fromRgbF(0.08f, 0.08f, 0.08f);
    fill.setAlphaF(0.84f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, kHeight / 2, kHeight / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.18), 0.75));
    painter.drawRoundedRect(capsule, kHeight / 2, kHeight / 2);

    painter.setPen(Qt::NoPen);
    painter.setBrush(white(0.15));
    painter.drawRoundedRect(l.pill, 12, 12);
    drawText(painter, l.pill, l.content.title, TextStyle::mode, Qt::AlignCenter);

    // `cursor` is the right end of what has been placed so far and repeats the sums of layout.
    double cursor = l.pill.right();
    const auto row = [&](double x, double width) { return QRectF(x, top, width, kHeight); };
    if (l.content.primary) {
        // Steps over the primary text without drawing it; paintPrimary fills the gap.
        cursor += 10 + std::min(l.primaryWidth, kPrimaryMaxWidth);
    }
    if (l.content.secondary) {
        const double x = cursor + (l.content.primary ? 7 : 10);
        // One point more than measured leaves room for fractional widths.
        drawText(painter, row(x, l.secondaryWidth + 1), *l.content.secondary, TextStyle::secondary,
                 Qt::AlignLeft | Qt::AlignVCenter);
        cursor = x + l.secondaryWidth;
    }
    if (l.content.background) {
        cursor += 10;
        if (const std::optional<QColor>& dot = l.content.background->dot) {
            painter.setBrush(*dot);
            painter.setPen(QPen(white(0.55), 0.75));
            painter.drawEllipse(QRectF(cursor, top + 15.5, 7, 7));
            cursor += 12;
        }
        drawText(painter, row(cursor, l.summaryWidth + 1), l.content.background->summary,
                 TextStyle::secondary, Qt::AlignLeft | Qt::AlignVCenter);
        cursor += l.summaryWidth;
    }
    if (!l.hints.isEmpty()) {
        // The text drawn before left its colour as the pen, which would outline the divider.
        painter.setPen(Qt::NoPen);
        painter.setBrush(white(0.16));
        painter.drawRect(QRectF(cursor + 10, top + 12, 1, 14));
        double x = cursor + 21;
        for (const Layout::PlacedHint& placed : l.hints) {
            const QRectF keycap(x, top + 10, placed.keycapWidth, 18);
            painter.setBrush(white(0.12));
            painter.setPen(QPen(white(0.16), 0.5));
            painter.drawRoundedRect(keycap, 4.5, 4.5);
            drawText(painter, keycap, placed.hint.key, TextStyle::keycap, Qt::AlignCenter);
            drawText(painter, row(keycap.right() + 4.5, placed.labelWidth + 1), placed.hint.label,
                     TextStyle::hint, Qt::AlignLeft | Qt::AlignVCenter);
            x = keycap.right() + 4.5 + placed.labelWidth + 10;
        }
    }
    painter.restore();
}

void paintPrimary(QPainter& painter, const Layout& l) {
    if (!l.content.primary) {
        return;
    }
    const double width = std::min(l.primaryWidth, kPrimaryMaxWidth);
    const QString shown = QFontMetricsF(font(TextStyle::primary))
                              .elidedText(*l.content.primary, Qt::ElideRight, width);
    // The same start and width as the gap that paintBody leaves.
    drawText(painter, QRectF(l.pill.right() + 10, l.capsule.top(), width + 1, kHeight), shown,
             TextStyle::primary, Qt::AlignLeft | Qt::AlignVCenter);
}

}  // namespace

void paint(QPainter& painter, const Layout& l) {
    // The body changes far less often than the primary text (the size of a
    // selection being dragged): it is drawn once into a picture and reused.
    struct Body {
        Layout layout;
        double scale = 0;
        QImage image;
    };
    static std::array<Body, 2> cache;
    static size_t next = 0;
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    Layout key = l;
    // The text goes but primaryWidth stays in the key: "300 × 200" and "301 × 200" share a body if
    // they are equally wide, while another width moves the parts after it and needs a new one.
    key.content.primary.reset();
    const QRectF bounds = l.paintedBounds();
    Body* body = nullptr;
    for (Body& candidate : cache) {
        // An unused slot has scale 0 and so does not match a real scale.
        if (candidate.scale == scale && candidate.layout == key) {
            body = &candidate;
        }
    }
    if (body == nullptr) {
        // The slots are overwritten in turn, regardless of which was used last.
        body = &cache[next++ % cache.size()];
        body->layout = key;
        body->scale = scale;
        body->image = QImage((bounds.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        body->image.fill(Qt::transparent);
        QPainter p(&body->image);
        p.scale(scale, scale);
        p.translate(-bounds.topLeft());
        // Gets `l` and not `key`, since the spacing depends on whether there is a primary text.
        paintBody(p, l, scale);
        p.end();
        // Only now, as the picture was drawn with an explicit scale; set earlier, the ratio would
        // scale it a second time.
        body->image.setDevicePixelRatio(scale);
    }
    painter.drawImage(bounds.topLeft(), body->image);
    paintPrimary(painter, l);
}

}  // namespace klipta::selectionhud
