#pragma once

#include <QObject>
#include <QString>

namespace klipta {

enum class ScrollingCaptureModeState { scrolling, finishing };

// What the status capsule of a scrolling capture shows: whether the capture
// still scrolls or is being finished, the size stitched so far and a status
// line. The controller owns and writes it; the capsule follows it. Main
// thread only.
class ScrollingCaptureHUDModel : public QObject {
    Q_OBJECT

public:
    static QString scrollingHint() { return QStringLiteral("自动滚动中…"); }

    using QObject::QObject;

    ScrollingCaptureModeState mode() const { return mode_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    int frameCount() const { return frameCount_; }
    const QString& statusHint() const { return statusHint_; }

    void setMode(ScrollingCaptureModeState mode);
    void setPixelWidth(int width);
    void setPixelHeight(int height);
    void setFrameCount(int count);
    void setStatusHint(const QString& hint);

    // "1200 × 800" once both sizes are known, else "准备中…".
    QString dimensionsLabel() const;

Q_SIGNALS:
    // Any property was assigned.
    void changed();

private:
    ScrollingCaptureModeState mode_ = ScrollingCaptureModeState::scrolling;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    int frameCount_ = 0;
    QString statusHint_ = scrollingHint();
};

}  // namespace klipta
