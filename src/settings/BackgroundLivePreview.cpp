/*
 * Draws a small mock-up of a framed window on the chosen background, at a fixed height. Signals
 * from the preferences drive it: padding, radius, shadow, colour and asset changes just ask for a
 * repaint, while style, gradient and selected-image changes go through fadeOver. paintPreview
 * draws from the preferences' current values, both for paintEvent and for the snapshot pixmap that
 * fadeOver keeps in previous_. While that pixmap is set, paintEvent lays it over the live drawing
 * at the animation's current opacity, and the end of the animation clears it.
 */
#include "settings/BackgroundLivePreview.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "ui/ColorTokens.h"

namespace klipta {

namespace livepreview {

Metrics metrics(BackgroundStyle style, double padding, double cornerRadius,
                bool includeWindowShadow) {
    // Without a background, padding and corner radius are ignored and the sample gets fixed
    // values; this is the one style where the window-shadow setting decides whether a shadow is
    // drawn.
    if (style == BackgroundStyle::none) {
        return {8, 14, includeWindowShadow ? 0.25 : 0};
    }
    // Padding 80 and corner radius 20 give an inset of 80 / 160 * 24 + 8 = 20 and a radius of 12.
    // The 8 keeps some background visible at padding 0, and the max stops a negative radius.
    return {std::max(0.0, cornerRadius * 0.6), padding / 160 * 24 + 8, 0.25};
}

}  // namespace livepreview

namespace {

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void bar(QPainter& painter, qreal x, qreal y, qreal w, qreal h, const QColor& color) {
    painter.fillPath(rounded(QRectF(x, y, w, h), 2), color);
}

// A soft shadow: layers of the shape growing outwards, each fainter.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, double opacity) {
    if (opacity <= 0) {
        return;
    }
    constexpr int kBlur = 10;
    const QRectF shifted = rect.translated(0, 5);
    // Runs from the outermost layer in, so the overlapping fills add up towards the shape. At
    // opacity 0.25 the layer 10 out has weight 1/11 and alpha of about 0.0007, the layer 1 out
    // weight 10/11 and about 0.072.
    for (int i = kBlur; i >= 1; --i) {
        const double weight = (1.0 - double(i) / (kBlur + 1));
        QColor color(0, 0, 0);
        color.setAlphaF(std::clamp(opacity * weight * weight * 0.35, 0.0, 1.0));
        painter.fillPath(rounded(shifted.adjusted(-i, -i, i, i), radius + i), color);
    }
}

}  // namespace

BackgroundLivePreview::BackgroundLivePreview(CapturePreferences& preferences, QWidget* parent)
    : QWidget(parent), preferences_(preferences) {
    setFixedHeight(livepreview::kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("效果示意"));
    for (auto signal :
         {&CapturePreferences::paddingChanged, &CapturePreferences::cornerRadiusChanged,
          &CapturePreferences::includeWindowShadowChanged, &CapturePreferences::colorChanged}) {
        // QWidget::update is overloaded; qOverload<> picks the one without arguments, and whatever
        // values the signals carry are dropped.
        connect(&preferences_, signal, this, qOverload<>(&QWidget::update));
    }
    for (auto signal : {&CapturePreferences::styleChanged, &CapturePreferences::gradientChanged,
                        &CapturePreferences::selectedImageIDChanged}) {
        connect(&preferences_, signal, this, &BackgroundLivePreview::fadeOver);
    }
    connect(&preferences_, &CapturePreferences::backgroundAssetsChanged, this,
            qOverload<>(&QWidget::update));
}

livepreview::Metrics BackgroundLivePreview::currentMetrics() const {
    return livepreview::metrics(preferences_.style(), preferences_.padding(),
                                preferences_.cornerRadius(), preferences_.includeWindowShadow());
}

void BackgroundLivePreview::fadeOver() {
    // A widget that is hidden or has no width has nothing to snapshot, so it takes the same plain
    // repaint as when animations are off.
    if (!animations::enabled() || !isVisible() || width() <= 0) {
        update();
        return;
    }
    // What was shown fades out over the new picture.
    previous_ = QPixmap(size() * devicePixelRatioF());
    // The pixmap is allocated in device pixels; with the ratio set, the painting below can use the
    // widget's own logical coordinates and stays sharp on scaled screens.
    previous_.setDevicePixelRatio(devicePixelRatioF());
    previous_.fill(Qt::transparent);
    {
        QPainter painter(&previous_);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPreview(painter, QRectF(rect()));
    }
    // Created on the first fade and reused after that; the widget owns it as its parent.
    if (fade_ == nullptr) {
        fade_ = new QVariantAnimation(this);
        fade_->setStartValue(1.0);
        fade_->setEndValue(0.0);
        fade_->setEasingCurve(AnimationTiming::easeOut());
        connect(fade_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        connect(fade_, &QVariantAnimation::finished, this, [this] {
            // A null previous_ is what tells paintEvent that no fade is left to draw.
            previous_ = QPixmap();
            update();
        });
    }
    fade_->setDuration(static_cast<int>(AppSurfaceStyle::transitionAnimation.duration.count()));
    // Restarts from opacity 1 when a fade is still running. Stopping midway does not emit
    // finished, so the snapshot just taken is kept.
    fade_->stop();
    fade_->start();
}

void BackgroundLivePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintPreview(painter, QRectF(rect()));
    if (!previous_.isNull() && fade_ != nullptr) {
        // Set after the live drawing, so that only the snapshot is translucent.
        painter.setOpacity(fade_->currentValue().toDouble());
        painter.drawPixmap(0, 0, previous_);
    }
}

