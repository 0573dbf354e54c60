#pragma once

#include <memory>

#include <QImage>

#include "platform/FrozenServerPicture.h"

class QPainter;

namespace klipta {

// How dark the overlay makes the frozen screen around what is selected.
enum class DimLevel {
    // Nothing is selected anywhere.
    idle,
    // The selection is on another screen.
    elsewhere,
    // Around the selection on this screen.
    around,
};

// The black that the level lays over the picture, as an alpha.
double dimAlpha(DimLevel level);

// The frozen picture of one screen, ready to be copied into a window: the
// snapshot's pixels seen as an opaque image, without a copy.
//
// The dimming is painted over it at each repaint rather than kept as darkened
// copies: darkening a 4K screen's worth of pixels costs about as much as
// copying them, while every new screen-sized buffer costs far more the first
// time its memory is touched.
class FrozenPicture {
public:
    FrozenPicture() = default;
    // `image` is the snapshot at `devicePixelRatio` pixels per point;
    // `server` the same picture kept on the display server, if any.
    FrozenPicture(const QImage& image, double devicePixelRatio,
                  std::shared_ptr<const FrozenServerPicture> server = nullptr);

    bool isNull() const { return opaque_.isNull(); }
    // Opaque (no alpha channel), with the device pixel ratio set.
    const QImage& image() const { return opaque_; }
    // The same pixels in a layout that copies straight into an image of
    // `target` format where there is one (without a copy either way).
    const QImage& imageFor(QImage::Format target) const;
    // The picture on the server; none when only this process has it.
    const std::shared_ptr<const FrozenServerPicture>& server() const { return server_; }

    // Drops the pixels at once.
    void release();

private:
    // The snapshot, kept alive because `opaque_` may only borrow its pixels.
    QImage source_;
    QImage opaque_;
    // The pixels seen as premultiplied ARGB, for targets of that format.
    QImage premultiplied_;
    std::shared_ptr<const FrozenServerPicture> server_;
};

// Paints `rect` (logical, inside `image`'s logical size) of `image` onto the
// painter's device as a plain copy of pixels, never smoothed.
void blitPicture(QPainter& painter, const QImage& image, const QRect& rect);
// The same for a picture, in the layout of the painter's target.
void blitPicture(QPainter& painter, const FrozenPicture& picture, const QRect& rect);

}  // namespace klipta
