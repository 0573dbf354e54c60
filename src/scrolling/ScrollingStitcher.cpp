#include "scrolling/ScrollingStitcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QColorSpace>

#include "core/CaptureTypes.h"
#include "core/PixelMemory.h"

namespace klipta {

namespace {

constexpr int kMaxStripWidth = 128;
constexpr int kSamplesPerColumn = 4;
constexpr int kMinimumAlignableHeight = 32;
constexpr double kIdentityDifference = 1.2;
constexpr double kStickyRowDifference = 2.2;
constexpr double kAcceptedDifference = 14;
constexpr int kUniformTolerance = 8;
// Two fits count as about equally good when the worse one is within this
// many grey levels of the better one, or within this share of it. Rows that
// repeat but for a few digits fit a wrong shift by a few tenths of a grey
// level worse than the true one, whose fit on a still screen is exact.
constexpr double kAmbiguityFloor = 0.15;
constexpr double kAmbiguityShare = 0.25;
// The coarse search's best local minima that are refined and compared in
// full: enough to see that several periods of a repeating list fit alike.
constexpr int kComparedCandidates = 8;

bool isDirect32Bit(QImage::Format format) {
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

// Mean absolute difference of one row of `a` against one row of `b`.
double rowDifference(const ScrollingGrayscaleStrip& a, int rowA, const ScrollingGrayscaleStrip& b,
                     int rowB) {
    const std::uint8_t* pa = a.pixels.data() + std::size_t(rowA) * a.width;
    const std::uint8_t* pb = b.pixels.data() + std::size_t(rowB) * b.width;
    int sum = 0;
    for (int x = 0; x < a.width; ++x) {
        sum += std::abs(int(pa[x]) - int(pb[x]));
    }
    return double(sum) / a.width;
}

// How well `current` matches `previous` moved up by `shift` rows inside the
// scrolling band, reading every `stride`-th row of the overlap.
double shiftScore(const ScrollingGrayscaleStrip& previous, const ScrollingGrayscaleStrip& current,
                  int stickyTop, int bandHeight, int shift, int stride) {
    const int overlap = bandHeight - shift;
    long long sum = 0;
    int rows = 0;
    for (int o = 0; o < overlap; o += stride) {
        const std::uint8_t* p =
            previous.pixels.data() + std::size_t(stickyTop + shift + o) * previous.width;
        const std::uint8_t* c = current.pixels.data() + std::size_t(stickyTop + o) * current.width;
        int rowSum = 0;
        for (int x = 0; x < previous.width; ++x) {
            rowSum += std::abs(int(p[x]) - int(c[x]));
        }
        sum += rowSum;
        ++rows;
    }
    if (rows == 0) {
        return std::numeric_limits<double>::infinity();
    }
    return double(sum) / (double(rows) * previous.width);
}

// Whether every pixel of the strip is within the flat-band tolerance of the
// first one.
bool isFlat(const ScrollingGrayscaleStrip& strip) {
    if (strip.pixels.empty()) {
        return true;
    }
    const int reference = strip.pixels.front();
    return std::all_of(strip.pixels.begin(), strip.pixels.end(), [&](std::uint8_t p) {
        return std::abs(int(p) - reference) <= kUniformTolerance;
    });
}

// Whether the rows `start` … `start + count − 1` of `previous`, taken for a
// fixed header or footer because they did not change, are as well explained
// by content that moved up `shift` rows: rows that repeat (a list of like
// lines) look unchanged at their place and moved alike. Taking them for a
// fixed band would stitch some of them twice.
bool bandMovedWithContent(const ScrollingGrayscaleStrip& previous,
                          const ScrollingGrayscaleStrip& current, int start, int count, int shift) {
    double unchanged = 0;
    double moved = 0;
    for (int y = start; y < start + count; ++y) {
        unchanged += rowDifference(previous, y, current, y);
        // The row now `shift` rows higher, or where this one came from.
        if (y - shift >= 0) {
            moved += rowDifference(previous, y, current, y - shift);
        } else if (y + shift < previous.height) {
            moved += rowDifference(previous, y + shift, current, y);
        } else {
            return false;
        }
    }
    return moved <= unchanged;
}

// Where a refinement looks: a shift and how far around it.
struct Seed {
    int shift;
    int reach;
};

struct ShiftCandidate {
    int shift = 0;
    double score = 0;
    // Chosen by the scroll among shifts that fit alike.
    bool byScroll = false;
};

// The shift search between two strips within their scrolling band.
struct ShiftSearch {
    const ScrollingGrayscaleStrip& previous;
    const ScrollingGrayscaleStrip& current;
    int stickyTop;
    int band;
    int maxShift;
    // Shift 0 competes (the pictures look unmoved).
    bool withIdentity;

    // The one shift that fits, tried every `step` rows (the stride reads
    // about 48 rows of each) and around `seed`: every local minimum of the
    // tried shifts (the true shift lies between two tried ones, and a wrong
    // one a period away can look better at this coarseness) and the seed are
    // refined row by row, then compared on every row of their overlap.
    // Nothing when none fits, or when another fits about equally well.
    std::optional<ShiftCandidate> choose(int step, std::optional<Seed> seed) const {
        std::vector<ShiftCandidate> coarse;
        for (int s = 3; s <= maxShift; s += step) {
            const int overlap = band - s;
            const int stride = overlap > 95 ? overlap / 48 : 2;
            coarse.push_back({s, shiftScore(previous, current, stickyTop, band, s, stride)});
        }
        std::vector<ShiftCandidate> minima;
        for (std::size_t i = 0; i < coarse.size(); ++i) {
            const bool belowPrevious = i == 0 || coarse[i].score < coarse[i - 1].score;
            const bool notAboveNext =
                i + 1 == coarse.size() || coarse[i].score <= coarse[i + 1].score;
            if (belowPrevious && notAboveNext) {
                minima.push_back(coarse[i]);
            }
        }
        std::stable_sort(
            minima.begin(), minima.end(),
            [](const ShiftCandidate& a, const ShiftCandidate& b) { return a.score < b.score; });
        if (minima.size() > std::size_t(kComparedCandidates)) {
            minima.resize(kComparedCandidates);
        }
        std::vector<Seed> seeds;
        if (seed) {
            seeds.push_back(*seed);
        }
        for (const ShiftCandidate& minimum : minima) {
            seeds.push_back({minimum.shift, step});
        }

        std::vector<ShiftCandidate> candidates;
        if (withIdentity) {
            candidates.push_back({0, shiftScore(previous, current, stickyTop, band, 0, 1)});
        }
        for (const Seed& around : seeds) {
            int fineBest = around.shift;
            double fineScore = std::numeric_limits<double>::infinity();
            for (int s = std::max(1, around.shift - around.reach);
                 s <= std::min(maxShift, around.shift + around.reach); ++s) {
                const int overlap = band - s;
                const int stride = overlap > 95 ? overlap / 96 : 1;
                const double score = shiftScore(previous, current, stickyTop, band, s, stride);
                // Alike fits (rows that repeat) go to the one nearest the
                // seed: for the scroll's own shift, the one that agrees.
                if (score < fineScore ||
                    (score == fineScore &&
                     std::abs(s - around.shift) < std::abs(fineBest - around.shift))) {
                    fineScore = score;
                    fineBest = s;
                }
            }
            if (fineScore > kAcceptedDifference) {
                continue;  // fits nowhere near well enough to compete
            }
            // A shift of a row or two is no movement: the same candidate as 0.
            const int shift = fineBest <= 2 && withIdentity ? 0 : fineBest;
            const bool known =
                std::any_of(candidates.begin(), candidates.end(),
                            [&](const ShiftCandidate& c) { return c.shift == shift; });
            if (!known) {
                candidates.push_back(
                    {shift, shiftScore(previous, current, stickyTop, band, shift, 1)});
            }
        }

        const auto best = std::min_element(
            candidates.begin(), candidates.end(),
            [](const ShiftCandidate& a, const ShiftCandidate& b) { return a.score < b.score; });
        if (best == candidates.end()) {
            return std::nullopt;
        }
        const bool fits = best->shift == 0 ? best->score <= kIdentityDifference
                                           : best->score <= kAcceptedDifference;
        if (!fits) {
            return std::nullopt;
        }
        const double tolerance = std::max(kAmbiguityFloor, kAmbiguityShare * best->score);
        std::vector<ShiftCandidate> alike{*best};
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            if (it != best && std::abs(it->shift - best->shift) > std::max(step, 2) &&
                it->score <= best->score + tolerance) {
                alike.push_back(*it);
            }
        }
        if (alike.size() == 1) {
            return *best;
        }
        return settleAlike(alike, seed);
    }

    // Several shifts fit about equally well: rows that repeat fit a shift by
    // whole periods as well as the true one. What was scrolled tells them
    // apart: the shift that agrees with it is the one. When the pictures
    // also look unmoved, the content may as well have moved by a period as
    // stood still (rows that are all alike, or a scroll of a whole period),
    // and nothing tells which; when only standing still fits next to shifts
    // that disagree with the scroll, the content did not move. When none
    // agrees, the content moved less than was scrolled (its end came): the
    // one shift short of the scroll is it, and with several nothing tells.
    // Shifts beyond the scroll do not count: content moves no further than
    // it was scrolled.
    static std::optional<ShiftCandidate> settleAlike(const std::vector<ShiftCandidate>& alike,
                                                     std::optional<Seed> seed) {
        if (!seed) {
            return std::nullopt;
        }
        const auto still = std::find_if(alike.begin(), alike.end(),
                                        [](const ShiftCandidate& c) { return c.shift == 0; });
        const int reach = agreeingReach(seed->shift);
        const ShiftCandidate* agreeing = nullptr;
        const ShiftCandidate* shorter = nullptr;
        int shorterCount = 0;
        for (const ShiftCandidate& c : alike) {
            if (c.shift == 0) {
                continue;
            }
            const int distance = std::abs(c.shift - seed->shift);
            if (distance <= reach) {
                if (agreeing == nullptr || distance < std::abs(agreeing->shift - seed->shift)) {
                    agreeing = &c;
                }
            } else if (c.shift < seed->shift) {
                shorter = &c;
                ++shorterCount;
            }
        }
        if (still != alike.end()) {
            return agreeing != nullptr ? std::nullopt : std::optional<ShiftCandidate>(*still);
        }
        ShiftCandidate chosen;
        if (agreeing != nullptr) {
            chosen = *agreeing;
        } else if (shorterCount == 1) {
            chosen = *shorter;
        } else {
            return std::nullopt;
        }
        chosen.byScroll = true;
        return chosen;
    }

    // How far a shift may lie from the scroll's own and still agree with it
    // when several fit alike. Scrolling by notches moves the content by a
    // whole number of lines, so that this is tight: a shift a line or more
    // away belongs to another reading of repeating rows.
    static int agreeingReach(int expected) { return std::max(2, expected / 32); }
};

[[noreturn]] void throwExportFailure() {
    throw CaptureError(QStringLiteral("无法导出拼接后的长图。"));
}

}  // namespace

ScrollingStitcher::ScrollingStitcher(double scaleFactor, int maxOutputPixelHeight,
                                     int maxOutputPixels)
    : maxOutputPixelHeight_(maxOutputPixelHeight),
      maxOutputPixels_(maxOutputPixels),
      scaleFactor_(scaleFactor) {
}

int ScrollingStitcher::heightLimit(int width) const {
    const int byPixels = width > 0 ? maxOutputPixels_ / width : maxOutputPixels_;
    return std::min(maxOutputPixelHeight_, std::max(1000, byPixels));
}

ScrollingStitchAppendOutcome ScrollingStitcher::appendFrame(const QImage& image,
                                                            std::optional<int> expectedShift) {
    const int w = image.width();
    const int h = image.height();
    if (image.isNull() || w <= 0 || h <= 0) {
        return ScrollingStitchAppendOutcome::rejected();
    }
    ScrollingGrayscaleStrip strip = makeGrayscaleStrip(image);

    if (!lastStrip_ || !lastFrame_) {
        segments_ = {Segment{image, 0, h}};
        frameCount_ = 1;
        outputPixelWidth_ = w;
        outputPixelHeight_ = h;
        lastFrame_ = image;
        lastStrip_ = std::move(strip);
        lastStickyTop_ = 0;
        lastStickyBottom_ = 0;
        return ScrollingStitchAppendOutcome::appended(h, h);
    }
    if (w != outputPixelWidth_ || h != lastStrip_->height) {
        return ScrollingStitchAppendOutcome::rejected();
    }
    const int limit = heightLimit(w);
    if (outputPixelHeight_ >= limit) {
        return ScrollingStitchAppendOutcome::reachedLimit(outputPixelHeight_);
    }
    const std::optional<ScrollingShiftMatch> match =
        findVerticalShift(*lastStrip_, strip, expectedShift);
    if (!match) {
        return ScrollingStitchAppendOutcome::rejected();
    }
    if (match->shift <= 2) {
        return ScrollingStitchAppendOutcome::unchanged();
    }

    // The previous frame ended with the footer; the new rows bring it again.
    const int sticky = match->stickyBottom;
    const int trim = lastStickyBottom_ > 0 ? std::min(lastStickyBottom_, sticky) : sticky;
    if (!segments_.empty()) {
        Segment& last = segments_.back();
        if (trim > 0) {
            const int t = std::max(0, std::min(trim, last.sourceHeight - 1));
            last.sourceHeight -= t;
            outputPixelHeight_ -= t;
        }
        compactSegment(segments_.size() - 1);
    }

    const int remaining = limit - outputPixelHeight_;
    const int sourceTop = std::max(0, h - sticky - match->shift);
    const int sourceHeight = std::min(remaining, h - sourceTop);
    segments_.push_back(Segment{image, sourceTop, sourceHeight});
    frameCount_ += 1;
    outputPixelHeight_ += sourceHeight;
    lastFrame_ = image;
    lastStrip_ = std::move(strip);
    lastStickyTop_ = match->stickyTop;
    lastStickyBottom_ = sticky;
    if (outputPixelHeight_ >= limit) {
        return ScrollingStitchAppendOutcome::reachedLimit(outputPixelHeight_);
    }
    ScrollingStitchAppendOutcome appended =
        ScrollingStitchAppendOutcome::appended(match->shift, outputPixelHeight_);
    appended.settledByScroll = match->settledByScroll;
    return appended;
}

void ScrollingStitcher::compactSegment(std::size_t index) {
    if (index >= segments_.size()) {
        return;
    }
    Segment& segment = segments_[index];
    if (segment.sourceHeight <= 0 ||
        (segment.sourceTop == 0 && segment.sourceHeight == segment.image.height())) {
        return;
    }
    // Rows of their own in large-page memory: a long capture keeps many of
    // them, and fresh memory costs a page fault for every small page.
    const QImage& source = segment.image;
    QImage cropped =
        isDirect32Bit(source.format())
            ? pixelmemory::newImage(QSize(source.width(), segment.sourceHeight), source.format())
            : QImage();
    if (!cropped.isNull()) {
        const std::size_t rowBytes = std::size_t(source.width()) * 4;
        for (int y = 0; y < segment.sourceHeight; ++y) {
            std::memcpy(cropped.scanLine(y), source.constScanLine(segment.sourceTop + y), rowBytes);
        }
        cropped.setColorSpace(source.colorSpace());
    } else {
        cropped = source.copy(0, segment.sourceTop, source.width(), segment.sourceHeight);
    }
    if (!cropped.isNull()) {
        segment = Segment{std::move(cropped), 0, segment.sourceHeight};
    }
}

QImage ScrollingStitcher::renderFinalImage() const {
    if (segments_.empty() || outputPixelWidth_ <= 0 || outputPixelHeight_ <= 0) {
        throw CaptureError(QStringLiteral("没有可拼接的滚动截图画面。"));
    }
    if (segments_.size() == 1) {
        const Segment& only = segments_.front();
        if (only.sourceTop == 0 && only.sourceHeight == only.image.height()) {
            return only.image;
        }
    }
    return scrollingstitch::compose(segments_, outputPixelWidth_, outputPixelHeight_);
}

void ScrollingStitcher::reset() {
    segments_.clear();
    lastFrame_.reset();
    lastStrip_.reset();
    lastStickyTop_ = 0;
    lastStickyBottom_ = 0;
    frameCount_ = 0;
    outputPixelWidth_ = 0;
    outputPixelHeight_ = 0;
}

ScrollingStitchMetrics ScrollingStitcher::metrics() const {
    ScrollingStitchMetrics metrics{outputPixelWidth_, outputPixelHeight_, frameCount_, 0};
    if (lastStrip_) {
        metrics.largestAlignableShift =
            largestTriedShift(lastStrip_->height, lastStickyTop_, lastStickyBottom_);
    }
    return metrics;
}

ScrollingGrayscaleStrip ScrollingStitcher::makeGrayscaleStrip(const QImage& source) {
    ScrollingGrayscaleStrip strip;
    const int w = source.width();
    const int h = source.height();
    const int margin = std::min(w / 16, 36);
    const int visible = w - margin;
    strip.width = visible <= 0 ? 1 : std::min(visible, kMaxStripWidth);
    strip.height = std::max(h, 0);
    strip.pixels.assign(std::size_t(strip.width) * strip.height, 0);
    if (visible <= 0 || h <= 0) {
        return strip;
    }
    const QImage image = isDirect32Bit(source.format())
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return strip;
    }

