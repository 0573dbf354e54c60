/*
 * Draws the animated glow as coverage times colour, so that the costly geometry is done once per
 * shape. A shape is reduced to device-pixel rectangles along its outline; for these, a mask and an
 * index into the colour ring are worked out and held until the shape or scale changes. A frame
 * then computes one table of ring colours for its time and looks it up pixel by pixel. The full
 * paint saves the pixels under the glow when it can, and later frames blend over that saved copy
 * instead of over the previous frame. A caller therefore tries the kept path first, and when it
 * returns false repaints the background and runs the full paint.
 */
#include "selection/SmartScanGlow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include "core/Geometry.h"
#include "platform/Concurrency.h"
#include "smartselection/interface/Window.h"

namespace klipta {

namespace {

constexpr double kMinimumSide = 24;
constexpr double kDefaultRadius = 12;
constexpr double kRimWidth = 3;
// One full turn of the colours takes this long, while the breathing needs twice its own constant
// for a full cycle, 1.5 s; the two drift against each other, so the pattern does not repeat on
// each turn.
constexpr double kSpinSeconds = 1.15;
constexpr double kBreathSeconds = 0.75;
// The widest bloom stroke is 56 points, kept inside the outline: it reaches
// 28 points in.
constexpr double kBloomReach = 28;
// Steps of the colour ring, fine enough that neighbours differ by about one
// level of a colour channel.
constexpr int kRingSteps = 1024;
// Below this many pixels a frame is coloured on one thread.
constexpr std::size_t kPixelsPerShare = 200000;

QColor white(double alpha) {
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

// Ease in and out over 0…1.
double ease(double t) {
    // The slope is zero at both ends, so the breathing slows before it reverses: 0.25 gives about
    // 0.16, 0.5 gives 0.5.
    return t * t * (3 - 2 * t);
}

// x × a / 255 on each channel of a premultiplied pixel, rounded.
inline std::uint32_t scaled(std::uint32_t x, std::uint32_t a) {
    // Two channels are multiplied at once, each in its own 16-bit lane. A lane peaks at 255 × 255
    // + 254 + 128 = 65407, so nothing carries into its neighbour. For 255 × 128 the steps give
    // 32640 + 127 + 128 = 32895, and the shift by 8 leaves 128.
    std::uint32_t t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    // The products of alpha and green already sit in the upper byte of their lanes, where these
    // channels belong, so this half is masked without shifting back.
    x = x + ((x >> 8) & 0xff00ffu) + 0x800080u;
    x &= 0xff00ff00u;
    return x | t;
}

// The rectangles, in device pixels, that together hold every pixel the
// glow can touch and none twice: the painted bounds less what lies farther
// inside than the bloom reaches (and than the corners bend in).
std::vector<QRect> bandRects(const SmartScanGlow::Shape& shape, double scale) {
    const QRectF area = SmartScanGlow::paintedBounds(shape.rect);
    const int ax0 = int(std::floor(area.left() * scale));
    const int ay0 = int(std::floor(area.top() * scale));
    const int ax1 = int(std::ceil(area.right() * scale));
    const int ay1 = int(std::ceil(area.bottom() * scale));
    const smartselection::Corners& c = shape.corners;
    const double depth =
        std::max({kBloomReach, c.topLeft, c.topRight, c.bottomLeft, c.bottomRight}) + 2;
    // With a 400 × 300 rectangle at the origin, corners of 12 and scale 1, the depth is 30 and the
    // hole spans 30…370 by 30…270. The painted bounds round out to -3…403 by -3…303, which gives
    // top and bottom strips 406 wide and 33 high, and side strips 33 wide and 240 high.
    const QRectF inner = shape.rect.adjusted(depth, depth, -depth, -depth);
    // When the hole would be two device pixels or less across, or inverted because the shape is
    // small, one rectangle covers the lot.
    if (inner.width() <= 2 / scale || inner.height() <= 2 / scale) {
        // A QRect built from two points includes the second one, hence the -1 on the exclusive
        // ends.
        return {QRect(QPoint(ax0, ay0), QPoint(ax1 - 1, ay1 - 1))};
    }
    const int ix0 = int(std::floor(inner.left() * scale));
    const int iy0 = int(std::floor(inner.top() * scale));
    const int ix1 = int(std::ceil(inner.right() * scale));
    const int iy1 = int(std::ceil(inner.bottom() * scale));
    // Top and bottom take the full width and the sides only the rows between them. An overlap here
    // would lay the glow twice on the shared pixels and let two threads write them.
    return {QRect(ax0, ay0, ax1 - ax0, iy0 - ay0), QRect(ax0, iy1, ax1 - ax0, ay1 - iy1),
            QRect(ax0, iy0, ix0 - ax0, iy1 - iy0), QRect(ix1, iy0, ax1 - ix1, iy1 - iy0)};
}

// The band's rectangles cut to the view (a rim may hang over its edge).
std::vector<QRect> bandRectsInView(const SmartScanGlow::Shape& shape, double scale) {
    std::vector<QRect> rects = bandRects(shape, scale);
    if (shape.bounds.isEmpty()) {
        return rects;
    }
    const QRect view(QPoint(int(std::floor(shape.bounds.left() * scale)),
                            int(std::floor(shape.bounds.top() * scale))),
                     QPoint(int(std::ceil(shape.bounds.right() * scale)) - 1,
                            int(std::ceil(shape.bounds.bottom() * scale)) - 1));
    std::vector<QRect> inside;
    for (const QRect& rect : rects) {
        const QRect part = rect.intersected(view);
        if (!part.isEmpty()) {
            inside.push_back(part);
        }
    }
    return inside;
}

// The colour of the ring at `position` (0…1, wrapping).
QRgb ringColorAt(const QList<QColor>& colors, double position) {
    // Six entries make five spans: position 0.5 becomes 2.5, halfway between the third and fourth
    // colours. The clamp keeps i + 1 in range at position 1, and the list needs at least two
    // colours.
    const double scaledPosition = position * double(colors.size() - 1);
    const int i = std::clamp(int(scaledPosition), 0, int(colors.size()) - 2);
    const double t = scaledPosition - i;
    const QColor& a = colors[i];
    const QColor& b = colors[i + 1];
    const auto mix = [t](float x, float y) { return int(std::lround((x + (y - x) * t) * 255)); };
    return qRgb(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()));
}

}  // namespace

std::optional<SmartScanGlow::Shape> SmartScanGlow::shapeOn(
    const QRectF& scanned, const QRectF& screenFrame, const std::optional<QRectF>& candidateRect,
    const std::optional<smartselection::Corners>& corners) {
    const std::optional<QRectF> part = geom::intersection(scanned, screenFrame);
    if (!part || part->width() < kMinimumSide || part->height() < kMinimumSide) {
        return std::nullopt;
    }
    Shape shape;
    // From here on the shape is relative to the screen's top left corner, which is the view's
    // origin.
    shape.rect = part->translated(-screenFrame.topLeft());
    shape.bounds = QRectF(QPointF(0, 0), screenFrame.size());
    // The candidate is compared with the whole scanned area, not with the part on this screen, so
    // an area cut by a screen edge still gets its own corners.
    if (candidateRect && corners && smartselection::Window::sameFrame(*candidateRect, scanned, 2)) {
        shape.corners = *corners;
    } else {
        shape.corners = {kDefaultRadius, kDefaultRadius, kDefaultRadius, kDefaultRadius};
    }
    return shape;
}

QRectF SmartScanGlow::paintedBounds(const QRectF& rect) {
    // Half the rim lies outside the outline, plus one point of margin, 2.5 in all. The bloom adds
    // nothing because it is clipped to the outline.
    const double reach = kRimWidth / 2 + 1;
    return rect.adjusted(-reach, -reach, reach, reach);
}

QRegion SmartScanGlow::paintedRegion(const Shape& shape, double scale) {
    QRegion region;
    for (const QRect& band : bandRectsInView(shape, scale)) {
        if (!band.isEmpty()) {
            // Rounds outwards to whole points, so at fractional scales the region may be slightly
            // larger than the band but does not miss a pixel of it.
            region += QRectF(band.x() / scale, band.y() / scale, band.width() / scale,
                             band.height() / scale)
                          .toAlignedRect();
        }
    }
    return region;
}

QList<QColor> SmartScanGlow::ringColors() {
    const auto rgb = [](double r, double g, double b) {
        return QColor::fromRgbF(float(r), float(g), float(b));
    };
    // The last entry must equal the first: colours are only mixed between neighbours in the list,
    // and the ring would show a hard seam where it wraps.
    return {rgb(0.34, 0.76, 1.0), rgb(0.48, 0.55, 1.0), rgb(0.78, 0.49, 1.0),
            rgb(1.0, 0.45, 0.62), rgb(1.0, 0.64, 0.45), rgb(0.34, 0.76, 1.0)};
}

void SmartScanGlow::prepare(const Shape& shape, double scale) {
    bands_.clear();
    const QPainterPath outline = shape.corners.path(shape.rect, true);
    const QPointF centre = shape.rect.center();
    for (const QRect& pixels : bandRectsInView(shape, scale)) {
        if (pixels.isEmpty()) {
            continue;
        }
        // The bloom: four strokes of the outline, widest and faintest first,
        // kept inside the outline so that it fades inwards; then the rim.
        QImage mask(pixels.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and whatever remained would be read as coverage.
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            // The offset is in device pixels, so it has to be applied before the scale.
            p.translate(-pixels.topLeft());
            p.scale(scale, scale);
            p.save();
            p.setClipPath(outline);
            // Half of each stroke is clipped away, so they reach 28, 18, 10 and 4.5 points in.
            // Their alphas build up towards the outline: 0.1 at 20 points in, about 0.26 at 15,
            // and about 0.73 next to the outline, where all four overlap.
            for (const auto& [alpha, width] :
                 {std::pair{0.1, 56.0}, {0.18, 36.0}, {0.3, 20.0}, {0.48, 9.0}}) {
                p.strokePath(outline, QPen(white(alpha), width));
            }
            // The clip has to go before the rim is drawn, or its outer half would be cut off.
            p.restore();
            p.strokePath(outline, QPen(white(0.92), kRimWidth));
        }
        Band band;
        band.pixels = pixels;
        const std::size_t count = std::size_t(pixels.width()) * std::size_t(pixels.height());
        band.coverage.resize(count);
        band.ringIndex.resize(count);
        std::size_t i = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
            const double dy = (pixels.y() + y + 0.5) / scale - centre.y();
            for (int x = 0; x < pixels.width(); ++x, ++i) {
                // Only the alpha of the white strokes is kept; the colour comes from the ring at
                // each frame.
                band.coverage[i] = std::uint8_t(qAlpha(line[x]));
                // The ring starts straight below the centre and runs the way
                // the angle grows on screen (counter-clockwise).
                const double dx = (pixels.x() + x + 0.5) / scale - centre.x();
                // Screen y grows downwards, hence the minus. Straight below gives -0.25 + 0.25 =
                // 0, right 0.25, above 0.5 and left 0.75. Angles are taken from the shape's
                // centre, not the band's, so colours run on across the bands.
                double turn = (std::atan2(-dy, dx) / (2 * std::numbers::pi)) + 0.25;
                turn -= std::floor(turn);
                // A tiny negative turn can round to exactly 1 after the wrap; the modulo maps that
                // 1024 back to 0.
                band.ringIndex[i] = std::uint16_t(int(turn * kRingSteps) % kRingSteps);
            }
        }
        bands_.push_back(std::move(band));
    }
    // paint compares against these two to decide whether the bands still fit. The new bands have
    // no saved background yet, so paint clears kept_ right after this call.
    preparedShape_ = shape;
    preparedScale_ = scale;
}

