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
// buffer the X server has shown is a screen's worth of memory there, and a
// buffer painted by the warm-up at start is a screen's worth of shared memory
// on our side, which an idle application should not keep either. The panel
// shown again paints a whole buffer.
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warm->holdsBuffer(); }, 5000))
        << "a warmed-up panel that was never shown lets its buffer go as well";

    SelectionPanel* again = showOverlay(*pool, screens[1]);
    EXPECT_EQ(again, shown.data()) << "the window itself is kept";
    EXPECT_TRUE(again->holdsBuffer());
    closePanels({again}, pool);
    EXPECT_EQ(pool->idleCount(), 2);
}

// Within the lifetime the warmed-up buffer is what the first overlay paints
// into, so the warm-up must not let it go at once.
TEST(SelectionPanelPoolTest, AWarmedUpPanelKeepsItsBufferWithinItsLifetime) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    SelectionPanelPool pool(std::chrono::hours(1));
    pool.warmUp({screens[0]});
    QCoreApplication::processEvents();
    SelectionPanel* warm = pool.take(screens[0], true);
    EXPECT_TRUE(warm->holdsBuffer());
    pool.giveBack(warm);
}

}  // namespace
}  // namespace klipta