    // Each strip column is the mean of a few pixels spread over its share of
    // the visible columns: enough to smooth the picture the way a scaled
    // drawing does, without reading every pixel of a large frame.
    std::vector<int> samples;  // kSamplesPerColumn positions per column, repeated when fewer
    std::vector<int> sampleCount(strip.width);
    samples.reserve(std::size_t(strip.width) * kSamplesPerColumn);
    for (int c = 0; c < strip.width; ++c) {
        const int x0 = int((long long)c * visible / strip.width);
        const int x1 = std::max(x0 + 1, int((long long)(c + 1) * visible / strip.width));
        const int n = std::min(kSamplesPerColumn, x1 - x0);
        sampleCount[c] = n;
        for (int k = 0; k < kSamplesPerColumn; ++k) {
            samples.push_back(x0 + (k < n ? k * (x1 - x0) / n : 0));
        }
    }
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* out = strip.pixels.data() + std::size_t(y) * strip.width;
        const int* position = samples.data();
        for (int c = 0; c < strip.width; ++c, position += kSamplesPerColumn) {
            std::uint32_t red = 0, green = 0, blue = 0;
            const int n = sampleCount[c];
            for (int k = 0; k < n; ++k) {
                const QRgb p = line[position[k]];
                red += qRed(p);
                green += qGreen(p);
                blue += qBlue(p);
            }
            const std::uint32_t grey = (77 * red + 150 * green + 29 * blue) / (256 * n);
            out[c] = std::uint8_t(std::min<std::uint32_t>(grey, 255));
        }
    }
    return strip;
}

