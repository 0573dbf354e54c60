/*
 * Draws a button through a graphics effect that fades and shrinks it while pressed and puts a soft
 * shadow under it while hovered. Button signals and filtered events all end in sync(), which reads
 * the button's state afresh and sets the targets of two progress values. Their ticks request a
 * repaint, and draw() turns the current values into opacity, scale and shadow, so painting keeps
 * no state of its own.
 */
#include "ui/PrimaryActionFeedbackStyle.h"

#include <cmath>

#include <QAbstractButton>
#include <QEvent>
#include <QImage>
#include <QPainter>

#include "core/BoxBlur.h"
#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"

namespace klipta {

namespace {

constexpr AnimationTiming kPressAnimation{std::chrono::milliseconds(100)};
constexpr qreal kPressedOpacity = 0.8;
constexpr qreal kPressedScale = 0.97;
constexpr qreal kShadowOpacity = 0.12;
constexpr qreal kShadowRadius = 2;
constexpr qreal kShadowOffsetY = 1;

}  // namespace

// A widget holds one graphics effect: setGraphicsEffect() takes ownership and deletes the previous
// one, so a second call here leaves the first returned pointer dangling.
PrimaryActionFeedbackStyle* PrimaryActionFeedbackStyle::apply(QAbstractButton* button) {
    auto* effect = new PrimaryActionFeedbackStyle(button);
    button->setGraphicsEffect(effect);
    return effect;
}

PrimaryActionFeedbackStyle::PrimaryActionFeedbackStyle(QAbstractButton* button)
    : QGraphicsEffect(button),
      button_(button),
      press_(new AnimatedProgress(
          kPressAnimation, [this] { update(); }, this)),
      hover_(new AnimatedProgress(
          AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
    button->setAttribute(Qt::WA_Hover);
    button->installEventFilter(this);
    // Dragging off the held button emits released() and dragging back emits pressed(), so both
    // cases arrive here. A setDown() from code emits neither and shows only after the next sync().
    connect(button, &QAbstractButton::pressed, this, &PrimaryActionFeedbackStyle::sync);
    connect(button, &QAbstractButton::released, this, &PrimaryActionFeedbackStyle::sync);
    sync();
}

// Disabling drops both values to rest instead of setting targets. hovered_ is kept meanwhile, so a
// button enabled again under the pointer regains its shadow.
void PrimaryActionFeedbackStyle::sync() {
    const bool enabled = button_ && button_->isEnabled();
    const bool pressed = enabled && button_->isDown();
    if (!enabled) {
        press_->jumpTo(false);
        hover_->jumpTo(false);
    } else {
        press_->setTarget(pressed);
        hover_->setTarget(hovered_);
    }
    update();
}

// Only observes: the base class returns false, so the button still handles each event. Enter and
// HoverEnter may both arrive for one entry, which is harmless as they set the same flag.
bool PrimaryActionFeedbackStyle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button_) {
        switch (event->type()) {
            case QEvent::Enter:
            case QEvent::HoverEnter:
                hovered_ = true;
                sync();
                break;
            case QEvent::Leave:
            case QEvent::HoverLeave:
                hovered_ = false;
                sync();
                break;
            case QEvent::EnabledChange:
                sync();
                break;
            default:
                break;
        }
    }
    return QGraphicsEffect::eventFilter(watched, event);
}

qreal PrimaryActionFeedbackStyle::currentOpacity() const {
    return 1.0 - (1.0 - kPressedOpacity) * press_->value();
}

// Half pressed gives 1 - 0.03 * 0.5 = 0.985. With reduced motion only the scale stays fixed; the
// fade remains as feedback.
qreal PrimaryActionFeedbackStyle::currentScale() const {
    if (appearance::reduceMotion()) {
        return 1.0;
    }
    return 1.0 - (1.0 - kPressedScale) * press_->value();
}

qreal PrimaryActionFeedbackStyle::currentShadowOpacity() const {
    // The shadow belongs to hovering without a press.
    return kShadowOpacity * hover_->value() * (1.0 - press_->value());
}

// Adds 4 on three sides and 5 below: a 100 x 28 button gets 108 x 37. The margin doesn't depend on
// the shadow being visible, so the bounds need no update as it fades.
QRectF PrimaryActionFeedbackStyle::boundingRectFor(const QRectF& rect) const {
    const qreal margin = kShadowRadius * 2;
    return rect.adjusted(-margin, -margin, margin, margin + kShadowOffsetY);
}

void PrimaryActionFeedbackStyle::draw(QPainter* painter) {
    const qreal opacity = currentOpacity();
    const qreal scale = currentScale();
    const qreal shadow = currentShadowOpacity();
    // At rest the source is painted directly, without the detour through a pixmap.
    if (opacity >= 1.0 && scale >= 1.0 && shadow <= 0.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source =
        sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull()) {
        return;
    }
    // The pixmap's size is in device pixels: at ratio 2, 216 x 74 pixels cover 108 x 37 logical
    // units.
    const qreal ratio = source.devicePixelRatio();
    const QRectF target(QPointF(offset), QSizeF(source.size()) / ratio);
    // Taken from the unpadded source: the padded rectangle reaches 1 further down, so its centre
    // lies 0.5 too low.
    const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();

    painter->save();
    painter->translate(centre);
    painter->scale(scale, scale);
    painter->translate(-centre);

    if (shadow > 0.0) {
        // The label's own outline, in black, softened.
        QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            // SourceIn keeps the image's alpha and replaces its colour. The block ends this
            // painter before the blur writes to the same pixels.
            QPainter tint(&image);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), Qt::black);
        }
        // The blur works on device pixels, so the radius grows with the ratio: 2 becomes 4 at
        // ratio 2.
        boxblur::blur(image.bits(), image.width(), image.height(), image.bytesPerLine(), 4,
                      boxblur::kernelSizeForRadius(kShadowRadius * ratio));
        image.setDevicePixelRatio(ratio);
        painter->setOpacity(shadow);
        painter->drawImage(target.translated(0, kShadowOffsetY), image);
    }
    // Replaces the shadow's opacity; setOpacity() does not multiply.
    painter->setOpacity(opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, scale != 1.0);
    painter->drawPixmap(target, source, QRectF(source.rect()));
    painter->restore();
}

}  // namespace klipta
