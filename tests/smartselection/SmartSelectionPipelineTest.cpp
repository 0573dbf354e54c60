/*
 * Checks how a Pipeline builds providers from registrations, runs them on a request and merges
 * their candidates and diagnostics. The fakes made by registration() run a Behaviour supplied by
 * the test and write their calls into a shared Log, from which order and counts are read. Two
 * paths are driven: baseline(), which publishes partial results to a callback, and assistance(),
 * which runs one AI provider by its id. Providers may run on other threads, so promises force the
 * interleaving a test needs, and each blocked provider has to be released before the test can end.
 * Tests of the bounded executor and of corner inheritance follow.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "smartselection/core/Executor.h"
#include "smartselection/core/Pipeline.h"
#include "support/ScriptedProviders.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Source = smartselection::Candidate::Source;
using Role = smartselection::ProviderRegistration::Role;
using Outcome = smartselection::ProviderDiagnostic::Outcome;
using Behaviour =
    std::function<QList<smartselection::Candidate>(const smartselection::Request&, Cancellation)>;

// What the fake providers did, in order.
struct Log {
    // Guards `events` and `creations` alike. The factory in registration() takes it directly to
    // raise a count, so the methods here must not be called with it held.
    std::mutex mutex;
    QStringList events;
    // Counts how often each factory got as far as building its provider. A factory that throws or
    // still blocks in `beforeCreation` is not counted.
    std::map<QString, int> creations;

    void add(const QString& event) {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    // Hands out a copy made under the lock, so a test can search it while providers go on adding
    // events.
    QStringList all() {
        std::lock_guard lock(mutex);
        return events;
    }
    int created(const QString& id) {
        std::lock_guard lock(mutex);
        // The lookup inserts a zero for an unknown id, so a provider that was never built is
        // answered with 0.
        return creations[id];
    }
};

// Logs each call as text such as "run native.layout {frame id}" and leaves the result to the
// injected behaviour. The tests search for these words and their order, so a change of wording
// here breaks them.
class FakeProvider final : public smartselection::Providing {
public:
    FakeProvider(QString id, std::shared_ptr<Log> log, Behaviour behaviour)
        : id_(std::move(id)), log_(std::move(log)), behaviour_(std::move(behaviour)) {}

    QList<smartselection::Candidate> candidates(const smartselection::Request& request,
                                                Cancellation stop) override {
        // Logged before the behaviour is called, so a provider that throws or blocks still leaves
        // its "run" event.
        log_->add(QStringLiteral("run %1 %2").arg(id_, request.frameID.toString()));
        return behaviour_ ? behaviour_(request, stop) : QList<smartselection::Candidate>{};
    }
    void didEndFrame(const QUuid& frameID) override {
        log_->add(QStringLiteral("end %1 %2").arg(id_, frameID.toString()));
    }
    void releaseResources() override { log_->add(QStringLiteral("release %1").arg(id_)); }

private:
    QString id_;
    std::shared_ptr<Log> log_;
    Behaviour behaviour_;
};

// The factory copies its arguments and shares the log, so it can outlive the test's own variables.
// `beforeCreation` runs first on each build and may block or throw, which lets a test hold up a
// build or make it fail.
smartselection::ProviderRegistration registration(
    const QString& id, Source source, std::shared_ptr<Log> log, Behaviour behaviour = {},
    Role role = Role::baseline, std::function<void(Cancellation)> beforeCreation = {}) {
    return {id, role, source, [=](Cancellation stop) -> std::shared_ptr<smartselection::Providing> {
                if (beforeCreation) {
                    beforeCreation(stop);
                }
                {
                    // Factories may run on different threads at once. The lock ends with this
                    // block and is not held while the provider is made.
                    std::lock_guard lock(log->mutex);
                    ++log->creations[id];
                }
                return std::make_shared<FakeProvider>(id, log, behaviour);
            }};
}

using test::candidate;

Behaviour returning(QList<smartselection::Candidate> candidates) {
    return [candidates](const smartselection::Request&, Cancellation) { return candidates; };
}

// The default argument is evaluated at each call, so two plain request() calls belong to different
// frames. A test that needs two runs in one frame has to pass the same id twice.
smartselection::Request request(QUuid frame = QUuid::createUuid()) {
    smartselection::Request r;
    r.frameID = frame;
    r.scope = QRectF(0, 0, 1000, 800);
    return r;
}

// Keeps the order of the diagnostics, since that order is what several tests compare.
QStringList ids(const QList<smartselection::ProviderDiagnostic>& diagnostics) {
    QStringList out;
    for (const auto& d : diagnostics) {
        out.append(d.providerID);
    }
    return out;
}

TEST(SmartSelectionPipelineTest, DiagnosticsFollowRegistrationOrderWhateverFinishesFirst) {
    auto log = std::make_shared<Log>();
    std::promise<void> visionDone;
    auto visionDoneFuture = visionDone.get_future().share();
    smartselection::Pipeline pipeline(
        {registration("native.contours", Source::outline, log,
                      [visionDoneFuture](const smartselection::Request&, Cancellation) {
                          // The contours cannot finish before vision's result has been published,
                          // because only the first update fulfils this promise. That makes the
                          // provider registered first finish last.
                          visionDoneFuture.wait();
                          return QList<smartselection::Candidate>{};
                      }),
         registration(
             "native.vision", Source::vision, log,
             returning({candidate(QRectF(10, 10, 50, 50)), candidate(QRectF(0, 0, 2, 2))}))},
        {});
    QList<QStringList> updates;
    const auto result = pipeline.baseline(request(), [&](const smartselection::Analysis& a) {
        updates.append(ids(a.diagnostics));
        // Only the first update may do this: fulfilling the promise again with the second one
        // would throw.
        if (updates.size() == 1) {
            visionDone.set_value();
        }
    });
    // The second update names the contours first although they finished last, so the place comes
    // from the registration list and not from the time of arrival.
    EXPECT_EQ(updates,
              (QList<QStringList>{{"native.vision"}, {"native.contours", "native.vision"}}));
    EXPECT_EQ(ids(result.diagnostics), (QStringList{"native.contours", "native.vision"}));
    ASSERT_EQ(result.candidates.size(), 1) << "the 2 × 2 candidate is dropped";
    // The provider returned two candidates; the count covers the one that was kept.
    EXPECT_EQ(result.diagnostics[1].outcome, Outcome::success(1));
    EXPECT_EQ(result.diagnostics[1].source, Source::vision);
    EXPECT_GE(result.diagnostics[1].elapsedMilliseconds, 0);
    EXPECT_EQ(result.candidates[0].providerID, QStringLiteral("native.vision"));
    EXPECT_EQ(result.candidates[0].source, Source::vision);
}

TEST(SmartSelectionPipelineTest, LayoutRunsAfterTheContoursWithTheirCandidatesAsSeeds) {
    auto log = std::make_shared<Log>();
    QList<smartselection::Candidate> layoutSeeds;
    const auto contour = candidate(QRectF(100, 100, 300, 200), 0.9);
    const auto seed = candidate(QRectF(5, 5, 20, 20), 0.1);
    smartselection::Pipeline pipeline(
        {registration("native.contours", Source::outline, log,
                      [&](const smartselection::Request&, Cancellation) {
                          // Logged at the end of the behaviour, so the comparison below shows that
                          // the layout began after the contours had finished, not merely after
                          // they had started.
                          log->add("contours done");
                          return QList{contour};
                      }),
         registration("native.layout", Source::layout, log,
                      [&](const smartselection::Request& r, Cancellation) {
                          layoutSeeds = r.seeds;
                          return QList<smartselection::Candidate>{};
                      })},
        {});
    smartselection::Request r = request();
    r.seeds = {seed};
    pipeline.baseline(r);
    const QStringList events = log->all();
    EXPECT_LT(events.indexOf("contours done"),
              events.indexOf(QRegularExpression("run native.layout.*")));
    // The request's own seed comes first and unchanged, the contour found in this run after it: 1
    // + 1 = 2.
    ASSERT_EQ(layoutSeeds.size(), 2);
    EXPECT_EQ(layoutSeeds[0], seed);
    EXPECT_EQ(layoutSeeds[1].rect, contour.rect);
    EXPECT_EQ(layoutSeeds[1].source, Source::outline) << "seeds carry the pipeline's stamp";

    // Without a contour provider the layout provider starts at once with the
    // request's own seeds.
    smartselection::Pipeline alone(
        {registration("native.layout", Source::layout, log,
                      [&](const smartselection::Request& r, Cancellation) {
                          layoutSeeds = r.seeds;
                          return QList<smartselection::Candidate>{};
                      })},
        {});
    // The same request is used again and still carries just its one seed, so the first pipeline
    // did not add its contour to the caller's request.
    alone.baseline(r);
    EXPECT_EQ(layoutSeeds, QList{seed});
}

TEST(SmartSelectionPipelineTest, AFailedProviderIsBuiltAgainATimedOutOneIsKept) {
    auto log = std::make_shared<Log>();
    smartselection::Pipeline pipeline(
        {registration(
             "failing", Source::outline, log,
             [](const smartselection::Request&, Cancellation) -> QList<smartselection::Candidate> {
                 throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
             }),
         registration(
             "slow", Source::vision, log,
             [](const smartselection::Request&, Cancellation) -> QList<smartselection::Candidate> {
                 // Thrown by the provider itself, so the timeout path is reached without waiting
                 // for a real budget to run out.
                 throw smartselection::Deadline::Exceeded();
             }),
         registration(
             "plain", Source::layout, log,
             [](const smartselection::Request&, Cancellation) -> QList<smartselection::Candidate> {
                 throw std::runtime_error("plain failure");
             })},
        {});
    // Both runs share one frame, so a change of frame plays no part in which providers are built
    // again.
    const QUuid frame = QUuid::createUuid();
    const auto first = pipeline.baseline(request(frame));
    ASSERT_EQ(first.diagnostics.size(), 3);
    // The text of a CaptureError is expected wrapped in message("…"), that of a std::runtime_error
    // just as what() gives it.
    EXPECT_EQ(first.diagnostics[0].outcome,
              Outcome::failed(QStringLiteral("message(\"无法分析智能选区画面。\")")));
    EXPECT_EQ(first.diagnostics[1].outcome, Outcome::timedOut());
    EXPECT_EQ(first.diagnostics[2].outcome, Outcome::failed(QStringLiteral("plain failure")));
    EXPECT_TRUE(first.candidates.isEmpty());
    pipeline.baseline(request(frame));
    // After two runs a count of 2 means that the instance was thrown away after its error. A count
    // of 1 means that the one which timed out was used again.
    EXPECT_EQ(log->created("failing"), 2);
    EXPECT_EQ(log->created("slow"), 1);
    EXPECT_EQ(log->created("plain"), 2);
}

TEST(SmartSelectionPipelineTest, AFailingFactoryGivesAFailedDiagnostic) {
    auto log = std::make_shared<Log>();
    smartselection::Pipeline pipeline(
        {registration("broken", Source::window, log, {}, Role::baseline,
                      [](Cancellation) { throw std::runtime_error("no model"); })},
        {});
    // The error comes from building the provider, before there is anything to run. It must still
    // arrive as a diagnostic and not as an exception out of baseline().
    const auto result = pipeline.baseline(request());
    ASSERT_EQ(result.diagnostics.size(), 1);
    EXPECT_EQ(result.diagnostics[0].outcome, Outcome::failed("no model"));
}

TEST(SmartSelectionPipelineTest, ANewFrameEndsTheOldOneForBuiltProvidersBeforeAnyRun) {
    auto log = std::make_shared<Log>();
    smartselection::Pipeline pipeline(
        {registration("a", Source::window, log), registration("b", Source::vision, log)}, {});
    const QUuid one = QUuid::createUuid();
    const QUuid two = QUuid::createUuid();
    // This run builds both providers. Without it there would be nothing to tell about the end of
    // frame one.
    pipeline.baseline(request(one));
    pipeline.baseline(request(one));
    EXPECT_FALSE(log->all().join('\n').contains("end")) << "the same frame ends nothing";
    pipeline.baseline(request(two));
    const QStringList events = log->all();
    // The id's text is wrapped in braces, which have a meaning of their own in a regular
    // expression, so it is escaped. The dot stands for either of the two one-letter ids.
    const qsizetype firstRunOfTwo =
        events.indexOf(QRegularExpression("run . " + QRegularExpression::escape(two.toString())));
    for (const char* id : {"a", "b"}) {
        const qsizetype end = events.indexOf(QStringLiteral("end %1 %2").arg(id, one.toString()));
        ASSERT_GE(end, 0) << id;
        // Each end is compared with the first run of the new frame by either provider, not just
        // with the provider's own run. One provider may therefore not start while the other has
        // yet to be told.
        EXPECT_LT(end, firstRunOfTwo) << id;
    }
}

TEST(SmartSelectionPipelineTest, ANewFrameDoesNotWaitForAModelStillLoading) {
    auto log = std::make_shared<Log>();
    std::promise<void> modelMayLoad;
    auto mayLoad = modelMayLoad.get_future().share();
    auto loadingStarted = std::make_shared<std::promise<void>>();
    auto started = loadingStarted->get_future();
    // The load outlives this test's frame: it captures what it uses.
    smartselection::Pipeline pipeline(
        {registration("native.windows", Source::window, log)},
        {registration("coreml.ui-groups", Source::model, log, {}, Role::ai,
                      [loadingStarted, mayLoad](Cancellation) {
                          loadingStarted->set_value();
                          mayLoad.wait();
                      })});
    CancellationToken assistanceStop;
    // Needs a thread of its own, because the call blocks until the model is loaded or the token is
    // cancelled.
    auto assistance = std::async(std::launch::async, [&] {
        return pipeline.assistance("coreml.ui-groups", request(), assistanceStop);
    });
    // Waits until the factory has been entered, so the baseline below is sure to meet a load in
    // progress.
    started.wait();
    // The model is loading; a new frame's baseline completes all the same.
    const auto result = pipeline.baseline(request());
    EXPECT_EQ(ids(result.diagnostics), QStringList{"native.windows"});
    // Releasing does not wait for the load either; the load is cancelled.
    pipeline.releaseAI();
    assistanceStop.cancel();
    // The factory is still blocked at this point, so the call can only end through the
    // cancellation. The promise is fulfilled afterwards to let the load finish; done earlier, this
    // check would no longer show that nobody waits for the load.
    EXPECT_THROW(assistance.get(), smartselection::Cancelled);
    modelMayLoad.set_value();
    EXPECT_FALSE(log->all().join('\n').contains("release"))
        << "a provider never built releases nothing";
}

TEST(SmartSelectionPipelineTest, AssistanceRunsOnlyAIRegistrationsAndIsRebuiltAfterRelease) {
    auto log = std::make_shared<Log>();
    smartselection::Candidate refined = candidate(QRectF(10, 10, 100, 100));
    // Set only so that the test can see it removed from the result.
    refined.boundsBeforeRefinement = QRectF(12, 12, 96, 96);
    smartselection::Pipeline pipeline(
        {registration("native.windows", Source::window, log)},
        {registration("coreml.ui-groups", Source::model, log, returning({refined}), Role::ai)});
    EXPECT_EQ(pipeline.registeredAIProviderIDs(), QStringList{"coreml.ui-groups"});
    pipeline.releaseAI();  // nothing built yet: nothing happens
    EXPECT_TRUE(log->all().isEmpty());

    const auto baseline = pipeline.baseline(request());
    EXPECT_EQ(ids(baseline.diagnostics), QStringList{"native.windows"});
    // A baseline run must not build AI providers, not even without running them.
    EXPECT_EQ(log->created("coreml.ui-groups"), 0);

    // This id is registered, but as a baseline provider, and that does not count here. The answer
    // is a single diagnostic with 0 ms and the source `model`, although the registration says
    // `window`.
    const auto unknown = pipeline.assistance("native.windows", request());
    ASSERT_EQ(unknown.diagnostics.size(), 1);
    EXPECT_EQ(unknown.diagnostics[0],
              (smartselection::ProviderDiagnostic{"native.windows", Source::model, 0,
                                                  Outcome::unavailable()}));

    const auto assisted = pipeline.assistance("coreml.ui-groups", request());
    ASSERT_EQ(assisted.candidates.size(), 1);
    EXPECT_FALSE(assisted.candidates[0].boundsBeforeRefinement)
        << "an AI provider's refinement marks are dropped";
    EXPECT_EQ(assisted.candidates[0].source, Source::model);
    pipeline.releaseAI();
    EXPECT_TRUE(log->all().contains("release coreml.ui-groups"));
    // The released instance is not used again: the factory runs a second time and the count goes
    // from 1 to 2.
    pipeline.assistance("coreml.ui-groups", request());
    EXPECT_EQ(log->created("coreml.ui-groups"), 2);
}

TEST(SmartSelectionPipelineTest, OnlyWindowProvidersKeepTheRequestsOwnWindows) {
    auto log = std::make_shared<Log>();
    // Both windows have the same frame and differ only in their first two fields, so equal
    // geometry cannot make `other` pass for the known one.
    const smartselection::Window known{7, 70, QRectF(100, 100, 400, 300)};
    const smartselection::Window other{8, 80, QRectF(100, 100, 400, 300)};
    const auto withWindow = [](const smartselection::Window& w) {
        smartselection::Candidate c = candidate(w.frame, 1);
        c.nativeWindow = w;
        return c;
    };
    // This candidate names a window that the request does list. It therefore loses the window for
    // another reason than the one from "stranger", whose window is unknown to the request.
    smartselection::Candidate moved = withWindow(known);
    moved.rect = QRectF(100, 100, 200, 150);  // no longer the window's frame
    smartselection::Pipeline pipeline(
        {registration("native.windows", Source::window, log, returning({withWindow(known)})),
         registration("stranger", Source::window, log, returning({withWindow(other)})),
         registration("native.accessibility", Source::accessibility, log, returning({moved}))},
        {});
    smartselection::Request r = request();
    r.windows = {known};
    const auto result = pipeline.baseline(r);
    int withNative = 0;
    for (const auto& c : result.candidates) {
        // Of the three candidates brought in with a window, only the one from "native.windows" may
        // still have it. The loop checks which one it is, the count below that there is no second.
        if (c.nativeWindow) {
            ++withNative;
            EXPECT_EQ(*c.nativeWindow, known);
            EXPECT_EQ(c.providerID, QStringLiteral("native.windows"));
        }
    }
    EXPECT_EQ(withNative, 1);
    EXPECT_EQ(result.diagnostics[2].outcome, Outcome::success(1))
        << "the accessibility candidate survives without the window";
}

TEST(SmartSelectionPipelineTest, CancellationEndsTheRunWithoutWaitingForAStubbornProvider) {
    auto log = std::make_shared<Log>();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> running;
    smartselection::Pipeline pipeline(
        {registration("stubborn", Source::vision, log,
                      [&, released](const smartselection::Request&, Cancellation) {
                          running.set_value();
                          released.wait();  // ignores its cancellation
                          return QList{candidate(QRectF(0, 0, 50, 50))};
                      })},
        {});
    CancellationToken stop;
    int updates = 0;
    auto run = std::async(std::launch::async, [&] {
        return pipeline.baseline(
            request(), [&](const auto&) { ++updates; }, stop);
    });
    // Waits until the provider is inside its behaviour, so that the cancellation meets a run in
    // progress and not one that has yet to begin.
    running.get_future().wait();
    stop.cancel();
    // The provider is released only after this line, so a pipeline that waited for it would hang
    // here.
    EXPECT_THROW(run.get(), smartselection::Cancelled);
    release.set_value();
    EXPECT_EQ(updates, 0);
}

// The first outline comes from the window providers: they run before the
// others start, on the calling thread, and every other result is published
// by the thread that brought it, not handed back to the calling one first.
TEST(SmartSelectionPipelineTest,
     WindowProvidersRunFirstHereAndEachResultIsPublishedWhereItArrives) {
    auto log = std::make_shared<Log>();
    // Guards the two thread ids and `updates`, which are written by whichever thread runs the
    // provider or publishes its result.
    std::mutex mutex;
    std::thread::id windowThread;
    std::thread::id visionThread;
    QList<std::pair<std::thread::id, QStringList>> updates;
    const auto window = candidate(QRectF(0, 0, 800, 600), 1);
    // Vision is registered first, so the window provider can only run first because of its source,
    // not because of its place in the list.
    smartselection::Pipeline pipeline(
        {registration("native.vision", Source::vision, log,
                      [&](const smartselection::Request&, Cancellation) {
                          std::lock_guard lock(mutex);
                          visionThread = std::this_thread::get_id();
                          return QList{candidate(QRectF(10, 10, 50, 50))};
                      }),
         registration("native.windows", Source::window, log,
                      [&](const smartselection::Request&, Cancellation) {
                          std::lock_guard lock(mutex);
                          windowThread = std::this_thread::get_id();
                          return QList{window};
                      })},
        {});
    const auto result = pipeline.baseline(request(), [&](const smartselection::Analysis& a) {
        std::lock_guard lock(mutex);
        updates.append({std::this_thread::get_id(), ids(a.diagnostics)});
    });
    // The same lock as in the callbacks, so that what the other thread wrote is visible to the
    // checks below.
    std::lock_guard lock(mutex);
    const std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(windowThread, caller);
    EXPECT_NE(visionThread, caller);
    const QStringList events = log->all().filter(QStringLiteral("run "));
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events[0].startsWith(QStringLiteral("run native.windows")))
        << "the window provider runs before the others start";
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0], std::make_pair(caller, QStringList{"native.windows"}));
    // The update comes from the thread that ran the vision provider. It already holds both
    // diagnostics, and in registration order again, so "native.vision" now stands first.
    EXPECT_EQ(updates[1],
              std::make_pair(visionThread, QStringList{"native.vision", "native.windows"}));
    EXPECT_EQ(result.candidates.size(), 2);
}

// A family's bound holds for runs on the caller's thread too.
TEST(SmartSelectionBoundedExecutorTest, RunsHereOnlyWhenTheBoundLeavesRoom) {
    // With a bound of 1, a single task that holds on is enough to fill the executor.
    auto executor = std::make_shared<smartselection::BoundedExecutor>(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::promise<void> holdOpen;
    std::promise<void> holding;
    // Takes the only slot until `holdOpen` is fulfilled. `holding` tells the test that the task is
    // really running and not just queued, without which the next step could still find room.
    executor->post([&, held = holdOpen.get_future().share()] {
        holding.set_value();
        held.wait();
    });
    holding.get_future().wait();

    std::promise<std::thread::id> queued;
    executor->runHere([&] { queued.set_value(std::this_thread::get_id()); });
    auto queuedRan = queued.get_future();
    // A wait of zero only looks at the state. Had the task run inside runHere(), the promise would
    // already be fulfilled.
    EXPECT_EQ(queuedRan.wait_for(0s), std::future_status::timeout)
        << "the slot was taken: the task waits instead of running here";
    holdOpen.set_value();
    EXPECT_NE(queuedRan.get(), caller);

    // With room it runs at once on this thread; what it leaves waiting goes
    // on to the shared workers. (A fresh executor: the other one's worker may
    // still hold its slot for a moment after its task returned.)
    auto roomy = std::make_shared<smartselection::BoundedExecutor>(1);
    std::thread::id here;
    std::promise<std::thread::id> next;
    roomy->runHere([&] {
        here = std::this_thread::get_id();
        // Posted while the running task still holds the only slot, so it has to wait. Once the
        // slot is free a worker must take it; this thread would otherwise be kept busy with work
        // it did not ask for.
        roomy->post([&] { next.set_value(std::this_thread::get_id()); });
    });
    // `here` is set by the time runHere() returns, because the task ran inside that call.
    EXPECT_EQ(here, caller);
    EXPECT_NE(next.get_future().get(), caller);
}

TEST(SmartSelectionPipelineTest, NoBaselineRegistrationsGiveAnEmptyResultWithoutUpdates) {
    smartselection::Pipeline pipeline({}, {});
    int updates = 0;
    // With nothing registered there is no result to announce, so the callback is not called even
    // once, not even with an empty analysis.
    const auto result = pipeline.baseline(request(), [&](const auto&) { ++updates; });
    EXPECT_TRUE(result.candidates.isEmpty());
    EXPECT_TRUE(result.diagnostics.isEmpty());
    EXPECT_EQ(updates, 0);
}

// ----- Window corner inheritance -------------------------------------------

smartselection::Candidate windowCandidate(QRectF frame, double radius) {
    // The candidate's rectangle and its native window's frame are the same, and the ids are fixed.
    // Two calls with equal arguments therefore give equal candidates, which the expectations below
    // rely on.
    smartselection::Candidate w = candidate(frame, 1);
    w.source = Source::window;
    w.corners = {radius, radius, radius, radius};
    w.nativeWindow = smartselection::Window{3, 30, frame};
    return w;
}

TEST(SmartSelectionPipelineTest, InheritingWindowCorners) {
    const QRectF frame(0, 0, 800, 600);
    // Spans the full width at the top of the 800 × 600 window, so its two upper corners coincide
    // with the window's and its two lower ones, at y = 52, do not. The radii 3 and 4 make it
    // visible that the lower ones are left alone.
    smartselection::Candidate toolbar = candidate(QRectF(0, 0, 800, 52));
    toolbar.source = Source::layout;
    toolbar.corners = {0, 0, 3, 4};
    smartselection::Candidate inset = candidate(QRectF(3, 3, 200, 100));
    inset.source = Source::outline;

    const auto out = smartselection::Pipeline::inheritingWindowCorners(
        {windowCandidate(frame, 10), toolbar, inset});
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0], windowCandidate(frame, 10));
    // The upper pair takes the window's radius of 10, the lower pair keeps its own values.
    EXPECT_EQ(out[1].corners, (smartselection::Corners{10, 10, 3, 4}));
    EXPECT_EQ(out[1].clippingWindow, windowCandidate(frame, 10).nativeWindow);
    EXPECT_EQ(out[2], inset) << "3 points in shares no corner";

    // A square window still hands over its window as clipping window.
    const auto square =
        smartselection::Pipeline::inheritingWindowCorners({toolbar, windowCandidate(frame, 0)});
    // The window comes second in this list, so inheritance does not depend on it being listed
    // first. Its radius of 0 leaves the toolbar's corners at 0, 0, 3 and 4.
    EXPECT_EQ(square[0].corners, toolbar.corners);
    EXPECT_EQ(square[0].clippingWindow, windowCandidate(frame, 0).nativeWindow);

    // A clipping window the candidate already has stays.
    smartselection::Candidate clipped = toolbar;
    // Differs from the window candidate's own window in its ids only, so the check below can tell
    // which of the two was kept.
    clipped.clippingWindow = smartselection::Window{9, 90, frame};
    const auto kept =
        smartselection::Pipeline::inheritingWindowCorners({clipped, windowCandidate(frame, 10)});
    EXPECT_EQ(kept[0].clippingWindow, clipped.clippingWindow);
    // Corners and clipping window are settled separately: the radius of 10 is still inherited
    // although the earlier window stays.
    EXPECT_EQ(kept[0].corners, (smartselection::Corners{10, 10, 3, 4}));

    // Without window candidates the list is returned as it is.
    EXPECT_EQ(smartselection::Pipeline::inheritingWindowCorners({toolbar, inset}),
              (QList{toolbar, inset}));
}

}  // namespace
}  // namespace klipta
