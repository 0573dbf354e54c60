/*
 * Implements a slider track that stores no value of its own: it asks a callback for the fraction
 * to draw and passes the fraction under the pointer to another. A press starts a drag, moves
 * report further fractions, and release or hiding ends it through abandonDrag(), which calls the
 * end callback. The slidertrack functions convert between pointer position, fraction and value,
 * and painting and hit testing share them so that the thumb lands where the pointer asked.
 * Assistive technology sees one slider element that reads the owner's callbacks and changes the
 * value by steps only.
 */
#include "canvas/SliderTrack.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "ui/AnimatedProgress.h"
#include "ui/ColorTokens.h"

namespace klipta {

namespace slidertrack {

// The clamp limits the growth to one point, so a base of 12 gives 12 to 13.
double thumbDiameter(const Metrics& metrics, double grown) {
    return metrics.baseThumbDiameter + std::clamp(grown, 0.0, 1.0);
}

double usableLength(const Metrics& metrics) {
    return metrics.trackWidth - metrics.baseThumbDiameter;
}

// Inverse of fractionAt() within the track. With the default metrics the usable length is 72 − 12
// = 60, so a fraction of 0.5 puts the centre at 6 + 30 = 36. The fraction is not clamped here, so
// callers must pass 0…1.
double thumbCenterX(const Metrics& metrics, double fraction) {
    return metrics.baseThumbDiameter / 2 + fraction * usableLength(metrics);
}

// The fill ends beneath the thumb's centre, and is kept at least as wide as the rail is high so
// that its rounded ends still fit. At fraction 0 the default metrics give max(3, 6) = 6.
double filledWidth(const Metrics& metrics, double fraction) {
    return std::max(metrics.trackHeight, thumbCenterX(metrics, fraction));
}

double fractionAt(const Metrics& metrics, double x) {
    const double usable = usableLength(metrics);
    // Written as a negation so that NaN is caught along with zero and negative lengths, before the
    // division.
    if (!(usable > 0)) {
        return 0;
    }
    // With the default metrics x = 51 gives 45 / 60 = 0.75. Positions beyond either end, common
    // while dragging, clamp to 0 or 1.
    const double t = (x - metrics.baseThumbDiameter / 2) / usable;
    return std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
}

double strokeFraction(double value) {
    // Infinity counts as invalid too and gives 0, not 1. The check comes first because clamp would
    // let NaN through.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

double rangeFraction(double value, double lower, double upper) {
    const double span = upper - lower;
    if (!(span > 0) || !std::isfinite(value)) {
        return 0;
    }
    return std::clamp((value - lower) / span, 0.0, 1.0);
}

double steppedValue(double t, double lower, double upper, double step) {
    // The grid is counted from zero, not from the lower bound. In 1…4 with step 0.25, t = 0.33
    // gives 1.99 and rounds to 2. In 0.1…1 with the same step, t = 0 rounds to 0 and the clamp
    // brings it back to 0.1. A step of zero or less turns the grid off.
    const double raw = lower + (upper - lower) * t;
    const double stepped = step > 0 ? std::round(raw / step) * step : raw;
    // clamp needs its low bound not to exceed its high one; with a reversed range the max makes
    // both equal to the lower bound.
    return std::clamp(stepped, lower, std::max(lower, upper));
}

}  // namespace slidertrack

namespace {

// The whole slider as one adjustable element for assistive technology.
class AccessibleSliderTrack final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleSliderTrack(SliderTrack* track)
        : QAccessibleWidget(track, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            // The result travels as void*, so the pointer must first be converted to the value
            // interface, which is a second base class and may lie at another address than the
            // object itself.
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    // Name and value come from the owner's callbacks at the time of asking; a callback that is not
    // set falls back to the widget's own text.
    QString text(QAccessible::Text t) const override {
        const SliderTrack::Accessibility& a = track()->accessibility();
        if (t == QAccessible::Name && a.label) {
            return a.label();
        }
        if (t == QAccessible::Value && a.valueText) {
            return a.valueText();
        }
        return QAccessibleWidget::text(t);
    }

    // Value interface.
    QVariant currentValue() const override {
        const SliderTrack::Accessibility& a = track()->accessibility();
        return a.value ? QVariant(a.value()) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {
        // Assistive technology adjusts by steps (the actions below) only.
    }
    QVariant maximumValue() const override { return track()->accessibility().maximum; }
    QVariant minimumValue() const override { return track()->accessibility().minimum; }
    QVariant minimumStepSize() const override { return track()->accessibility().step; }

    // Actions: increment and decrement; other actions are ignored.
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    // Passes only the direction on; the size of the step and the limits are left to the owner's
    // adjust callback.
    void doAction(const QString& name) override {
        const SliderTrack::Accessibility& a = track()->accessibility();
        if (!a.adjust) {
            return;
        }
        if (name == increaseAction()) {
            a.adjust(true);
        } else if (name == decreaseAction()) {
            a.adjust(false);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    SliderTrack* track() const { return static_cast<SliderTrack*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
    // Qt offers the factory class names of other objects as well. The name check is what makes the
    // cast below valid, and null leaves the object to other factories.
    if (className == QLatin1String("klipta::SliderTrack") && object && object->isWidgetType()) {
        return new AccessibleSliderTrack(static_cast<SliderTrack*>(object));
    }
    return nullptr;
}

}  // namespace

SliderTrack::SliderTrack(slidertrack::Metrics metrics, std::function<double()> fraction,
                         QWidget* parent)
    : QWidget(parent),
      metrics_(metrics),
      fraction_(std::move(fraction)),
      hover_(new AnimatedProgress(
          AppSurfaceStyle::hoverAnimation, [this] { update(); }, this)) {
    // A static initialiser runs once per process, so the factory is installed with the first track
    // and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
}

SliderTrack::~SliderTrack() = default;

void SliderTrack::setAccessibility(Accessibility accessibility) {
    accessibility_ = std::move(accessibility);
}

QSize SliderTrack::sizeHint() const {
    return QSize(static_cast<int>(std::ceil(metrics_.trackWidth)),
                 static_cast<int>(slidertrack::kFrameHeight));
}

void SliderTrack::paintEvent(QPaintEvent*) {
    using namespace slidertrack;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = appearance::colorScheme(this) == ColorScheme::dark;
    const QColor primary = AppSurfaceStyle::primaryForeground(palette());
    // Read afresh on each paint, so a value changed elsewhere shows only after the track is
    // updated.
    const double fraction = fraction_ ? fraction_() : 0;
    const double centerY = kFrameHeight / 2;
    const double h = metrics_.trackHeight;

    auto capsule = [&](double width) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0, centerY - h / 2, width, h), h / 2, h / 2);
        return path;
    };
    painter.fillPath(capsule(metrics_.trackWidth), withOpacity(primary, dark ? 0.16 : 0.11));
    painter.fillPath(capsule(filledWidth(metrics_, fraction)),
                     withOpacity(primary, dark ? 0.48 : 0.36));

    // A drag keeps the thumb at full size even when the pointer has left the track and the hover
    // animation runs back.
    const double grown = dragging_ ? 1.0 : hover_->value();
    const double d = thumbDiameter(metrics_, grown);
    const QPointF center(thumbCenterX(metrics_, fraction), centerY);
    // A soft shadow 1.5 wide, half a point below.
    const QPointF shadowCenter = center + QPointF(0, 0.5);
    QRadialGradient shadow(shadowCenter, d / 2 + 1.5);
    const QColor shadowColor = withOpacity(Qt::black, dark ? 0.30 : 0.14);
    shadow.setColorAt(0, shadowColor);
    // Full strength up to 1.5 inside the thumb's edge, then a fade to 1.5 outside it. For d = 12
    // the stop is 4.5 / 7.5 = 0.6.
    shadow.setColorAt((d / 2 - 1.5) / (d / 2 + 1.5), shadowColor);
    shadow.setColorAt(1, withOpacity(Qt::black, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(shadowCenter, d / 2 + 1.5, d / 2 + 1.5);
    painter.setBrush(Qt::white);
    painter.drawEllipse(center, d / 2, d / 2);
    // The border lies inside the circle.
    QPen border(withOpacity(Qt::black, dark ? 0.28 : 0.16));
    border.setWidthF(0.5);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(center, d / 2 - 0.25, d / 2 - 0.25);
}

void SliderTrack::pointerChanged(double x) {
    // Set before the callback, so isDragging() already holds when the owner receives the first
    // fraction.
    dragging_ = true;
    if (onChange_) {
        onChange_(slidertrack::fractionAt(metrics_, x));
    }
    update();
}

void SliderTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pointerChanged(event->position().x());
}

void SliderTrack::mouseMoveEvent(QMouseEvent* event) {
    // The held button alone is not enough: once a drag was abandoned, for instance by hiding,
    // later moves must not start it again without a new press.
    if (!(event->buttons() & Qt::LeftButton) || !dragging_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    pointerChanged(event->position().x());
}

void SliderTrack::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    abandonDrag();
}

void SliderTrack::abandonDrag() {
    if (!dragging_) {
        return;
    }
    // Cleared before the callback, so that an owner who hides the slider from onEnd_ comes back
    // through hideEvent() without ending the edit twice.
    dragging_ = false;
    update();
    if (onEnd_) {
        onEnd_();
    }
}

void SliderTrack::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    hover_->setTarget(true);
    QWidget::enterEvent(event);
}

void SliderTrack::leaveEvent(QEvent* event) {
    hovered_ = false;
    hover_->setTarget(false);
    QWidget::leaveEvent(event);
}

void SliderTrack::hideEvent(QHideEvent* event) {
    // A slider that leaves the screen mid-drag ends its edit.
    abandonDrag();
    QWidget::hideEvent(event);
}

}  // namespace klipta
