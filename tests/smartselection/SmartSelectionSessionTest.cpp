/*
 * Drives a smartselection::Session over a pipeline of scripted providers, two with the baseline
 * role and one with the ai role. A test fills the shared Script with results and gates, starts a
 * request through begin(), then spins the Qt event loop until the session reaches the state it
 * waits for. Each callback appends a snapshot to updates, so intermediate states can be checked as
 * well as the final one. Assistance timeouts run on a FakeScheduler that the tests move with
 * advance(), while the 5000 ms waits use real time and only bound a failing run.
 */
#include <future>
#include <mutex>

#include <QTest>

#include <gtest/gtest.h>

#include "smartselection/core/Pipeline.h"
#include "smartselection/core/Session.h"
#include "support/FakeScheduler.h"
#include "support/ScriptedProviders.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Source = smartselection::Candidate::Source;
using Role = smartselection::ProviderRegistration::Role;
using Outcome = smartselection::ProviderDiagnostic::Outcome;
using AI = smartselection::Configuration::AIAssistance;

using test::Script;
using test::scripted;

using test::candidate;

const QRectF area(0, 0, 800, 600);

class SmartSelectionSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One Script serves all three providers, so its events list their runs and releases in a
        // single sequence that tests can compare.
        script = std::make_shared<Script>();
        pipeline = std::make_shared<smartselection::Pipeline>(
            smartselection::Pipeline::Registrations{
                scripted("native.windows", Source::window, Role::baseline, script),
                scripted("native.vision", Source::vision, Role::baseline, script)},
            smartselection::Pipeline::Registrations{
                scripted("coreml.ui-groups", Source::model, Role::ai, script)});
    }

    // The gate of `id`; open it with the returned promise.
    std::shared_ptr<std::promise<void>> gate(const QString& id) {
        // Call set_value() once: a second call throws std::future_error, and destroying the
        // promise unset makes the future ready with a broken_promise error instead of keeping the
        // gate closed.
        auto open = std::make_shared<std::promise<void>>();
        std::lock_guard lock(script->mutex);
        // Setting the same id again replaces the entry, which lets a test close one provider a
        // second time.
        script->gates[id] = open->get_future().share();
        return open;
    }
    void results(const QString& id, QList<smartselection::Candidate> list) {
        std::lock_guard lock(script->mutex);
        script->results[id] = std::move(list);
    }

    // The snapshot is taken inside the callback, so it holds what an observer would see at that
    // notification. The lambda refers to the fixture and the session, so both must still exist
    // whenever it runs.
    void begin(smartselection::Session& session, QRectF within = area) {
        session.begin({}, within, {within}, {}, {}, QUuid::createUuid(), true, [this, &session] {
            updates.append({session.isDetecting(), session.isAnalyzing(), session.isEnhancing(),
                            session.candidates().size()});
        });
    }
    // Compares with >= because several updates may arrive in one pass of the event loop. Returns
    // false when 5 seconds pass first.
    bool waitForUpdates(qsizetype count) {
        return QTest::qWaitFor([&] { return updates.size() >= count; }, 5000);
    }

    // Filled by position in begin() and in the expectations, so the field order matters. For
    // example, {false, true, false, 1} is a partial list of one candidate with the baseline
    // analysis still going on.
    struct Update {
        bool detecting;
        bool analyzing;
        bool enhancing;
        qsizetype candidates;
        friend bool operator==(const Update&, const Update&) = default;
    };

    std::shared_ptr<Script> script;
    std::shared_ptr<smartselection::Pipeline> pipeline;
    test::FakeScheduler scheduler;
    QList<Update> updates;
};

TEST_F(SmartSelectionSessionTest, PublishesPartialResultsThenTheFinalList) {
    auto vision = gate("native.vision");
    results("native.vision", {candidate(QRectF(10, 10, 100, 50))});
    // The first two switches reach the providers as accessibilityEnabled and visionEnabled,
    // checked at the end. The scripted vision provider delivers its candidate even though the
    // second one is false.
    smartselection::Session session(pipeline, {true, false, AI::disabled()}, &scheduler);
    begin(session);
    // Checked before any event is processed, so begin() itself has to set both flags.
    EXPECT_TRUE(session.isDetecting());
    EXPECT_TRUE(session.isAnalyzing());
    ASSERT_TRUE(waitForUpdates(1));
    // With native.vision held at its gate, only native.windows can report, and it has no scripted
    // results, hence 0 candidates.
    EXPECT_EQ(updates[0], (Update{true, true, false, 0})) << "an empty partial keeps detecting";
    vision->set_value();
    // Opening the gate gives two more updates: the partial list, which ends detecting because it
    // has a candidate, and the final one, which ends analyzing.
    ASSERT_TRUE(waitForUpdates(3));
    EXPECT_EQ(updates[1], (Update{false, true, false, 1}));
    EXPECT_EQ(updates[2], (Update{false, false, false, 1})) << "the final application";
    EXPECT_EQ(session.diagnostics().size(), 2);
    EXPECT_EQ(session.scope(), area);
    ASSERT_FALSE(script->requests.isEmpty());
    EXPECT_TRUE(script->requests[0].accessibilityEnabled);
    EXPECT_FALSE(script->requests[0].visionEnabled);
}

