/*
 * Divides the picture into panes along long straight edges and repeats this inside each pane.
 * LayoutDetector::candidates draws a raster and hands it to LayoutSearch, whose visit() asks
 * separators() for cuts on both axes, follows the axis with the most confident cut, refines each
 * large enough piece, records it and descends into it. Panes are therefore listed before the panes
 * found inside them. Cutting works in raster pixels while candidates are in screen points, so
 * toScreen and toRaster convert at every level.
 */
#include "smartselection/detection/LayoutDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/PanelRefiner.h"

namespace klipta::smartselection {
namespace {

constexpr double kMaxRasterSide = 1600;
constexpr double kMaxCropSide = 4096;
constexpr double kCropContext = 2;
// Depth 0 is the whole picture and depths up to 3 are searched, so panes can be nested four levels
// deep.
constexpr int kDeepestLevel = 3;

// A value raised to `floor` when it is below `below`.
int raised(int value, int floor, int below) {
    // Each call here passes `below` as floor + 1, which for whole numbers makes this the larger of
    // value and floor.
    return value < below ? floor : value;
}

// Rectangles and radii are in screen points. `refined` is set only if the surface search moved the
// rectangle; coarseRect then tells where the cuts had put it.
struct Refined {
    QRectF rect;
    Corners corners;
    bool refined = false;
    QRectF coarseRect;
};

class LayoutSearch {
public:
    LayoutSearch(const FrozenDisplaySnapshot& snapshot, const Raster& raster, Cancellation stop)
        : snapshot_(snapshot), raster_(raster), stop_(std::move(stop)) {
        // s_ is raster pixels per point, px_ and py_ are points per raster pixel. m_, the least
        // side of a pane, is 64 points but at least 24 pixels: 32 pixels at s_ = 0.5, and 24
        // rather than 16 at 0.25.
        const QRectF& f = snapshot.frame;
        s_ = raster.width / geom::width(f);
        px_ = geom::width(f) / raster.width;
        py_ = geom::height(f) / raster.height;
        m_ = raised(static_cast<int>(64 * s_), 24, 25);
        const QImage& image = snapshot.image;
        // With equal sizes a crop would show no more detail than the raster, so one refiner serves
        // all panes. Otherwise shared_ stays empty and refineChild draws a crop for each.
        if (raster.width == image.width() && raster.height == image.height()) {
            shared_.emplace(
                raster, std::min(raster.width / geom::width(f), raster.height / geom::height(f)));
        }
        imageScale_ = std::min(image.height() / geom::height(f), image.width() / geom::width(f));
    }

    QList<Candidate> run() {
        if (raster_.width < 2 * m_ && raster_.height < 2 * m_) {
            return {};
        }
        visit(QRectF(0, 0, raster_.width, raster_.height), 0);
        // Moves the results out, so a LayoutSearch object is good for one run.
        return std::move(found_);
    }

private:
    QRectF toScreen(const QRectF& r) const {
        const QRectF& f = snapshot_.frame;
        return {geom::minX(f) + geom::minX(r) * px_, geom::minY(f) + geom::minY(r) * py_,
                geom::width(r) * px_, geom::height(r) * py_};
    }
    QRectF toRaster(const QRectF& r) const {
        const QRectF& f = snapshot_.frame;
        return {(geom::minX(r) - geom::minX(f)) / px_, (geom::minY(r) - geom::minY(f)) / py_,
                geom::width(r) / px_, geom::height(r) / py_};
    }

