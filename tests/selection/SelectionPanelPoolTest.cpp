#include <QApplication>
#include <QBackingStore>
#include <QTest>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace klipta {
namespace {

SelectionPanel* showOverlay(SelectionPanelPool& pool, QScreen* screen) {
    SelectionPanel* panel = pool.take(screen, true);
    panel->present(
        FrozenPicture(test::snapshotOf(screen, 1, Qt::green).image, screen->devicePixelRatio()),
        nullptr);
    panel->show();
    panel->repaint();
    return panel;
}

// A panel waiting in the pool keeps its window's buffer only for a while: a
// buffer the X server has shown is a screen's worth of memory there, which an
// idle application should not keep. The panel shown again paints a whole
// buffer.
TEST(SelectionPanelPoolTest, AWaitingPanelLetsItsBufferGoAfterItsLifetime) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    auto pool = std::make_shared<SelectionPanelPool>(std::chrono::milliseconds(0));
    pool->warmUp({screens[0]});
    // Left waiting where the warm-up put it: taking it out and giving it
    // back would start its lifetime whatever the warm-up did.
    QPointer<SelectionPanel> warm;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<SelectionPanel*>(window)) {
            warm = panel;
        }
    }
    ASSERT_TRUE(warm);

    QPointer<SelectionPanel> shown = showOverlay(*pool, screens[1]);
    EXPECT_TRUE(shown->holdsBuffer());
    closePanels({shown.data()}, pool);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->holdsBuffer(); }, 5000));
    ASSERT_TRUE(warm);
    EXPECT_FALSE(warm->holdsBuffer()) << "a warmed-up panel that was never shown holds none";

    SelectionPanel* again = showOverlay(*pool, screens[1]);
    EXPECT_EQ(again, shown.data()) << "the window itself is kept";
    EXPECT_TRUE(again->holdsBuffer());
    closePanels({again}, pool);
    EXPECT_EQ(pool->idleCount(), 2);
}

// The warm-up at start makes the window and loads the first frame's fonts,
// but no buffer of the window's size: that would be a screen's worth of fresh
// memory touched on the GUI thread just after start, in the way of an early
// press. The first overlay on the warmed-up panel makes and paints it.
TEST(SelectionPanelPoolTest, AWarmedUpPanelHoldsNoBufferUntilItsFirstOverlay) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    auto pool = std::make_shared<SelectionPanelPool>(std::chrono::hours(1));
    pool->warmUp({screens[0]});
    QCoreApplication::processEvents();
    QPointer<SelectionPanel> warm = pool->take(screens[0], true);
    ASSERT_TRUE(warm);
    EXPECT_FALSE(warm->holdsBuffer());
    pool->giveBack(warm);

    SelectionPanel* shown = showOverlay(*pool, screens[0]);
    EXPECT_EQ(shown, warm.data()) << "the warmed-up window is the one shown";
    EXPECT_TRUE(shown->holdsBuffer());
    closePanels({shown}, pool);
}

}  // namespace
}  // namespace klipta
