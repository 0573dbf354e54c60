#pragma once

#include <array>

#include <QImage>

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

// The frozen picture of one screen, ready to be painted fast: the snapshot's
// pixels seen as an opaque image (no copy), and a darkened copy per dimming
// level, each made on first use and kept, so that a repaint of a small area
// is a plain copy of pixels rather than a blend over the whole screen.
class FrozenPicture {
public:
    FrozenPicture() = default;
    // `image` is the snapshot at `devicePixelRatio` pixels per point.
    FrozenPicture(const QImage& image, double devicePixelRatio);

    bool isNull() const { return opaque_.isNull(); }
    // Opaque (no alpha channel), with the device pixel ratio set.
    const QImage& image() const { return opaque_; }
    const QImage& dimmed(DimLevel level);
    // Makes the copy of `level` now (for example before the first frame).
    void prepare(DimLevel level) { (void)dimmed(level); }

    // Drops the pixels and every copy at once.
    void release();

private:
    // The snapshot, kept alive because `opaque_` may only borrow its pixels.
    QImage source_;
    QImage opaque_;
    std::array<QImage, 3> dimmed_;
};

// A copy of the opaque image `image` with black at `alpha` laid over it.
// Large images are darkened on several threads.
QImage darkenedCopy(const QImage& image, double alpha);

}  // namespace klipta