bool ScrollingStitcher::isUniformBand(const ScrollingGrayscaleStrip& strip, int startY, int count) {
    if (count <= 0 || startY < 0 || startY + count > strip.height) {
        return true;
    }
    const int reference = strip.at(0, startY);
    const int step = count > 15 ? count / 16 : 1;
    for (int y = startY; y < startY + count; y += step) {
        for (int x = 0; x < strip.width; x += 4) {
            if (std::abs(int(strip.at(x, y)) - reference) > kUniformTolerance) {
                return false;
            }
        }
    }
    return true;
}

int ScrollingStitcher::largestTriedShift(int height, int stickyTop, int stickyBottom) {
    const int band = height - stickyTop - stickyBottom;
    if (height < kMinimumAlignableHeight || band < 40) {
        return 0;
    }
    const int margin = std::max(28, int(0.16 * band));
    return std::max(0, band - margin);
}

int ScrollingStitcher::largestAgreeingShift(int expectedShift) {
    return std::max(0, expectedShift) * 5 / 4 + 8;
}

std::optional<ScrollingShiftMatch> ScrollingStitcher::findVerticalShift(
    const ScrollingGrayscaleStrip& previous, const ScrollingGrayscaleStrip& current,
    std::optional<int> expectedShift) {
    const int width = previous.width;
    const int h = previous.height;
    if (width != current.width || h != current.height || h < kMinimumAlignableHeight ||
        width <= 0) {
        return std::nullopt;
    }

    long long identitySum = 0;
    int identityRows = 0;
    for (int y = 0; y < h; y += 2) {
        const std::uint8_t* p = previous.pixels.data() + std::size_t(y) * width;
        const std::uint8_t* c = current.pixels.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            identitySum += std::abs(int(p[x]) - int(c[x]));
        }
        ++identityRows;
    }
    const double identity = double(identitySum) / (double(identityRows) * width);
    // Nearly the same picture: nothing moved, or the content repeats and
    // moved by whole periods. Which rows stay put (a header, a footer)
    // cannot be told then.
    const bool looksUnmoved = identity <= kIdentityDifference;
    if (looksUnmoved && isFlat(previous)) {
        // Every shift fits a flat picture equally: it tells nothing of a
        // movement, and whatever moved looks the same.
        return ScrollingShiftMatch{0, 0, 0, identity, false};
    }

    const int topLimit = looksUnmoved ? 0 : int(0.38 * h);
    const int bottomLimit = looksUnmoved ? 0 : int(0.22 * h);

    // A fixed header: rows at the top that did not change.
    int stickyTop = 0;
    while (stickyTop < topLimit &&
           rowDifference(previous, stickyTop, current, stickyTop) <= kStickyRowDifference) {
        ++stickyTop;
    }
    if (stickyTop > 0 && isUniformBand(previous, 0, stickyTop)) {
        stickyTop = 0;  // a flat band is background, not a header
    }
    // A fixed footer, likewise, never reaching into the header's neighbourhood.
    int stickyBottom = 0;
    while (stickyBottom < bottomLimit) {
        const int row = h - 1 - stickyBottom;
        if (row <= stickyTop + 32 ||
            rowDifference(previous, row, current, row) > kStickyRowDifference) {
            break;
        }
        ++stickyBottom;
    }
    if (stickyBottom > 0 && isUniformBand(previous, h - stickyBottom, stickyBottom)) {
        stickyBottom = 0;
    }

    const int band = h - stickyTop - stickyBottom;
    if (band < 40) {
        return ScrollingShiftMatch{0, stickyTop, stickyBottom, identity, false};
    }
    const int margin = std::max(28, int(0.16 * band));
    int maxShift = band - margin;
    if (expectedShift) {
        maxShift = std::min(maxShift, largestAgreeingShift(*expectedShift));
    }
    if (maxShift < 3 && !looksUnmoved) {
        return std::nullopt;
    }
    const ShiftSearch search{previous, current, stickyTop, band, maxShift, looksUnmoved};
    // The scroll's own shift first, on the grid of coarse shifts; all shifts
    // when it is not known or the content moved otherwise (the end of the
    // page): on text, whose squeezed lines all look alike, the true shift
    // is a narrow dip that a coarse grid can miss.
    const int coarseStep = band >= 401 ? 4 : 2;
    std::optional<ShiftCandidate> best;
    if (expectedShift && *expectedShift >= 3 && *expectedShift <= maxShift) {
        const int reach = std::max(coarseStep, *expectedShift / 16);
        best = search.choose(coarseStep, Seed{*expectedShift, reach});
        // Standing still is an answer the wider search would only repeat.
        if (!best || (best->shift != 0 && std::abs(best->shift - *expectedShift) > reach)) {
            best = search.choose(1, std::nullopt);
        }
    } else {
        best = search.choose(1, std::nullopt);
    }
    if (!best) {
        return std::nullopt;
    }
    if (best->shift == 0) {
        return ScrollingShiftMatch{0, 0, 0, best->score, false};
    }
    if (stickyTop > 0 && bandMovedWithContent(previous, current, 0, stickyTop, best->shift)) {
        stickyTop = 0;
    }
    if (stickyBottom > 0 &&
        bandMovedWithContent(previous, current, h - stickyBottom, stickyBottom, best->shift)) {
        stickyBottom = 0;
    }
    return ScrollingShiftMatch{best->shift, stickyTop, stickyBottom, best->score, best->byScroll};
}