// Leaves the painter as it found it: the outer save and restore keep the rounded clip from
// reaching what the caller draws next.
void BackgroundLivePreview::paintPreview(QPainter& painter, const QRectF& box) const {
    // The old picture is painted by the caller; this paints the settings now.
    painter.save();
    const QPainterPath boxShape = rounded(box, 10);
    painter.setClipPath(boxShape);
    const QPalette& pal = palette();
    const QColor primary = AppSurfaceStyle::primaryForeground(pal);
    const QColor windowBackground = pal.color(QPalette::Window);

    switch (preferences_.style()) {
        case BackgroundStyle::none:
            painter.fillRect(box, windowBackground);
            break;
        case BackgroundStyle::solid: {
            const Rgb c = preferences_.color();
            painter.fillRect(box, QColor::fromRgbF(c.r, c.g, c.b));
            break;
        }
        case BackgroundStyle::gradient: {
            QLinearGradient gradient(box.topLeft(), box.bottomRight());
            const auto stops = colors(preferences_.gradient());
            gradient.setColorAt(0, stops[0]);
            gradient.setColorAt(0.5, stops[1]);
            gradient.setColorAt(1, stops[2]);
            painter.fillRect(box, gradient);
            break;
        }
        case BackgroundStyle::image: {
            const QImage image = preferences_.cachedBackgroundImage();
            // No picture is cached, so a faint tint stands in for it.
            if (image.isNull()) {
                painter.fillRect(box, withOpacity(primary, 0.06));
            } else {
                // Fill the box, keeping the picture's proportions.
                const QSizeF imageSize = image.deviceIndependentSize();
                // The larger ratio covers the box and the clip cuts the rest. A 1920 by 1080
                // picture in a 360 by 132 box scales by max(0.1875, 0.122), is drawn 360 by 202.5
                // and loses 35.25 at the top and at the bottom.
                const double scale =
                    std::max(box.width() / imageSize.width(), box.height() / imageSize.height());
                const QSizeF drawn = imageSize * scale;
                const QRectF target(box.center().x() - drawn.width() / 2,
                                    box.center().y() - drawn.height() / 2, drawn.width(),
                                    drawn.height());
                painter.drawImage(target, image);
            }
            break;
        }
    }

    const livepreview::Metrics m = currentMetrics();
    const QRectF sample = box.adjusted(m.inset, m.inset, -m.inset, -m.inset);
    // A box no wider or higher than twice the inset leaves no room for the sample, and only the
    // background is drawn.
    if (sample.width() > 0 && sample.height() > 0) {
        paintShadow(painter, sample, m.cornerRadius, m.shadowOpacity);
        const QPainterPath windowShape = rounded(sample, m.cornerRadius);
        painter.save();
        // Intersecting keeps the box's rounded clip in force; the default operation would replace
        // it.
        painter.setClipPath(windowShape, Qt::IntersectClip);
        // Sidebar strip on a thin translucent material, then the content.
        const QRectF strip(sample.left(), sample.top(), std::min(64.0, sample.width()),
                           sample.height());
        painter.fillRect(strip, withOpacity(windowBackground, 0.72));
        // Takes what the strip leaves; in a sample 64 wide or narrower its width is 0.
        const QRectF content(strip.right(), sample.top(), sample.width() - strip.width(),
                             sample.height());
        painter.fillRect(content, withOpacity(windowBackground, 0.9));
        const qreal dotsY = strip.top() + 8;
        const double dotAlphas[3] = {0.32, 0.22, 0.14};
        for (int i = 0; i < 3; ++i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(primary, dotAlphas[i]));
            painter.drawEllipse(QRectF(strip.left() + 8 + i * 9.5, dotsY, 5.5, 5.5));
        }
        bar(painter, strip.left() + 8, dotsY + 5.5 + 6, 34, 5, withOpacity(primary, 0.22));
        bar(painter, strip.left() + 8, dotsY + 5.5 + 6 + 5 + 6, 26, 5, withOpacity(primary, 0.12));
        bar(painter, content.left() + 10, content.top() + 10, 82, 6, withOpacity(primary, 0.18));
        bar(painter, content.left() + 10, content.top() + 10 + 6 + 6, 112, 5,
            withOpacity(primary, 0.10));
        // Drops the window clip before the outline, which straddles the edge and would otherwise
        // lose its outer half.
        painter.restore();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(primary, 0.16), 0.75));
        painter.drawPath(windowShape);
    }
    painter.restore();
}

}  // namespace klipta
