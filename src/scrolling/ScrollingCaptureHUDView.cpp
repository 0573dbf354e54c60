/*
 * Draws the two click-through windows of a running capture: the status capsule and the line around
 * the captured rectangle. The capsule derives its size and its painted positions from one layout()
 * pass over the model's current values, so the two cannot drift apart. Each model change leads
 * through sync() to a resize, a spinner check and a repaint; showing and hiding repeat only the
 * spinner check. The line window builds its mask and its painting from one shared path, and renews
 * the mask on every resize.
 */
#include "scrolling/ScrollingCaptureHUDView.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTimer>

#include "core/Animations.h"
#include "scrolling/ScrollingCaptureHUDModel.h"
#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

constexpr qreal kCornerRadius = 12;
constexpr qreal kPaddingX = 14;
constexpr qreal kPaddingY = 9;
constexpr qreal kSpacing = 12;
constexpr qreal kStatusSpacing = 6;
constexpr qreal kHintSpacing = 10;
constexpr qreal kHintInnerSpacing = 5;
constexpr qreal kDotSize = 7;
constexpr qreal kSpinnerSize = 10;
constexpr qreal kDividerHeight = 16;
constexpr qreal kCapPaddingX = 6;
constexpr qreal kCapPaddingY = 2;
constexpr qreal kCapRadius = 5;

// Shared by both windows. They bypass the window manager and refuse focus and input, so keys stay
// with the window being captured and wheel events over them reach the content below.
const Qt::WindowFlags kPanelFlags = Qt::Window | Qt::FramelessWindowHint |
                                    Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint |
                                    Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                    Qt::NoDropShadowWindowHint;

QFont statusFont() {
    return typography::systemFont(12, QFont::DemiBold);
}
QFont dimensionsFont() {
    return typography::systemFont(11.5, QFont::Medium);
}
QFont capFont() {
    return typography::systemFont(11, QFont::DemiBold);
}
QFont labelFont(bool prominent) {
    return typography::systemFont(12, prominent ? QFont::DemiBold : QFont::Medium);
}

qreal textWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}
qreal textHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

struct KeyHint {
    QString key;
    QString label;
    bool prominent;
};

const KeyHint kHints[] = {
    {QStringLiteral("↵"), QStringLiteral("完成"), true},
    {QStringLiteral("Esc"), QStringLiteral("取消"), false},
};

// Used by layout() and paintEvent() alike; a change to the padding here moves the cap and the
// label after it together.
qreal capWidth(const KeyHint& hint) {
    return textWidth(capFont(), hint.key) + 2 * kCapPaddingX;
}
qreal hintWidth(const KeyHint& hint) {
    return capWidth(hint) + kHintInnerSpacing + textWidth(labelFont(hint.prominent), hint.label);
}

// Complements the window flags at widget level: showing the window must not activate it, since the
// capture scrolls another window that has to stay in front.
void setInputTransparent(QWidget* window) {
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setFocusPolicy(Qt::NoFocus);
}

}  // namespace

// Horizontal positions in widget coordinates for one state of the model. While finishing,
// secondDividerX and hintsX stay 0 and must not be used.
struct ScrollingCaptureHUDView::Layout {
    QSizeF size;
    bool scrolling = true;
    QString status;
    QString dimensions;
    qreal statusX = 0;      // indicator's left edge
    qreal statusTextX = 0;  // status text's left edge
    qreal firstDividerX = 0;
    qreal dimensionsX = 0;
    qreal secondDividerX = 0;
    qreal hintsX = 0;
};

ScrollingCaptureHUDView::ScrollingCaptureHUDView(ScrollingCaptureHUDModel* model)
    : GlassPanel(kCornerRadius, nullptr, kPanelFlags), model_(model), spinner_(new QTimer(this)) {
    setObjectName(QStringLiteral("ScrollingCaptureHUD"));
    setInputTransparent(this);
    AppAccent::applyControlTint(this);
    // Twelve steps of 80 ms make one turn in 960 ms.
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 1) % 12;
        update();
    });
    if (model_) {
        connect(model_, &ScrollingCaptureHUDModel::changed, this, &ScrollingCaptureHUDView::sync);
    }
    // Gives the capsule its size before it is first shown, so a caller can already place it.
    sync();
}

