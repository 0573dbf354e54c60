#include <QBackingStore>
#include <QTest>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace klipta {
namespace {

// A panel given back after an overlay keeps its window's buffer only for a
// while: once the X server has shown that buffer it holds a screen's worth of
// memory for it. A warmed-up panel, never shown, keeps its buffer. The panel
// shown again paints a whole buffer.
TEST(SelectionPanelPoolTest, AShownPanelLetsItsBufferGoAfterWaiting) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    auto pool = std::make_shared<SelectionPanelPool>(std::chrono::milliseconds(0));
    pool->warmUp({screens[0]});

    const auto overlay = [&](QScreen* screen) {
        SelectionPanel* panel = pool->take(screen, true);
        panel->present(
            FrozenPicture(test::snapshotOf(screen, 1, Qt::green).image, screen->devicePixelRatio()),
            nullptr);
        panel->show();
        panel->repaint();
        return panel;
    };
    QPointer<SelectionPanel> shown = overlay(screens[1]);
    EXPECT_TRUE(shown->holdsBuffer());
    closePanels({shown.data()}, pool);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->holdsBuffer(); }, 5000));

    SelectionPanel* warm = pool->take(screens[0], true);
    EXPECT_TRUE(warm->holdsBuffer()) << "a warmed-up panel keeps its buffer";
    pool->giveBack(warm);

    SelectionPanel* again = overlay(screens[1]);
    EXPECT_EQ(again, shown.data()) << "the window itself is kept";
    EXPECT_TRUE(again->holdsBuffer());
    closePanels({again}, pool);
    EXPECT_EQ(pool->idleCount(), 2);
}

}  // namespace
}  // namespace klipta
