/*
 * Checks smart selection in the overlay controller: what it asks of the coordinator, when a press
 * or key turns the candidate into a capture selection, and what leaving the mode undoes. A test
 * puts a candidate into the fake's log, and publish announces it to the controller; the first
 * hover publishes, so a test either fills the log before beginSmart or calls publish itself. The
 * last two tests use SmartScanGlow without a controller, first for its shape on each screen, then
 * pixel by pixel against a reference drawn with plain QPainter strokes.
 */
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace klipta {
namespace {

smartselection::Window smartWindow(quint32 id, QRectF frame) {
    // The middle field is the same for each window, so two of them differ only by id and frame.
    return smartselection::Window{id, 4242, frame};
}

smartselection::Candidate candidate(QRectF rect) {
    smartselection::Candidate c;
    c.rect = rect;
    // Two corners are round and two square, so a selection that mixed up the pairs would not
    // compare equal. No window is set here; tests add the native or clipping window they need.
    c.corners = {6, 6, 0, 0};
    c.confidence = 0.9;
    c.source = smartselection::Candidate::Source::layout;
    return c;
}

class SmartModeTest : public test::OverlayFixture {
protected:
    void beginSmart() {
        begin(request(CaptureMode::smart));
        // Smart selection is a flag beside the mode: the request says smart, but the state's mode
        // then reads region.
        ASSERT_TRUE(controller->state().isSmartSelection);
    }

    void wheel(QPointF global, int angleDelta, quint64 timestamp) {
        SelectionView* view = viewOn(0);
        // The global point doubles as the local one, which holds because the first screen starts
        // at (0, 0).
        QWheelEvent event(global, global, QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // The controller spaces wheel steps by the event's time, so the test sets it instead of
        // depending on how fast it runs.
        event.setTimestamp(timestamp);
        QCoreApplication::sendEvent(view, &event);
    }
};

TEST_F(SmartModeTest, StartsAFrameAndHoversAtThePointer) {
    pointer = QPointF(300, 200);
    beginSmart();
    EXPECT_EQ(smart->frames, 1);
    ASSERT_FALSE(smart->hovers.isEmpty());
    EXPECT_EQ(smart->hovers.last(), QPointF(300, 200));
    EXPECT_EQ(controller->state().mode, CaptureMode::region);
    EXPECT_EQ(controller->currentCursor(), Qt::ArrowCursor);
    EXPECT_EQ(viewOn(0)->frame().hud->content.secondary, QStringLiteral("移动到窗口或组件上"));

    // Every overlay starts a frame, smart or not.
    begin(request(CaptureMode::window));
    EXPECT_EQ(smart->frames, 2);
}

TEST_F(SmartModeTest, AClickWithoutACandidateOrWhileDetectingDoesNothing) {
    beginSmart();
    mouse(QEvent::MouseButtonPress, {300, 300});
    mouse(QEvent::MouseButtonRelease, {300, 300});
    EXPECT_TRUE(reports.empty());

    smart->detecting = true;
    smart->candidate = candidate(QRectF(250, 250, 200, 100));
    // Announces the changed log by hand, as no hover follows that would do it.
    smart->publish();
    // Detection holds back only the confirmation; the candidate is already shown as selected.
    EXPECT_EQ(controller->state().selectedRect, QRectF(250, 250, 200, 100));
    // The press alone is enough to try this, since a press without a release confirms a candidate
    // once detection is over.
    mouse(QEvent::MouseButtonPress, {300, 300});
    key(OverlayKey::returnKey);
    EXPECT_TRUE(reports.empty()) << "no confirmation while detection runs";
    EXPECT_EQ(viewOn(0)->frame().hud->content.secondary, QStringLiteral("正在识别组件…"));
}

TEST_F(SmartModeTest, AConfirmedCandidateIsARegionWithItsSmartFields) {
    const QRectF frame(200, 200, 600, 400);
    smartselection::Candidate c = candidate(QRectF(250, 250, 200, 100));
    c.clippingWindow = smartWindow(9, frame);
    smartselection::WindowOutlineImage outline;
    outline.image = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    outline.scale = 2;
    smart->outlines.insert(9, outline);
    smart->candidate = c;
    // The candidate was put in before, so the hover made at the start already finds it and the
    // cursor is a hand, not the arrow shown without one.
    beginSmart();
    EXPECT_EQ(controller->currentCursor(), Qt::PointingHandCursor);

    mouse(QEvent::MouseButtonPress, {300, 300});
    ASSERT_EQ(reports.size(), 1u);
    const CaptureSelection& s = *reports[0].selection;
    // A smart pick is reported as a plain region with no window, and what is known about the
    // windows travels in the smart fields.
    EXPECT_EQ(s.mode, CaptureMode::region);
    EXPECT_FALSE(s.window);
    EXPECT_EQ(s.rect, QRectF(250, 250, 200, 100));
    EXPECT_EQ(s.smartCorners, (smartselection::Corners{6, 6, 0, 0}));
    // The candidate has a clipping window but no native one, and the two must not be mixed up.
    EXPECT_FALSE(s.smartWindow);
    EXPECT_EQ(s.smartClippingWindow, smartWindow(9, frame));
    ASSERT_TRUE(s.smartWindowOutline) << "looked up by the clipping window";
    EXPECT_EQ(s.smartWindowOutline->scale, 2);
    EXPECT_EQ(reports[0].cover, nullptr) << "smart selections never keep a cover";
    // Only that the capture was ended matters here, not how often.
    EXPECT_GE(smart->endCaptures, 1);
}

TEST_F(SmartModeTest, ReturnConfirmsAndTheNativeWindowsOutlineWins) {
    smartselection::Candidate c = candidate(QRectF(200, 200, 600, 400));
    c.nativeWindow = smartWindow(5, c.rect);
    c.clippingWindow = smartWindow(9, c.rect);
    smartselection::WindowOutlineImage native;
    // The scales 1 and 3 serve as marks: the one that arrives tells which window's outline was
    // looked up.
    native.scale = 1;
    smartselection::WindowOutlineImage clipping;
    clipping.scale = 3;
    smart->outlines.insert(5, native);
    smart->outlines.insert(9, clipping);
    smart->candidate = c;
    beginSmart();
    // Sent through the grabbed keys, so this also covers the way from the registry to the
    // controller.
    keys->press({36, 0});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->smartWindow, smartWindow(5, c.rect));
    EXPECT_EQ(reports[0].selection->smartWindowOutline->scale, 1);
}

TEST_F(SmartModeTest, KeysAndTheWheelStepBetweenNestedCandidates) {
    beginSmart();
    key(OverlayKey::up);
    key(OverlayKey::down);
    // The same two steps through the grabbed keys must give the same result as the direct calls:
    // 1, then -1.
    keys->press({126, 0});
    keys->press({125, 0});
    EXPECT_EQ(smart->cycles, (QList<int>{1, -1, 1, -1}));

    smart->cycles.clear();
    wheel({300, 300}, 120, 1000);   // away from the user: smaller
    wheel({300, 300}, -120, 1100);  // 0.1 s later: ignored
    // The pause counts from the last accepted step: 1151 is 151 ms after 1000. The ignored event
    // at 1100 does not restart it, or this one, 51 ms later, would come too soon as well.
    wheel({300, 300}, -120, 1151);  // larger
    EXPECT_EQ(smart->cycles, (QList<int>{-1, 1}));

    // Outside smart mode the wheel does nothing.
    key(OverlayKey::tab);
    // Long after the last step, so only the change of mode can be what stops it.
    wheel({300, 300}, 120, 5000);
    EXPECT_EQ(smart->cycles.size(), 2);
}

TEST_F(SmartModeTest, LeavingSmartModeEndsTheCaptureAndTheGlow) {
    smart->analyzing = true;
    // Set before the start, so that the first hover brings the scan area into the state.
    smart->scanning = QRectF(100, 100, 300, 300);
    beginSmart();
    EXPECT_EQ(controller->state().smartScanRect, QRectF(100, 100, 300, 300));
    ASSERT_TRUE(viewOn(0)->frame().scanGlow);
    key(OverlayKey::tab);
    EXPECT_EQ(controller->state().mode, CaptureMode::window);
    EXPECT_FALSE(controller->state().smartScanRect);
    EXPECT_FALSE(viewOn(0)->frame().scanGlow);
    // Exactly one: nothing before the tab key may have ended the capture.
    EXPECT_EQ(smart->endCaptures, 1);
    smart->publish();  // a late callback after the end changes nothing
    EXPECT_FALSE(controller->state().isSmartSelection);
}

TEST_F(SmartModeTest, ANewConfigurationRerunsTheHoverAtThePointer) {
    beginSmart();
    mouse(QEvent::MouseMove, {640, 480});
    // Taken after the move, which may hover by itself, so the one extra hover below comes from the
    // new configuration alone.
    const qsizetype hovers = smart->hovers.size();
    smartselection::Configuration configuration;
    configuration.visionEnabled = true;
    controller->updateSmartSelectionConfiguration(
        std::make_shared<const smartselection::Configuration>(configuration));
    EXPECT_EQ(smart->configuration, configuration);
    ASSERT_EQ(smart->hovers.size(), hovers + 1);
    // The place of the last mouse move, not the fixture's pointer, which is still at (200, 200).
    EXPECT_EQ(smart->hovers.last(), QPointF(640, 480));
}

TEST(SmartScanGlowTest, TheGlowIsThePartOnEachScreenWithItsCorners) {
    const QRectF left(0, 0, 1280, 800);
    const QRectF right(1280, 0, 1024, 768);
    const smartselection::Corners eight{8, 8, 8, 8};
    const smartselection::Corners twelve{12, 12, 12, 12};
    // An area 20 high is too small to glow, while 30 by 30 is enough. With no shown candidate the
    // corners fall back to 12.
    EXPECT_FALSE(SmartScanGlow::shapeOn({100, 100, 30, 20}, left, {}, {}));
    const auto shown = SmartScanGlow::shapeOn({100, 100, 30, 30}, left, {}, {});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->corners, twelve);

    // A scan across both screens glows on each for its part.
    const QRectF across(1200, 100, 200, 100);
    // The scan runs from x = 1200 to 1400 and the screens meet at 1280, so 80 fall on the left and
    // 120 on the right. The right part starts at 0 because the result is relative to its screen.
    EXPECT_EQ(SmartScanGlow::shapeOn(across, left, {}, {})->rect, QRectF(1200, 100, 80, 100));
    EXPECT_EQ(SmartScanGlow::shapeOn(across, right, {}, {})->rect, QRectF(0, 100, 120, 100));

    // The shown candidate lends its corners when it is the scanned area.
    const QRectF scanned(100, 100, 200, 100);
    // The candidate need not match exactly: 1.5 off still counts as the scanned area, 3 off does
    // not.
    EXPECT_EQ(SmartScanGlow::shapeOn(scanned, left, QRectF(101.5, 100, 200, 100), eight)->corners,
              eight);
    EXPECT_EQ(SmartScanGlow::shapeOn(scanned, left, QRectF(103, 100, 200, 100), eight)->corners,
              twelve);
}

// A frame of the glow colours only a band along the outline, worked out once
// per shape. Every pixel the bloom and the rim cover must still be in that
// band (also where large corners bend the outline inwards), nothing outside
// it may be touched, and the breathing sets how strong it is.
TEST(SmartScanGlowTest, AFrameCoversExactlyTheBloomAndRimAlongTheOutline) {
    struct Case {
        const char* name;
        QRectF rect;
        smartselection::Corners corners;
        double scale;
    };
    // The third area is 40 high while the bloom reaches 28 inwards from each edge, so the bands
    // from top and bottom overlap there.
    const Case cases[] = {
        {"a large area at scale 2", {30, 20, 500, 300}, {12, 12, 12, 12}, 2},
        {"large corners", {30, 20, 500, 300}, {60, 0, 45, 90}, 1},
        {"an area thinner than the bloom's reach", {30, 20, 400, 40}, {12, 12, 12, 12}, 2},
        {"a fractional position", {30.25, 20.5, 300.5, 200.25}, {8, 8, 8, 8}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SmartScanGlow::Shape shape{c.rect, c.corners, QRectF(0, 0, 600, 380)};
        // The view is 600 × 380 logical units, which makes 1200 × 760 pixels at scale 2 and 900 ×
        // 570 at 1.5.
        const QSize pixels = (QSizeF(600, 380) * c.scale).toSize();

        // What the glow covers, drawn in one piece.
        QImage reference(pixels, QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(c.scale, c.scale);
            const QPainterPath outline = shape.corners.path(shape.rect, true);
            p.save();
            // Clipped to the outline, each stroke keeps only its inner half, so the widest, 56,
            // reaches 28 inwards. Close to the edge all four lie on top of each other and add up
            // to about 0.73.
            p.setClipPath(outline);
            for (const auto& [alpha, width] :
                 {std::pair{0.1, 56.0}, {0.18, 36.0}, {0.3, 20.0}, {0.48, 9.0}}) {
                QColor white(Qt::white);
                white.setAlphaF(float(alpha));
                p.strokePath(outline, QPen(white, width));
            }
            // The clip has to go before the rim, which lies on both sides of the outline, 1.5 in
            // and 1.5 out.
            p.restore();
            QColor rim(Qt::white);
            rim.setAlphaF(0.92f);
            p.strokePath(outline, QPen(rim, 3));
        }

        // Drawn through the painter (only part of the view repainted) and
        // straight into the image over what was kept under it (all of it
        // repainted), the second frame from what was kept.
        const QRegion region = SmartScanGlow::paintedRegion(shape, c.scale);
        for (const QRegion& repainted : {QRegion(), QRegion(0, 0, 600, 380)}) {
            QImage frame(pixels, QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            frame.setDevicePixelRatio(c.scale);
            // New for each round, so that nothing kept from the other way of drawing can hide a
            // mistake in this one.
            SmartScanGlow glow;
            {
                QPainter p(&frame);
                glow.paint(p, shape, c.scale, 0, repainted);  // at rest: 0.78 of full strength
            }
            if (!repainted.isEmpty()) {
                QPainter p(&frame);
                // The first frame is still in the image, yet the result is compared with a single
                // frame's strength. The call must therefore replace the band rather than blend
                // over it, which would come out too strong.
                EXPECT_TRUE(glow.paintOverKept(p, shape, c.scale, 0));
            }
            int wrong = 0;
            int outside = 0;
            for (int y = 0; y < pixels.height(); ++y) {
                for (int x = 0; x < pixels.width(); ++x) {
                    // A reference alpha of 200 must come out as 156. A difference of up to 2 is
                    // let through for rounding.
                    const int expected = int(std::lround(qAlpha(reference.pixel(x, y)) * 0.78));
                    const int painted = qAlpha(frame.pixel(x, y));
                    wrong += std::abs(painted - expected) > 2;
                    // The region is in logical units, so the pixel is scaled back and cut to a
                    // whole unit: pixel 101 at scale 2 lies in unit 50.
                    outside +=
                        painted > 0 && !region.contains(QPoint(int(x / c.scale), int(y / c.scale)));
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels whose glow differs from the bloom and rim";
            EXPECT_EQ(outside, 0) << "pixels painted outside the region asked to repaint";
            const QPointF middle = shape.rect.center() * c.scale;
            // In the 40 high area the middle is only 20 from the edges and within the bloom, so
            // the check for an empty middle is left to the larger ones.
            if (c.rect.height() > 100) {
                EXPECT_FALSE(region.contains(shape.rect.center().toPoint()))
                    << "the middle of a large area is never repainted";
                EXPECT_EQ(qAlpha(frame.pixel(middle.toPoint())), 0);
            }
        }
    }
}

}  // namespace
}  // namespace klipta
