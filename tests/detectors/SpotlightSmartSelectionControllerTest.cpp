/*
 * Drives a SpotlightController through scripted detection providers and checks which candidates it
 * offers, which one the pointer picks, and when it reports that it is detecting. The fixture
 * builds one pipeline of two baseline providers and one model provider, which share a Script
 * holding their results, gates and event counts. A test sets results and gates first, then calls
 * prepareIfNeeded(), then waits. The waits run the event loop, because results from worker threads
 * reach the controller through it. Tests about late results open the gates after the controller
 * has moved on, then settle before checking that nothing changed.
 */
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "smartselection/core/Executor.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/spotlight/SpotlightController.h"
#include "support/ScriptedProviders.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Source = smartselection::Candidate::Source;
using Role = smartselection::ProviderRegistration::Role;
using AI = smartselection::Configuration::AIAssistance;

using test::candidate;
using test::Script;
using test::scripted;

// Keeps the order of the candidates, so comparing two lists checks order as well as rectangles.
QList<QRectF> rectListOf(const QList<smartselection::Candidate>& list) {
    QList<QRectF> out;
    for (const smartselection::Candidate& c : list) {
        out.append(c.rect);
    }
    return out;
}

// An absent candidate stays an empty optional, so comparing it with a rectangle fails the
// expectation instead of dereferencing nothing.
std::optional<QRectF> rectOf(const std::optional<smartselection::Candidate>& c) {
    return c ? std::optional<QRectF>(c->rect) : std::nullopt;
}

// 800 × 600 pixels are kLogical's 400 × 300 points at scale 2, the scale most tests pass.
QImage picture() {
    QImage image(800, 600, QImage::Format_ARGB32);
    image.fill(Qt::white);
    return image;
}

// All rectangles are in points of this size, not in pixels. The three do not overlap: the card
// spans x 40–200 and y 40–140, the button x 240–320 and y 180–210, the model's panel x 20–220 and
// y 160–280. A pointer inside one is therefore outside the others. Their areas are 16000, 2400 and
// 24000, which gives the order panel, card, button when sorted largest first.
const QSizeF kLogical(400, 300);
const QRectF kCard(40, 40, 160, 100);
const QRectF kButton(240, 180, 80, 30);
const QRectF kModelPanel(20, 160, 200, 120);

class SpotlightSmartSelectionControllerTest : public ::testing::Test {
protected:
    // Runs before each test, so the event counts start at zero there, but they add up over all
    // controllers that one test makes.
    void SetUp() override {
        script = std::make_shared<Script>();
        pipeline = std::make_shared<smartselection::Pipeline>(
            smartselection::Pipeline::Registrations{
                scripted("native.outline", Source::outline, Role::baseline, script),
                scripted("native.vision", Source::vision, Role::baseline, script)},
            smartselection::Pipeline::Registrations{
                scripted("coreml.ui-groups", Source::model, Role::ai, script)});
        // Defaults that a test may replace before it prepares an image.
        results("native.outline", {candidate(kCard)});
        results("native.vision", {candidate(kButton)});
        results("coreml.ui-groups", {candidate(kModelPanel)});
    }

    void TearDown() override {
        // Gated runs must end before the script goes.
        for (auto& open : opened) {
            // A gate the test has opened itself throws on the second set_value(). Catching that
            // per gate lets the loop go on to those still closed.
            try {
                open->set_value();
            } catch (const std::future_error&) {
            }
        }
        // Must follow the opening of the gates: a run still held would use up the whole wait for
        // the workers.
        settle();
    }

    // Controllers made here share the fixture's pipeline and script, so a test with several of
    // them has to count runs relative to the earlier ones.
    std::unique_ptr<smartselection::SpotlightController> make(AI assistance = AI::disabled()) {
        return std::make_unique<smartselection::SpotlightController>(
            pipeline, smartselection::Configuration{true, false, assistance});
    }
    // The id has to match the model provider registered in SetUp(); the default limit is long
    // enough for a test to hold the model and look at the state in between.
    static AI model(std::chrono::milliseconds timeout = 5s) {
        return AI::enabledWith(QStringLiteral("coreml.ui-groups"), timeout);
    }

