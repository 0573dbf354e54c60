/*
 * Exercises how a capture operation ends and how its kinds compare. An operation is given a task
 * and clean-ups, then ends through cancel() or finish(), whichever comes first. The callbacks
 * write into one log, so their order and any repeat show as a plain list.
 */
#include <gtest/gtest.h>

#include "shell/CaptureOperation.h"

namespace klipta {
namespace {

using Kind = CaptureOperationKind;

// Kinds compare with their flags, not just their mode: fromMode() yields a kind whose flags are
// all false, and one differing flag makes two regions unequal.
TEST(CaptureOperationKindTest, NoBackgroundFlagAndModeMapping) {
    EXPECT_TRUE(Kind::window(true).noBackgroundFlag());
    EXPECT_TRUE(Kind::region(true, true).noBackgroundFlag());
    EXPECT_FALSE(Kind::smart(false).noBackgroundFlag());
    EXPECT_FALSE(Kind::scrolling().noBackgroundFlag());
    EXPECT_EQ(Kind::fromMode(CaptureMode::window), Kind::window(false));
    EXPECT_EQ(Kind::fromMode(CaptureMode::region), Kind::region(false, false));
    EXPECT_EQ(Kind::fromMode(CaptureMode::smart), Kind::smart(false));
    EXPECT_NE(Kind::region(false, true), Kind::region(false, false));
}

TEST(CaptureOperationTest, CancelRunsTaskCancelThenCleanupsInReverseThenHandlerOnce) {
    QStringList log;
    CaptureOperation operation(Kind::region(), [&] { log << "handler"; });
    auto task = std::make_shared<OperationTask>();
    task->onCancel([&] { log << "task"; });
    operation.setTask(task);
    operation.addFinishCleanup([&] { log << "first"; });
    operation.addFinishCleanup([&] { log << "second"; });

    operation.cancel();
    operation.cancel();
    operation.finish();
    // The clean-up added last runs first, and the second cancel() and the late finish() add no
    // entries.
    EXPECT_EQ(log, (QStringList{"task", "second", "first", "handler"}));
    EXPECT_TRUE(operation.isCancelled());
    EXPECT_TRUE(operation.isFinished());
    EXPECT_EQ(operation.task(), nullptr);
}

TEST(CaptureOperationTest, FinishRunsCleanupsButNeitherTheHandlerNorTheTaskCancel) {
    QStringList log;
    CaptureOperation operation(Kind::window(), [&] { log << "handler"; });
    auto task = std::make_shared<OperationTask>();
    operation.setTask(task);
    operation.addFinishCleanup([&] { log << "a"; });
    operation.addFinishCleanup([&] { log << "b"; });

    operation.finish();
    // The operation has already finished, so this cancel() must reach neither the handler nor the
    // task.
    operation.cancel();
    EXPECT_EQ(log, (QStringList{"b", "a"}));
    EXPECT_FALSE(task->isCancelled());
    EXPECT_FALSE(operation.isCancelled());

    // A clean-up added after the end runs at once.
    operation.addFinishCleanup([&] { log << "late"; });
    EXPECT_EQ(log.last(), QStringLiteral("late"));
}

}  // namespace
}  // namespace klipta
