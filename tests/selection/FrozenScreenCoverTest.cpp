/*
 * Drives a cover made of frozen screen panels through its life: taking the panels over, arming its
 * recovery, and ending by abort, by close or by release. The fixture builds one panel per screen
 * and hands them to the cover together with a fake clock, a fake key grabber, a desktop monitor
 * and a panel pool. Tests then press Escape, advance the clock or emit a desktop change, and read
 * the outcome from the recorded aborts, the grabbed keys, the pending timers and the state of the
 * panels.
 */
#include <gtest/gtest.h>

#include "SelectionTestSupport.h"
#include "selection/OverlayFrozenScreenCover.h"

namespace klipta {
namespace {

using Reason = FrozenScreenCover::AbortReason;
using namespace std::chrono_literals;

using test::kEscape;

class FrozenScreenCoverTest : public ::testing::Test {
protected:
    FrozenScreenCoverTest() {
        // The raw pointer is taken before the move, because the registry owns the grabber
        // afterwards and the tests still need it to press keys and inspect grabs.
        auto fake = std::make_unique<test::FakeKeyGrabber>();
        keys = fake.get();
        registry = std::make_unique<HotKeyRegistry>(std::move(fake));
    }
    ~FrozenScreenCoverTest() override {
        // No event loop runs between tests, so objects waiting in deleteLater are deleted here
        // rather than lingering into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Two panels showing pictures, handed over to a new cover.
    std::shared_ptr<OverlayFrozenScreenCover> makeCover(bool show = true) {
        for (QScreen* screen : QGuiApplication::screens()) {
            auto* panel = new SelectionPanel(screen, true);
            panel->present(FrozenPicture(test::snapshotOf(screen, 1, Qt::green).image,
                                         screen->devicePixelRatio()),
                           nullptr);
            if (show) {
                panel->show();
            }
            panels << panel;
        }
        // Collects everything in `panels`, not just the ones added by this call. A test that makes
        // a second cover must therefore clear `panels` first, or the old panels would be handed
        // over again.
        QList<SelectionPanel*> raw;
        for (const auto& panel : panels) {
            raw << panel.data();
        }
        auto cover =
            std::make_shared<OverlayFrozenScreenCover>(raw, clock, registry.get(), &monitor, pool);
        // Connected before any handler a test adds, and Qt calls slots in connection order, so the
        // abort is recorded even if a later handler drops the cover.
        QObject::connect(cover.get(), &FrozenScreenCover::aborted,
                         [this](Reason reason) { aborts << reason; });
        return cover;
    }

    void arm(FrozenScreenCover& cover, bool hooks = true) { cover.armRecovery(5000ms, hooks); }

    // Hidden, their pictures dropped.
    bool windowsClosed() const {
        for (const auto& panel : panels) {
            // A panel already deleted has a null QPointer and counts as closed; one that is hidden
            // but still holds its picture does not.
            if (panel && (panel->isVisible() || !panel->picture().isNull())) {
                return false;
            }
        }
        return true;
    }

    test::FakeKeyGrabber* keys = nullptr;
    std::unique_ptr<HotKeyRegistry> registry;
    test::FakeScheduler clock;
    DesktopChangeMonitor monitor;
    std::shared_ptr<SelectionPanelPool> pool = std::make_shared<SelectionPanelPool>();
    // Guarded pointers that own nothing; they become null when a panel is deleted.
    QList<QPointer<SelectionPanel>> panels;
    QList<Reason> aborts;
};

TEST_F(FrozenScreenCoverTest, TakesThePanelsOverAsInertSurfaces) {
    auto cover = makeCover();
    for (const auto& panel : panels) {
        EXPECT_EQ(panel->selectionView(), nullptr);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_FALSE(panel->hasMouseTracking());
        EXPECT_EQ(panel->cursor().shape(), Qt::ArrowCursor);
    }
    // Expects the test platform to offer two screens, with one panel on each.
    EXPECT_EQ(cover->windowIDs().size(), 2);
    cover->close();
}

TEST_F(FrozenScreenCoverTest, EscapeAbortsOnceAndTheKeyGoesWithTheCover) {
    auto cover = makeCover();
    arm(*cover);
    EXPECT_TRUE(keys->grabbed.contains(kEscape));
    keys->press(kEscape);
    EXPECT_EQ(aborts, QList<Reason>{Reason::escape});
    EXPECT_TRUE(cover->isClosed());
    EXPECT_TRUE(windowsClosed());
    EXPECT_TRUE(keys->grabbed.isEmpty());
    keys->press(kEscape);
    EXPECT_EQ(aborts.size(), 1);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the time-out went with it";
}

TEST_F(FrozenScreenCoverTest, TimesOutAfterFiveSecondsUnlessClosedFirst) {
    auto cover = makeCover();
    arm(*cover);
    // Stops 1 ms short of the 5000 ms limit, so the next step shows that the time-out fires
    // exactly on it.
    clock.advance(4999ms);
    EXPECT_TRUE(aborts.isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(aborts, QList<Reason>{Reason::timeout});
    EXPECT_TRUE(windowsClosed());
    EXPECT_TRUE(keys->grabbed.isEmpty());

    aborts.clear();
    panels.clear();
    auto quick = makeCover();
    arm(*quick);
    clock.advance(1000ms);
    quick->close();
    // Brings the clock to 11000 ms after arming, well past the limit that close() has to cancel.
    clock.advance(10000ms);
    EXPECT_TRUE(aborts.isEmpty()) << "a capture that ended in time is never aborted";
    EXPECT_TRUE(windowsClosed());
}

TEST_F(FrozenScreenCoverTest, ADesktopChangeAbortsOnce) {
    for (auto change :
         {DesktopChangeMonitor::Change::displays, DesktopChangeMonitor::Change::desktop,
          DesktopChangeMonitor::Change::wake, DesktopChangeMonitor::Change::sessionInactive}) {
        aborts.clear();
        panels.clear();
        auto cover = makeCover();
        arm(*cover);
        Q_EMIT monitor.changed(change);
        // The second change arrives after the cover has aborted and must add nothing to the list.
        Q_EMIT monitor.changed(DesktopChangeMonitor::Change::displays);
        EXPECT_EQ(aborts, QList<Reason>{Reason::environmentChanged});
        EXPECT_TRUE(windowsClosed());
    }
}

TEST_F(FrozenScreenCoverTest, CloseIsIdempotentAndEndsArming) {
    auto cover = makeCover();
    cover->close();
    cover->close();
    EXPECT_TRUE(windowsClosed());
    // Arming a closed cover must start no timer and grab no key, or it could still abort later.
    arm(*cover);
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_TRUE(keys->grabbed.isEmpty());
    Q_EMIT monitor.changed(DesktopChangeMonitor::Change::displays);
    clock.advance(10000ms);
    EXPECT_TRUE(aborts.isEmpty());
    EXPECT_TRUE(cover->windowIDs().isEmpty());
    EXPECT_EQ(pool->idleCount(), 2) << "the panels wait for the next overlay";
}

TEST_F(FrozenScreenCoverTest, ASecondArmingIsIgnored) {
    auto cover = makeCover();
    arm(*cover);
    // Asks for a shorter limit, which would fire at 1000 ms if it replaced the first. The abort
    // comes only at 1000 + 4000 = 5000 ms.
    cover->armRecovery(1000ms, true);
    clock.advance(1000ms);
    EXPECT_TRUE(aborts.isEmpty()) << "the first time-out holds";
    clock.advance(4000ms);
    EXPECT_EQ(aborts, QList<Reason>{Reason::timeout});
}

TEST_F(FrozenScreenCoverTest, WithoutSystemHooksOnlyTheTimeOutCounts) {
    auto cover = makeCover();
    arm(*cover, false);
    EXPECT_TRUE(keys->grabbed.isEmpty());
    Q_EMIT monitor.changed(DesktopChangeMonitor::Change::displays);
    EXPECT_TRUE(aborts.isEmpty());
    clock.advance(5000ms);
    EXPECT_EQ(aborts, QList<Reason>{Reason::timeout});
}

TEST_F(FrozenScreenCoverTest, AnEscapeTakenByAnotherProgramLeavesTheOtherHooks) {
    // Set before arming, since that is when the key is requested.
    keys->refusals.insert(kEscape, GrabStatus::TakenByOtherProgram);
    auto cover = makeCover();
    arm(*cover);
    Q_EMIT monitor.changed(DesktopChangeMonitor::Change::wake);
    EXPECT_EQ(aborts, QList<Reason>{Reason::environmentChanged});
}

TEST_F(FrozenScreenCoverTest, WindowsNeverShownHaveNoIds) {
    auto cover = makeCover(false);
    EXPECT_TRUE(cover->windowIDs().isEmpty());
    cover->close();
}

TEST_F(FrozenScreenCoverTest, AnAbortHandlerThatDropsTheCoverIsSafe) {
    auto cover = makeCover();
    std::weak_ptr<OverlayFrozenScreenCover> weak = cover;
    // Releases the last strong reference while the signal is still being emitted, so the cover has
    // to survive its own destruction inside the abort. The weak pointer then proves that no timer
    // or hook keeps it alive.
    QObject::connect(cover.get(), &FrozenScreenCover::aborted, [&] { cover.reset(); });
    arm(*cover);
    keys->press(kEscape);
    EXPECT_EQ(aborts, QList<Reason>{Reason::escape});
    EXPECT_TRUE(weak.expired());
    clock.runDue();
    EXPECT_TRUE(windowsClosed());
    EXPECT_TRUE(keys->grabbed.isEmpty());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(FrozenScreenCoverTest, ACoverReleasedWithoutCloseStillTakesItsWindowsDown) {
    auto cover = makeCover();
    arm(*cover);
    cover.reset();
    // The key must be free as soon as the cover is gone, whereas the windows are checked only
    // after the work due on the clock has run.
    EXPECT_TRUE(keys->grabbed.isEmpty());
    clock.runDue();
    EXPECT_TRUE(windowsClosed());
    clock.advance(10000ms);
    EXPECT_TRUE(aborts.isEmpty()) << "a released cover never calls back";
}

}  // namespace
}  // namespace klipta
