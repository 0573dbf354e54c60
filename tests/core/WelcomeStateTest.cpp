/*
 * Checks how the welcome window's progress is read from a settings store, changed and written
 * back. Each test builds a WelcomeState over its own in-memory store, calls its transitions, then
 * compares the state, the stored string and in places the number of progressChanged signals. The
 * store outlives the state, which lets a second WelcomeState over it play the next launch.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/WelcomeState.h"

namespace klipta {
namespace {

using Progress = WelcomeState::Progress;

TEST(WelcomeStateTest, ReadsOnlyExactStoredValuesAndWritesNothing) {
    struct Case {
        QVariant stored;
        Progress expected;
    };
    const Case cases[] = {
        {QVariant(), Progress::unseen},
        {QString(), Progress::unseen},
        {QStringLiteral("InProgress"), Progress::unseen},
        {QStringLiteral("inProgress "), Progress::unseen},
        {QStringLiteral("inProgress"), Progress::inProgress},
        {QStringLiteral("dismissed"), Progress::dismissed},
        {QStringLiteral("completed"), Progress::completed},
        {qint64(2), Progress::unseen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        MemorySettingsStore defaults;
        // An invalid QVariant means the key was never written, so it is left out; the QString()
        // row is valid and does store an empty value.
        if (c.stored.isValid()) {
            defaults.setValue(WelcomeState::kDefaultsKey, c.stored);
        }
        // Taken before the state is constructed, so a write by the constructor would show up as
        // well as one by the getters.
        const QVariantMap before = defaults.values();
        WelcomeState state(defaults);
        EXPECT_EQ(state.progress(), c.expected);
        EXPECT_EQ(state.shouldPresentOnLaunch(),
                  c.expected == Progress::unseen || c.expected == Progress::inProgress);
        EXPECT_EQ(defaults.values(), before);
    }
}

TEST(WelcomeStateTest, BeginAndDismissTransitions) {
    struct Case {
        Progress from;
        Progress afterBegin;
        // Reached from afterBegin, not from `from`, because dismiss() runs on the same state after
        // begin().
        Progress afterDismiss;
    };
    const Case cases[] = {
        {Progress::unseen, Progress::inProgress, Progress::dismissed},
        {Progress::inProgress, Progress::inProgress, Progress::dismissed},
        {Progress::dismissed, Progress::dismissed, Progress::dismissed},
        {Progress::completed, Progress::completed, Progress::completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.from).toStdString());
        MemorySettingsStore defaults;
        defaults.setValue(WelcomeState::kDefaultsKey, rawValue(c.from));
        WelcomeState state(defaults);
        state.begin();
        EXPECT_EQ(state.progress(), c.afterBegin);
        EXPECT_EQ(defaults.stringValue(WelcomeState::kDefaultsKey), rawValue(c.afterBegin));
        state.dismiss();
        EXPECT_EQ(state.progress(), c.afterDismiss);
        EXPECT_EQ(defaults.stringValue(WelcomeState::kDefaultsKey), rawValue(c.afterDismiss));
    }
}

TEST(WelcomeStateTest, BeginWritesOnlyWhenItChangesSomething) {
    MemorySettingsStore defaults;
    WelcomeState state(defaults);
    QSignalSpy spy(&state, &WelcomeState::progressChanged);
    state.begin();
    state.begin();
    // The first begin() moves unseen to inProgress; the second finds inProgress already and must
    // not signal again.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(defaults.stringValue(WelcomeState::kDefaultsKey), QStringLiteral("inProgress"));
}

TEST(WelcomeStateTest, EveryAssignmentIsStoredAndReported) {
    MemorySettingsStore defaults;
    WelcomeState state(defaults);
    QSignalSpy spy(&state, &WelcomeState::progressChanged);
    state.setProgress(Progress::unseen);  // the current value, written anyway
    EXPECT_EQ(defaults.stringValue(WelcomeState::kDefaultsKey), QStringLiteral("unseen"));
    state.setProgress(Progress::completed);
    state.dismiss();  // closing after the first capture keeps it completed
    // Three calls, two signals: both setProgress() calls report, even the one that repeats the
    // current value, while dismiss() on completed reports nothing.
    EXPECT_EQ(spy.count(), 2);
    // A fresh state has only the store to read from, so this proves the value was persisted.
    EXPECT_EQ(WelcomeState(defaults).progress(), Progress::completed);
}

TEST(WelcomeStateTest, SkippingOnFirstLaunchKeepsItClosedNextTime) {
    MemorySettingsStore defaults;
    {
        // The first state is destroyed at the end of this scope, so only the store carries the
        // dismissal over.
        WelcomeState first(defaults);
        ASSERT_TRUE(first.shouldPresentOnLaunch());
        first.begin();
        first.dismiss();
    }
    EXPECT_EQ(defaults.stringValue(WelcomeState::kDefaultsKey), QStringLiteral("dismissed"));
    EXPECT_FALSE(WelcomeState(defaults).shouldPresentOnLaunch());
}

}  // namespace
}  // namespace klipta
