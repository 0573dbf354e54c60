/*
 * Checks the arithmetic that turns pointer positions into slider values, then two slider widgets
 * that use such a track. The pure functions map a position to a fraction of the track, and a
 * fraction to a value on a step grid. The widgets read and write through a binding, so a press, a
 * drag or an accessibility action shows up in a plain variable. Animations are switched off before
 * a widget is built.
 */
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>

#include <gtest/gtest.h>

#include "canvas/AnnotationSliders.h"
#include "core/Animations.h"

namespace klipta {
namespace {

using namespace slidertrack;

// The track is 72 long and the thumb 12 across, so the thumb's centre travels from 6 to 66. The 60
// points between are the usable length from which the positions in the tests are worked out.
const Metrics kToolbar{72, 3, 12};

TEST(SliderGeometryTest, ThumbAndFillFollowTheFraction) {
    EXPECT_EQ(usableLength(kToolbar), 60);
    EXPECT_EQ(thumbCenterX(kToolbar, 0.5), 36);
    // The fill ends at the thumb's centre, so it is 6 wide even at fraction 0.
    EXPECT_EQ(filledWidth(kToolbar, 0.5), 36);
    EXPECT_EQ(thumbCenterX(kToolbar, 0), 6);
    EXPECT_EQ(filledWidth(kToolbar, 0), 6);
    EXPECT_EQ(thumbCenterX(kToolbar, 1), 66);
    // A grown thumb is one point larger but does not move.
    EXPECT_EQ(thumbDiameter(kToolbar, 1), 13);
    EXPECT_EQ(thumbDiameter(kToolbar, 0), 12);
}

TEST(SliderGeometryTest, PointerPositionsClampToTheTrack) {
    struct Case {
        double x;
        double t;
    };
    for (const Case& c : {Case{6, 0}, Case{0, 0}, Case{-50, 0}, Case{36, 0.5}, Case{66, 1},
                          Case{72, 1}, Case{500, 1}}) {
        // (36 − 6) / 60 = 0.5. Positions left of 6 or right of 66, even off the track, clamp to 0
        // or 1.
        EXPECT_DOUBLE_EQ(fractionAt(kToolbar, c.x), c.t) << c.x;
    }
}

TEST(SliderGeometryTest, DraggedValuesLieOnTheStepGrid) {
    // The zoom: the middle of the track is 1.125, and the half rounds away from zero.
    EXPECT_DOUBLE_EQ(steppedValue(fractionAt(kToolbar, 36), 1, 1.25, 0.01), 1.13);
    // The dimming: every position gives a multiple of 0.02, never above 0.8.
    for (int x = -10; x <= 80; ++x) {
        const double value = steppedValue(fractionAt(kToolbar, x), 0, 0.8, 0.02);
        EXPECT_LE(value, 0.8);
        // 0.02 has no exact binary form, so the quotient is compared with the nearest whole number
        // within a tolerance.
        EXPECT_NEAR(value / 0.02, std::round(value / 0.02), 1e-9) << x;
    }
    // Equal bounds: the thumb stays at the start and every value is that bound.
    EXPECT_EQ(rangeFraction(5, 5, 5), 0);
    EXPECT_EQ(steppedValue(0.7, 5, 5, 1), 5);
    // (1.08 − 1) / (1.25 − 1) = 0.08 / 0.25 = 0.32.
    EXPECT_NEAR(rangeFraction(1.08, 1, 1.25), 0.32, 1e-12);
}

TEST(SliderGeometryTest, TheStrokePreviewIsADotOrABar) {
    EXPECT_EQ(AnnotationStrokeSlider::previewSize(AnnotationToolKind::Pen, 0), QSizeF(3.5, 3.5));
    EXPECT_EQ(AnnotationStrokeSlider::previewSize(AnnotationToolKind::Pen, 1), QSizeF(12, 12));
    EXPECT_EQ(AnnotationStrokeSlider::previewSize(AnnotationToolKind::Highlighter, 1),
              QSizeF(14, 12));
}

// A compact slider over a plain value, recording its editing callbacks.
class CompactSliderTest : public ::testing::Test {
protected:
    // Declared before the window, as is the list below, so both outlive the slider, which the
    // window owns and whose callbacks refer to them.
    double value = 1.08;
    // One entry per callback: true when a drag begins, false when it ends.
    QList<bool> editing;
    QWidget window;
    AnnotationCompactSlider* slider = nullptr;