    void visit(const QRectF& r, int depth) {
        throwIfStopped(stop_);
        if (depth > kDeepestLevel) {
            return;
        }
        using Cut = LayoutDetector::Cut;
        const auto vertical = LayoutDetector::separators(r, true, raster_, m_, s_, stop_);
        const auto horizontal = LayoutDetector::separators(r, false, raster_, m_, s_, stop_);
        // Gives 0 for an axis without cuts, so an axis that has some wins over an empty one. A tie
        // goes to vertical cuts.
        const auto best = [](const std::vector<Cut>& cuts) {
            double value = 0;
            for (const Cut& c : cuts) {
                value = std::max(value, c.confidence);
            }
            return value;
        };
        const bool useVertical = best(vertical) >= best(horizontal);
        const std::vector<Cut>& cuts = useVertical ? vertical : horizontal;
        if (cuts.empty()) {
            return;
        }
        // All pieces of this level get the confidence of the weakest cut, including those that do
        // not touch it.
        double confidence = cuts.front().confidence;
        for (const Cut& c : cuts) {
            confidence = std::min(confidence, c.confidence);
        }
        int start = static_cast<int>(useVertical ? geom::minX(r) : geom::minY(r));
        const int end = static_cast<int>(useVertical ? geom::maxX(r) : geom::maxY(r));
        // N cuts make N + 1 pieces, and the strip between a cut's lower and upper position belongs
        // to neither neighbour. Cuts 300–304 and 700–700 in a range of 0 to 1000 give 0–300,
        // 304–700 and 700–1000.
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const int pieceEnd = i < cuts.size() ? static_cast<int>(cuts[i].lower) : end;
            const QRectF piece =
                useVertical ? QRectF(start, geom::minY(r), pieceEnd - start, geom::height(r))
                            : QRectF(geom::minX(r), start, geom::width(r), pieceEnd - start);
            // A piece that is too small is neither reported nor searched, but `start` still moves
            // past it so that the next piece begins at the right place.
            if (piece.width() >= m_ && piece.height() >= m_) {
                const Refined refined = refineChild(piece);
                Candidate candidate;
                candidate.rect = refined.rect;
                candidate.corners = refined.corners;
                candidate.confidence = confidence;
                candidate.source = Candidate::Source::layout;
                if (refined.refined) {
                    candidate.boundsBeforeRefinement = refined.coarseRect;
                }
                found_.push_back(candidate);
                // Descends into the refined rectangle rather than the piece, so that a border
                // already stripped off is not searched again at the next level.
                visit(toRaster(refined.rect), depth + 1);
            }
            if (i < cuts.size()) {
                start = static_cast<int>(cuts[i].upper);
            }
        }
    }

    // The piece's edges moved onto the panel surface inside any border, with
    // its corners, measured on the layout raster when that has the image's
    // full resolution and on a crop at the image's density otherwise.
    Refined refineChild(const QRectF& piece) const {
        const QRectF coarse = toScreen(piece);
        if (shared_) {
            const auto surface = shared_->surface(piece, stop_);
            // The smaller scale turns radii into points, so a corner is not overstated on either
            // axis when px_ and py_ differ slightly.
            const double k = std::min(px_, py_);
            const Corners& c = surface.corners;
            return {toScreen(surface.rect),
                    {c.topLeft * k, c.topRight * k, c.bottomLeft * k, c.bottomRight * k},
                    !geom::equal(surface.rect, piece),
                    coarse};
        }
        // Returned when the crop cannot be made or is too small to measure: the pane survives with
        // the position its cuts gave it.
        const Refined unrefined{coarse, {}, false, coarse};
        const auto crop = Snapshot::crop(snapshot_, coarse, kCropContext);
        if (!crop) {
            return unrefined;
        }
        const double cw = geom::width(crop->frame);
        const double ch = geom::height(crop->frame);
        const double kc = std::min(kMaxCropSide / std::max(cw, ch), imageScale_);
        const int w = raised(static_cast<int>(cw * kc), 1, 2);
        const int h = raised(static_cast<int>(ch * kc), 1, 2);
        const auto cropRaster = Raster::draw(crop->image, w, h);
        if (!cropRaster) {
            return unrefined;
        }
        const double cx = cw / w;
        const double cy = ch / h;
        // The piece in crop pixels, clipped to the crop raster because the surface search reads
        // pixels there; with less than 4 pixels on a side nothing is left to measure.
        const auto local =
            geom::intersection(QRectF((geom::minX(coarse) - geom::minX(crop->frame)) / cx,
                                      (geom::minY(coarse) - geom::minY(crop->frame)) / cy,
                                      geom::width(coarse) / cx, geom::height(coarse) / cy),
                               QRectF(0, 0, w, h));
        if (!local || geom::width(*local) < 4 || geom::height(*local) < 4) {
            return unrefined;
        }
        const auto surface =
            PanelRefiner(*cropRaster, std::min(1 / cx, 1 / cy)).surface(*local, stop_);
        const QRectF& s = surface.rect;
        const double k = std::min(cx, cy);
        const Corners& c = surface.corners;
        return {QRectF(geom::minX(crop->frame) + geom::minX(s) * cx,
                       geom::minY(crop->frame) + geom::minY(s) * cy, geom::width(s) * cx,
                       geom::height(s) * cy),
                {c.topLeft * k, c.topRight * k, c.bottomLeft * k, c.bottomRight * k},
                !geom::equal(s, *local),
                coarse};
    }

    const FrozenDisplaySnapshot& snapshot_;
    const Raster& raster_;
    Cancellation stop_;
    double s_ = 1;
    double px_ = 1;
    double py_ = 1;
    int m_ = 24;
    double imageScale_ = 1;
    std::optional<PanelRefiner> shared_;
    QList<Candidate> found_;
};

}  // namespace