// Walks x from left to right, adding each part's width and gap. While scrolling, the dot starts at
// 14 and the status text at 14 + 7 + 6 = 27; while finishing, the wider spinner moves the text to
// 30. A null model gives the scrolling look with default texts.
ScrollingCaptureHUDView::Layout ScrollingCaptureHUDView::layout() const {
    Layout l;
    l.scrolling = !model_ || model_->mode() == ScrollingCaptureModeState::scrolling;
    l.status = model_ ? model_->statusHint() : ScrollingCaptureHUDModel::scrollingHint();
    l.dimensions = model_ ? model_->dimensionsLabel() : QStringLiteral("准备中…");

    qreal x = kPaddingX;
    l.statusX = x;
    x += l.scrolling ? kDotSize : kSpinnerSize;
    x += kStatusSpacing;
    l.statusTextX = x;
    x += textWidth(statusFont(), l.status);
    x += kSpacing;
    l.firstDividerX = x;
    // The 1 is the divider's own width, which drawDivider in paintEvent() repeats.
    x += 1 + kSpacing;
    l.dimensionsX = x;
    x += textWidth(dimensionsFont(), l.dimensions);
    qreal contentHeight = std::max(
        {textHeight(statusFont()), textHeight(dimensionsFont()), kDividerHeight, kSpinnerSize});
    // The key hints take room only while scrolling, so the capsule gets narrower once finishing
    // begins.
    if (l.scrolling) {
        x += kSpacing;
        l.secondDividerX = x;
        x += 1 + kSpacing;
        l.hintsX = x;
        for (std::size_t i = 0; i < std::size(kHints); ++i) {
            // The gap goes between hints only; after the last one the outer padding follows
            // instead.
            x += hintWidth(kHints[i]) + (i + 1 < std::size(kHints) ? kHintSpacing : 0);
        }
        contentHeight = std::max(
            {contentHeight, textHeight(capFont()) + 2 * kCapPaddingY, textHeight(labelFont(true))});
    }
    x += kPaddingX;
    // Rounded up because toSize() in sizeHint() rounds to nearest: a width of 200.3 would
    // otherwise become 200 and cut into the padding.
    l.size = QSizeF(std::ceil(x), std::ceil(contentHeight + 2 * kPaddingY));
    return l;
}

QSize ScrollingCaptureHUDView::sizeHint() const {
    return layout().size.toSize();
}

// The resize keeps the top-left corner, so the capsule grows to the right. The repaint is
// requested even at an unchanged size, because the text or mode may still differ.
void ScrollingCaptureHUDView::sync() {
    const QSize wanted = sizeHint();
    if (size() != wanted) {
        resize(wanted);
    }
    updateSpinner();
    update();
}

void ScrollingCaptureHUDView::updateSpinner() {
    const bool spin = isVisible() && model_ &&
                      model_->mode() == ScrollingCaptureModeState::finishing &&
                      animations::enabled();
    // Starting a running timer would restart its interval, so frequent model changes could hold
    // the spinner still.
    if (spin && !spinner_->isActive()) {
        spinner_->start();
    } else if (!spin) {
        spinner_->stop();
    }
}

void ScrollingCaptureHUDView::showEvent(QShowEvent* event) {
    GlassPanel::showEvent(event);
    // A switch to finishing while hidden leaves the timer stopped, as updateSpinner() requires
    // visibility; this call starts it once the capsule appears.
    updateSpinner();
}

void ScrollingCaptureHUDView::hideEvent(QHideEvent* event) {
    GlassPanel::hideEvent(event);
    updateSpinner();
}