void SmartScanGlow::release() {
    bands_.clear();
    // Clearing alone would keep the vector's own storage. With the shape reset as well, the next
    // paint prepares from scratch.
    bands_.shrink_to_fit();
    preparedShape_.reset();
    preparedScale_ = 0;
    kept_ = false;
}

// `ring` must have room for kRingSteps entries, and `seconds` must not be negative, or the phase
// leaves the range that ease expects.
void SmartScanGlow::colorsAt(double seconds, std::uint32_t* ring) const {
    // Breathing: 0.78 up to 1 and back, each way in 0.75 s; folded into the
    // colours, as is the turn of the ring.
    const double phase = std::fmod(seconds / kBreathSeconds, 2.0);
    // The phase runs 0…2 and its second half is mirrored: at 0 s the level is 199, at 0.75 s it is
    // 255, at 1.5 s it is 199 again.
    const double opacity = 0.78 + 0.22 * ease(phase <= 1 ? phase : 2 - phase);
    const std::uint32_t level = std::uint32_t(std::lround(opacity * 255));
    const double turn = std::fmod(seconds / kSpinSeconds, 1.0);
    const QList<QColor> colors = ringColors();
    for (int k = 0; k < kRingSteps; ++k) {
        // Adding the turn shifts the colours towards lower indices, so they travel clockwise on
        // screen although the indices grow counter-clockwise.
        double position = double(k) / kRingSteps + turn;
        position -= std::floor(position);
        // Alpha is scaled along with the colour, so at the low point of a breath the glow becomes
        // more transparent, not darker.
        ring[k] = scaled(ringColorAt(colors, position), level);
    }
}