    void SetUp() override {
        animations::setEnabled(false);
        slider = new AnnotationCompactSlider(
            SliderBinding{[this] { return value; }, [this](double v) { value = v; }},
            [] {
                return AnnotationCompactSlider::Config{
                    1, 1.25, 0.01, "plus.magnifyingglass"_sym, QStringLiteral("放大"), 34};
            },
            [this] { return QString::asprintf("%.2f×", value); },
            [this](bool on) { editing.append(on); }, kToolbar, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QPoint onTrack(int x) const { return QPoint(x, 12); }
};

TEST_F(CompactSliderTest, APressJumpsAndADragEditsOnceFromStartToEnd) {
    SliderTrack* track = slider->track();
    // The press alone sets the value and opens the edit. x = 0 is left of the thumb's range, so it
    // gives the minimum.
    QTest::mousePress(track, Qt::LeftButton, {}, onTrack(0));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(editing, QList<bool>{true});
    QTest::mouseMove(track, onTrack(36));
    EXPECT_DOUBLE_EQ(value, 1.13);
    // x = 200 is beyond the 72-wide track: the drag goes on outside it and clamps to the maximum.
    QTest::mouseMove(track, onTrack(200));
    EXPECT_EQ(value, 1.25);
    EXPECT_EQ(slider->toolTip(), QStringLiteral("放大：1.25×"));
    QTest::mouseRelease(track, Qt::LeftButton, {}, onTrack(200));
    EXPECT_EQ(editing, (QList<bool>{true, false}));
}

TEST_F(CompactSliderTest, LeavingTheScreenMidDragEndsTheEdit) {
    QTest::mousePress(slider->track(), Qt::LeftButton, {}, onTrack(30));
    // No release follows here, so hiding must send the closing false itself; otherwise the owner
    // would think the drag still runs.
    slider->hide();
    EXPECT_EQ(editing, (QList<bool>{true, false}));
    EXPECT_FALSE(slider->isEditing());
}

TEST_F(CompactSliderTest, AssistiveAdjustmentsStepWithoutEditingCallbacks) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider->track());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("放大"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("1.08×"));
    ASSERT_NE(accessible->valueInterface(), nullptr);
    EXPECT_EQ(accessible->valueInterface()->currentValue().toDouble(), 1.08);
    EXPECT_EQ(accessible->valueInterface()->maximumValue().toDouble(), 1.25);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);

    // Steps clamp at the bounds: 1.245 + 0.01 = 1.255 becomes 1.25, and 1.005 − 0.01 = 0.995
    // becomes 1.
    value = 1.245;
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(value, 1.25);
    value = 1.005;
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(value, 1);
    value = 1.1;
    actions->doAction(QAccessibleActionInterface::increaseAction());
    // Not snapped to the grid.
    EXPECT_DOUBLE_EQ(value, 1.11);
    EXPECT_TRUE(editing.isEmpty());
}

TEST(StrokeSliderTest, DragWritesTheFractionAndAssistiveStepsAreATwentieth) {
    animations::setEnabled(false);
    double value = 0.5;
    QWidget window;
    auto* slider = new AnnotationStrokeSlider(
        SliderBinding{[&] { return value; }, [&](double v) { value = v; }},
        [] {
            return AnnotationStrokeSlider::Look{AnnotationToolKind::Pen, Qt::red,
                                                QStringLiteral("3.5")};
        },
        kToolbar, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(slider->track(), Qt::LeftButton, {}, QPoint(66, 12));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(slider->track()->isDragging());
    // (21 − 6) / 60 = 0.25; the binding receives the fraction itself, not a value in points.
    QTest::mouseMove(slider->track(), QPoint(21, 12));
    EXPECT_EQ(value, 0.25);
    QTest::mouseRelease(slider->track(), Qt::LeftButton, {}, QPoint(21, 12));
    EXPECT_FALSE(slider->track()->isDragging());

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(slider->track());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("粗细"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("3.5 pt"));
    // A step is 0.05: 0.98 would rise to 1.03 and clamps to 1, then falls to 0.95.
    value = 0.98;
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(value, 1);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(value, 0.95);
}

}  // namespace
}  // namespace klipta
