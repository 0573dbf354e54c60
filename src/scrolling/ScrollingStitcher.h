#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QImage>
#include <QList>

namespace klipta {

// The result of one append.
struct ScrollingStitchAppendOutcome {
    enum class Kind {
        // The frame was aligned and its new rows were added.
        appended,
        // The output is as tall as it may get; nothing more will be added.
        reachedLimit,
        // The content did not move (a shift under 3 rows, or nothing scrolls).
        unchanged,
        // The frame cannot be used: empty, of another size, or not alignable.
        rejected,
    };

    Kind kind = Kind::rejected;
    // Rows the content moved up (appended only).
    int shift = 0;
    // Height of the output after the append (appended and reachedLimit).
    int outputHeight = 0;
    // Several shifts fitted alike (rows that repeat), and the scroll told
    // which one it was (appended only).
    bool settledByScroll = false;

    static ScrollingStitchAppendOutcome appended(int shift, int outputHeight) {
        return {Kind::appended, shift, outputHeight, false};
    }
    static ScrollingStitchAppendOutcome reachedLimit(int outputHeight) {
        return {Kind::reachedLimit, 0, outputHeight, false};
    }
    static ScrollingStitchAppendOutcome unchanged() { return {Kind::unchanged, 0, 0, false}; }
    static ScrollingStitchAppendOutcome rejected() { return {Kind::rejected, 0, 0, false}; }

    friend bool operator==(const ScrollingStitchAppendOutcome&,
                           const ScrollingStitchAppendOutcome&) = default;
};

// The stitcher's size after an append.
struct ScrollingStitchMetrics {
    int pixelWidth = 0;
    int pixelHeight = 0;
    int frameCount = 0;
    // The largest shift the next frame can be aligned at, in rows: the
    // scrolling band of the last accepted frame (its fixed header and footer
    // left out) less the overlap the search keeps. 0 before the first frame.
    int largestAlignableShift = 0;

    friend bool operator==(const ScrollingStitchMetrics&, const ScrollingStitchMetrics&) = default;
};

// A frame reduced for alignment: its full height, its left part without a
// right margin (where scroll bars and overlays sit), squeezed to at most 128
// columns of 8-bit grey.
struct ScrollingGrayscaleStrip {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // row-major, `width` bytes per row

    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// How the content moved between two frames.
struct ScrollingShiftMatch {
    int shift = 0;
    int stickyTop = 0;
    int stickyBottom = 0;
    double difference = 0;
    // Several shifts fitted alike and the expected one was taken.
    bool settledByScroll = false;
};

// Turns the frames of a scrolling capture into one tall image. Each frame
// shows the same screen rectangle after the content under it moved up; the
// stitcher finds by how many rows, recognises a fixed header and footer, and
// keeps only the newly revealed rows (with the footer), so that the result
// shows the header once, the content once and the footer once at the end.
// Not thread-safe: one owner at a time (the stitch session's worker).
class ScrollingStitcher {
public:
    struct Segment {
        // A whole frame, or once compacted just its kept rows.
        QImage image;
        int sourceTop = 0;
        int sourceHeight = 0;
    };

    ScrollingStitcher(double scaleFactor, int maxOutputPixelHeight, int maxOutputPixels);

    // `expectedShift`: how many rows the content should have moved since the
    // last accepted frame, judged from how far it was scrolled; none when
    // that is not known. A shift larger than that is no match.
    ScrollingStitchAppendOutcome appendFrame(const QImage& image,
                                             std::optional<int> expectedShift = std::nullopt);
    // Throws CaptureError.
    QImage renderFinalImage() const;
    void reset();

    ScrollingStitchMetrics metrics() const;
    double scaleFactor() const { return scaleFactor_; }
    int frameCount() const { return frameCount_; }
    int outputPixelWidth() const { return outputPixelWidth_; }
    int outputPixelHeight() const { return outputPixelHeight_; }
    const std::vector<Segment>& segments() const { return segments_; }

    // The output height allowed for frames `width` pixels wide.
    int heightLimit(int width) const;

    static ScrollingGrayscaleStrip makeGrayscaleStrip(const QImage& image);
    static bool isUniformBand(const ScrollingGrayscaleStrip& strip, int startY, int count);
    // How the content moved from `previous` to `current`; nothing when no
    // shift fits, or when several fit about equally well and the scroll does
    // not tell them apart (a list whose rows repeat fits a shift by whole
    // periods almost as well as the true one: a guess there would stitch
    // rows twice or leave them out). Among shifts that fit alike, the one
    // that agrees with `expectedShift` is taken, unless standing still fits
    // as well. Shift 0 is a candidate like any other, so that content which
    // moved by exactly such a period is not taken for content that stood
    // still.
    static std::optional<ScrollingShiftMatch> findVerticalShift(
        const ScrollingGrayscaleStrip& previous, const ScrollingGrayscaleStrip& current,
        std::optional<int> expectedShift = std::nullopt);
    // The largest shift that still agrees with an expected one: scrolling
    // by notches is not exact, but the content never moves much further
    // than it was scrolled.
    static int largestAgreeingShift(int expectedShift);
    // The largest shift findVerticalShift tries for frames `height` rows high
    // with fixed bands of these heights; 0 when it would not search at all.
    static int largestTriedShift(int height, int stickyTop, int stickyBottom);

private:
    void compactSegment(std::size_t index);

    const int maxOutputPixelHeight_;
    const int maxOutputPixels_;
    const double scaleFactor_;
    std::vector<Segment> segments_;
    int frameCount_ = 0;
    int outputPixelWidth_ = 0;
    int outputPixelHeight_ = 0;
    std::optional<QImage> lastFrame_;
    std::optional<ScrollingGrayscaleStrip> lastStrip_;
    int lastStickyTop_ = 0;
    int lastStickyBottom_ = 0;
};

namespace scrollingstitch {

// Copies the segments' kept rows, top to bottom, into one image `width`
// pixels wide and `height` rows high. Throws CaptureError when the canvas
// cannot be made, or when a segment cannot give its rows: a capture with a
// hole in it is not a result.
QImage compose(const std::vector<ScrollingStitcher::Segment>& segments, int width, int height);

}  // namespace scrollingstitch

}  // namespace klipta
