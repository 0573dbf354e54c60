/*
 * Checks the error banner's life, its text layout and its position. The controller keeps one panel
 * at a time and gets its timer from a fake scheduler, so display time passes only when a test
 * advances it. The view and the position functions are then tested without the controller, on
 * fixed sizes and made-up monitors.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "core/Animations.h"
#include "platform/FakeScreenService.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/QuietErrorBannerController.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

class QuietErrorBannerTest : public ::testing::Test {
protected:
    // The switch is global, so the destructor turns animations back on for whatever runs next.
    // With them off, a dismissed banner is gone at once and the tests need not wait for a fade.
    QuietErrorBannerTest() { animations::setEnabled(false); }
    ~QuietErrorBannerTest() override { animations::setEnabled(true); }

    // Declared before the banner, which is constructed with it, so that it is also destroyed after
    // the banner.
    test::FakeScheduler scheduler;
    QuietErrorBannerController banner{scheduler};
};

TEST_F(QuietErrorBannerTest, ShowsAtTheTopCentreOfTheActiveScreenWithoutTakingFocus) {
    banner.show(QStringLiteral("截图失败"));
    QuietErrorToastView* panel = banner.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->message(), QStringLiteral("截图失败"));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));

    const QRect visible = activeScreen()->availableGeometry();
    // The banner sits 28 below the top of the free area. Its centre may be off by one, since
    // halving an odd width has to round.
    EXPECT_EQ(panel->geometry().top(), visible.top() + 28);
    EXPECT_LE(std::abs(panel->geometry().center().x() - visible.center().x()), 1);
}

// The screen layer's free part of the monitor under the pointer wins over
// the toolkit's work area.
TEST_F(QuietErrorBannerTest, GoesIntoTheFrameTheScreenLayerGives) {
    // The frame spans x from 1920 to 3200, so its centre is 1920 + 640 = 2560, and the top becomes
    // 30 + 28 = 58.
    banner.setVisibleFrame([] { return std::optional<QRectF>(QRectF(1920, 30, 1280, 994)); });
    banner.show(QStringLiteral("截图失败"));
    ASSERT_NE(banner.panel(), nullptr);
    const QRect geometry = banner.panel()->geometry();
    EXPECT_EQ(geometry.top(), 30 + 28);
    EXPECT_LE(std::abs(geometry.center().x() - 2560), 1);
}

TEST_F(QuietErrorBannerTest, StaysForItsDisplayTimeThenGoes) {
    banner.show(QStringLiteral("保存失败"));
    // A QPointer turns null when the panel is deleted, so the check at the end holds whether the
    // panel is already destroyed or only hidden.
    QPointer<QuietErrorToastView> panel = banner.panel();

    scheduler.advance(QuietErrorBannerController::kDisplayTime - 1ms);
    EXPECT_EQ(banner.panel(), panel.data());
    scheduler.advance(1ms);
    EXPECT_EQ(banner.panel(), nullptr);
    EXPECT_TRUE(panel.isNull() || !panel->isVisible());
}

TEST_F(QuietErrorBannerTest, ANewMessageReplacesTheBannerAndGetsItsOwnTime) {
    banner.show(QStringLiteral("第一条"));
    QPointer<QuietErrorToastView> first = banner.panel();
    scheduler.advance(1000ms);

    banner.show(QStringLiteral("第二条"));
    QPointer<QuietErrorToastView> second = banner.panel();
    // If the first panel has been deleted its QPointer is null, so the comparison holds even when
    // the new panel reuses the same address.
    ASSERT_NE(second.data(), first.data());
    EXPECT_TRUE(first.isNull() || !first->isVisible()) << "replaced at once, no fade";
    EXPECT_EQ(second->message(), QStringLiteral("第二条"));

    // The first banner's timer was cancelled: the second one lasts 3.6 s from
    // its own call.
    scheduler.advance(2600ms);
    // 1000 + 2600 = 3600 ms have passed since the first call, just when the first timer would have
    // fired. The second banner still has 1000 ms left, which the next advance uses up.
    EXPECT_EQ(banner.panel(), second.data());
    scheduler.advance(QuietErrorBannerController::kDisplayTime - 2600ms);
    EXPECT_EQ(banner.panel(), nullptr);
}

TEST_F(QuietErrorBannerTest, AClickAnywhereOrOnTheCloseButtonDismisses) {
    for (const bool onCloseButton : {false, true}) {
        banner.show(QStringLiteral("出错了"));
        QPointer<QuietErrorToastView> panel = banner.panel();
        ASSERT_NE(panel, nullptr);
        // The other point lies 20 from the left edge at half height, on the body of the banner.
        // The second pass also shows that the controller can show a banner again after a click
        // closed one.
        const QPoint where =
            onCloseButton ? panel->closeButtonRect().center() : QPoint(20, panel->height() / 2);
        QTest::mouseClick(panel.data(), Qt::LeftButton, {}, where);
        EXPECT_EQ(banner.panel(), nullptr) << "close button: " << onCloseButton;
        EXPECT_TRUE(panel.isNull() || !panel->isVisible());
        EXPECT_EQ(scheduler.pendingCount(), 0u) << "the display timer is cancelled";
    }
}

TEST_F(QuietErrorBannerTest, DismissWithoutABannerOnlyCancelsTheTimer) {
    banner.dismiss();
    EXPECT_EQ(banner.panel(), nullptr);
    banner.show(QStringLiteral("x"));
    // Dismissing twice in a row must be harmless: the second call finds neither panel nor timer.
    banner.dismiss();
    banner.dismiss();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(QuietErrorToastViewTest, ALongMessageShowsTwoLinesWithinTheWidthLimit) {
    // Six repeats are far more than two lines can hold, so the text is cut and the last visible
    // line ends in an ellipsis, U+2026.
    const QString longMessage =
        QStringLiteral("无法保存截图文件，请检查保存位置是否存在并且可写。").repeated(6);
    QuietErrorToastView view(longMessage);
    const QStringList lines = view.visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_LE(QFontMetrics(view.font()).horizontalAdvance(lines.first()),
              QuietErrorToastView::kMaxTextWidth + 20);

    QuietErrorToastView shortView(QStringLiteral("失败"));
    EXPECT_EQ(shortView.visibleLines(), QStringList{QStringLiteral("失败")});
    EXPECT_LT(shortView.sizeHint().width(), view.sizeHint().width());
}

// Half the spare width is added to the left edge: 1920 + (1280 - 301) / 2 = 2409.5, which rounds
// up to 2410.
TEST(BannerOriginTest, CentresBelowTheTopOfTheGivenScreen) {
    // A secondary screen to the right of the primary one.
    EXPECT_EQ(bannerOrigin(QRect(1920, 0, 1280, 1024), QSize(301, 40)), QPoint(2410, 28));
    // The top offset counts from the given rectangle, not from the screen's edge: 30 + 28 = 58,
    // and (1920 - 300) / 2 = 810.
    EXPECT_EQ(bannerOrigin(QRect(0, 30, 1920, 1050), QSize(300, 40)), QPoint(810, 58));
}

// Two monitors: a panel reserves the top 30 points of the second one only.
TEST(BannerOriginTest, TheFrameIsTheFreePartOfTheMonitorUnderThePointer) {
    FakeScreenService screen;
    screen.addDisplay({7, QRectF(0, 0, 1920, 1080), 1, false}, Qt::black);
    // The main display is added second, so the pointer that is on no monitor shows that the
    // fallback goes by the main flag and not by order. The first display names no free part and
    // yields its whole frame.
    screen.addDisplay({9, QRectF(1920, 0, 1280, 1024), 1, true}, Qt::black,
                      QRectF(1920, 30, 1280, 994));
    struct Case {
        QPointF pointer;
        QRectF frame;
    };
    const Case cases[] = {
        {{100, 100}, QRectF(0, 0, 1920, 1080)},
        {{2000, 500}, QRectF(1920, 30, 1280, 994)},
        {{-50, -50}, QRectF(1920, 30, 1280, 994)},  // on none: the main display
    };
    for (const Case& c : cases) {
        EXPECT_EQ(usableFrameUnderPointer(screen, c.pointer), c.frame)
            << c.pointer.x() << "," << c.pointer.y();
    }
    // Without a display there is nothing to fall back to, and the result is empty, not a zero
    // rectangle.
    FakeScreenService none;
    EXPECT_EQ(usableFrameUnderPointer(none, {0, 0}), std::nullopt);
}

}  // namespace
}  // namespace klipta