namespace {

// The painter's image and where a view's device pixel lies in it, when the
// painter draws straight into an image without rotating or scaling beyond
// the device pixel ratio.
struct DirectTarget {
    QImage* image = nullptr;
    QPoint offset;
};

std::optional<DirectTarget> directTarget(QPainter& painter, double scale) {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image) {
        return std::nullopt;
    }
    auto* image = static_cast<QImage*>(device);
    // Both formats store 32 bits per pixel with the channels in the same places, which the raw row
    // copies and blending rely on.
    if (image->format() != QImage::Format_ARGB32_Premultiplied &&
        image->format() != QImage::Format_RGB32) {
        return std::nullopt;
    }
    const QTransform t = painter.deviceTransform();
    // The device transform includes the device pixel ratio, so an otherwise unscaled painter has
    // factors equal to `scale`. The shift must be whole pixels, since the bands are addressed by
    // integer offsets.
    if (t.type() > QTransform::TxScale || std::abs(t.m11() - scale) > 1e-6 ||
        std::abs(t.m22() - scale) > 1e-6 || t.dx() != std::round(t.dx()) ||
        t.dy() != std::round(t.dy())) {
        return std::nullopt;
    }
    return DirectTarget{image, QPoint(int(t.dx()), int(t.dy()))};
}

