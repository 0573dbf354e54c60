/*
 * Moves a number between 0 and 1 towards an on/off target and calls back when it changes. Animated
 * ticks and jumps both end in apply(), which stores the value before calling out, so the callback
 * reads the new one.
 */
#include "ui/AnimatedProgress.h"

#include <cmath>

#include <QVariantAnimation>

#include "core/Animations.h"

namespace klipta {

AnimatedProgress::AnimatedProgress(AnimationTiming timing, std::function<void()> onStep,
                                   QObject* parent)
    : QObject(parent), timing_(timing), onStep_(std::move(onStep)) {
}

void AnimatedProgress::setTarget(bool on) {
    if (on == target_) {
        return;
    }
    target_ = on;
    if (!animations::enabled()) {
        jumpTo(on);
        return;
    }
    if (animation_ == nullptr) {
        animation_ = new QVariantAnimation(this);
        animation_->setEasingCurve(AnimationTiming::easeOut());
        connect(animation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { apply(v.toDouble()); });
    }
    animation_->stop();
    // A reversal midway takes only the part of the time that is left to go.
    const double distance = std::abs((on ? 1.0 : 0.0) - value_);
    // Scales the full time by the distance: with 160 ms and the value at 0.25, turning off takes
    // 40 ms and turning on 120 ms.
    animation_->setDuration(static_cast<int>(std::lround(timing_.duration.count() * distance)));
    animation_->setStartValue(value_);
    animation_->setEndValue(on ? 1.0 : 0.0);
    animation_->start();
}

void AnimatedProgress::jumpTo(bool on) {
    target_ = on;
    if (animation_ != nullptr) {
        // Stopped first, or the next tick would overwrite the value set below.
        animation_->stop();
    }
    apply(on ? 1.0 : 0.0);
}

void AnimatedProgress::apply(double value) {
    if (value == value_) {
        return;
    }
    value_ = value;
    // Calling an empty std::function would throw.
    if (onStep_) {
        onStep_();
    }
}

}  // namespace klipta