    // The gate of `id`'s next run; open it with the returned promise.
    std::shared_ptr<std::promise<void>> gate(const QString& id) {
        auto open = std::make_shared<std::promise<void>>();
        // Kept here as well as returned, so TearDown() can open the gate even when a failed ASSERT
        // leaves the test early.
        opened.append(open);
        // The providers run on worker threads and use the same script, hence the lock.
        std::lock_guard lock(script->mutex);
        // Replaces a gate set earlier for the same id. Set it before the preparation that starts
        // the run, or the run may pass without stopping.
        script->gates[id] = open->get_future().share();
        return open;
    }
    void results(const QString& id, QList<smartselection::Candidate> list) {
        std::lock_guard lock(script->mutex);
        script->results[id] = std::move(list);
    }
    // Counts are totals since the test began. To wait for a further run, pass the earlier count
    // plus one, or the wait succeeds at once on an old event.
    bool waitFor(const QString& event, int times = 1) {
        return QTest::qWaitFor([&] { return script->count(event) >= times; }, 5000);
    }
    // Returns true at once when nothing is running, so it proves something only after a
    // preparation that has set isDetecting().
    static bool waitUntilDone(const smartselection::SpotlightController& controller) {
        return QTest::qWaitFor([&] { return !controller.isDetecting(); }, 5000);
    }
    // Lets every run end and everything it posted arrive; a late result would
    // have been applied by then.
    static void settle() {
        // The order matters: the workers end first, having posted their results, and only then
        // does the event loop get time to deliver them.
        smartselection::smartSelectionWorkers().waitForDone(5000);
        QTest::qWait(50);
    }

    std::shared_ptr<Script> script;
    std::shared_ptr<smartselection::Pipeline> pipeline;
    // Every gate handed out in the test, opened or not.
    QList<std::shared_ptr<std::promise<void>>> opened;
    // One image object for the whole test, since the controller recognises an image by its object
    // and not by its pixels. Tests that need a new one use copy().
    const QImage image = picture();
};