bool holds(const DirectTarget& target, const std::vector<QRect>& rects) {
    // The fast path writes through raw row pointers with no clipping, so a band that sticks out of
    // the image rules it out.
    return std::all_of(rects.begin(), rects.end(), [&](const QRect& r) {
        return target.image->rect().contains(r.translated(target.offset));
    });
}

}  // namespace

void SmartScanGlow::paint(QPainter& painter, const Shape& shape, double scale, double seconds,
                          const QRegion& repainted) {
    if (!preparedShape_ || !(*preparedShape_ == shape) || preparedScale_ != scale) {
        prepare(shape, scale);
    }
    kept_ = false;
    std::vector<QRect> rects;
    for (const Band& band : bands_) {
        rects.push_back(band.pixels);
    }
    const std::optional<DirectTarget> target = directTarget(painter, scale);
    // The whole band must be fresh background. Pixels outside `repainted` may still carry the last
    // frame's glow, and saving them would lay glow over glow in the frames that follow.
    if (target && (paintedRegion(shape, scale) - repainted).isEmpty() && holds(*target, rects)) {
        // All of it was just painted: keep what lies under the glow, then lay
        // this frame over it.
        for (Band& band : bands_) {
            band.under.resize(band.coverage.size());
            std::uint32_t* out = band.under.data();
            const QRect at = band.pixels.translated(target->offset);
            // Copied row by row because the image's rows are longer than the band's wherever the
            // band does not span its full width.
            for (int y = 0; y < at.height(); ++y, out += at.width()) {
                std::memcpy(out, target->image->constScanLine(at.y() + y) + at.x() * 4,
                            std::size_t(at.width()) * 4);
            }
        }
        kept_ = true;
        // Needs kept_ set first, as it refuses to draw otherwise. Its other conditions were just
        // checked here, so the result is not looked at.
        paintOverKept(painter, shape, scale, seconds);
        return;
    }

    // Only part of it was painted: through the painter, which keeps to that.
    std::uint32_t ring[kRingSteps];
    colorsAt(seconds, ring);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (Band& band : bands_) {
        const std::uint8_t* coverage = band.coverage.data();
        const std::uint16_t* index = band.ringIndex.data();
        QImage frame(band.pixels.size(), QImage::Format_ARGB32_Premultiplied);
        // Makes one pixel of the frame land on one device pixel when it is drawn at a position in
        // view points.
        frame.setDevicePixelRatio(scale);
        for (int y = 0; y < band.pixels.height(); ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(frame.scanLine(y));
            for (int x = 0; x < band.pixels.width(); ++x, ++coverage, ++index) {
                line[x] = *coverage == 0 ? 0u : scaled(ring[*index], *coverage);
            }
        }
        painter.drawImage(QPointF(band.pixels.x() / scale, band.pixels.y() / scale), frame);
    }
    painter.restore();
}

