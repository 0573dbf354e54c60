/*
 * Finds outlines by marking edge pixels on a shrunken raster, growing them into components and
 * fitting a rounded rectangle to each, then correcting every accepted one on a sharper crop.
 * Detector::candidates drives this: ContourSearch::run returns rectangles in working pixels, which
 * are scaled to points, passed through refineOnFinePixels and sorted by area. Three coordinate
 * systems meet here: working pixels (sx, sy points each), screen points, and fine crop pixels (fx,
 * fy points each). The static Detector methods hold the pure geometry; ContourSearch falls back on
 * two of them when a component's own box does not fit. ContourSearch keeps its per-pixel maps
 * across both passes, so the order of the passes affects the result.
 */
#include "smartselection/detection/Detector.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/Outline.h"
#include "smartselection/detection/PanelRefiner.h"
#include "smartselection/detection/ShapeAuditor.h"

namespace klipta::smartselection {
namespace {

// Compared with the frame's size in points, not with the image's pixels. A 2560 × 1440 point frame
// gets s = 0.4, a 1024 × 576 raster and 2.5 points per working pixel.
constexpr double kMaxWorkingSide = 1024;
constexpr double kMaxFineSide = 4096;
constexpr double kFineContext = 4;

enum EdgeClass : std::uint8_t { noEdge = 0, sharpEdge = 1, softEdge = 2 };

// A run of one component's labelling.
struct Component {
    // Handed out from 1 upwards and not reused in the second pass, so 0 in labels_ means that no
    // component has reached the pixel.
    std::int32_t id = 0;
    std::vector<int> pixels;  // in the order reached, the seed first
    // Inclusive pixel indices. Rectangles made from them use maxX − minX as width, without adding
    // 1; see rectangles().
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
};

struct Accepted {
    QRectF rect;  // working-raster pixels
    Outline::Fit fit;
};

// The largest difference among the first three bytes of two pixels; the fourth byte is ignored.
// The result is at most 255, so callers can store it in a byte. (10, 20, 30) against (12, 15, 30)
// gives 5.
inline int maxChannelDiff(const std::uint8_t* p, const std::uint8_t* q) {
    return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

// The per-pixel maps of the working raster and the two labelling passes.
class ContourSearch {
public:
    // Keeps a reference to the raster, which must outlive the search. The maps are sized from
    // size_, and size_ from w_ and h_, so the fields must stay declared in this order.
    ContourSearch(const Raster& raster, double sx, double sy, Cancellation stop)
        : raster_(raster),
          w_(raster.width),
          h_(raster.height),
          sx_(sx),
          sy_(sy),
          stop_(std::move(stop)),
          size_(static_cast<std::size_t>(w_) * h_),
          classes_(size_, noEdge),
          labels_(size_, 0),
          consumed_(size_, 0),
          visited_(size_, 0) {}

    // Collects the accepted rectangles of both passes in working pixels. A component that yields
    // at least one has its pixels consumed; the pixels of a rejected component stay available, so
    // the second pass can regrow them together with soft edges and across small gaps.
    std::vector<Accepted> run() {
        buildEdgeClasses();
        std::vector<Accepted> accepted;
        std::int32_t nextID = 1;
        // The strict pass has to come first: run the other way round, the wide reach would merge
        // neighbouring outlines before they could be taken separately.
        for (const auto& [radius, sharpOnly] : {std::pair{1, true}, std::pair{2, false}}) {
            // Only the visited marks start afresh for a pass. Clearing consumed_ as well would
            // report the first pass's outlines twice.
            std::fill(visited_.begin(), visited_.end(), 0);
            for (std::size_t i = 0; i < size_; ++i) {
                if (!matches(i, sharpOnly) || consumed_[i] || visited_[i]) {
                    continue;
                }
                throwIfStopped(stop_);
                Component component = grow(static_cast<int>(i), nextID++, radius, sharpOnly);
                // A cheap test on size and pixel count that spares noise and short strokes the
                // costlier fit.
                if (!passesFilter(component)) {
                    continue;
                }
                bool any = false;
                for (const Accepted& pair : rectangles(component)) {
                    if (isAccepted(pair)) {
                        accepted.push_back(pair);
                        any = true;
                    }
                }
                if (any) {
                    // The whole component is consumed even if just one of its bands was accepted,
                    // so leftover bands are not tried again in the second pass.
                    for (const int p : component.pixels) {
                        consumed_[p] = 1;
                    }
                }
            }
        }
        return accepted;
    }

private:
    // Differences against the left and upper neighbour, and the steps of
    // three-pixel sums across each pixel; then the edge class of each pixel.
    // A 3-pixel border stays zero. Steps are kept as three times their value
    // (whole numbers), which orders and compares exactly like the thirds.
    void buildEdgeClasses() {
        // Differences stay within 255 and fit a byte. The steps compare sums of three pixels, up
        // to 765, and need 16 bits.
        std::vector<std::uint8_t> hDiff(size_, 0), vDiff(size_, 0);
        std::vector<std::uint16_t> hStep(size_, 0), vStep(size_, 0);
        const std::ptrdiff_t stride = raster_.stride;
        // The sums read from three pixels before to two pixels after the current one, and the
        // ridge test below looks three pixels to either side. Both stay inside the raster only
        // because of these loop limits.
        for (int y = 3; y <= h_ - 4; ++y) {
            if (y % 32 == 0) {
                throwIfStopped(stop_);
            }
            for (int x = 3; x <= w_ - 4; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w_ + x;
                const std::uint8_t* p = raster_.pixel(x, y);
                hDiff[i] = static_cast<std::uint8_t>(maxChannelDiff(p, p - 4));
                vDiff[i] = static_cast<std::uint8_t>(maxChannelDiff(p, p - stride));
                int hs = 0;
                int vs = 0;
                for (int c = 0; c < 3; ++c) {
                    const int right = p[c] + p[4 + c] + p[8 + c];
                    const int left = p[-4 + c] + p[-8 + c] + p[-12 + c];
                    hs = std::max(hs, std::abs(right - left));
                    const int below = p[c] + p[stride + c] + p[2 * stride + c];
                    const int above = p[-stride + c] + p[-2 * stride + c] + p[-3 * stride + c];
                    vs = std::max(vs, std::abs(below - above));
                }
                hStep[i] = static_cast<std::uint16_t>(hs);
                vStep[i] = static_cast<std::uint16_t>(vs);
            }
        }
        // Steps are sums over three pixels, so 12 stands for a mean change of 4 levels: 10, 10, 10
        // followed by 14, 14, 14 just reaches it.
        constexpr int kStepThreshold = 4 * 3;
        constexpr int kSharp = 8;
        // Needs its own loop, because the ridge test compares a pixel with its right and lower
        // neighbours, whose steps must already be computed.
        for (int y = 3; y <= h_ - 4; ++y) {
            if (y % 32 == 0) {
                throwIfStopped(stop_);
            }
            for (int x = 3; x <= w_ - 4; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w_ + x;
                if (hDiff[i] > kSharp || vDiff[i] > kSharp) {
                    classes_[i] = sharpEdge;
                    continue;
                }
                // The centre of a gradual step (a shadow, a blurred border)
                // with no neighbouring pixels far apart around it.
                const auto quiet = [&](const std::vector<std::uint8_t>& diff, std::size_t step) {
                    for (int k = -3; k <= 3; ++k) {
                        if (diff[i + k * static_cast<std::ptrdiff_t>(step)] > kSharp) {
                            return false;
                        }
                    }
                    return true;
                };
                // Strictly above the neighbour before and at least equal to the one after, so a
                // plateau marks one pixel: with steps 9, 12, 12, 9 only the first 12 becomes an
                // edge. Using the same comparison on both sides would mark a plateau twice or not
                // at all.
                const bool horizontalRidge = hStep[i] >= kStepThreshold &&
                                             hStep[i] > hStep[i - 1] && hStep[i] >= hStep[i + 1] &&
                                             quiet(hDiff, 1);
                const std::size_t row = static_cast<std::size_t>(w_);
                const bool verticalRidge = vStep[i] >= kStepThreshold &&
                                           vStep[i] > vStep[i - row] &&
                                           vStep[i] >= vStep[i + row] && quiet(vDiff, row);
                classes_[i] = horizontalRidge || verticalRidge ? softEdge : noEdge;
            }
        }
    }

    // The wider pass accepts sharp pixels too, so an outline that is partly crisp and partly
    // blurred can join into one component.
    bool matches(std::size_t i, bool sharpOnly) const {
        return sharpOnly ? classes_[i] == sharpEdge : classes_[i] != noEdge;
    }

    // Breadth-first over pixels within `radius` (8-connectivity at 1; 2 also
    // bridges one-pixel gaps).
    Component grow(int seed, std::int32_t id, int radius, bool sharpOnly) {
        // The pixel list is also the queue: `taken` is its head and new pixels are appended behind
        // it. Bounds are updated as pixels are taken, so they are complete once the queue runs
        // out.
        Component c;
        c.id = id;
        c.minX = c.maxX = seed % w_;
        c.minY = c.maxY = seed / w_;
        // Pixels are marked when queued rather than when taken; otherwise a pixel with several
        // neighbours in the queue would be added more than once and distort the counts.
        visited_[seed] = 1;
        labels_[seed] = id;
        c.pixels.push_back(seed);
        for (std::size_t taken = 0; taken < c.pixels.size();) {
            // Copied by value, because the push_back below may reallocate the vector.
            const int p = c.pixels[taken++];
            if (taken % 4096 == 0) {
                throwIfStopped(stop_);
            }
            const int x = p % w_;
            const int y = p / w_;
            c.minX = std::min(c.minX, x);
            c.maxX = std::max(c.maxX, x);
            c.minY = std::min(c.minY, y);
            c.maxY = std::max(c.maxY, y);
            for (int dy = -radius; dy <= radius; ++dy) {
                const int ny = y + dy;
                if (ny <= 0 || ny >= h_ - 1) {
                    continue;
                }
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int nx = x + dx;
                    if ((dx == 0 && dy == 0) || nx <= 0 || nx >= w_ - 1) {
                        continue;
                    }
                    const std::size_t n = static_cast<std::size_t>(ny) * w_ + nx;
                    if (matches(n, sharpOnly) && !consumed_[n] && !visited_[n]) {
                        visited_[n] = 1;
                        labels_[n] = id;
                        c.pixels.push_back(static_cast<int>(n));
                    }
                }
            }
        }
        return c;
    }

    // Spans are checked both in working pixels, so the fit has enough to work on, and in points,
    // so the control has a sensible size on screen. The pixel count must reach a third of the
    // box's perimeter: spans of 60 and 30 need 60 pixels, where a full outline has about 180.
    bool passesFilter(const Component& c) const {
        const int spanX = c.maxX - c.minX;
        const int spanY = c.maxY - c.minY;
        return spanX >= 12 && spanY >= 12 && spanX * sx_ >= 24 && spanY * sy_ >= 20 &&
               static_cast<long>(c.pixels.size()) >= (spanX + spanY) * 2 / 3;
    }

    bool largeEnough(const QRectF& r) const {
        return r.width() >= 12 && r.height() >= 12 && r.width() * sx_ >= 24 &&
               r.height() * sy_ >= 20;
    }

    std::optional<Outline::Fit> fit(const QRectF& rect, std::int32_t id) const {
        return Outline::fit(rect, labels_, id, w_, h_, stop_);
    }

    // The box if it fits; else its dense core if that fits; else the bands
    // of a stepped component that fit.
    std::vector<Accepted> rectangles(const Component& c) const {
        // An edge pixel differs from the pixel before it, so a crisp panel filling columns 10 to
        // 69 has edges at 10 and 70. The width 70 − 10 = 60 is therefore the panel's true width,
        // and adding 1 would make it too wide.
        const QRectF box(c.minX, c.minY, c.maxX - c.minX, c.maxY - c.minY);
        if (const auto f = fit(box, c.id)) {
            return {{box, *f}};
        }
        const auto trimmed =
            Detector::trimmedDenseBounds(c.pixels, c.minX, c.maxX, c.minY, c.maxY, w_);
        // When trimming changed nothing, the same box has already failed the fit, so the search
        // moves straight on to the bands.
        if (trimmed && !geom::equal(*trimmed, box) && largeEnough(*trimmed)) {
            if (const auto f = fit(*trimmed, c.id)) {
                return {{*trimmed, *f}};
            }
        }
        std::vector<Accepted> bands;
        for (const QRectF& band :
             Detector::splitSteppedComponent(c.pixels, c.minX, c.maxX, c.minY, c.maxY, w_)) {
            if (!largeEnough(band)) {
                continue;
            }
            if (const auto f = fit(band, c.id)) {
                bands.push_back({band, *f});
            }
        }
        return bands;
    }

    // Large components stay; small ones only when visibly rounded and the
    // fit is sure of them.
    bool isAccepted(const Accepted& pair) const {
        // Limits are in points, so the choice does not depend on how far the picture was shrunk. A
        // 40 × 30 point box with square corners is dropped; with a nonzero radius and a confidence
        // of 0.9 it stays.
        const double wPt = pair.rect.width() * sx_;
        const double hPt = pair.rect.height() * sy_;
        if (wPt >= 48 && hPt >= 24) {
            return true;
        }
        const Corners& k = pair.fit.corners;
        const bool rounded =
            k.topLeft != 0 || k.topRight != 0 || k.bottomLeft != 0 || k.bottomRight != 0;
        return rounded && pair.fit.confidence >= 0.85 && wPt >= 24 && hPt >= 20;
    }

    const Raster& raster_;
    int w_;
    int h_;
    double sx_;
    double sy_;
    Cancellation stop_;
    std::size_t size_;
    std::vector<std::uint8_t> classes_;
    // The id of the component that last reached each pixel. Outline::fit gets this map together
    // with one id, so a component must be fitted after grow() has labelled it.
    std::vector<std::int32_t> labels_;
    std::vector<std::uint8_t> consumed_;
    std::vector<std::uint8_t> visited_;
};

// The strongest nearby colour boundary for one side.
int snapEdge(const Raster& fine, int initial, int search, int alongStart, int alongEnd,
             bool vertical) {
    // A position p stands for the boundary between pixels p − 1 and p. Its score is the mean
    // colour difference across that boundary over up to 48 points along the side. A straight part
    // shorter than 8 pixels is too little evidence, and the side stays put.
    const int span = alongEnd - alongStart;
    if (span < 8) {
        return initial;
    }
    const int n = std::min(span, 48);
    const int positionLimit = vertical ? fine.width : fine.height;
    const int alongLimit = vertical ? fine.height : fine.width;
    const auto score = [&](int position) {
        long total = 0;
        for (int j = 0; j < n; ++j) {
            // Spreads the samples from alongStart to alongEnd − 1 inclusive: for a span of 100 and
            // n = 48, the last sample is 47 × 99 / 47 = 99. The span check above keeps n at 8 or
            // more, so the divisor is not zero.
            const int along = alongStart + j * (span - 1) / (n - 1);
            // Skipped samples still count in the divisor n, so a side lying partly outside the
            // raster scores lower.
            if (along < 0 || along >= alongLimit) {
                continue;
            }
            total +=
                vertical
                    ? maxChannelDiff(fine.pixel(position, along), fine.pixel(position - 1, along))
                    : maxChannelDiff(fine.pixel(along, position), fine.pixel(along, position - 1));
        }
        return static_cast<double>(total) / n;
    };
    // Position 0 has no pixel before it to compare with, so it is not scored, and neither is a
    // position at or past the raster's end.
    double best = initial > 0 && initial < positionLimit ? score(initial) : 0;
    int result = initial;
    for (int offset = -search; offset <= search; ++offset) {
        const int position = initial + offset;
        if (offset == 0 || position <= 0 || position >= positionLimit) {
            continue;
        }
        const double s = score(position);
        // A move needs a mean difference of at least 4 and a lead of more than 0.5 over the best
        // so far. With 10 at the start, a neighbour at 10.4 changes nothing while one at 12 wins,
        // which keeps sides from drifting on noise.
        if (s > best + 0.5 && s >= 4) {
            result = position;
            best = s;
        }
    }
    return result;
}

// The candidate's rectangle snapped onto the edges of a full-resolution crop
// and its corners measured there.
void refineOnFinePixels(Candidate& candidate, const FrozenDisplaySnapshot& snapshot,
                        double nativeDensity, double sx, double sy, const Cancellation& stop) {
    // Without a crop or a fine raster the candidate is left as it came, with its coarse rectangle
    // and corners, and is still reported.
    const auto crop = Snapshot::crop(snapshot, candidate.rect, kFineContext);
    if (!crop) {
        return;
    }
    const double cw = geom::width(crop->frame);
    const double ch = geom::height(crop->frame);
    // Fine pixels per point: no denser than the image itself, and with the longer side held to
    // 4096 pixels. A crop 200 points wide at density 2 gives min(20.48, 2) = 2, so 400 pixels.
    const double fineScale = std::min(kMaxFineSide / std::max(cw, ch), nativeDensity);
    const int wf = std::max(1, static_cast<int>(cw * fineScale));
    const int hf = std::max(1, static_cast<int>(ch * fineScale));
    const auto fine = Raster::draw(crop->image, wf, hf);
    if (!fine) {
        return;
    }
    // Derived from the truncated pixel sizes rather than from fineScale, so that the raster still
    // spans the crop exactly when positions are mapped back.
    const double fx = cw / wf;
    const double fy = ch / hf;
    // One working pixel expressed in fine pixels, which is about how far the coarse side may be
    // off: 2.5 points at 0.5 points per fine pixel allow a search of 5 pixels each way.
    const int searchX = std::max(1, static_cast<int>(std::ceil(sx / fx)));
    const int searchY = std::max(1, static_cast<int>(std::ceil(sy / fy)));
    const QRectF& r = candidate.rect;
    const QRectF rectFine((geom::minX(r) - geom::minX(crop->frame)) / fx,
                          (geom::minY(r) - geom::minY(crop->frame)) / fy, geom::width(r) / fx,
                          geom::height(r) / fy);
    // Dividing by the smaller of the two scales gives the larger radii, which keeps the sampled
    // part of each side clear of the corner arcs.
    const double toFine = std::min(fx, fy);
    const Corners& k = candidate.corners;
    const Corners cornersFine{k.topLeft / toFine, k.topRight / toFine, k.bottomLeft / toFine,
                              k.bottomRight / toFine};
    const QRectF snapped =
        Detector::snapRectToFineEdges(rectFine, cornersFine, searchX, searchY, *fine);
    // Stored before the corners are measured, because the early return below relies on it.
    candidate.rect = QRectF(geom::minX(crop->frame) + snapped.x() * fx,
                            geom::minY(crop->frame) + snapped.y() * fy, snapped.width() * fx,
                            snapped.height() * fy);

    const double scale = std::min(1 / fx, 1 / fy);
    Corners refined;
    try {
        refined = PanelRefiner(*fine, scale)
                      .corners(snapped, std::nullopt, ShapeAuditor::Role::generic, stop);
    } catch (const Cancelled&) {
        return;  // keeps the snapped rectangle with the coarse corners
    }
    // The measured radii are in fine pixels; dividing by pixels per point turns them into points
    // like the coarse ones, as refinedCorners compares them with limits in points.
    candidate.corners = Detector::refinedCorners(
        candidate.corners, {refined.topLeft / scale, refined.topRight / scale,
                            refined.bottomLeft / scale, refined.bottomRight / scale});
}

}  // namespace

QList<Candidate> Detector::candidates(const FrozenDisplaySnapshot& snapshot,
                                      Cancellation stop) const {
    const QRectF& frame = snapshot.frame;
    const double fw = geom::width(frame);
    const double fh = geom::height(frame);
    // Written as a negated comparison so that a NaN size is turned away as well as zero or a
    // negative one.
    if (!(fw > 0) || !(fh > 0)) {
        return {};
    }
    const double s = std::min(1.0, kMaxWorkingSide / std::max(fw, fh));
    const int wRaw = static_cast<int>(fw * s);
    const int hRaw = static_cast<int>(fh * s);
    // A picture too small to search is an empty result, whereas a raster that cannot be drawn is
    // an error further down.
    if (wRaw < 48 || hRaw < 32) {
        return {};
    }
    const auto raster = Raster::draw(snapshot.image, wRaw, hRaw);
    if (!raster) {
        throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
    }
    // Recomputed from the truncated sizes, so the two axes can differ slightly: a height of 575.7
    // cut to 575 for 768 points gives 1.3357 points per pixel.
    const double sx = fw / wRaw;
    const double sy = fh / hRaw;

    const std::vector<Accepted> accepted = ContourSearch(*raster, sx, sy, stop).run();
    if (accepted.empty()) {
        return {};
    }

    // Every kept rectangle is snapped and measured on full-resolution pixels,
    // also when the working raster already has that resolution: the outline
    // fit alone settles on the smallest radius its tolerance admits (2 points
    // for a 6-point button, 7 for a 10-point card), and at one pixel per
    // point, the usual density of an X11 display, nothing else would correct
    // it.
    const double nativeDensity =
        std::min(snapshot.image.width() / fw, snapshot.image.height() / fh);
    QList<Candidate> result;
    result.reserve(static_cast<qsizetype>(accepted.size()));
    for (const Accepted& pair : accepted) {
        Candidate candidate;
        candidate.rect =
            QRectF(geom::minX(frame) + pair.rect.x() * sx, geom::minY(frame) + pair.rect.y() * sy,
                   pair.rect.width() * sx, pair.rect.height() * sy);
        const double toPoints = std::min(sx, sy);
        const Corners& k = pair.fit.corners;
        candidate.corners = {k.topLeft * toPoints, k.topRight * toPoints, k.bottomLeft * toPoints,
                             k.bottomRight * toPoints};
        refineOnFinePixels(candidate, snapshot, nativeDensity, sx, sy, stop);
        candidate.confidence = pair.fit.confidence;
        candidate.source = Candidate::Source::outline;
        result.push_back(std::move(candidate));
    }
    // Sorted only after refinement, because snapping changes the areas. Equal areas keep the order
    // in which the search found them.
    std::stable_sort(result.begin(), result.end(), [](const Candidate& a, const Candidate& b) {
        return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
    });
    return result;
}

// Counts the component's pixels per row and column and cuts away sparse outer ones, such as a thin
// line sticking out of a box. For a component 100 wide and 40 high, a row needs 20 pixels and a
// column 8.
std::optional<QRectF> Detector::trimmedDenseBounds(std::span<const int> pixels, int minX, int maxX,
                                                   int minY, int maxY, int rasterWidth) {
    const int w = maxX - minX + 1;
    const int h = maxY - minY + 1;
    if (w < 12 || h < 12) {
        return std::nullopt;
    }
    std::vector<int> rows(h, 0), columns(w, 0);
    for (const int p : pixels) {
        ++rows[p / rasterWidth - minY];
        ++columns[p % rasterWidth - minX];
    }
    const int rowDensity = std::max(6, w / 5);
    const int columnDensity = std::max(6, h / 5);
    const auto first = [](const std::vector<int>& counts, int least) {
        const auto it =
            std::find_if(counts.begin(), counts.end(), [&](int c) { return c >= least; });
        return it == counts.end() ? -1 : static_cast<int>(it - counts.begin());
    };
    const auto last = [](const std::vector<int>& counts, int least) {
        for (int i = static_cast<int>(counts.size()) - 1; i >= 0; --i) {
            if (counts[i] >= least) {
                return i;
            }
        }
        return -1;
    };
    const int top = first(rows, rowDensity);
    const int bottom = last(rows, rowDensity);
    const int left = first(columns, columnDensity);
    const int right = last(columns, columnDensity);
    // The first and last searches use the same threshold, so they fail together and testing one of
    // them for −1 is enough. A single dense row or column encloses no area and counts as no core.
    if (top < 0 || left < 0 || !(top < bottom) || !(left < right)) {
        return std::nullopt;
    }
    return QRectF(minX + left, minY + top, right - left, bottom - top);
}

std::vector<QRectF> Detector::splitSteppedComponent(std::span<const int> pixels, int minX, int maxX,
                                                    int minY, int maxY, int rasterWidth) {
    const int w = maxX - minX + 1;
    const int h = maxY - minY + 1;
    if (w < 24 || h < 24) {
        return {};
    }
    std::vector<int> rows(h, 0), columns(w, 0);
    for (const int p : pixels) {
        ++rows[p / rasterWidth - minY];
        ++columns[p % rasterWidth - minX];
    }
    std::vector<QRectF> bands;
    // Between consecutive rules (l, m) across one axis, the extent along the
    // other axis that holds enough of the component's pixels.
    const auto split = [&](const std::vector<int>& ruleCounts, int extent, bool rowsAreRules) {
        // A rule must cover 40 % of the extent and at least 16 pixels: 80 pixels for an extent of
        // 200.
        const std::vector<int> rules = peaks(ruleCounts, std::max(16, extent * 40 / 100));
        // Two rules would give just one band, and three give two. The upper limit keeps the work
        // below to five bands per axis, each of which rescans all pixels.
        if (rules.size() < 3 || rules.size() > 6) {
            return;
        }
        const int otherSize = rowsAreRules ? w : h;
        for (std::size_t i = 0; i + 1 < rules.size(); ++i) {
            const int l = rules[i];
            const int m = rules[i + 1];
            const int d = m - l;
            if (d < 12) {
                continue;
            }
            std::vector<int> counts(otherSize, 0);
            for (const int p : pixels) {
                const int rx = p % rasterWidth - minX;
                const int ry = p / rasterWidth - minY;
                const int across = rowsAreRules ? ry : rx;
                // Both rules are included, yet one-pixel rules add only 2 to each position, below
                // the threshold of at least 4. A position therefore qualifies through pixels
                // between the rules, such as a block's vertical side; for d = 40 it needs 10.
                if (across >= l && across <= m) {
                    ++counts[rowsAreRules ? rx : ry];
                }
            }
            const int threshold = std::max(4, d / 4);
            int low = -1;
            int high = -1;
            for (int k = 0; k < otherSize; ++k) {
                // Keeps the outermost qualifying positions, so gaps between them do not split a
                // band.
                if (counts[k] >= threshold) {
                    if (low < 0) {
                        low = k;
                    }
                    high = k;
                }
            }
            if (low < 0 || high - low < 12) {
                continue;
            }
            bands.push_back(rowsAreRules ? QRectF(minX + low, minY + l, high - low, d)
                                         : QRectF(minX + l, minY + low, d, high - low));
        }
    };
    split(rows, w, true);
    split(columns, h, false);
    return bands;
}

// Takes the highest count in a window of 6 starting at the first dense index, then continues
// behind the window. A peak within 11 of the previous one replaces it if higher and is dropped
// otherwise. With peaks of 80 at 11 and 90 at 20, only 20 remains.
std::vector<int> Detector::peaks(std::span<const int> counts, int minDensity) {
    std::vector<int> result;
    const int count = static_cast<int>(counts.size());
    int i = 0;
    while (i < count) {
        if (counts[i] < minDensity) {
            ++i;
            continue;
        }
        const int end = std::min(i + 6, count);
        int p = i;
        for (int k = i + 1; k < end; ++k) {
            if (counts[k] > counts[p]) {
                p = k;
            }
        }
        if (!result.empty() && p - result.back() <= 11) {
            if (counts[result.back()] < counts[p]) {
                result.back() = p;
            }
        } else {
            result.push_back(p);
        }
        i = end;
    }
    return result;
}

Corners Detector::refinedCorners(const Corners& coarse, const Corners& measured) {
    const auto [smallest, largest] = std::minmax(
        {measured.topLeft, measured.topRight, measured.bottomLeft, measured.bottomRight});
    // Tested first, since a measurement of all zeros would otherwise wipe out the radii of a
    // rounded fit.
    if (largest == 0) {
        return coarse;
    }
    const bool wasRounded = coarse.topLeft != 0 || coarse.topRight != 0 || coarse.bottomLeft != 0 ||
                            coarse.bottomRight != 0;
    // A square fit only takes a small, even rounding.
    if (wasRounded || (smallest >= 2 && largest <= 12 && largest - smallest <= 2)) {
        return measured;
    }
    return coarse;
}

QRectF Detector::snapRectToFineEdges(const QRectF& rect, const Corners& corners, int searchX,
                                     int searchY, const Raster& fine) {
    const auto whole = [](double v) { return static_cast<int>(std::round(v)); };
    const int minX = whole(geom::minX(rect));
    const int maxX = whole(geom::maxX(rect));
    const int minY = whole(geom::minY(rect));
    const int maxY = whole(geom::maxY(rect));
    const int tl = whole(corners.topLeft);
    const int tr = whole(corners.topRight);
    const int bl = whole(corners.bottomLeft);
    const int br = whole(corners.bottomRight);
    // Each side is searched from its original position, so the four calls do not influence one
    // another. With minY = 10, maxY = 50 and radii of 6, the left side is sampled from 17 up to
    // but not including 43.
    const int left = snapEdge(fine, minX, searchX, minY + tl + 1, maxY - bl - 1, true);
    const int right = snapEdge(fine, maxX, searchX, minY + tr + 1, maxY - br - 1, true);
    const int top = snapEdge(fine, minY, searchY, minX + tl + 1, maxX - tr - 1, false);
    const int bottom = snapEdge(fine, maxY, searchY, minX + bl + 1, maxX - br - 1, false);
    // Sides snapped independently can meet or cross on a small rectangle. All four moves are then
    // dropped in favour of the rounded input, kept at least one pixel wide and high.
    if (left < right && top < bottom) {
        return QRectF(left, top, right - left, bottom - top);
    }
    return QRectF(minX, minY, std::max(1, maxX - minX), std::max(1, maxY - minY));
}

}  // namespace klipta::smartselection