TEST(SpotlightCandidateFilterTest, KeepsWhatCanBeAimedAtAndIsNotTheWholeImage) {
    // With a million square points, a rectangle 1000 high covers a tenth of a percent per point of
    // width: 939 wide is 93.9 %, 940 is 94 %.
    const QRectF scope(0, 0, 1000, 1000);
    struct Case {
        const char* what;
        QRectF rect;
        bool kept;
    };
    // Pairs on either side of each limit: a side of 12 is kept and 11.9 is not, and a share of
    // exactly 94 % is already too much.
    const Case cases[] = {
        {"11.9 wide", {0, 0, 11.9, 200}, false},
        {"11.9 high", {0, 0, 200, 11.9}, false},
        {"12 × 12", {5, 5, 12, 12}, true},
        {"93.9 % of the image", {0, 0, 939, 1000}, true},
        {"94 % of the image", {0, 0, 940, 1000}, false},
        {"the whole image", {0, 0, 1000, 1000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(smartselection::SpotlightController::filterCandidates({candidate(c.rect)}, scope)
                      .size(),
                  c.kept ? 1 : 0);
    }

    const QList<smartselection::Candidate> mixed = {
        candidate({0, 0, 500, 500}), candidate({0, 0, 5, 5}), candidate({100, 100, 20, 20})};
    EXPECT_EQ(rectListOf(smartselection::SpotlightController::filterCandidates(mixed, scope)),
              (QList<QRectF>{{0, 0, 500, 500}, {100, 100, 20, 20}}))
        << "order kept";
    // The scope has no width and so no area of which a candidate could cover a share.
    EXPECT_TRUE(smartselection::SpotlightController::filterCandidates(mixed, QRectF(0, 0, 0, 100))
                    .isEmpty())
        << "an empty scope keeps nothing";
}

TEST_F(SpotlightSmartSelectionControllerTest, DetectsOnceAndOffersTheCandidateUnderThePointer) {
    auto controller = make();
    // Set up before the preparation, so the change to detecting is counted too.
    QSignalSpy detecting(controller.get(),
                         &smartselection::SpotlightCandidateSource::isDetectingChanged);
    controller->prepareIfNeeded(image, kLogical, 2);
    // True before the event loop has run: the state changes within the call itself.
    EXPECT_TRUE(controller->isDetecting());
    ASSERT_TRUE(waitUntilDone(*controller));
    // One change on starting and one on ending; the providers' separate results add none.
    EXPECT_EQ(detecting.count(), 2);
    EXPECT_EQ(rectListOf(controller->candidates()), (QList<QRectF>{kCard, kButton}));
    EXPECT_FALSE(controller->hoveredCandidate()) << "no pointer, nothing hovered";

    // The request describes the image as one display of its logical size.
    const smartselection::Request request = script->latestRequest["native.vision"];
    ASSERT_EQ(request.snapshots.size(), 1);
    EXPECT_EQ(request.snapshots[0].frame, QRectF(0, 0, 400, 300));
    EXPECT_EQ(request.snapshots[0].scale, 2);
    // An equal cache key means the provider received the same image data, neither scaled nor
    // converted.
    EXPECT_EQ(request.snapshots[0].image.cacheKey(), image.cacheKey());
    EXPECT_EQ(request.scope, QRectF(0, 0, 400, 300));
    EXPECT_EQ(request.layoutBounds, QList<QRectF>{QRectF(0, 0, 400, 300)});
    EXPECT_FALSE(request.accessibilityEnabled) << "whatever the configuration says";
    EXPECT_TRUE(request.visionEnabled) << "whatever the configuration says";

    QSignalSpy hovered(controller.get(),
                       &smartselection::SpotlightCandidateSource::hoveredCandidateChanged);
    controller->movePointer(kButton.center());
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), kButton);
    EXPECT_EQ(hovered.count(), 1);
    // Right of the card, whose edge is at 200, and above the button, which starts at 180.
    controller->movePointer(QPointF(380, 20));
    EXPECT_FALSE(controller->hoveredCandidate());

    // Same image object (a copy shares it) and size, another scale: nothing.
    const QImage sameObject = image;
    controller->prepareIfNeeded(sameObject, kLogical, 1);
    EXPECT_FALSE(controller->isDetecting());
    EXPECT_EQ(controller->candidates().size(), 2);
    // Gives a run started by mistake the time to show up in the count.
    settle();
    EXPECT_EQ(script->count("run native.vision"), 1);

    // Equal pixels in another image object, or another size: detection again.
    const QImage equalPixels = image.copy();
    ASSERT_EQ(equalPixels, image);
    controller->prepareIfNeeded(equalPixels, kLogical, 2);
    EXPECT_TRUE(controller->isDetecting());
    EXPECT_TRUE(controller->candidates().isEmpty()) << "the old image's are gone at once";
    ASSERT_TRUE(waitUntilDone(*controller));
    controller->prepareIfNeeded(equalPixels, QSizeF(800, 600), 1);
    EXPECT_TRUE(controller->isDetecting());
    ASSERT_TRUE(waitUntilDone(*controller));
    // The first image, its copy, and the copy at another size; the repeated call with the same
    // object added none.
    EXPECT_EQ(script->count("run native.vision"), 3);
}