bool SmartScanGlow::paintOverKept(QPainter& painter, const Shape& shape, double scale,
                                  double seconds) {
    if (!kept_ || !preparedShape_ || !(*preparedShape_ == shape) || preparedScale_ != scale) {
        return false;
    }
    const std::optional<DirectTarget> target = directTarget(painter, scale);
    std::vector<QRect> rects;
    for (const Band& band : bands_) {
        rects.push_back(band.pixels);
    }
    // Leaves before anything is written, so on false the image is unchanged.
    if (!target || !holds(*target, rects)) {
        return false;
    }
    std::uint32_t ring[kRingSteps];
    colorsAt(seconds, ring);
    // Rows of the bands in a few equal shares, one per core: a screen-sized
    // glow is about a million pixels a frame.
    struct Rows {
        const Band* band;
        int first;
        int count;
    };
    std::size_t total = 0;
    for (const Band& band : bands_) {
        total += band.coverage.size();
    }
    // 450,000 pixels give two shares of 225,000; a million would give five, capped at four of
    // 250,000.
    const std::size_t shares = std::clamp<std::size_t>(total / kPixelsPerShare, 1, 4);
    const std::size_t perShare = (total + shares - 1) / shares;
    std::vector<std::vector<Rows>> work(shares);
    std::size_t share = 0;
    std::size_t filled = 0;
    for (const Band& band : bands_) {
        const std::size_t width = std::size_t(band.pixels.width());
        for (int y = 0; y < band.pixels.height();) {
            // Work is handed out in whole rows, at least one, so the loop advances even when less
            // than a row of room is left. Earlier shares thus take perShare pixels or slightly
            // more, which leaves the last one no more than perShare and keeps the unsigned
            // subtraction from wrapping.
            const std::size_t room = std::max<std::size_t>(1, (perShare - filled) / width);
            const int count =
                int(std::min<std::size_t>(room, std::size_t(band.pixels.height() - y)));
            // Points into bands_, which must stay unchanged until the blending is done.
            work[share].push_back({&band, y, count});
            filled += std::size_t(count) * width;
            y += count;
            if (filled >= perShare && share + 1 < shares) {
                ++share;
                filled = 0;
            }
        }
    }
    QImage* image = target->image;
    const QPoint offset = target->offset;
    const auto blend = [&ring, image, offset](const std::vector<Rows>& rows) {
        for (const Rows& part : rows) {
            const Band& band = *part.band;
            const int width = band.pixels.width();
            const std::size_t start = std::size_t(part.first) * std::size_t(width);
            const std::uint8_t* coverage = band.coverage.data() + start;
            const std::uint16_t* index = band.ringIndex.data() + start;
            const std::uint32_t* under = band.under.data() + start;
            for (int y = part.first; y < part.first + part.count; ++y) {
                auto* line = reinterpret_cast<std::uint32_t*>(
                                 image->scanLine(offset.y() + band.pixels.y() + y)) +
                             offset.x() + band.pixels.x();
                for (int x = 0; x < width; ++x, ++coverage, ++index, ++under) {
                    if (*coverage != 0) {
                        const std::uint32_t glow = scaled(ring[*index], *coverage);
                        // Source-over for premultiplied pixels: a glow alpha of 128 leaves 127/255
                        // of what lies under. Reading the saved pixel rather than the image
                        // replaces the previous frame instead of adding to it.
                        line[x] = glow + scaled(*under, 255 - (glow >> 24));
                    } else {
                        line[x] = *under;
                    }
                }
            }
        }
    };
    // The image's rows are reached through scanLine, which must not detach
    // it from another thread: it is detached here first.
    (void)image->bits();
    parallelFor(0, static_cast<std::int64_t>(work.size()), 1,
                [&](std::int64_t i) { blend(work[static_cast<std::size_t>(i)]); });
    return true;
}

}  // namespace klipta
