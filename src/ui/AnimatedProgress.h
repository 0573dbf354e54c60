#pragma once

#include <functional>

#include <QObject>

#include "ui/ColorTokens.h"

class QVariantAnimation;

namespace klipta {

// A value from 0 to 1 that follows an on/off target with one of the standard
// animations, calling back on every step (a widget passes its update()). With
// interface animations off it jumps at once.
class AnimatedProgress : public QObject {
    Q_OBJECT

public:
    AnimatedProgress(AnimationTiming timing, std::function<void()> onStep,
                     QObject* parent = nullptr);

    // Animates towards 1 (on) or 0 (off); the same target again does nothing.
    void setTarget(bool on);
    // Goes to the target at once, stopping a running animation.
    void jumpTo(bool on);

    bool target() const { return target_; }
    double value() const { return value_; }

private:
    void apply(double value);

    AnimationTiming timing_;
    std::function<void()> onStep_;
    QVariantAnimation* animation_ = nullptr;
    bool target_ = false;
    double value_ = 0;
};

}  // namespace klipta