TEST_F(SpotlightSmartSelectionControllerTest, UnusableInputForgetsEverything) {
    struct Case {
        const char* what;
        QImage image;
        QSizeF size;
        double scale;
    };
    // Each case spoils one argument and leaves the other two usable. NaN needs its own row because
    // every ordering comparison with it is false, so a plain test for scale <= 0 would let it
    // through.
    const Case cases[] = {
        {"no image", QImage(), kLogical, 2},
        {"3.9 points wide", image, QSizeF(3.9, 300), 2},
        {"3.9 points high", image, QSizeF(400, 3.9), 2},
        {"scale 0", image, kLogical, 0},
        {"negative scale", image, kLogical, -1},
        {"scale not a number", image, kLogical, std::nan("")},
        {"infinite scale", image, kLogical, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = make();
        controller->prepareIfNeeded(image, kLogical, 2);
        ASSERT_TRUE(waitUntilDone(*controller));
        controller->movePointer(kCard.center());
        ASSERT_TRUE(controller->hoveredCandidate());

        // While a detection runs, too: its late result must not come back.
        controller->prepareIfNeeded(image.copy(), kLogical, 2);
        // The copy matters here: preparing the same image again would start nothing to interrupt.
        ASSERT_TRUE(controller->isDetecting());
        controller->prepareIfNeeded(c.image, c.size, c.scale);
        EXPECT_FALSE(controller->isDetecting());
        EXPECT_TRUE(controller->candidates().isEmpty());
        EXPECT_TRUE(controller->hoverSelection().candidates.isEmpty());
        EXPECT_FALSE(controller->hoveredCandidate());
        // Unlike a usable new preparation, which keeps the pointer.
        EXPECT_FALSE(controller->lastPointer());
        settle();
        EXPECT_TRUE(controller->candidates().isEmpty());

        // Nothing is remembered as prepared: the first image starts again.
        controller->prepareIfNeeded(image, kLogical, 2);
        EXPECT_TRUE(controller->isDetecting());
        ASSERT_TRUE(waitUntilDone(*controller));
    }
}

TEST_F(SpotlightSmartSelectionControllerTest, WithoutAPipelineNothingIsDetected) {
    // The null pipeline is the point here; preparing and moving the pointer must both cope with
    // it.
    smartselection::SpotlightController controller(nullptr, smartselection::Configuration{});
    controller.prepareIfNeeded(image, kLogical, 2);
    EXPECT_FALSE(controller.isDetecting());
    controller.movePointer(kCard.center());
    EXPECT_FALSE(controller.hoveredCandidate());
    EXPECT_TRUE(controller.candidates().isEmpty());
}

TEST_F(SpotlightSmartSelectionControllerTest,
       APointerRestingOverTheImageGetsTheFirstPartialResult) {
    // Holds one baseline provider so that the other's result arrives alone, as a partial one.
    auto vision = gate("native.vision");
    auto controller = make();
    // The pointer came over the canvas before the candidates did.
    controller->movePointer(kCard.center() + QPointF(10, 5));
    // Created after the pointer move, so the signal awaited below can come only from the arriving
    // result.
    QSignalSpy hovered(controller.get(),
                       &smartselection::SpotlightCandidateSource::hoveredCandidateChanged);
    controller->prepareIfNeeded(image, kLogical, 2);
    EXPECT_EQ(controller->lastPointer(), kCard.center() + QPointF(10, 5))
        << "a new preparation keeps the pointer";

    ASSERT_TRUE(hovered.wait(5000));
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), kCard) << "without any pointer movement";
    EXPECT_TRUE(controller->isDetecting()) << "one provider is still running";
    EXPECT_EQ(rectListOf(controller->candidates()), QList<QRectF>{kCard});

    vision->set_value();
    ASSERT_TRUE(waitUntilDone(*controller));
    // The pointer at (130, 95) lies outside the button, so the second result leaves the choice as
    // it was.
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), kCard);
    EXPECT_EQ(controller->candidates().size(), 2);
}