namespace scrollingstitch {

QImage compose(const std::vector<ScrollingStitcher::Segment>& segments, int width, int height) {
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (!segments.empty() && isDirect32Bit(segments.front().image.format())) {
        format = segments.front().image.format();
    }
    QImage output;
    if (width > 0 && height > 0) {
        output = pixelmemory::newImage(QSize(width, height), format);
    }
    if (output.isNull()) {
        throw CaptureError(
            QStringLiteral("无法创建滚动长图画布（%1×%2）。").arg(width).arg(height));
    }
    if (!segments.empty()) {
        output.setColorSpace(segments.front().image.colorSpace());
    }
    const std::size_t rowBytes = std::size_t(width) * 4;
    int drawn = 0;
    for (const ScrollingStitcher::Segment& segment : segments) {
        const int h = segment.sourceHeight;
        if (h <= 0) {
            continue;
        }
        if (segment.image.isNull() || segment.image.width() < width || segment.sourceTop < 0 ||
            segment.sourceTop + h > segment.image.height() || drawn + h > height) {
            throwExportFailure();
        }
        const QImage source = segment.image.format() == format
                                  ? segment.image
                                  : segment.image.convertToFormat(format);
        if (source.isNull()) {
            throwExportFailure();
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(output.scanLine(drawn + y), source.constScanLine(segment.sourceTop + y),
                        rowBytes);
        }
        drawn += h;
    }
    if (drawn != height) {
        throwExportFailure();  // rows would stay blank
    }
    return output;
}

}  // namespace scrollingstitch

}  // namespace klipta
