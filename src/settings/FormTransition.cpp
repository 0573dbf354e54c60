#include "settings/FormTransition.h"

#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include "core/Animations.h"
#include "ui/ColorTokens.h"

namespace klipta {

FormMotion FormMotion::transition() {
    return {AppSurfaceStyle::transitionAnimation.duration, AnimationTiming::easeOut()};
}

FormMotion FormMotion::removal() {
    return {std::chrono::milliseconds(150), AnimationTiming::easeOut()};
}

FormMotion FormMotion::reorder() {
    // The standard ease-in-out timing: a cubic Bézier through (0.42, 0), (0.58, 1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return {std::chrono::milliseconds(180), curve};
}

std::optional<FormMotion> FormMotion::unlessReduced(FormMotion motion) {
    if (!animations::enabled() || appearance::reduceMotion()) {
        return std::nullopt;
    }
    return motion;
}

namespace formtransition {

namespace {

// The running appearance or disappearance of one row, a child of the row.
// Its value is how far the row is in: 0 gone, 1 fully there.
class RowTransition final : public QVariantAnimation {
public:
    // `in`: how far the row is in when the transition starts.
    RowTransition(QWidget* row, double in) : QVariantAnimation(row), row_(row), progress_(in) {
        connect(this, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { apply(value.toDouble()); });
        connect(this, &QVariantAnimation::finished, this, [this] { end(); });
    }

    bool showing() const { return showing_; }
    double progress() const { return progress_; }

    void go(bool show, const FormMotion& motion) {
        stop();
        showing_ = show;
        // The height the row takes when it is all there.
        fullHeight_ = row_->sizeHint().height();
        if (row_->hasHeightForWidth() && row_->width() > 0) {
            fullHeight_ = row_->heightForWidth(row_->width());
        }
        if (effect_ == nullptr) {
            effect_ = new QGraphicsOpacityEffect(row_);
            row_->setGraphicsEffect(effect_);
        }
        apply(progress_);
        row_->show();
        const double target = show ? 1.0 : 0.0;
        // A turn midway takes only the part of the time that is left.
        setDuration(static_cast<int>(std::lround(static_cast<double>(motion.duration.count()) *
                                                 std::abs(target - progress_))));
        setEasingCurve(motion.curve);
        setStartValue(progress_);
        setEndValue(target);
        start();
    }

private:
    void apply(double progress) {
        progress_ = progress;
        row_->setMaximumHeight(static_cast<int>(std::lround(progress * fullHeight_)));
        if (effect_ != nullptr) {
            effect_->setOpacity(progress);
        }
    }
    void end() {
        // Let the layout size the row again, and draw it without the effect.
        row_->setMaximumHeight(QWIDGETSIZE_MAX);
        row_->setGraphicsEffect(nullptr);
        effect_ = nullptr;
        if (!showing_) {
            row_->hide();
        }
        deleteLater();
    }

    QWidget* row_;
    double progress_;
    QGraphicsOpacityEffect* effect_ = nullptr;
    bool showing_ = true;
    int fullHeight_ = 0;
};

RowTransition* runningTransition(const QWidget* row) {
    for (QObject* child : row->children()) {
        if (auto* transition = dynamic_cast<RowTransition*>(child)) {
            if (transition->state() == QAbstractAnimation::Running) {
                return transition;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool isShowing(const QWidget* row) {
    if (const RowTransition* transition = runningTransition(row)) {
        return transition->showing();
    }
    return !row->isHidden();
}

void setVisible(QWidget* row, bool visible, const std::optional<FormMotion>& motion) {
    // Already there, or on its way there: a later change without motion
    // does not cut a transition short.
    if (isShowing(row) == visible) {
        return;
    }
    RowTransition* transition = runningTransition(row);
    if (!motion) {
        if (transition != nullptr) {
            transition->stop();
            row->setMaximumHeight(QWIDGETSIZE_MAX);
            row->setGraphicsEffect(nullptr);
            transition->deleteLater();
        }
        row->setVisible(visible);
        return;
    }
    if (transition == nullptr) {
        // A hidden row comes in from nothing; a shown one leaves from all of it.
        transition = new RowTransition(row, row->isHidden() ? 0.0 : 1.0);
    }
    transition->go(visible, *motion);
}

}  // namespace formtransition

}  // namespace klipta