TEST_F(SpotlightSmartSelectionControllerTest, TheModelStepAddsItsCandidatesSeededWithTheBaseline) {
    // Without assistance the model never runs and detection ends with the baseline.
    {
        auto controller = make(AI::disabled());
        controller->prepareIfNeeded(image, kLogical, 2);
        ASSERT_TRUE(waitUntilDone(*controller));
        EXPECT_EQ(controller->candidates().size(), 2);
        // Without this, a model run that started late would escape the count below.
        settle();
        EXPECT_EQ(script->count("run coreml.ui-groups"), 0);
    }

    // With it, detection goes on after the baseline until the model answers.
    auto model = gate("coreml.ui-groups");
    // The qualified name is needed because the local variable `model` hides the fixture's
    // function.
    auto controller = make(SpotlightSmartSelectionControllerTest::model());
    // At (120, 240), inside the model's panel but below the card and left of the button, so
    // nothing is hovered until the model answers.
    controller->movePointer(kModelPanel.center() + QPointF(0, 20));
    controller->prepareIfNeeded(image, kLogical, 2);
    // The model's run starts after the baseline's results are in, so from here the state between
    // the two steps can be checked.
    ASSERT_TRUE(waitFor("run coreml.ui-groups"));
    EXPECT_TRUE(controller->isDetecting());
    EXPECT_EQ(controller->candidates().size(), 2);
    const smartselection::Request seeded = script->latestRequest["coreml.ui-groups"];
    EXPECT_EQ(rectListOf(seeded.seeds).size(), 2) << "the baseline's candidates";
    EXPECT_TRUE(rectListOf(seeded.seeds).contains(kCard));
    EXPECT_FALSE(controller->hoveredCandidate());

    model->set_value();
    ASSERT_TRUE(waitUntilDone(*controller));
    EXPECT_EQ(controller->candidates().size(), 3);
    EXPECT_EQ(controller->candidates().front().rect, kModelPanel) << "merged: largest first";
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), kModelPanel);
}

