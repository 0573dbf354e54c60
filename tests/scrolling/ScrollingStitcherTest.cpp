#include <QCoreApplication>

#include <gtest/gtest.h>

#include "SyntheticPage.h"
#include "core/CaptureTypes.h"
#include "scrolling/ScrollingStitchSession.h"
#include "scrolling/ScrollingStitcher.h"

namespace klipta {
namespace {

using Kind = ScrollingStitchAppendOutcome::Kind;
using test::pageFrame;
using test::syntheticPage;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

ScrollingStitcher makeStitcher() {
    return ScrollingStitcher(1, 60000, 120000000);
}

QImage rows(const QImage& image, int top, int count) {
    return image.copy(0, top, image.width(), count);
}

// The stitched image is the page as if seen whole: a fixed header once, the
// scrolled content once, a fixed footer once at the very end.
TEST(ScrollingStitcherTest, FramesAtKnownOffsetsGiveThePageRowForRow) {
    const QImage page = syntheticPage(kWidth, 2000);
    const QImage header = syntheticPage(kWidth, 30, 7);
    const QImage footer = syntheticPage(kWidth, 20, 9);
    struct Case {
        const char* name;
        QImage header;
        QImage footer;
        std::vector<int> offsets;
    } cases[] = {
        {"plain page", {}, {}, {0, 90, 170, 171 + 60, 300, 301}},
        {"header and footer", header, footer, {0, 100, 150, 260, 380}},
        {"large steps", {}, {}, {0, 150, 300, 450}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollingStitcher stitcher = makeStitcher();
        const int top = c.header.isNull() ? 0 : c.header.height();
        const int bottom = c.footer.isNull() ? 0 : c.footer.height();
        int previous = -1;
        int accepted = 0;
        for (int offset : c.offsets) {
            const ScrollingStitchAppendOutcome outcome =
                stitcher.appendFrame(pageFrame(page, offset, kHeight, c.header, c.footer));
            if (previous < 0) {
                EXPECT_EQ(outcome, ScrollingStitchAppendOutcome::appended(kHeight, kHeight));
            } else if (offset - previous <= 2) {
                EXPECT_EQ(outcome.kind, Kind::unchanged) << "offset " << offset;
                continue;  // an unchanged frame is not the new reference
            } else {
                EXPECT_EQ(outcome.kind, Kind::appended) << "offset " << offset;
                EXPECT_EQ(outcome.shift, offset - previous);
            }
            previous = offset;
            ++accepted;
        }
        const int band = kHeight - top - bottom;
        const QImage stitched = stitcher.renderFinalImage();
        ASSERT_EQ(stitched.size(), QSize(kWidth, top + previous + band + bottom));
        if (top > 0) {
            EXPECT_EQ(rows(stitched, 0, top), c.header);
        }
        EXPECT_EQ(rows(stitched, top, previous + band), rows(page, 0, previous + band));
        if (bottom > 0) {
            EXPECT_EQ(rows(stitched, stitched.height() - bottom, bottom), c.footer);
        }
        EXPECT_EQ(stitcher.frameCount(), accepted);
    }
}

TEST(ScrollingStitcherTest, FramesThatCannotBeUsedLeaveTheStitchAsItWas) {
    const QImage page = syntheticPage(kWidth, 1000);
    const QImage first = pageFrame(page, 0, kHeight);
    QImage flat(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    flat.fill(QColor(64, 128, 192));
    struct Case {
        const char* name;
        QImage first;
        QImage next;
        Kind expected;
    } cases[] = {
        {"identical", first, first, Kind::unchanged},
        {"flat and unmoved", flat, flat, Kind::unchanged},
        {"moved by 2 rows", first, pageFrame(page, 2, kHeight), Kind::unchanged},
        {"moved by 3 rows", first, pageFrame(page, 3, kHeight), Kind::appended},
        {"noise", first, syntheticPage(kWidth, kHeight, 99), Kind::rejected},
        {"another width", first, syntheticPage(kWidth - 10, kHeight, 1), Kind::rejected},
        {"another height", first, pageFrame(page, 40, kHeight - 10), Kind::rejected},
        {"moved further than the search reaches", first, pageFrame(page, 220, kHeight),
         Kind::rejected},
        {"31 rows high", pageFrame(page, 0, 31), pageFrame(page, 10, 31), Kind::rejected},
        {"empty", first, QImage(), Kind::rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollingStitcher stitcher = makeStitcher();
        ASSERT_EQ(stitcher.appendFrame(c.first).kind, Kind::appended);
        EXPECT_EQ(stitcher.appendFrame(c.next).kind, c.expected);
        if (c.expected != Kind::appended) {
            EXPECT_EQ(stitcher.frameCount(), 1);
            EXPECT_EQ(stitcher.outputPixelHeight(), c.first.height());
            EXPECT_EQ(stitcher.renderFinalImage(), c.first) << "one untouched frame comes back";
        }
    }
}

// Lists whose rows repeat, and text whose lines look alike: a wrong shift by
// whole periods fits almost as well as the true one, so every frame is either
// aligned at the shift the content really moved or refused; the image is the
// page row for row, or the part before the first refused frame.
TEST(ScrollingStitcherTest, RepetitiveListsStitchRowForRowOrNotAtAll) {
    constexpr int kFrame = 480;
    struct Case {
        const char* name;
        QImage page;
        // How far each step scrolls; the list stops at its end.
        int step;
        // Whether the stitcher is told how far the content was scrolled.
        bool expectation;
        // Whether every frame is aligned (else every later one is refused).
        bool aligns;
    } cases[] = {
        {"five colours", test::lineListPage(420, 120, 20), 180, true, true},
        {"five colours, scrolled by a whole period", test::lineListPage(420, 120, 20), 100, true,
         true},
        {"five colours, the first steps", test::lineListPage(420, 120, 20), 60, false, true},
        {"one colour", test::lineListPage(420, 120, 20, 1), 180, true, true},
        {"identical rows", test::lineListPage(420, 120, 20, 1, false), 180, true, false},
        // Lines alike but for a period of four, no numbers at all: every
        // shift by whole periods fits exactly. The scroll tells which one it
        // was; without it nothing does.
        {"a period of four lines", test::periodicLinesPage(420, 120, 20, 4), 120, true, true},
        {"a period of four lines, the first steps", test::periodicLinesPage(420, 120, 20, 4), 120,
         false, false},
        // Scrolled by a whole period, the pictures look unmoved: whether the
        // content moved or stood still nothing tells.
        {"a period of five lines, scrolled by a period", test::periodicLinesPage(420, 120, 20, 5),
         100, true, false},
        // Scrolled by less than a period, the content ends short of the
        // last step: it moved less than was scrolled, and the one shift
        // short of the scroll is it (content moves no further than it was
        // scrolled; a period more would be).
        {"a period of seven lines, ending short of a step",
         test::periodicLinesPage(420, 123, 20, 7, 8), 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollingStitcher stitcher = makeStitcher();
        ASSERT_EQ(stitcher.appendFrame(pageFrame(c.page, 0, kFrame)).kind, Kind::appended);
        const int end = c.page.height() - kFrame;
        int accepted = 0;  // offset of the last accepted frame
        int scrolled = 0;  // how far it was scrolled since
        for (int offset = 0; offset < end;) {
            offset = std::min(offset + c.step, end);
            scrolled += c.step;
            const std::optional<int> expected =
                c.expectation ? std::optional<int>(scrolled) : std::nullopt;
            const ScrollingStitchAppendOutcome outcome =
                stitcher.appendFrame(pageFrame(c.page, offset, kFrame), expected);
            if (outcome.kind == Kind::appended) {
                ASSERT_EQ(outcome.shift, offset - accepted) << "at offset " << offset;
                accepted = offset;
                scrolled = 0;
            } else {
                ASSERT_EQ(outcome.kind, Kind::rejected) << "at offset " << offset;
            }
        }
        // At the end the content stands still.
        const std::optional<int> still = c.expectation ? std::optional<int>(c.step) : std::nullopt;
        EXPECT_EQ(stitcher.appendFrame(pageFrame(c.page, end, kFrame), still).kind,
                  c.aligns ? Kind::unchanged : Kind::rejected);
        const QImage stitched = stitcher.renderFinalImage();
        EXPECT_EQ(stitched, rows(c.page, 0, accepted + kFrame));
        EXPECT_EQ(accepted, c.aligns ? end : 0);
    }
}

// Text squeezed into the strip: every line looks like the next, so the true
// shift is a narrow dip among many near-misses that a coarse look passes
// over. Whether the scroll's own shift is known or not, and when the page
// ends short of it, the frame is aligned where the text really moved.
TEST(ScrollingStitcherTest, LinesOfTextAreAlignedWhereTheyMoved) {
    const QImage page = test::textPage(900, 5000);
    struct Case {
        const char* name;
        int shift;
        std::optional<int> expected;
    } cases[] = {
        {"one notch, not measured yet", 87, std::nullopt},
        {"a step as scrolled", 261, 261},
        {"a step not measured yet", 261, std::nullopt},
        {"the end of the page", 100, 261},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int offset : {1711, 2233, 2900, 3509, 3538, 3857}) {
            const auto previous =
                ScrollingStitcher::makeGrayscaleStrip(pageFrame(page, offset, 800));
            const auto current =
                ScrollingStitcher::makeGrayscaleStrip(pageFrame(page, offset + c.shift, 800));
            const auto match = ScrollingStitcher::findVerticalShift(previous, current, c.expected);
            ASSERT_TRUE(match.has_value()) << "at offset " << offset;
            EXPECT_EQ(match->shift, c.shift) << "at offset " << offset;
        }
    }
}

// The content never moves much further than it was scrolled: a shift
// beyond that is a wrong match, however well it fits.
TEST(ScrollingStitcherTest, AShiftFurtherThanTheScrollIsNoMatch) {
    const QImage page = syntheticPage(kWidth, 1000);
    const int agreeing = ScrollingStitcher::largestAgreeingShift(40);
    ASSERT_GT(agreeing, 40);
    ASSERT_LT(agreeing, 90);
    ScrollingStitcher stitcher = makeStitcher();
    ASSERT_EQ(stitcher.appendFrame(pageFrame(page, 0, kHeight)).kind, Kind::appended);
    EXPECT_EQ(stitcher.appendFrame(pageFrame(page, 90, kHeight), 40).kind, Kind::rejected);
    EXPECT_EQ(stitcher.appendFrame(pageFrame(page, agreeing, kHeight), 40),
              ScrollingStitchAppendOutcome::appended(agreeing, kHeight + agreeing));
    // Less than scrolled: the content reached its end.
    EXPECT_EQ(stitcher.appendFrame(pageFrame(page, agreeing + 10, kHeight), 40),
              ScrollingStitchAppendOutcome::appended(10, kHeight + agreeing + 10));
}

TEST(ScrollingStitcherTest, FlatBandAtTheTopIsNotTakenForAHeader) {
    QImage header(kWidth, 30, QImage::Format_ARGB32_Premultiplied);
    header.fill(QColor(200, 200, 200));
    const QImage page = syntheticPage(kWidth, 1000);
    const auto strip = [&](int offset) {
        return ScrollingStitcher::makeGrayscaleStrip(pageFrame(page, offset, kHeight, header));
    };
    const auto match = ScrollingStitcher::findVerticalShift(strip(0), strip(40));
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->stickyTop, 0);
}

TEST(ScrollingStitcherTest, OutputStopsGrowingAtItsLimit) {
    // The limit by width: the pixel budget shares the rows.
    const ScrollingStitcher real = makeStitcher();
    EXPECT_EQ(real.heightLimit(2000), 60000);
    EXPECT_EQ(real.heightLimit(4000), 30000);
    EXPECT_EQ(real.heightLimit(200000), 1000);

    // The same rule with a small budget, so that the test stays small.
    ScrollingStitcher stitcher(2, 300, 100000);
    const QImage page = syntheticPage(100, 2000);
    ASSERT_EQ(stitcher.heightLimit(100), 300);
    int offset = 0;
    ScrollingStitchAppendOutcome outcome = stitcher.appendFrame(pageFrame(page, 0, 80));
    while (outcome.kind == Kind::appended) {
        offset += 30;
        outcome = stitcher.appendFrame(pageFrame(page, offset, 80));
    }
    EXPECT_EQ(outcome, ScrollingStitchAppendOutcome::reachedLimit(300));
    EXPECT_EQ(stitcher.appendFrame(pageFrame(page, offset + 30, 80)),
              ScrollingStitchAppendOutcome::reachedLimit(300));
    const QImage stitched = stitcher.renderFinalImage();
    EXPECT_EQ(stitched, rows(page, 0, 300));
    EXPECT_EQ(stitcher.metrics(),
              (ScrollingStitchMetrics{100, 300, stitcher.frameCount(),
                                      stitcher.metrics().largestAlignableShift}));
}

TEST(ScrollingStitcherTest, LargestTriedShiftFollowsTheScrollingBand) {
    // Frames 110 rows high: 110 − max(28, 17) = 82.
    EXPECT_EQ(ScrollingStitcher::largestTriedShift(110, 0, 0), 82);
    // A header and a footer shrink the band: 200 − 60 = 140, 140 − 28.
    EXPECT_EQ(ScrollingStitcher::largestTriedShift(200, 40, 20), 112);
    EXPECT_EQ(ScrollingStitcher::largestTriedShift(31, 0, 0), 0);
    EXPECT_EQ(ScrollingStitcher::largestTriedShift(100, 40, 30), 0);
}

TEST(ScrollingStitcherTest, RenderingFailsRatherThanLeaveABlankBand) {
    const QImage page = syntheticPage(kWidth, 400);
    using Segment = ScrollingStitcher::Segment;
    // Rows that are not in the segment's image.
    const std::vector<Segment> broken = {Segment{rows(page, 0, 100), 0, 100},
                                         Segment{rows(page, 100, 50), 20, 50}};
    try {
        scrollingstitch::compose(broken, kWidth, 150);
        FAIL() << "a segment without its rows made an image";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("无法导出拼接后的长图。"));
    }
    const std::vector<Segment> whole = {Segment{rows(page, 0, 100), 0, 100},
                                        Segment{rows(page, 60, 90), 40, 50}};
    EXPECT_EQ(scrollingstitch::compose(whole, kWidth, 150), rows(page, 0, 150));

    ScrollingStitcher empty = makeStitcher();
    try {
        (void)empty.renderFinalImage();
        FAIL() << "nothing stitched made an image";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("没有可拼接的滚动截图画面。"));
    }
}

TEST(ScrollingStitchSessionTest, RendersOnItsWorkerAndStartsAfresh) {
    const QImage page = syntheticPage(kWidth, 1000);
    ScrollingStitchSession session(2, 60000, 120000000);
    EXPECT_FALSE(session.renderFinalAndReset().result().has_value()) << "nothing to render";

    EXPECT_EQ(session.appendFrame(pageFrame(page, 0, kHeight)).result().metrics.frameCount, 1);
    const ScrollingStitchSession::AppendResult second =
        session.appendFrame(pageFrame(page, 50, kHeight)).result();
    EXPECT_EQ(second.outcome, ScrollingStitchAppendOutcome::appended(50, kHeight + 50));
    EXPECT_EQ(second.metrics.pixelHeight, kHeight + 50);
    const std::optional<CaptureResult> result =
        session.renderFinalAndReset(CaptureFallbackReason::scrollingFramesUnaligned()).result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image, rows(page, 0, kHeight + 50));
    EXPECT_EQ(result->scale, 2);
    EXPECT_EQ(result->strategy, CaptureStrategy::scrollingStitch);
    EXPECT_EQ(result->fallbackReason, CaptureFallbackReason::scrollingFramesUnaligned());
    EXPECT_FALSE(session.renderFinalAndReset().result().has_value()) << "reset after rendering";
}

}  // namespace
}  // namespace klipta
