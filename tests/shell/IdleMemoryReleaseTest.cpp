#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "shell/IdleMemoryRelease.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

// Memory goes back once windows have stopped closing for the quiet period,
// once for a burst of closings; hiding a child widget is no window closing.
TEST(IdleMemoryReleaseTest, ReleasesOnceAfterWindowsStopClosing) {
    test::FakeScheduler scheduler;
    int releases = 0;
    IdleMemoryRelease release(scheduler, [&] { ++releases; });
    const auto quiet = IdleMemoryRelease::kQuietPeriod;

    QWidget overlay;
    QWidget preview;
    auto* child = new QWidget(&preview);
    overlay.show();
    preview.show();
    child->hide();
    scheduler.advance(quiet * 2);
    EXPECT_EQ(releases, 0) << "a child widget hid, no window";

    overlay.hide();
    scheduler.advance(quiet / 2);
    preview.hide();
    scheduler.advance(quiet - std::chrono::milliseconds(1));
    EXPECT_EQ(releases, 0) << "the quiet period starts again with each window that hides";
    scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(releases, 1);
    scheduler.advance(quiet * 3);
    EXPECT_EQ(releases, 1) << "nothing closed since";
}

TEST(IdleMemoryReleaseTest, NoReleaseAfterItIsGone) {
    test::FakeScheduler scheduler;
    int releases = 0;
    {
        IdleMemoryRelease release(scheduler, [&] { ++releases; });
        QWidget window;
        window.show();
        window.hide();
    }
    scheduler.advance(IdleMemoryRelease::kQuietPeriod * 2);
    EXPECT_EQ(releases, 0);
}

}  // namespace
}  // namespace klipta
