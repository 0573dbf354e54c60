/*
 * Stores the capsule's values and emits changed() on each assignment, equal values included, so
 * writing three values in a row makes a connected view sync three times.
 */
#include "scrolling/ScrollingCaptureHUDModel.h"

namespace klipta {

void ScrollingCaptureHUDModel::setMode(ScrollingCaptureModeState mode) {
    mode_ = mode;
    Q_EMIT changed();
}

void ScrollingCaptureHUDModel::setPixelWidth(int width) {
    pixelWidth_ = width;
    Q_EMIT changed();
}

void ScrollingCaptureHUDModel::setPixelHeight(int height) {
    pixelHeight_ = height;
    Q_EMIT changed();
}

void ScrollingCaptureHUDModel::setFrameCount(int count) {
    frameCount_ = count;
    Q_EMIT changed();
}

void ScrollingCaptureHUDModel::setStatusHint(const QString& hint) {
    statusHint_ = hint;
    Q_EMIT changed();
}

QString ScrollingCaptureHUDModel::dimensionsLabel() const {
    // Zero, the initial value, counts as unknown, so 1200 by 0 still gives the waiting text.
    if (pixelWidth_ > 0 && pixelHeight_ > 0) {
        return QStringLiteral("%1 × %2").arg(pixelWidth_).arg(pixelHeight_);
    }
    return QStringLiteral("准备中…");
}

}  // namespace klipta