TEST_F(SmartSelectionSessionTest, ResultsOfAnAbandonedRequestChangeNothing) {
    results("native.vision", {candidate(QRectF(10, 10, 100, 50))});
    smartselection::Session session(pipeline, {true, true, AI::disabled()}, &scheduler);

    // Cancelled: nothing arrives, not even a callback.
    auto first = gate("native.vision");
    begin(session);
    // Waiting for the run event makes sure the cancel meets a provider already in flight, not one
    // that has yet to start.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script->events().count("run native.vision") == 1; }, 5000));
    session.cancel();
    // The empty partial from native.windows may or may not have arrived before the cancel, so the
    // count is remembered here instead of being fixed in advance.
    const qsizetype seen = updates.size();
    EXPECT_FALSE(session.isDetecting());
    EXPECT_FALSE(session.isAnalyzing());
    first->set_value();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script->events().count("done native.vision") == 1; }, 5000));
    QTest::qWait(20);  // any late delivery would be queued by now
    EXPECT_EQ(updates.size(), seen);
    EXPECT_TRUE(session.candidates().isEmpty());

    // Replaced by a newer request over another area: only its results show.
    auto older = gate("native.vision");
    begin(session);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script->events().count("run native.vision") == 2; }, 5000));
    // Shares no point with area (x from 1000 to 1800 against 0 to 800), so a candidate inside it
    // cannot lie in the older request's area.
    const QRectF otherArea(1000, 0, 800, 600);
    begin(session, otherArea);
    // The newer request has to finish while the older gate is still closed. Opening the gate
    // afterwards makes the older result the last to arrive, the order in which it could overwrite
    // the newer list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
    older->set_value();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return script->events().count("done native.vision") == 3; }, 5000));
    QTest::qWait(20);
    ASSERT_EQ(session.candidates().size(), 1);
    EXPECT_TRUE(otherArea.contains(session.candidates()[0].rect));
}

TEST_F(SmartSelectionSessionTest, ModelAssistanceMergesItsCandidatesUnderItsTimeout) {
    results("native.vision", {candidate(QRectF(10, 10, 300, 200))});
    results("coreml.ui-groups", {candidate(QRectF(400, 300, 120, 80))});
    smartselection::Session session(
        pipeline, {true, true, AI::enabledWith("coreml.ui-groups", 2000ms)}, &scheduler);
    begin(session);
    // isEnhancing() is also false before assistance starts, so the wait asks for a finished
    // baseline and for both candidates, one from each provider, as well.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !session.isEnhancing() && !session.isAnalyzing() &&
                   session.candidates().size() == 2;
        },
        5000));
    EXPECT_EQ(session.diagnostics().size(), 3);
    EXPECT_EQ(session.diagnostics().last().providerID, QStringLiteral("coreml.ui-groups"));
    EXPECT_TRUE(updates.contains(Update{false, false, true, 1})) << "assistance started";
    // The model saw the baseline list as seeds.
    EXPECT_EQ(script->requests.last().seeds.size(), 1);
    // The timer after the merge does nothing.
    scheduler.advance(5s);
    EXPECT_EQ(session.diagnostics().size(), 3);
}

TEST_F(SmartSelectionSessionTest, AssistanceThatRunsOutOfTimeIsDroppedAndReleased) {
    auto model = gate("coreml.ui-groups");
    results("coreml.ui-groups", {candidate(QRectF(400, 300, 120, 80))});
    smartselection::Session session(
        pipeline, {true, true, AI::enabledWith("coreml.ui-groups", 2000ms)}, &scheduler);
    begin(session);
    // Both conditions matter: the model must already be running at its gate when the time runs
    // out, or the late result below would not be exercised.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session.isEnhancing() && script->events().contains("run coreml.ui-groups"); },
        5000));
    // Checks both sides of the limit: 1999 ms leaves assistance running, and 1 ms more reaches
    // 2000 ms and ends it.
    scheduler.advance(1999ms);
    EXPECT_TRUE(session.isEnhancing());
    scheduler.advance(1ms);
    EXPECT_FALSE(session.isEnhancing());
    ASSERT_FALSE(session.diagnostics().isEmpty());
    EXPECT_EQ(session.diagnostics().last(),
              (smartselection::ProviderDiagnostic{"coreml.ui-groups", std::nullopt, 2000,
                                                  Outcome::timedOut()}));
    const auto diagnostics = session.diagnostics();
    model->set_value();  // the late result is ignored
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return script->events().contains("release coreml.ui-groups"); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(session.diagnostics(), diagnostics);
    EXPECT_TRUE(session.candidates().isEmpty());
}

