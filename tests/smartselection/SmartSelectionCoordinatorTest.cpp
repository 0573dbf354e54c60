/*
 * Drives the coordinator through hovers over two overlapping windows and checks what it selects,
 * caches and reports. A hover reads the live window list on a worker, asks the pipeline's
 * providers for candidates and publishes them as they arrive, while a window's outline is captured
 * separately and may come later. Fakes stand in for the window source and the providers; they
 * count their calls and can be held at gates, which lets a test fix the order of events. Tests
 * wait with QTest::qWaitFor, which processes events between its checks, and a frame has to begin
 * before a hover can detect anything.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <gtest/gtest.h>

#include "smartselection/core/Coordinator.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/core/WindowSource.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Source = smartselection::Candidate::Source;
using Role = smartselection::ProviderRegistration::Role;

// The window list and window-alone captures, as the test sets them.
class FakeWindowSource final : public smartselection::WindowSource {
public:
    // The wait happens with the mutex released, so the test and other reads can go on meanwhile.
    // The entries are copied after it, so a held read returns the list as it stands when the gate
    // opens.
    QList<smartselection::Window> currentOnScreenEntries() override {
        std::shared_future<void> wait;
        {
            std::lock_guard lock(mutex);
            readers.append(std::this_thread::get_id());
            // Takes the gate away as it reads it, so one read is held and the following ones pass.
            wait = std::exchange(readGate, {});
        }
        // A default-constructed shared_future has no state, and waiting on it is undefined; an
        // invalid one here means that no gate is set.
        if (wait.valid()) {
            wait.wait();
        }
        std::lock_guard lock(mutex);
        return entries;
    }

    smartselection::WindowOutlineImage captureStandaloneWindowOutline(
        const CapturableWindow& window, double scale) override {
        std::shared_future<void> wait;
        {
            std::lock_guard lock(mutex);
            // Counted before the wait and before the lookup, so a test can see that a capture has
            // begun, and captures that end in the exception count too.
            ++captures;
            // Unlike `readGate` this one stays in place, so every capture started while it is set
            // waits for the same promise.
            wait = gate;
        }
        if (wait.valid()) {
            wait.wait();
        }
        std::lock_guard lock(mutex);
        // A window without an entry fails by exception. Tests that insert no outline therefore run
        // with windows whose corners stay square.
        if (!outlines.contains(window.windowID)) {
            throw std::runtime_error("no outline");
        }
        (void)scale;
        return outlines.value(window.windowID);
    }

    std::mutex mutex;
    QList<smartselection::Window> entries;
    QHash<quint32, smartselection::WindowOutlineImage> outlines;
    std::shared_future<void> gate;
    int captures = 0;
    // The threads the list was read on, one per read; the next read waits
    // at `readGate` when it is set.
    QList<std::thread::id> readers;
    std::shared_future<void> readGate;
};

// A provider whose runs are counted and that can be held at a gate.
struct Providers {
    std::mutex mutex;
    int windowRuns = 0;
    int panelRuns = 0;
    // A run copies its gate when it starts. Setting a gate later holds the runs that start
    // afterwards, not one already past that point.
    std::shared_future<void> windowGate;
    std::shared_future<void> panelGate;
    // Filled by the window provider alone, one entry per run, in the order in which the runs
    // start.
    QList<smartselection::Request> requests;
};

class WindowProvider final : public smartselection::Providing {
public:
    explicit WindowProvider(std::shared_ptr<Providers> p) : p_(std::move(p)) {}
    QList<smartselection::Candidate> candidates(const smartselection::Request& request,
                                                Cancellation) override {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(p_->mutex);
            // The run and its request are recorded before the gate, so a held run already shows up
            // in the counts.
            ++p_->windowRuns;
            p_->requests.append(request);
            gate = p_->windowGate;
        }
        if (gate.valid()) {
            gate.wait();
        }
        QList<smartselection::Candidate> out;
        // One candidate per window in the request, covering its whole frame. A request whose
        // window was not confirmed carries none, so the answer is empty.
        for (const smartselection::Window& w : request.windows) {
            smartselection::Candidate c;
            c.rect = w.frame;
            c.confidence = 1;
            c.nativeWindow = w;
            out.append(c);
        }
        return out;
    }

private:
    std::shared_ptr<Providers> p_;
};

// A toolbar across the top of the analysed area.
class PanelProvider final : public smartselection::Providing {
public:
    explicit PanelProvider(std::shared_ptr<Providers> p) : p_(std::move(p)) {}
    QList<smartselection::Candidate> candidates(const smartselection::Request& request,
                                                Cancellation) override {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(p_->mutex);
            ++p_->panelRuns;
            gate = p_->panelGate;
        }
        if (gate.valid()) {
            gate.wait();
        }
        smartselection::Candidate toolbar;
        const QRectF& s = request.scope;
        // For window A the scope starts at (100, 100) and is 800 wide, so the toolbar covers y
        // from 100 to 152. Tests hover at y 120 to be on it and at 300 or 400 to be below it.
        toolbar.rect = QRectF(s.x(), s.y(), s.width(), 52);
        toolbar.confidence = 0.8;
        return {toolbar};
    }

private:
    std::shared_ptr<Providers> p_;
};

// Draws a white rounded rectangle over the whole image, `extra` included. The radius is given in
// points: 12 at scale 2 becomes 24 pixels, and an 800 by 600 window becomes 1600 by 1200.
QImage roundedOutline(QSizeF points, double radius, double scale, QSize extra = {}) {
    QImage image(int(points.width() * scale) + extra.width(),
                 int(points.height() * scale) + extra.height(),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this the corners outside the path would
    // have random alpha instead of none.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), radius * scale,
                        radius * scale);
    painter.fillPath(path, Qt::white);
    return image;
}

const QRectF displayFrame(0, 0, 1600, 1000);
// Spans 100..900 by 100..700, while B spans 600..1200 by 300..800. So (300, 300) is in A alone,
// (1100, 750) in B alone and (700, 400) in both.
const QRectF frameA(100, 100, 800, 600);
const QRectF frameB(600, 300, 600, 500);  // overlaps A, behind it

class SmartSelectionCoordinatorTest : public ::testing::Test {
protected:
    // The live entries and the overlay's `windows` agree in id, owner and frame, so hovers are
    // confirmed unless a test changes one side. A comes first in the lists because it is in front.
    void SetUp() override {
        providers = std::make_shared<Providers>();
        // Each factory holds its own copy of the shared pointer, so a provider still running on a
        // worker keeps the counters alive.
        pipeline = std::make_shared<smartselection::Pipeline>(
            smartselection::Pipeline::Registrations{
                {"native.windows", Role::baseline, Source::window,
                 [p = providers](Cancellation) { return std::make_shared<WindowProvider>(p); }},
                {"native.layout", Role::baseline, Source::layout,
                 [p = providers](Cancellation) { return std::make_shared<PanelProvider>(p); }}},
            smartselection::Pipeline::Registrations{});
        source = std::make_shared<FakeWindowSource>();
        source->entries = {{1, 11, frameA}, {2, 22, frameB}};
        windows = {CapturableWindow{1, 11, "A", {}, "a", frameA},
                   CapturableWindow{2, 22, "B", {}, "b", frameB}};
        QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::gray);
        snapshots = {FrozenDisplaySnapshot{5, displayFrame, 1, image}};
        coordinator = std::make_unique<smartselection::Coordinator>(
            pipeline, smartselection::Configuration{true, true, {}}, source, &scheduler);
        coordinator->beginFrame(snapshots, [this] { ++callbacks; });
    }

    bool waitUntilDone() {
        // Detecting ends with the first published result and analysing with the last one, so both
        // are checked. A window outline capture is not covered: it can still be waiting when this
        // returns true.
        return QTest::qWaitFor(
            [&] { return !coordinator->isAnalyzing() && !coordinator->isDetecting(); }, 5000);
    }
    int windowRuns() {
        std::lock_guard lock(providers->mutex);
        return providers->windowRuns;
    }
    // Holds the panel provider's runs, or every provider's, until the
    // returned promise is kept.
    std::shared_ptr<std::promise<void>> holdPanels(bool windowsToo = false) {
        // The gate stays set after the promise is kept, but later runs then pass straight through.
        // The caller must hold on to the returned pointer for as long as the runs should wait,
        // because destroying an unkept promise also makes its future ready.
        auto open = std::make_shared<std::promise<void>>();
        std::lock_guard lock(providers->mutex);
        providers->panelGate = open->get_future().share();
        if (windowsToo) {
            providers->windowGate = providers->panelGate;
        }
        return open;
    }

    // Declared before the coordinator, which is given its address: members are destroyed in
    // reverse order, so the scheduler outlives it.
    test::FakeScheduler scheduler;
    std::shared_ptr<Providers> providers;
    std::shared_ptr<smartselection::Pipeline> pipeline;
    std::shared_ptr<FakeWindowSource> source;
    QList<CapturableWindow> windows;
    QList<FrozenDisplaySnapshot> snapshots;
    std::unique_ptr<smartselection::Coordinator> coordinator;
    int callbacks = 0;
};

TEST_F(SmartSelectionCoordinatorTest, DetectsTheFrontWindowUnderThePointer) {
    coordinator->updateHover(QPointF(700, 400), windows);  // in A and B: A is in front
    // No events have been processed yet, so these checks see what updateHover sets by itself: the
    // scan rectangle, the detecting state and one callback.
    EXPECT_EQ(coordinator->scanningRect(), frameA);
    EXPECT_TRUE(coordinator->isDetecting());
    EXPECT_EQ(callbacks, 1);
    ASSERT_TRUE(waitUntilDone());
    EXPECT_FALSE(coordinator->scanningRect());
    ASSERT_TRUE(coordinator->selectedCandidate());
    EXPECT_EQ(coordinator->selectedCandidate()->rect, frameA);
    std::lock_guard lock(providers->mutex);
    ASSERT_FALSE(providers->requests.isEmpty());
    EXPECT_EQ(providers->requests[0].layoutBounds, QList{frameA});
    EXPECT_EQ(providers->requests[0].windows, (QList{smartselection::Window{1, 11, frameA}}));
    EXPECT_EQ(providers->requests[0].snapshots.size(), 1);
}

TEST_F(SmartSelectionCoordinatorTest, AWindowTheLiveListDoesNotConfirmIsAnalysedWithoutIt) {
    // The id and frame still match and only the owner differs from the 11 in `windows`, which is
    // enough to leave the window unconfirmed.
    source->entries = {{1, 99, frameA}};  // another owner
    coordinator->updateHover(QPointF(300, 300), windows);
    ASSERT_TRUE(waitUntilDone());
    std::lock_guard lock(providers->mutex);
    EXPECT_TRUE(providers->requests[0].windows.isEmpty());
    EXPECT_EQ(source->captures, 0) << "no outline is captured for an unconfirmed window";
}

// The live window list is read on the detection's worker, anew for every
// detection and after its hover: a window that moved since an earlier read is
// not confirmed by it.
TEST_F(SmartSelectionCoordinatorTest, EachDetectionConfirmsItsWindowOnAWorkerWithAListReadAfterIt) {
    coordinator->updateHover(QPointF(300, 300), windows);
    ASSERT_TRUE(waitUntilDone());
    coordinator->updateHover(QPointF(1100, 750), windows);  // B
    ASSERT_TRUE(waitUntilDone());
    {
        std::lock_guard lock(source->mutex);
        // One point to the right is enough for the frame not to match the one the overlay lists.
        source->entries = {{1, 11, frameA.translated(1, 0)}, {2, 22, frameB}};  // A moved
        source->outlines.insert(1, {roundedOutline(frameA.size(), 12, 1), 1});
    }
    // A new frame is needed here: within the same one, A's finished list would be reused and no
    // third read would happen.
    coordinator->beginFrame(snapshots, [this] { ++callbacks; });
    coordinator->updateHover(QPointF(300, 300), windows);  // A, as the overlay still lists it
    ASSERT_TRUE(waitUntilDone());
    std::lock_guard lock(source->mutex);
    EXPECT_EQ(source->readers.size(), 3) << "one read per detection";
    EXPECT_FALSE(source->readers.contains(std::this_thread::get_id()))
        << "the list is read off the main thread";
    // Holding both mutexes at once cannot deadlock with the fakes, since each of them takes just
    // one of the two.
    std::lock_guard held(providers->mutex);
    ASSERT_EQ(providers->requests.size(), 3);
    EXPECT_EQ(providers->requests[0].windows, (QList{smartselection::Window{1, 11, frameA}}));
    EXPECT_TRUE(providers->requests[2].windows.isEmpty()) << "confirmed by an older list";
}

// A confirmation that comes back after the pointer moved on to another
// window touches neither that window's detection nor the outline cache.
TEST_F(SmartSelectionCoordinatorTest, ALateConfirmationOfAnAbandonedDetectionIsIgnored) {
    auto readOpen = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(source->mutex);
        source->readGate = readOpen->get_future().share();
        source->outlines.insert(1, {roundedOutline(frameA.size(), 12, 1), 1});
    }
    coordinator->updateHover(QPointF(300, 300), windows);  // A: its read waits
    // A's read must have taken the gate before the pointer moves on; otherwise B's read could take
    // it and B's detection would be the one held.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(source->mutex);
            return source->readers.size() == 1;
        },
        5000));
    coordinator->updateHover(QPointF(1100, 750), windows);  // B
    ASSERT_TRUE(waitUntilDone());
    ASSERT_EQ(coordinator->selectedCandidate()->rect, frameB);
    // B's capture (B has no outline) is under way before A's read returns.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(source->mutex);
            return source->captures == 1;
        },
        5000));
    const auto onB = coordinator->selectedCandidate();
    readOpen->set_value();
    // Nothing shows when the late confirmation has been handled; an accepted
    // one would start A's capture at once, which answers at once.
    EXPECT_FALSE(QTest::qWaitFor([&] { return coordinator->windowOutline(1).has_value(); }, 300));
    std::lock_guard lock(source->mutex);
    // The one capture is B's, which failed for want of an outline. A second would mean that A's
    // late confirmation had been accepted.
    EXPECT_EQ(source->captures, 1);
    EXPECT_EQ(coordinator->selectedCandidate(), onB);
    std::lock_guard held(providers->mutex);
    EXPECT_EQ(providers->requests.last().windows, (QList{smartselection::Window{2, 22, frameB}}));
}

TEST_F(SmartSelectionCoordinatorTest, NothingUnderThePointerClearsTheHover) {
    coordinator->updateHover(QPointF(300, 300), windows);
    ASSERT_TRUE(waitUntilDone());
    ASSERT_TRUE(coordinator->selectedCandidate());
    const int before = callbacks;
    // Clearing happens within the call, without waiting for events, and reports itself once.
    coordinator->updateHover(QPointF(50, 50), windows);  // on the display, in no window
    EXPECT_FALSE(coordinator->selectedCandidate());
    EXPECT_EQ(callbacks, before + 1);

    // A window outside every snapshot counts as nothing under the pointer.
    const QList<CapturableWindow> offscreen = {
        CapturableWindow{3, 33, "C", {}, "c", QRectF(2000, 0, 300, 300)}};
    // Nothing is selected any more at this point, yet the callback runs again, so the total is two
    // above the start. C begins at x 2000, beyond the display's right edge at 1600.
    coordinator->updateHover(QPointF(2100, 100), offscreen);
    EXPECT_FALSE(coordinator->selectedCandidate());
    EXPECT_FALSE(coordinator->scanningRect());
    EXPECT_EQ(callbacks, before + 2);
}

TEST_F(SmartSelectionCoordinatorTest, MovingWithinTheSamePairOnlyMovesTheHover) {
    coordinator->updateHover(QPointF(300, 400), windows);
    ASSERT_TRUE(waitUntilDone());
    ASSERT_EQ(coordinator->selectedCandidate()->rect, frameA);
    const int runs = windowRuns();
    // Window and display are the same as before, so the selection is made at once from the
    // candidates already found. The toolbar is chosen although its confidence of 0.8 is below the
    // window's 1.
    coordinator->updateHover(QPointF(300, 120), windows);  // onto the toolbar
    EXPECT_EQ(windowRuns(), runs);
    ASSERT_TRUE(coordinator->selectedCandidate());
    EXPECT_EQ(coordinator->selectedCandidate()->rect, QRectF(100, 100, 800, 52));
    EXPECT_FALSE(coordinator->isDetecting());
}

TEST_F(SmartSelectionCoordinatorTest, ComingBackReusesAFinishedListAndRestartsAnUnfinishedOne) {
    coordinator->updateHover(QPointF(300, 300), windows);
    ASSERT_TRUE(waitUntilDone());
    coordinator->updateHover(QPointF(1100, 700), windows);  // B
    ASSERT_TRUE(waitUntilDone());
    const int runs = windowRuns();
    coordinator->updateHover(QPointF(300, 300), windows);  // back to A: cached
    EXPECT_EQ(windowRuns(), runs);
    EXPECT_FALSE(coordinator->scanningRect());
    EXPECT_EQ(coordinator->selectedCandidate()->rect, frameA);

    // Leaving B while its detection still runs leaves nothing cached.
    coordinator->updateConfiguration({false, true, {}});  // forgets the cache
    // Holding the panels keeps B's analysis unfinished when the pointer leaves it. The run for A
    // waits at the same gate, so it has to be opened before waiting for the end.
    auto open = holdPanels();
    coordinator->updateHover(QPointF(1100, 700), windows);
    ASSERT_TRUE(coordinator->isAnalyzing());
    coordinator->updateHover(QPointF(300, 300), windows);
    open->set_value();
    ASSERT_TRUE(waitUntilDone());
    // Taken after everything has settled, so that only the return to B can raise the count.
    const int runsBeforeReturn = windowRuns();
    coordinator->updateHover(QPointF(1100, 700), windows);
    EXPECT_TRUE(coordinator->isAnalyzing()) << "B is detected again";
    ASSERT_TRUE(waitUntilDone());
    EXPECT_GT(windowRuns(), runsBeforeReturn);
}

TEST_F(SmartSelectionCoordinatorTest, StepsOnlyOnceSomethingWasPublished) {
    // With the panels held, the window provider's answer ends the detecting state while the
    // analysis goes on.
    auto open = holdPanels();
    coordinator->updateHover(QPointF(300, 120), windows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator->isDetecting(); }, 5000))
        << "the window arrives first";
    open->set_value();
    ASSERT_TRUE(waitUntilDone());
    EXPECT_EQ(coordinator->selectedCandidate()->rect, QRectF(100, 100, 800, 52));
    // The toolbar was the first choice under the pointer; one step leads to the window that
    // contains it.
    coordinator->cycle(1);
    EXPECT_EQ(coordinator->selectedCandidate()->rect, frameA);

    // While detecting, a step does nothing and calls nothing.
    auto held = holdPanels(true);
    // With both providers held nothing can be published for B, so the coordinator is sure to be
    // detecting still when the step comes.
    coordinator->updateHover(QPointF(1100, 700), windows);
    ASSERT_TRUE(coordinator->isDetecting());
    const int before = callbacks;
    coordinator->cycle(1);
    EXPECT_EQ(callbacks, before);
    held->set_value();
    ASSERT_TRUE(waitUntilDone());
}

// Answers with fixed candidates once its gate opens.
class GatedProvider final : public smartselection::Providing {
public:
    GatedProvider(std::shared_future<void> gate, QList<smartselection::Candidate> answer)
        : gate_(std::move(gate)), answer_(std::move(answer)) {}
    QList<smartselection::Candidate> candidates(const smartselection::Request&,
                                                Cancellation) override {
        // Waits without looking at the cancellation, so a test must keep the promise for the
        // worker to get past this line.
        gate_.wait();
        return answer_;
    }

private:
    std::shared_future<void> gate_;
    QList<smartselection::Candidate> answer_;
};

TEST_F(SmartSelectionCoordinatorTest, OnlyAVisionResultLeavesTheChoiceWhereItWas) {
    // The vision provider is registered after the panels but finishes first;
    // the panels' later result may still move the choice.
    std::promise<void> panels;
    std::promise<void> vision;
    smartselection::Candidate toolbar;
    toolbar.rect = QRectF(100, 100, 800, 52);
    toolbar.confidence = 0.8;
    smartselection::Candidate label;
    // Lies within the toolbar and contains the pointer at (300, 120), so window, toolbar and label
    // all compete for the choice.
    label.rect = QRectF(250, 105, 120, 40);
    label.confidence = 0.72;
    const auto registration = [](const char* id, Source source, std::shared_future<void> gate,
                                 QList<smartselection::Candidate> answer) {
        return smartselection::ProviderRegistration{
            id, Role::baseline, source,
            [gate, answer](Cancellation) { return std::make_shared<GatedProvider>(gate, answer); }};
    };
    auto gated = std::make_shared<smartselection::Pipeline>(
        smartselection::Pipeline::Registrations{
            {"native.windows", Role::baseline, Source::window,
             [p = providers](Cancellation) { return std::make_shared<WindowProvider>(p); }},
            registration("native.layout", Source::layout, panels.get_future().share(), {toolbar}),
            registration("native.vision", Source::vision, vision.get_future().share(), {label})},
        smartselection::Pipeline::Registrations{});
    // A second coordinator, because the fixture's pipeline has no vision provider. It shares the
    // fixture's window source and scheduler.
    smartselection::Coordinator own(gated, smartselection::Configuration{true, true, {}}, source,
                                    &scheduler);
    int updates = 0;
    own.beginFrame(snapshots, [&] { ++updates; });

    own.updateHover(QPointF(300, 120), windows);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !own.isDetecting(); }, 5000));
    ASSERT_EQ(own.selectedCandidate()->rect, frameA);

    const int before = updates;
    // The callback does run for this result, which shows that it was taken in; only the selection
    // must stay on the window.
    vision.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updates > before; }, 5000));
    EXPECT_EQ(own.selectedCandidate()->rect, frameA) << "the vision result moved the choice";

    panels.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !own.isAnalyzing(); }, 5000));
    EXPECT_EQ(own.selectedCandidate()->rect, label.rect)
        << "the panels' result, arriving last, may choose afresh";
    // `updates` is declared after `own` and so is destroyed before it; ending the capture first
    // keeps the callback from writing to a dead variable.
    own.endCapture();
}

TEST_F(SmartSelectionCoordinatorTest, AWindowOutlineGivesTheWindowItsTrueCorners) {
    source->outlines.insert(1, {roundedOutline(frameA.size(), 12, 2), 2});
    coordinator->updateHover(QPointF(300, 400), windows);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto c = coordinator->selectedCandidate();
            // Waits for the corners as well as for the end of the analysis, because the outline is
            // captured separately and may arrive after the candidates.
            return c && c->corners.topLeft > 0 && !coordinator->isAnalyzing();
        },
        5000));
    const auto window = coordinator->selectedCandidate();
    EXPECT_NEAR(window->corners.topLeft, 12, 0.5);
    EXPECT_NEAR(window->corners.bottomRight, 12, 0.5);
    ASSERT_TRUE(coordinator->windowOutline(1));
    // The toolbar in the window's top corners inherits them.
    coordinator->updateHover(QPointF(300, 120), windows);
    const auto toolbar = coordinator->selectedCandidate();
    ASSERT_TRUE(toolbar);
    EXPECT_NEAR(toolbar->corners.topLeft, 12, 0.5);
    // The toolbar shares A's top edge and sides, so its upper corners are the window's rounded
    // ones. Its lower edge at y 152 meets straight sides, hence 0.
    EXPECT_EQ(toolbar->corners.bottomLeft, 0);
    EXPECT_EQ(toolbar->clippingWindow, (smartselection::Window{1, 11, frameA}));
}

struct OutlineCase {
    const char* name;
    // Pixels added to the expected 1600 by 1200 at scale 2. An outline 1602 wide is still
    // accepted, while 1603 wide or 1203 high is refused.
    QSize extra;
    bool opaque;
    bool accepted;
};

// Adds only the parameter interface, since the fixture already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class SmartSelectionCoordinatorOutlineTest : public SmartSelectionCoordinatorTest,
                                             public ::testing::WithParamInterface<OutlineCase> {};

TEST_P(SmartSelectionCoordinatorOutlineTest, AcceptsOnlyOutlinesThatFitTheFrameAndHaveAlpha) {
    QImage image = roundedOutline(frameA.size(), 12, 2, GetParam().extra);
    if (GetParam().opaque) {
        // Overwrites the rounded shape as well, so every pixel is opaque and the corners cannot be
        // told from the rest, though the size fits.
        image.fill(Qt::white);  // what a window without alpha comes back as
    }
    source->outlines.insert(1, {image, 2});
    coordinator->updateHover(QPointF(300, 400), windows);
    ASSERT_TRUE(waitUntilDone());
    // An accepted outline arrives soon after the capture; a refused one never.
    (void)QTest::qWaitFor([&] { return coordinator->windowOutline(1).has_value(); }, 500);
    EXPECT_EQ(coordinator->windowOutline(1).has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartSelectionCoordinatorOutlineTest,
                         ::testing::Values(OutlineCase{"TwoPixelsWider", {2, 0}, false, true},
                                           OutlineCase{"ThreePixelsWider", {3, 0}, false, false},
                                           OutlineCase{"ThreePixelsTaller", {0, 3}, false, false},
                                           OutlineCase{"WithoutAlpha", {}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmartSelectionCoordinatorTest, ALateOutlineEnrichesItsCachedListButNotTheHover) {
    coordinator->updateHover(QPointF(1100, 750), windows);  // B first: cached, no outline
    ASSERT_TRUE(waitUntilDone());
    auto captureGate = std::make_shared<std::promise<void>>();
    {
        std::lock_guard lock(source->mutex);
        source->gate = captureGate->get_future().share();
        source->outlines.insert(1, {roundedOutline(frameA.size(), 12, 1), 1});
    }
    coordinator->updateHover(QPointF(300, 400), windows);  // A: its capture waits
    // Returns although A's capture is still held, so the window is selected with default corners
    // first.
    ASSERT_TRUE(waitUntilDone());
    EXPECT_EQ(coordinator->selectedCandidate()->corners, smartselection::Corners{});
    coordinator->updateHover(QPointF(1100, 750), windows);  // back to B, from the cache
    const auto onB = coordinator->selectedCandidate();
    // Taken after the return to B, which may itself have called back, so that any further call
    // must come from the outline.
    const int before = callbacks;
    captureGate->set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->windowOutline(1).has_value(); }, 5000));
    EXPECT_EQ(callbacks, before) << "the hover on B is not touched";
    EXPECT_EQ(coordinator->selectedCandidate(), onB);
    // Back on A no new outline is awaited: the corner radius is there at once, so the late outline
    // must have reached the cached list.
    coordinator->updateHover(QPointF(300, 400), windows);  // A's cached list was enriched
    EXPECT_NEAR(coordinator->selectedCandidate()->corners.topLeft, 12, 0.5);
}

TEST_F(SmartSelectionCoordinatorTest, StaleUpdatesAndEndedCapturesCallNothing) {
    auto open = holdPanels();
    coordinator->updateHover(QPointF(300, 400), windows);
    coordinator->beginFrame(snapshots, [this] { ++callbacks; });  // a new frame
    // Counted after the new frame has begun and before the gate opens, so a call made for the old
    // hover would show as a difference.
    const int before = callbacks;
    open->set_value();
    // Ignored results give no signal to wait for, so events are processed for a fixed time
    // instead.
    QTest::qWait(50);
    EXPECT_EQ(callbacks, before) << "results of the old frame are ignored";
    EXPECT_FALSE(coordinator->selectedCandidate());

    coordinator->updateHover(QPointF(300, 400), windows);
    ASSERT_TRUE(waitUntilDone());
    coordinator->endCapture();
    const int atEnd = callbacks;
    // No frame has begun since the capture ended, so even a hover over a known window selects
    // nothing.
    coordinator->updateHover(QPointF(300, 400), windows);
    EXPECT_EQ(callbacks, atEnd) << "no callback after the capture ended";
    EXPECT_FALSE(coordinator->selectedCandidate());
}

TEST_F(SmartSelectionCoordinatorTest, ANewConfigurationMakesTheSamePlaceDetectAfresh) {
    coordinator->updateHover(QPointF(300, 400), windows);
    ASSERT_TRUE(waitUntilDone());
    const int runs = windowRuns();
    coordinator->updateConfiguration({false, true, {}});
    // Same point and same window: without the changed configuration this would merely move the
    // hover and start no run.
    coordinator->updateHover(QPointF(300, 400), windows);
    EXPECT_TRUE(coordinator->isAnalyzing());
    ASSERT_TRUE(waitUntilDone());
    EXPECT_GT(windowRuns(), runs);
    std::lock_guard lock(providers->mutex);
    // The first field of the configuration, now false, has to reach the providers through the
    // request of the new run.
    EXPECT_FALSE(providers->requests.last().accessibilityEnabled);
}

}  // namespace
}  // namespace klipta