void ScrollingCaptureHUDView::paintEvent(QPaintEvent* event) {
    GlassPanel::paintEvent(event);
    const Layout l = layout();
    const ColorScheme scheme = appearance::colorScheme(this);
    const QColor primary = AppSurfaceStyle::primaryForeground(palette());
    const QColor secondary = AppSurfaceStyle::secondaryForeground(palette());
    const qreal midY = height() / 2.0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(glass::roundedShape(QRectF(rect()), kCornerRadius));

    // Status: a green dot while scrolling, a small spinner while finishing.
    if (l.scrolling) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppStatusColor::success(scheme));
        painter.drawEllipse(QRectF(l.statusX, midY - kDotSize / 2, kDotSize, kDotSize));
    } else {
        const QRectF box(l.statusX, midY - kSpinnerSize / 2, kSpinnerSize, kSpinnerSize);
        painter.save();
        painter.translate(box.center());
        for (int i = 0; i < 12; ++i) {
            // Steps since this spoke was the brightest; adding 12 keeps the remainder from going
            // negative. With phase 2, spoke 2 has age 0 and opacity 0.85, while spoke 3 has age 11
            // and opacity 0.30, so the bright spoke runs clockwise with a fading tail.
            const int age = (spinnerPhase_ - i + 12) % 12;
            QPen pen(withOpacity(primary, 0.25 + 0.6 * (1.0 - age / 12.0)), 1.4);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            // Each spoke runs from 2.5 to 5 pixels above the centre; the 30 degree turn after it
            // places the next, twelve filling the circle.
            painter.drawLine(QPointF(0, -kSpinnerSize * 0.25), QPointF(0, -kSpinnerSize * 0.5));
            painter.rotate(30);
        }
        painter.restore();
    }
    const auto drawText = [&](const QFont& font, const QColor& colour, qreal x,
                              const QString& text) {
        painter.setFont(font);
        painter.setPen(colour);
        const QFontMetricsF metrics(font);
        // drawText() takes the baseline, not the middle. With ascent 12 and descent 4 it lies 4
        // below midY, so the text spans 8 to either side.
        painter.drawText(QPointF(x, midY + (metrics.ascent() - metrics.descent()) / 2), text);
    };
    drawText(statusFont(), primary, l.statusTextX, l.status);

    const QColor divider = AppSurfaceStyle::dividerColor(palette());
    const auto drawDivider = [&](qreal x) {
        painter.fillRect(QRectF(x, midY - kDividerHeight / 2, 1, kDividerHeight), divider);
    };
    drawDivider(l.firstDividerX);
    drawText(dimensionsFont(), secondary, l.dimensionsX, l.dimensions);
    // Must come before the second divider, whose position is set only while scrolling.
    if (!l.scrolling) {
        return;
    }
    drawDivider(l.secondDividerX);

    qreal x = l.hintsX;
    for (const KeyHint& hint : kHints) {
        QColor text, fill, border;
        // The prominent cap contrasts with the scheme, light with dark text in dark mode and the
        // reverse in light mode; the other cap is a faint fill with an outline.
        if (hint.prominent) {
            const bool dark = scheme == ColorScheme::dark;
            text = dark ? withOpacity(Qt::black, 0.9) : QColor(Qt::white);
            fill = dark ? withOpacity(Qt::white, 0.92) : withOpacity(Qt::black, 0.84);
            border = Qt::transparent;
        } else {
            text = withOpacity(primary, 0.85);
            fill = AppSurfaceStyle::controlSubtleFill(palette());
            border = withOpacity(primary, 0.14);
        }
        const qreal capH = textHeight(capFont()) + 2 * kCapPaddingY;
        const QRectF cap(x, midY - capH / 2, capWidth(hint), capH);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(cap, kCapRadius, kCapRadius);
        if (border.alpha() > 0) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(border, 0.75));
            // Inset by half the 0.75 pen width, so the outline stays inside the filled cap.
            painter.drawRoundedRect(cap.adjusted(0.375, 0.375, -0.375, -0.375), kCapRadius,
                                    kCapRadius);
        }
        drawText(capFont(), text, x + kCapPaddingX, hint.key);
        x += cap.width() + kHintInnerSpacing;
        drawText(labelFont(hint.prominent), hint.prominent ? primary : secondary, x, hint.label);
        x += textWidth(labelFont(hint.prominent), hint.label) + kHintSpacing;
    }
}

// ---------------------------------------------------------------------------

ScrollingSelectionBorderView::ScrollingSelectionBorderView() : QWidget(nullptr, kPanelFlags) {
    setObjectName(QStringLiteral("ScrollingSelectionBorder"));
    setInputTransparent(this);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

QPainterPath ScrollingSelectionBorderView::linePath() const {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    return path;
}

void ScrollingSelectionBorderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the line's pixels belong to the window: without a compositing
    // manager nothing else can be see-through.
    // Nor does any of them lie over the framed rectangle: the frames are
    // taken from the screen as it is, with the line around them.
    QPainterPathStroker stroker;
    // Wider than the 3.5 pixel stroke that paintEvent() draws, leaving some room for its soft
    // edges when the outline is converted to whole pixels.
    stroker.setWidth(4);
    // kMargin is the distance from the window's edge to the captured rectangle, so the window has
    // to be that much larger on every side.
    const QRect framed = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    setMask(QRegion(stroker.createStroke(linePath()).toFillPolygon().toPolygon()) -
            QRegion(framed));
}

void ScrollingSelectionBorderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = linePath();
    // The dark stroke goes first; the narrower accent on top leaves a rim of 0.75 pixels showing
    // on each side.
    painter.strokePath(path, QPen(withOpacity(Qt::black, 0.35), 3.5));
    painter.strokePath(path, QPen(AppAccent::primary(), 2));
}

}  // namespace klipta
