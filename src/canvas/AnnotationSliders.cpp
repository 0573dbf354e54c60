/*
 * Paints slider rows made of a leading preview or symbol, a draggable child track and a
 * right-aligned value label. Neither widget stores the value: drags write through the binding's
 * setter, and painting reads the getter again, so an outside change needs just a sync() to show.
 * The track must exist before sizeHint() runs, since the row's width is built around the track's
 * own. The compact slider also brackets each value-changing drag with editing callbacks, and its
 * destructor closes a bracket that is still open.
 */
#include "canvas/AnnotationSliders.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/ColorTokens.h"
#include "ui/Typography.h"

namespace klipta {

namespace {

// Horizontal layout shared by both rows: the track starts at 2 + 14 + 7 = 23, and the stroke row
// is 60 wider than its track (23 before it, 7 + 28 + 2 after it).
constexpr double kPadding = 2;
constexpr double kSpacing = 7;
constexpr double kIconFrame = 14;
constexpr double kStrokeLabelWidth = 28;
constexpr double kValueFontSize = 10.5;
constexpr double kSymbolFontSize = 11.5;

QFont valueFont() {
    return typography::systemFont(kValueFontSize, QFont::Medium);
}

// The label is stressed while the thumb is held, so the row has to be repainted when a drag ends
// as well as when the value moves.
QColor rowForeground(const QWidget& widget, bool dragging) {
    return dragging ? AppSurfaceStyle::primaryForeground(widget.palette())
                    : AppSurfaceStyle::secondaryForeground(widget.palette());
}

// Right alignment keeps the end of the number in place when its text gets longer or shorter.
void paintValue(QPainter& painter, const QRectF& frame, const QString& text, const QColor& color) {
    painter.setFont(valueFont());
    painter.setPen(color);
    painter.drawText(frame, Qt::AlignRight | Qt::AlignVCenter, text);
}

}  // namespace

// --- Stroke slider -------------------------------------------------------------

AnnotationStrokeSlider::AnnotationStrokeSlider(SliderBinding value, std::function<Look()> look,
                                               slidertrack::Metrics metrics, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), look_(std::move(look)) {
    // The callbacks go through the members because the constructor parameters have already been
    // moved from. An empty getter reads as 0.
    track_ = new SliderTrack(
        metrics, [this] { return slidertrack::strokeFraction(value_.get ? value_.get() : 0); },
        this);
    track_->move(static_cast<int>(kPadding + kIconFrame + kSpacing), 0);
    // The preview and the number are painted by this widget, not by the track, so a new value
    // needs a repaint here too.
    track_->setOnChange([this](double t) {
        if (value_.set) {
            value_.set(t);
        }
        update();
    });
    track_->setOnEnd([this] { update(); });
    track_->setAccessibility(SliderTrack::Accessibility{
        [] { return QStringLiteral("粗细"); },
        [this] { return look_().lineWidthLabel + QStringLiteral(" pt"); },
        [this] { return value_.get ? value_.get() : 0.0; }, 0, 1, 0.05,
        [this](bool increase) {
            if (!value_.get || !value_.set) {
                return;
            }
            const double current = value_.get();
            // Clamping makes the last step shorter: from 0.98 an increase gives 1.03, which is
            // stored as 1.
            value_.set(std::clamp(current + (increase ? 0.05 : -0.05), 0.0, 1.0));
            update();
        }});
    setFixedSize(sizeHint());
}

QSize AnnotationStrokeSlider::sizeHint() const {
    const double width = kPadding + kIconFrame + kSpacing + track_->metrics().trackWidth +
                         kSpacing + kStrokeLabelWidth + kPadding;
    // Rounded up so that a fractional track width can't cut into the label or the right padding.
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(slidertrack::kFrameHeight));
}

QSizeF AnnotationStrokeSlider::previewSize(AnnotationToolKind tool, double fraction) {
    // Fractions 0 to 1 map to 3.5 to 12, which stays inside the 14-point icon frame; a fraction of
    // 0.5 gives 7.75.
    const double d = 3.5 + 8.5 * slidertrack::strokeFraction(fraction);
    return tool == AnnotationToolKind::Highlighter ? QSizeF(14, d) : QSizeF(d, d);
}

void AnnotationStrokeSlider::sync() {
    update();
    track_->update();
}

void AnnotationStrokeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Called unchecked, unlike the binding's functions, so the look callback must not be empty.
    const Look look = look_();
    const double fraction = slidertrack::strokeFraction(value_.get ? value_.get() : 0);

    // The preview, centred in its 14 × 14 frame: a dot for most tools, a bar
    // for the highlighter.
    const QSizeF size = previewSize(look.tool, fraction);
    const QPointF center(kPadding + kIconFrame / 2, slidertrack::kFrameHeight / 2);
    const QRectF shape(center.x() - size.width() / 2, center.y() - size.height() / 2, size.width(),
                       size.height());
    // Capped at half the height below. A dot is at most 12 high, so 7 is always cut to half and
    // gives a full circle; the bar gets 1.75 at height 3.5 and 2 from height 4 upwards.
    const double radius = look.tool == AnnotationToolKind::Highlighter ? 2 : 7;
    QPainterPath path;
    path.addRoundedRect(shape, std::min(radius, size.height() / 2),
                        std::min(radius, size.height() / 2));
    painter.fillPath(path, look.tint);
    QPen edge(withOpacity(AppSurfaceStyle::primaryForeground(palette()), 0.14));
    edge.setWidthF(0.5);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    // A 0.5 pen is centred on its path, so insetting by 0.25 keeps the outline within the filled
    // shape; the radius shrinks equally to keep the corners parallel.
    painter.drawRoundedRect(shape.adjusted(0.25, 0.25, -0.25, -0.25),
                            std::max(std::min(radius, size.height() / 2) - 0.25, 0.0),
                            std::max(std::min(radius, size.height() / 2) - 0.25, 0.0));

    // QRect::right() is left + width - 1, so the added 1 gives the track's true edge.
    const double labelX = track_->geometry().right() + 1 + kSpacing;
    paintValue(painter, QRectF(labelX, 0, kStrokeLabelWidth, slidertrack::kFrameHeight),
               look.lineWidthLabel, rowForeground(*this, track_->isDragging()));
}