TEST_F(SmartSelectionSessionTest, ZeroTimeoutRecordsATimeOutWithoutStartingTheModel) {
    // A negative timeout acts like zero: both are recorded with a duration of 0, not -5.
    for (const auto timeout : {0ms, -5ms}) {
        // The fixture is shared by both rounds, so the first round's snapshots must go before the
        // loop over updates below.
        updates.clear();
        smartselection::Session session(
            pipeline, {true, true, AI::enabledWith("coreml.ui-groups", timeout)}, &scheduler);
        begin(session);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
        EXPECT_EQ(session.diagnostics().last(),
                  (smartselection::ProviderDiagnostic{"coreml.ui-groups", std::nullopt, 0,
                                                      Outcome::timedOut()}));
        for (const Update& u : updates) {
            EXPECT_FALSE(u.enhancing);
        }
        EXPECT_FALSE(script->events().contains("run coreml.ui-groups"));
    }
}

TEST_F(SmartSelectionSessionTest, AChangedConfigurationRestartsAndKeepsTheCursorCandidate) {
    results("native.vision",
            {candidate(QRectF(10, 10, 300, 200)), candidate(QRectF(400, 300, 120, 80))});
    const smartselection::Configuration first{true, true, AI::disabled()};
    smartselection::Session session(pipeline, first, &scheduler);
    begin(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
    ASSERT_EQ(session.candidates().size(), 2);
    // Moves the cursor from the first candidate to the second. The last line reads it again with
    // candidate(0), which does not move it.
    const auto second = session.candidate(1);
    ASSERT_TRUE(second);

    const qsizetype runs = script->events().count("run native.vision");
    session.setConfiguration(first);  // equal: nothing starts
    QCoreApplication::processEvents();
    EXPECT_EQ(script->events().count("run native.vision"), runs);

    session.setConfiguration({false, true, AI::disabled()});
    EXPECT_TRUE(session.isAnalyzing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
    EXPECT_FALSE(script->requests.last().accessibilityEnabled) << "the new switches apply";
    EXPECT_EQ(session.candidate(0), second);
}

TEST_F(SmartSelectionSessionTest, DisablingAssistanceReleasesTheModelBeforeTheRestart) {
    smartselection::Session session(
        pipeline, {true, true, AI::enabledWith("coreml.ui-groups", 2000ms)}, &scheduler);
    begin(session);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !session.isAnalyzing() && !session.isEnhancing(); }, 5000));
    ASSERT_TRUE(script->events().contains("run coreml.ui-groups"));
    // Events before this index belong to the first request, so the slice taken from it holds what
    // the configuration change caused. Its first entry must be the release, ahead of the restart's
    // provider runs.
    const qsizetype before = script->events().size();
    session.setConfiguration({true, true, AI::disabled()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
    const QStringList after = script->events().mid(before);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.first(), "release coreml.ui-groups") << after.join(", ").toStdString();
    EXPECT_EQ(after.count("release coreml.ui-groups"), 1)
        << "the restart's own release finds nothing left to release";
}

TEST_F(SmartSelectionSessionTest, StepsWrapAroundAndAnEmptyListGivesNothing) {
    smartselection::Session session(pipeline, {true, true, AI::disabled()}, &scheduler);
    EXPECT_FALSE(session.candidate(1));
    results("native.vision",
            {candidate(QRectF(10, 10, 300, 200)), candidate(QRectF(20, 20, 100, 100)),
             candidate(QRectF(30, 30, 50, 50))});
    begin(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isAnalyzing(); }, 5000));
    // Expected values come from the session's own list, so the test does not depend on how the
    // three nested rectangles are ordered.
    const auto list = session.candidates();
    EXPECT_EQ(session.candidate(0), list[0]);
    EXPECT_EQ(session.candidate(-1), list[2]) << "before the first is the last";
    EXPECT_EQ(session.candidate(1), list[0]) << "after the last is the first";
    // Each step is relative to the one before: the index goes 0, then -1 wraps to 2, then 3 wraps
    // to 0, and -4 wraps to 2 in a list of three.
    EXPECT_EQ(session.candidate(-4), list[2]);
}

}  // namespace
}  // namespace klipta
