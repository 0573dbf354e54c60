#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "annotation/AnnotationTypes.h"
#include "canvas/SliderTrack.h"
#include "ui/SymbolImage.h"

class QLabel;

namespace klipta {

// A value the slider reads and writes but does not keep: what it draws always
// comes from `get`, so a change made elsewhere moves the thumb at once (after
// the owner's update()).
struct SliderBinding {
    std::function<double()> get;
    std::function<void(double)> set;
};

// The line-width slider of the pen, highlighter and rectangle: a preview of
// the line in the current colour, the track, and the width in points.
class AnnotationStrokeSlider final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        AnnotationToolKind tool = AnnotationToolKind::Pen;
        QColor tint;
        QString lineWidthLabel;  // without the unit
    };

    AnnotationStrokeSlider(SliderBinding value, std::function<Look()> look,
                           slidertrack::Metrics metrics = {}, QWidget* parent = nullptr);

    SliderTrack* track() const { return track_; }
    // The preview's size: 14 × d for the highlighter, d × d otherwise.
    static QSizeF previewSize(AnnotationToolKind tool, double fraction);

    // Re-reads the value and the look.
    void sync();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SliderBinding value_;
    std::function<Look()> look_;
    SliderTrack* track_;
};

// A labelled slider with a symbol, a stepped value in a range and a callback
// around each drag (the toolbar wraps a spotlight drag into one undoable edit).
class AnnotationCompactSlider final : public QWidget {
    Q_OBJECT

public:
    struct Config {
        double lower = 0;
        double upper = 1;
        double step = 0.01;
        SymbolName symbol;
        QString title;
        double labelWidth = 28;
    };

    AnnotationCompactSlider(SliderBinding value, std::function<Config()> config,
                            std::function<QString()> valueLabel,
                            std::function<void(bool editing)> onEditingChanged,
                            slidertrack::Metrics metrics = {}, QWidget* parent = nullptr);
    ~AnnotationCompactSlider() override;

    SliderTrack* track() const { return track_; }
    bool isEditing() const { return track_->isDragging(); }
    // Re-reads value, configuration and label (and the help text from them).
    void sync();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SliderBinding value_;
    std::function<Config()> config_;
    std::function<QString()> valueLabel_;
    std::function<void(bool)> onEditingChanged_;
    SliderTrack* track_;
    bool editing_ = false;
};

}  // namespace klipta
