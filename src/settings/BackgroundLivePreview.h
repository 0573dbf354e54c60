#pragma once

#include <QPixmap>
#include <QWidget>

#include "core/CaptureTypes.h"

class QVariantAnimation;

namespace klipta {

class CapturePreferences;

namespace livepreview {

// What the miniature makes of the settings: the sample window's corner
// radius and inset from the box's edges (points), and its shadow's opacity.
struct Metrics {
    double cornerRadius = 0;
    double inset = 0;
    double shadowOpacity = 0;
};
Metrics metrics(BackgroundStyle style, double padding, double cornerRadius,
                bool includeWindowShadow);

inline constexpr int kHeight = 132;

}  // namespace livepreview

// A miniature of a capture with the current background: a fixed sample
// window over the chosen fill, with the padding and corner radius mapped to
// its scale. It only reads the settings and redraws when they change; style,
// gradient and picture changes fade over.
class BackgroundLivePreview : public QWidget {
    Q_OBJECT

public:
    explicit BackgroundLivePreview(CapturePreferences& preferences, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(360, livepreview::kHeight); }
    livepreview::Metrics currentMetrics() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintPreview(QPainter& painter, const QRectF& box) const;
    void fadeOver();

    CapturePreferences& preferences_;
    QPixmap previous_;
    QVariantAnimation* fade_ = nullptr;
};

}  // namespace klipta