// --- Compact slider ------------------------------------------------------------

AnnotationCompactSlider::AnnotationCompactSlider(SliderBinding value,
                                                 std::function<Config()> config,
                                                 std::function<QString()> valueLabel,
                                                 std::function<void(bool)> onEditingChanged,
                                                 slidertrack::Metrics metrics, QWidget* parent)
    : QWidget(parent),
      value_(std::move(value)),
      config_(std::move(config)),
      valueLabel_(std::move(valueLabel)),
      onEditingChanged_(std::move(onEditingChanged)) {
    // The range is fetched on each call, so a changed configuration moves the thumb without
    // rebuilding the track.
    track_ = new SliderTrack(
        metrics,
        [this] {
            const Config c = config_();
            return slidertrack::rangeFraction(value_.get ? value_.get() : c.lower, c.lower,
                                              c.upper);
        },
        this);
    track_->move(static_cast<int>(kPadding + kIconFrame + kSpacing), 0);
    track_->setOnChange([this](double t) {
        // The first change opens the edit, before the value is written, so the owner can prepare
        // for everything the drag alters. Later changes in the same drag skip this.
        if (!editing_) {
            editing_ = true;
            if (onEditingChanged_) {
                onEditingChanged_(true);
            }
        }
        const Config c = config_();
        if (value_.set) {
            value_.set(slidertrack::steppedValue(t, c.lower, c.upper, c.step));
        }
        sync();
    });
    track_->setOnEnd([this] {
        // A press released without any change never opened an edit, so it must not report an end.
        if (editing_) {
            editing_ = false;
            if (onEditingChanged_) {
                onEditingChanged_(false);
            }
        }
        sync();
    });
    track_->setAccessibility(SliderTrack::Accessibility{
        [this] { return config_().title; }, [this] { return valueLabel_(); },
        [this] { return value_.get ? value_.get() : config_().lower; }, config_().lower,
        config_().upper, config_().step,
        [this](bool increase) {
            // Not snapped to the step grid, and no editing callback.
            if (!value_.get || !value_.set) {
                return;
            }
            const Config c = config_();
            const double current = value_.get();
            // Stops at the limits: with range 0 to 1 and step 0.01, 0.995 goes to 1, not 1.005.
            value_.set(increase ? std::min(current + c.step, c.upper)
                                : std::max(current - c.step, c.lower));
            sync();
        }});
    // Both calls run the configuration callback, and sync() the label callback, so these must be
    // callable during construction.
    setFixedSize(sizeHint());
    sync();
}

// Destruction in mid-drag still sends the closing callback, so whatever that callback uses must
// outlive the slider.
AnnotationCompactSlider::~AnnotationCompactSlider() {
    // The track is a child widget, deleted by the QWidget base destructor after this class's
    // members are gone; a late end callback would touch destroyed state.
    track_->setOnEnd({});
    if (editing_) {
        editing_ = false;
        if (onEditingChanged_) {
            onEditingChanged_(false);
        }
    }
}

QSize AnnotationCompactSlider::sizeHint() const {
    const double width = kPadding + kIconFrame + kSpacing + track_->metrics().trackWidth +
                         kSpacing + config_().labelWidth + kPadding;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(slidertrack::kFrameHeight));
}

void AnnotationCompactSlider::sync() {
    const Config c = config_();
    // For example 放大：1.08×.
    setToolTip(c.title + QStringLiteral("：") + valueLabel_());
    // The label width comes from the configuration, so the row may need a new size; the fixed size
    // is set just when it differs.
    const QSize wanted = sizeHint();
    if (size() != wanted) {
        setFixedSize(wanted);
    }
    update();
    track_->update();
}

void AnnotationCompactSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Config c = config_();
    const QColor foreground = rowForeground(*this, track_->isDragging());
    const QRectF frame(kPadding, (slidertrack::kFrameHeight - kIconFrame) / 2, kIconFrame,
                       kIconFrame);
    // The symbol at the size of an 11.5-point glyph, centred in its frame.
    const double glyph = kSymbolFontSize;
    symbols::paint(
        painter,
        QRectF(frame.center().x() - glyph / 2, frame.center().y() - glyph / 2, glyph, glyph),
        c.symbol, foreground);
    const double labelX = track_->geometry().right() + 1 + kSpacing;
    paintValue(painter, QRectF(labelX, 0, c.labelWidth, slidertrack::kFrameHeight), valueLabel_(),
               foreground);
}

}  // namespace klipta