TEST_F(SpotlightSmartSelectionControllerTest, AModelThatTimesOutOrFailsLeavesTheBaseline) {
    struct Case {
        const char* what;
        AI assistance;
    };
    // With the gate closed the model cannot answer, so detection has to end through the time limit
    // or because the id is unknown.
    const Case cases[] = {
        {"too slow", model(30ms)},
        {"not registered", AI::enabledWith(QStringLiteral("coreml.missing"), 5s)},
        {"no time at all", model(0ms)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gate("coreml.ui-groups");  // held until the test ends
        auto controller = make(c.assistance);
        controller->prepareIfNeeded(image, kLogical, 2);
        ASSERT_TRUE(waitUntilDone(*controller));
        EXPECT_EQ(rectListOf(controller->candidates()), (QList<QRectF>{kCard, kButton}));
    }
}

TEST_F(SpotlightSmartSelectionControllerTest, LateResultsOfAnAbandonedDetectionChangeNothing) {
    // The baseline ends after invalidate().
    {
        auto outline = gate("native.outline");
        auto vision = gate("native.vision");
        auto controller = make(model());
        controller->prepareIfNeeded(image, kLogical, 2);
        // Makes sure invalidate() meets a run in progress rather than one still waiting to start.
        ASSERT_TRUE(waitFor("run native.vision"));
        controller->invalidate();
        // Both spies start after invalidate(), whose own changes are not meant to count.
        QSignalSpy hovered(controller.get(),
                           &smartselection::SpotlightCandidateSource::hoveredCandidateChanged);
        QSignalSpy detecting(controller.get(),
                             &smartselection::SpotlightCandidateSource::isDetectingChanged);
        // Puts the pointer where the card would be, so a late result that was wrongly applied
        // would also change the hovered candidate.
        controller->movePointer(kCard.center());
        // Drops whatever the move itself may have emitted.
        hovered.clear();
        outline->set_value();
        vision->set_value();
        ASSERT_TRUE(waitFor("done native.vision"));
        settle();
        EXPECT_TRUE(controller->candidates().isEmpty());
        EXPECT_EQ(hovered.count(), 0);
        EXPECT_EQ(detecting.count(), 0);
        EXPECT_FALSE(controller->isDetecting());
        // The model is enabled for this controller, so a baseline that still counted would have
        // led to its run.
        EXPECT_EQ(script->count("run coreml.ui-groups"), 0) << "the model step never starts";
    }

    // The model answers after invalidate().
    {
        auto model = gate("coreml.ui-groups");
        auto controller = make(SpotlightSmartSelectionControllerTest::model());
        controller->prepareIfNeeded(image, kLogical, 2);
        ASSERT_TRUE(waitFor("run coreml.ui-groups"));
        controller->invalidate();
        QSignalSpy detecting(controller.get(),
                             &smartselection::SpotlightCandidateSource::isDetectingChanged);
        model->set_value();
        ASSERT_TRUE(waitFor("done coreml.ui-groups"));
        settle();
        EXPECT_TRUE(controller->candidates().isEmpty());
        EXPECT_EQ(detecting.count(), 0);
    }

    // A newer image replaces a running detection: only its results show.
    {
        auto older = gate("native.outline");
        auto controller = make();
        // The blocks above have already run this provider, so the waits below count from here.
        const int runs = script->count("run native.outline");
        controller->prepareIfNeeded(image, kLogical, 2);
        ASSERT_TRUE(waitFor("run native.outline", runs + 1));
        // The gate holds the older run; this newer one passes freely and can finish first.
        controller->prepareIfNeeded(image.copy(), kLogical, 2);
        ASSERT_TRUE(waitUntilDone(*controller));
        // What the older run returns is told apart from the newer one's.
        results("native.outline", {candidate(QRectF(300, 20, 60, 60))});
        older->set_value();
        // Two more than before: the newer run, which has ended already, and the older one just
        // released.
        ASSERT_TRUE(waitFor("done native.outline", runs + 2));
        settle();
        EXPECT_EQ(rectListOf(controller->candidates()), (QList<QRectF>{kCard, kButton}));
    }
}

TEST_F(SpotlightSmartSelectionControllerTest, DestroyingTheControllerDuringDetectionIsSafe) {
    auto vision = gate("native.vision");
    auto model = gate("coreml.ui-groups");
    auto controller = make(SpotlightSmartSelectionControllerTest::model());
    controller->prepareIfNeeded(image, kLogical, 2);
    ASSERT_TRUE(waitFor("run native.vision"));
    // Destroyed while the baseline is held, so that run ends, and posts what it found, with the
    // controller already gone.
    controller.reset();
    vision->set_value();
    model->set_value();
    settle();
    EXPECT_EQ(script->count("run coreml.ui-groups"), 0);
}

TEST_F(SpotlightSmartSelectionControllerTest, ThePointerChoosesAndCyclesNestedCandidates) {
    // The row lies wholly inside the panel, so its centre (140, 90) hits both candidates.
    const QRectF panel(20, 20, 300, 240);
    const QRectF row(40, 60, 200, 60);
    // Replaces the defaults before the preparation, since the runs take their results from the
    // script.
    results("native.outline", {candidate(panel)});
    results("native.vision", {candidate(row)});
    auto controller = make();
    controller->prepareIfNeeded(image, kLogical, 2);
    ASSERT_TRUE(waitUntilDone(*controller));

    controller->cycleCandidate(1);
    EXPECT_FALSE(controller->hoveredCandidate()) << "no pointer: nothing to cycle";

    controller->movePointer(row.center());
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), row) << "the smaller one is meant";
    controller->cycleCandidate(0);
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), row);
    // A positive step goes to the larger, enclosing candidate and a negative one back to the
    // smaller; at the end the choice stays put instead of wrapping round.
    controller->cycleCandidate(1);
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), panel);
    controller->cycleCandidate(1);
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), panel) << "clamped";
    controller->cycleCandidate(-1);
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), row);

    // Leaving the canvas hides the choice but keeps the candidates.
    controller->clearPointer();
    EXPECT_FALSE(controller->hoveredCandidate());
    EXPECT_FALSE(controller->lastPointer());
    EXPECT_EQ(controller->candidates().size(), 2);
    EXPECT_EQ(controller->hoverSelection().candidates.size(), 2);
    // Cycling without a pointer must not bring the hidden choice back, although the selection
    // still lists both candidates.
    controller->cycleCandidate(-1);
    EXPECT_FALSE(controller->hoveredCandidate());
    // At (25, 25), inside the panel but above and left of the row, which starts at (40, 60).
    controller->movePointer(panel.topLeft() + QPointF(5, 5));
    EXPECT_EQ(rectOf(controller->hoveredCandidate()), panel) << "chosen again";
}

}  // namespace
}  // namespace klipta
