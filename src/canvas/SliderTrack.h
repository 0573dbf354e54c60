#pragma once

#include <functional>

#include <QString>
#include <QWidget>

namespace klipta {

class AnimatedProgress;

// The geometry both toolbar sliders share: a thin rail, a darker part filled
// up to the thumb, and a round thumb that grows by one point while the pointer
// is over the track or a drag runs. Lengths in points.
namespace slidertrack {

struct Metrics {
    double trackWidth = 72;
    double trackHeight = 3;
    double baseThumbDiameter = 12;
};

// The track's frame is trackWidth × this; the thumb's centre lies halfway down.
inline constexpr double kFrameHeight = 24;

double thumbDiameter(const Metrics& metrics, double grown);
// The length the thumb's centre travels; the base diameter, so a grown thumb
// does not move.
double usableLength(const Metrics& metrics);
double thumbCenterX(const Metrics& metrics, double fraction);
double filledWidth(const Metrics& metrics, double fraction);
// The fraction 0…1 under a pointer at `x` in the track's coordinates.
double fractionAt(const Metrics& metrics, double x);

// The stroke slider's fraction: its value clamped to 0…1.
double strokeFraction(double value);
// A ranged value's fraction, 0 when the range is empty.
double rangeFraction(double value, double lower, double upper);
// The value at fraction `t`, on the step grid (halves away from zero) and
// within the range.
double steppedValue(double t, double lower, double upper, double step);

}  // namespace slidertrack

// The painted track with its pointer handling and hover state, hosting the
// accessibility of the whole slider. The slider around it supplies the
// fraction to draw and receives the fractions the pointer asks for.
class SliderTrack final : public QWidget {
    Q_OBJECT

public:
    struct Accessibility {
        std::function<QString()> label;
        std::function<QString()> valueText;
        std::function<double()> value;
        double minimum = 0;
        double maximum = 1;
        double step = 0.05;
        std::function<void(bool increase)> adjust;
    };

    SliderTrack(slidertrack::Metrics metrics, std::function<double()> fraction,
                QWidget* parent = nullptr);
    ~SliderTrack() override;

    // Called with the fraction under the pointer on a press (a click jumps
    // there) and on every movement of the drag.
    void setOnChange(std::function<void(double t)> onChange) { onChange_ = std::move(onChange); }
    // Called once when a drag ends.
    void setOnEnd(std::function<void()> onEnd) { onEnd_ = std::move(onEnd); }
    void setAccessibility(Accessibility accessibility);
    const Accessibility& accessibility() const { return accessibility_; }

    const slidertrack::Metrics& metrics() const { return metrics_; }
    bool isHovered() const { return hovered_; }
    bool isDragging() const { return dragging_; }
    // Ends a running drag as if the button was released (the slider leaves the screen).
    void abandonDrag();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void pointerChanged(double x);

    slidertrack::Metrics metrics_;
    std::function<double()> fraction_;
    std::function<void(double)> onChange_;
    std::function<void()> onEnd_;
    Accessibility accessibility_;
    AnimatedProgress* hover_;
    bool hovered_ = false;
    bool dragging_ = false;
};

}  // namespace klipta
