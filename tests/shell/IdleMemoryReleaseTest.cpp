#include <chrono>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "shell/IdleMemoryRelease.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

int waitMs(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

// Memory goes back once windows have stopped closing for the quiet period,
// once for a burst of closings; hiding a child widget is no window closing.
// Real time: the quiet period runs on the caches' idle clock. The windows of
// the burst hide a fifth of the quiet period apart, for twice its length, so
// that only a stall of most of a quiet period would end it early.
TEST(IdleMemoryReleaseTest, ReleasesOnceAfterWindowsStopClosing) {
    int releases = 0;
    const auto quiet = 500ms;
    IdleMemoryRelease release([&] { ++releases; }, quiet);

    QWidget preview;
    auto* child = new QWidget(&preview);
    preview.show();
    child->hide();
    QTest::qWait(waitMs(quiet * 3 / 2));
    EXPECT_EQ(releases, 0) << "a child widget hid, no window";

    for (int closing = 0; closing < 10; ++closing) {
        QWidget overlay;
        overlay.show();
        overlay.hide();
        QTest::qWait(waitMs(quiet / 5));
    }
    EXPECT_EQ(releases, 0) << "the quiet period starts again with each window that hides";
    EXPECT_TRUE(QTest::qWaitFor([&] { return releases > 0; }, waitMs(quiet * 10)));
    QTest::qWait(waitMs(quiet * 3 / 2));
    EXPECT_EQ(releases, 1) << "nothing closed since";

    // Work that shows no window ends the same way.
    release.activityEnded();
    EXPECT_TRUE(QTest::qWaitFor([&] { return releases == 2; }, waitMs(quiet * 10)));
}

TEST(IdleMemoryReleaseTest, NoReleaseAfterItIsGone) {
    const auto quiet = 50ms;
    int releases = 0;
    {
        IdleMemoryRelease release([&] { ++releases; }, quiet);
        QWidget window;
        window.show();
        window.hide();
    }
    QTest::qWait(waitMs(quiet * 6));
    EXPECT_EQ(releases, 0);
}

}  // namespace
}  // namespace klipta