QList<Candidate> LayoutDetector::candidates(const FrozenDisplaySnapshot& snapshot,
                                            Cancellation stop) const {
    const double fw = geom::width(snapshot.frame);
    const double fh = geom::height(snapshot.frame);
    if (!(fw > 0) || !(fh > 0)) {
        return {};
    }
    // The scale is capped at 1, so the raster has no more than one pixel per point. A frame of
    // 3200 × 1800 points becomes 1600 × 900.
    const double k = std::min(kMaxRasterSide / std::max(fw, fh), 1.0);
    const int w = raised(static_cast<int>(fw * k), 1, 2);
    const int h = raised(static_cast<int>(fh * k), 1, 2);
    const auto raster = Raster::draw(snapshot.image, w, h);
    if (!raster) {
        throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
    }
    return LayoutSearch(snapshot, *raster, std::move(stop)).run();
}

// Tests every position across the rectangle for a line of colour change, merges adjacent hits into
// bands, pairs the two edges of a divider and drops cuts that lie too close together. Positions
// are raster pixels in ascending order, which the merging, pairing and spacing steps rely on.
std::vector<LayoutDetector::Cut> LayoutDetector::separators(const QRectF& rect, bool vertical,
                                                            const Raster& raster, int minimumSide,
                                                            double scale,
                                                            const Cancellation& stop) {
    const int m = minimumSide;
    // Across is the axis of the cut positions, along the direction of the lines.
    const int a0 = static_cast<int>(vertical ? geom::minX(rect) : geom::minY(rect));
    const int a1 = static_cast<int>(vertical ? geom::maxX(rect) : geom::maxY(rect));
    const int b0 = static_cast<int>(vertical ? geom::minY(rect) : geom::minX(rect));
    const int b1 = static_cast<int>(vertical ? geom::maxY(rect) : geom::maxX(rect));
    if (a1 - a0 < 2 * m || b1 - b0 < 2 * m) {
        return {};
    }
    // Both ends of each line are left out, by a sixteenth of its length or 8 points, whichever is
    // less, but at least 3 pixels, so that whatever borders the rectangle does not count as a
    // miss.
    const int inset = raised(std::min((b1 - b0) / 16, static_cast<int>(8 * scale)), 3, 4);
    const int first = b0 + inset;
    const int last = b1 - inset - 1;
    const int span = last - first;
    // Long lines are sampled at 160 points, which bounds the cost per position. The check below
    // also keeps the divisor n − 1 from being zero.
    const int n = std::min(span + 1, 160);
    if (n < 16) {
        return {};
    }
    std::vector<int> samples(n);
    for (int k = 0; k < n; ++k) {
        samples[k] = first + (k * span) / (n - 1);
    }
    // The least distance of a cut from the rectangle's ends and from other cuts. Horizontal cuts
    // may lie closer than m, so a low strip can be cut off its neighbour even though visit() does
    // not report the strip itself.
    const int e = vertical ? m : raised(static_cast<int>(24 * scale), 16, 17);
    // Below 85 % coverage no acceptance rule can be met, so scanning stops early: of 160 samples
    // 24 may miss, and the 25th ends the line.
    const int missBudget = n - static_cast<int>(std::ceil(0.85 * n));
    const int sizeAcross = vertical ? raster.width : raster.height;
    const int alongSize = vertical ? raster.height : raster.width;

    // Pixel j steps across from position p, on the line at q.
    const std::ptrdiff_t acrossStep = vertical ? 4 : raster.stride;
    std::vector<Cut> raw;
    for (int p = a0 + e; p <= a1 - e; ++p) {
        if (p % 32 == 0) {
            throwIfStopped(stop);
        }
        // Each sample reads from three pixels before p to two after it.
        if (p < 3 || p + 2 >= sizeAcross) {
            continue;
        }
        int misses = 0;
        int hits = 0;
        int sharp = 0;
        int run = 0;
        int longest = 0;
        int leading = 0;
        bool missed = false;
        int positive = 0;
        int negative = 0;
        bool rejected = false;
        for (const int q : samples) {
            if (q < 0 || q >= alongSize) {
                // A line outside the raster sees nothing there.
                if (++misses > missBudget) {
                    rejected = true;
                    break;
                }
                run = 0;
                missed = true;
                continue;
            }
            const std::uint8_t* p0 = vertical ? raster.pixel(p, q) : raster.pixel(q, p);
            const auto at = [&](int j, int c) { return int(p0[j * acrossStep + c]); };
            int d1 = 0;
            int d3 = 0;
            int signedStep = 0;
            // The signed sum over the channels tells whether the picture gets lighter or darker
            // across the line. It comes from the two adjacent pixels even for a soft hit, so it
            // may be 0 and then counts for neither direction.
            for (int c = 0; c < 3; ++c) {
                const int step = at(0, c) - at(-1, c);
                d1 = std::max(d1, std::abs(step));
                signedStep += step;
            }
            bool isSharp = d1 > 3;
            bool hit = isSharp;
            if (!hit) {
                for (int c = 0; c < 3; ++c) {
                    const int after = at(0, c) + at(1, c) + at(2, c);
                    const int before = at(-1, c) + at(-2, c) + at(-3, c);
                    d3 = std::max(d3, std::abs(after - before));
                }
                // Compares sums of three pixels, so a soft hit needs a mean change of 4 levels,
                // found where no two adjacent pixels differ by more than 3.
                hit = d3 > 11;
            }
            if (!hit) {
                if (++misses > missBudget) {
                    rejected = true;
                    break;
                }
                run = 0;
                missed = true;
                continue;
            }
            ++hits;
            sharp += isSharp ? 1 : 0;
            ++run;
            longest = std::max(longest, run);
            if (!missed) {
                ++leading;
            }
            if (signedStep > 0) {
                ++positive;
            } else if (signedStep < 0) {
                ++negative;
            }
        }
        if (rejected || hits == 0) {
            continue;
        }
        // A real border mostly changes in one direction, while text and pictures alternate. With
        // 100 hits, 60 lighter and 30 darker, the share is 0.6 and the line is dropped.
        if (static_cast<double>(std::max(positive, negative)) / hits < 0.65) {
            continue;
        }
        const double coverage = static_cast<double>(hits) / n;
        const double runFraction = static_cast<double>(longest) / n;
        const double sharpFraction = static_cast<double>(sharp) / n;
        // With 160 samples, the first rule needs 152 hits and an unbroken run of 136. The second
        // makes do with 136 hits and a run of 125, but 128 of them must be sharp. It also wants
        // four hits in a row at one end of the line: `leading` counts from the start, and `run` is
        // by now the run still open at the end.
        const bool accepted = (coverage >= 0.95 && runFraction >= 0.85) ||
                              (coverage >= 0.85 && runFraction >= 0.78 && sharpFraction >= 0.8 &&
                               (leading > 3 || run >= 4));
        if (accepted) {
            raw.push_back({p, p, positive >= negative ? 1 : -1, coverage, sharpFraction});
        }
    }

    // Bands: neighbouring lines (at most 3 apart) of the same direction.
    std::vector<Cut> bands;
    for (const Cut& line : raw) {
        // Lines at 200, 201 and 203 become the band 200–203, while one at 207 starts another. The
        // band keeps the confidence of its first line but the best sharp share of them all.
        if (!bands.empty() && line.lower - bands.back().upper <= 3 &&
            line.direction == bands.back().direction) {
            bands.back().upper = line.lower;
            bands.back().sharpCoverage = std::max(bands.back().sharpCoverage, line.sharpCoverage);
        } else {
            bands.push_back(line);
        }
    }
    const int maxBandWidth = raised(static_cast<int>(7 * scale), 7, 8);
    std::vector<Cut> kept;
    for (const Cut& band : bands) {
        // A wide band is a gradient rather than a border, and one without a reasonably sharp line
        // is too vague to cut at.
        if (band.upper - band.lower + 1 <= maxBandWidth && band.sharpCoverage >= 0.45) {
            kept.push_back(band);
        }
    }

    // A thin divider shows as two close edges of opposite directions.
    const int pairGap = raised(static_cast<int>(12 * scale), 3, 4);
    std::vector<Cut> cuts;
    for (std::size_t i = 0; i < kept.size();) {
        const Cut& band = kept[i];
        const std::int64_t middle = (band.lower + band.upper) / 2;
        // Bands 300–302 and 304–306 of opposite direction become one cut from 301 to 305, using
        // the middle of each, so the divider falls outside both panes. Left as two cuts, they
        // would be too close together and the spacing step would drop the second.
        if (i + 1 < kept.size() && kept[i + 1].lower - band.upper <= pairGap &&
            kept[i + 1].direction != band.direction) {
            const Cut& next = kept[i + 1];
            cuts.push_back({middle, (next.lower + next.upper) / 2, band.direction,
                            std::min(band.confidence, next.confidence), 1});
            i += 2;
        } else {
            cuts.push_back({middle, middle, band.direction, band.confidence, 1});
            i += 1;
        }
    }

    // Pieces next to the edges of the rectangle must be worth keeping.
    std::vector<Cut> spaced;
    std::int64_t previous = a0;
    for (const Cut& cut : cuts) {
        // Works greedily from the start, and a dropped cut does not move `previous`. With e = 64
        // in 0 to 1000, a cut at 40 is dropped, 300 kept, 350 dropped for being only 50 away, and
        // 900 kept.
        if (cut.lower - previous >= e && a1 - cut.upper >= e) {
            spaced.push_back(cut);
            previous = cut.upper;
        }
    }
    return spaced;
}

}  // namespace klipta::smartselection
