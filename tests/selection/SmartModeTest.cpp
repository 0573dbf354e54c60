#include <QWheelEvent>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace klipta {
namespace {

SmartSelectionWindow smartWindow(quint32 id, QRectF frame) {
    return SmartSelectionWindow{id, 4242, frame};
}

SmartSelectionCandidate candidate(QRectF rect) {
    SmartSelectionCandidate c;
    c.rect = rect;
    c.corners = {6, 6, 0, 0};
    c.confidence = 0.9;
    c.source = SmartSelectionCandidate::Source::layout;
    return c;
}

class SmartModeTest : public test::OverlayFixture {
protected:
    void beginSmart() {
        begin(request(CaptureMode::smart));
        ASSERT_TRUE(controller->state().isSmartSelection);
    }

    void wheel(QPointF global, int angleDelta, quint64 timestamp) {
        SelectionView* view = viewOn(0);
        QWheelEvent event(global, global, QPoint(), QPoint(0, angleDelta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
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
    smart->publish();
    EXPECT_EQ(controller->state().selectedRect, QRectF(250, 250, 200, 100));
    mouse(QEvent::MouseButtonPress, {300, 300});
    key(OverlayKey::returnKey);
    EXPECT_TRUE(reports.empty()) << "no confirmation while detection runs";
    EXPECT_EQ(viewOn(0)->frame().hud->content.secondary, QStringLiteral("正在识别组件…"));
}

TEST_F(SmartModeTest, AConfirmedCandidateIsARegionWithItsSmartFields) {
    const QRectF frame(200, 200, 600, 400);
    SmartSelectionCandidate c = candidate(QRectF(250, 250, 200, 100));
    c.clippingWindow = smartWindow(9, frame);
    SmartSelectionWindowOutlineImage outline;
    outline.image = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    outline.scale = 2;
    smart->outlines.insert(9, outline);
    smart->candidate = c;
    beginSmart();
    EXPECT_EQ(controller->currentCursor(), Qt::PointingHandCursor);

    mouse(QEvent::MouseButtonPress, {300, 300});
    ASSERT_EQ(reports.size(), 1u);
    const CaptureSelection& s = *reports[0].selection;
    EXPECT_EQ(s.mode, CaptureMode::region);
    EXPECT_FALSE(s.window);
    EXPECT_EQ(s.rect, QRectF(250, 250, 200, 100));
    EXPECT_EQ(s.smartCorners, (SmartSelectionCorners{6, 6, 0, 0}));
    EXPECT_FALSE(s.smartWindow);
    EXPECT_EQ(s.smartClippingWindow, smartWindow(9, frame));
    ASSERT_TRUE(s.smartWindowOutline) << "looked up by the clipping window";
    EXPECT_EQ(s.smartWindowOutline->scale, 2);
    EXPECT_EQ(reports[0].cover, nullptr) << "smart selections never keep a cover";
    EXPECT_GE(smart->endCaptures, 1);
}

TEST_F(SmartModeTest, ReturnConfirmsAndTheNativeWindowsOutlineWins) {
    SmartSelectionCandidate c = candidate(QRectF(200, 200, 600, 400));
    c.nativeWindow = smartWindow(5, c.rect);
    c.clippingWindow = smartWindow(9, c.rect);
    SmartSelectionWindowOutlineImage native;
    native.scale = 1;
    SmartSelectionWindowOutlineImage clipping;
    clipping.scale = 3;
    smart->outlines.insert(5, native);
    smart->outlines.insert(9, clipping);
    smart->candidate = c;
    beginSmart();
    keys->press({36, 0});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].selection->smartWindow, smartWindow(5, c.rect));
    EXPECT_EQ(reports[0].selection->smartWindowOutline->scale, 1);
}

TEST_F(SmartModeTest, KeysAndTheWheelStepBetweenNestedCandidates) {
    beginSmart();
    key(OverlayKey::up);
    key(OverlayKey::down);
    keys->press({126, 0});
    keys->press({125, 0});
    EXPECT_EQ(smart->cycles, (QList<int>{1, -1, 1, -1}));

    smart->cycles.clear();
    wheel({300, 300}, 120, 1000);   // away from the user: smaller
    wheel({300, 300}, -120, 1100);  // 0.1 s later: ignored
    wheel({300, 300}, -120, 1151);  // larger
    EXPECT_EQ(smart->cycles, (QList<int>{-1, 1}));

    // Outside smart mode the wheel does nothing.
    key(OverlayKey::tab);
    wheel({300, 300}, 120, 5000);
    EXPECT_EQ(smart->cycles.size(), 2);
}

TEST_F(SmartModeTest, LeavingSmartModeEndsTheCaptureAndTheGlow) {
    smart->analyzing = true;
    smart->scanning = QRectF(100, 100, 300, 300);
    beginSmart();
    EXPECT_EQ(controller->state().smartScanRect, QRectF(100, 100, 300, 300));
    ASSERT_TRUE(viewOn(0)->frame().scanGlow);
    key(OverlayKey::tab);
    EXPECT_EQ(controller->state().mode, CaptureMode::window);
    EXPECT_FALSE(controller->state().smartScanRect);
    EXPECT_FALSE(viewOn(0)->frame().scanGlow);
    EXPECT_EQ(smart->endCaptures, 1);
    smart->publish();  // a late callback after the end changes nothing
    EXPECT_FALSE(controller->state().isSmartSelection);
}

TEST_F(SmartModeTest, ANewConfigurationRerunsTheHoverAtThePointer) {
    beginSmart();
    mouse(QEvent::MouseMove, {640, 480});
    const qsizetype hovers = smart->hovers.size();
    SmartSelectionConfiguration configuration;
    configuration.visionEnabled = true;
    controller->updateSmartSelectionConfiguration(
        std::make_shared<const SmartSelectionConfiguration>(configuration));
    EXPECT_EQ(smart->configuration, configuration);
    ASSERT_EQ(smart->hovers.size(), hovers + 1);
    EXPECT_EQ(smart->hovers.last(), QPointF(640, 480));
}

TEST(SmartScanGlowTest, TheGlowIsThePartOnEachScreenWithItsCorners) {
    const QRectF left(0, 0, 1280, 800);
    const QRectF right(1280, 0, 1024, 768);
    const SmartSelectionCorners eight{8, 8, 8, 8};
    const SmartSelectionCorners twelve{12, 12, 12, 12};
    EXPECT_FALSE(SmartScanGlow::shapeOn({100, 100, 30, 20}, left, {}, {}));
    const auto shown = SmartScanGlow::shapeOn({100, 100, 30, 30}, left, {}, {});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->corners, twelve);

    // A scan across both screens glows on each for its part.
    const QRectF across(1200, 100, 200, 100);
    EXPECT_EQ(SmartScanGlow::shapeOn(across, left, {}, {})->rect, QRectF(1200, 100, 80, 100));
    EXPECT_EQ(SmartScanGlow::shapeOn(across, right, {}, {})->rect, QRectF(0, 100, 120, 100));

    // The shown candidate lends its corners when it is the scanned area.
    const QRectF scanned(100, 100, 200, 100);
    EXPECT_EQ(SmartScanGlow::shapeOn(scanned, left, QRectF(101.5, 100, 200, 100), eight)->corners,
              eight);
    EXPECT_EQ(SmartScanGlow::shapeOn(scanned, left, QRectF(103, 100, 200, 100), eight)->corners,
              twelve);
}

}  // namespace
}  // namespace klipta
