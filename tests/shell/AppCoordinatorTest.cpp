/*
 * Drives the application's coordinator through whole captures with fakes for the overlay, capture
 * engine, previews, windows, shortcuts and agent server. A typical test starts an operation,
 * settles until the overlay waits, completes the selection, lets the engine finish or fail, and
 * then reads the phase, the banner or the permission guide. Time comes from a fake scheduler, so
 * delays are stepped exactly, while pool work and queued events are drained by settle(). Grants,
 * stored defaults and the agent environment are read while the coordinator is built, so a test
 * sets them before startCoordinator() and uses the fakes afterwards.
 */
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "CoordinatorFakes.h"
#include "FakeDesktopFocus.h"
#include "agent/AgentHosting.h"
#include "capture/CaptureSelection.h"
#include "core/Animations.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/SettingsStore.h"
#include "core/WelcomeState.h"
#include "imageio/PngEncoder.h"
#include "platform/Concurrency.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/QuietErrorBannerController.h"
#include "support/FakeScheduler.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;
using Kind = CaptureOperationKind;
using Phase = AppCoordinator::Phase;
using Reason = PermissionGuideReason;

// Writes the bundle description below the given directory and returns that directory as the root.
// Calling it again for the same directory just writes the same file once more, as happens in tests
// that start the coordinator twice.
QString bundleRoot(QTemporaryDir& dir) {
    test::writeFile(dir.path() + QStringLiteral("/share/klipta/bundle.json"),
                    R"({"name":"Klipta","version":"1.0","identifier":"app.klipta.Klipta"})");
    return dir.path();
}

// The default rectangle is comfortably larger than the smallest region worth remembering, so
// completing with it also replaces the stored last region.
CaptureSelection regionSelection(QRectF rect = QRectF(100, 100, 300, 200)) {
    CaptureSelection selection;
    selection.mode = CaptureMode::region;
    selection.rect = rect;
    return selection;
}

// The size serves as a mark: a picture that arrives in the preview as 40 by 30 was not composed
// onto a background.
CaptureResult imageResult() {
    CaptureResult result;
    result.image = QImage(40, 30, QImage::Format_ARGB32_Premultiplied);
    result.image.fill(Qt::red);
    return result;
}

// Holds the coordinator and everything it is built on. The raw pointers only observe fakes whose
// ownership has passed to the coordinator or its parts, so they dangle after coordinator.reset()
// until the next startCoordinator() sets them again. The bool grants are copied into the probes at
// the start; later changes have to go through probes.
class AppCoordinatorTest : public ::testing::Test {
protected:
    AppCoordinatorTest() {
        animations::setEnabled(false);
        // Onboarding is done unless a test says otherwise.
        defaults.setValue(WelcomeState::kDefaultsKey, QStringLiteral("completed"));
        // The agent server is off by default here; the tests about it store true under this key
        // before they start the coordinator.
        defaults.setValue(QString::fromLatin1(CapturePreferences::kEnableAgentCLIKey), false);
    }
    ~AppCoordinatorTest() override {
        // The coordinator goes while animations are still off. The switch is not part of the
        // fixture, so it has to be turned back on for the tests that follow.
        coordinator.reset();
        animations::setEnabled(true);
    }

    // Builds and starts the coordinator with the fixture's fakes.
    void startCoordinator(bool inBundle = true) {
        // A second call within a test needs coordinator.reset() first, because the preferences and
        // permissions replaced here are the ones the old coordinator was built on.
        preferences = std::make_unique<CapturePreferences>(
            defaults, std::make_shared<BackgroundImageStorage>(storageDir.path()));
        PermissionManager::Environment environment;
        auto probeOwner = std::make_unique<test::FakeProbes>();
        // The pointer is taken before the owner is moved away, since the moved-from unique_ptr is
        // null. The other fakes below follow the same pattern.
        probes = probeOwner.get();
        probes->screen = screenGranted;
        probes->xtest = accessibilityGranted;
        environment.probes = std::move(probeOwner);
        environment.launcher = std::make_unique<test::FakeLauncher>();
        environment.runsFromBundle = inBundle;
        permissions = std::make_unique<PermissionManager>(std::move(environment));

        // The root outside the bundle holds no description file, which matches runsFromBundle
        // being false above. Both have to agree, as permissions and bundle are passed on
        // separately.
        const BundleInfo bundle = inBundle ? BundleInfo::forRoot(bundleRoot(bundleDir))
                                           : BundleInfo::forRoot(QStringLiteral("/nonexistent"));
        auto selectionOwner = std::make_unique<test::FakeSelection>();
        selection = selectionOwner.get();
        auto scrollingOwner = std::make_unique<test::FakeScrolling>();
        scrolling = scrollingOwner.get();
        auto engineOwner = std::make_unique<test::FakeCaptureService>();
        engine = engineOwner.get();
        auto previewsOwner = std::make_unique<test::FakePreviews>();
        previews = previewsOwner.get();
        // The pointer is fixed at (500, 400), the place where a preview without a selected region,
        // such as a saved screenshot, is expected to be anchored.
        auto flowOwner = std::make_unique<CaptureFlow>(
            *preferences, *permissions, bundle, scheduler, banner, std::move(selectionOwner),
            std::move(scrollingOwner), std::move(engineOwner), std::move(previewsOwner),
            std::make_unique<test::FixedPointer>(QPointF(500, 400)));
        flow = flowOwner.get();
        auto viewsOwner = std::make_unique<test::FakeViews>();
        views = viewsOwner.get();
        smart = std::make_shared<test::FakeSmartSelection>();
        auto windows =
            std::make_unique<AppWindows>(*preferences, *permissions, defaults, bundle, lifecycle,
                                         std::move(viewsOwner), &smart->modelManager());
        auto agentOwner = std::make_unique<test::FakeAgentServer>(agentEndpoint());
        agentServer = agentOwner.get();
        coordinator = std::make_unique<AppCoordinator>(
            *preferences, *permissions, scheduler, lifecycle, std::move(flowOwner),
            std::move(windows), std::move(agentOwner), smart, parts, QProcessEnvironment(), bundle);
        // Connected before start(), because the stored theme is already announced during the start
        // and would otherwise be missing from themes.
        QObject::connect(coordinator.get(), &AppCoordinator::themeChosen,
                         [this](AppTheme theme) { themes << theme; });
        coordinator->start();
        // Read only after the start, so that the pointers are those of the parts this coordinator
        // uses.
        quickBar = parts.quickBar;
        hotKeys = parts.hotKeys;
    }

    // The user presses the shortcut of `action`.
    void hotKey(HotKeyAction action) { Q_EMIT hotKeys->actionTriggered(action); }

    // Lets queued continuations, background futures and due timers run.
    void settle() {
        // One pass is not enough: a timer may start pool work, whose end queues an event, which
        // may set the next timer. Twenty passes let such chains run out. The wait for the pool is
        // limited to 50 ms a pass, so a job that hangs slows a test down but does not block it.
        for (int i = 0; i < 20; ++i) {
            scheduler.runDue();
            pools::io().waitForDone(50);
            QCoreApplication::processEvents();
        }
    }

    // Starts an operation and runs it up to the overlay.
    void startToOverlay(Kind kind) {
        coordinator->startCaptureOperation(kind, false);
        settle();
        // A failed ASSERT leaves only this helper, not the test that called it; the steps after
        // the call still run.
        ASSERT_TRUE(selection->awaitsSelection()) << "the overlay did not begin";
    }

    std::optional<Kind> kindOfNextStart() {
        const int before = static_cast<int>(selection->requests.size());
        settle();
        if (selection->requests.size() == before || !coordinator->activeOperation()) {
            return std::nullopt;
        }
        return coordinator->activeOperation()->kind();
    }

    // Where the agent server would listen, as the application reads it from
    // its environment.
    agenthosting::AgentEndpoint agentEndpoint() const {
        // Called while the coordinator is being built, so a test has to fill agentEnvironment
        // before startCoordinator().
        return agenthosting::AgentEndpoint::fromEnvironment(agentEnvironment);
    }

    QTemporaryDir bundleDir;
    QTemporaryDir storageDir;
    MemorySettingsStore defaults;
    AgentSocketConfig::Environment agentEnvironment;
    bool screenGranted = true;
    bool accessibilityGranted = true;
    test::FakeScheduler scheduler;
    test::FakeDesktopFocus focus;
    // Needs focus and scheduler, which therefore stay declared above it; the banner below depends
    // on the scheduler in the same way.
    AppWindowLifecycle lifecycle{focus, scheduler};
    QuietErrorBannerController banner{scheduler};
    std::unique_ptr<CapturePreferences> preferences;
    std::unique_ptr<PermissionManager> permissions;
    test::FakeProbes* probes = nullptr;
    test::FakeSelection* selection = nullptr;
    test::FakeScrolling* scrolling = nullptr;
    test::FakeCaptureService* engine = nullptr;
    test::FakePreviews* previews = nullptr;
    test::FakeViews* views = nullptr;
    test::FakeQuickBar* quickBar = nullptr;
    test::FakeHotKeys* hotKeys = nullptr;
    std::shared_ptr<test::FakeSmartSelection> smart;
    test::FakeShellParts parts;
    test::FakeAgentServer* agentServer = nullptr;
    CaptureFlow* flow = nullptr;
    QList<AppTheme> themes;
    // Declared last so that it is destroyed first, ahead of the scheduler, banner, preferences and
    // permissions it was built with.
    std::unique_ptr<AppCoordinator> coordinator;
};

// --- Starting ---------------------------------------------------------------

TEST_F(AppCoordinatorTest, OnlyIdleOrPreviewingMayStartAnOperation) {
    startCoordinator();
    startToOverlay(Kind::region());
    EXPECT_EQ(coordinator->phase(), Phase::selecting);
    // Kept to compare identity later: the refused second start must leave this very operation in
    // place, not put an equal one in its stead.
    const auto first = coordinator->activeOperation();

    coordinator->startCaptureOperation(Kind::window(), false);  // an operation is active
    settle();
    EXPECT_EQ(coordinator->activeOperation(), first);
    EXPECT_EQ(selection->requests.size(), 1);

    // Capturing (a saved screenshot loading) refuses too.
    selection->complete(std::nullopt);
    // The empty completion above ended the overlay, so the road is free. Opening a file takes it
    // again at once and holds it until the picture is loaded.
    coordinator->openSavedScreenshot(QStringLiteral("/tmp/a.png"), true);
    EXPECT_EQ(coordinator->phase(), Phase::capturing);
    coordinator->startCaptureOperation(Kind::window(), false);
    EXPECT_EQ(coordinator->activeOperation(), nullptr);
}

TEST_F(AppCoordinatorTest, FromTheMenuTheStartWaitsBeforeItsChecks) {
    screenGranted = false;
    startCoordinator();
    coordinator->startCaptureOperation(Kind::region(), true);
    EXPECT_EQ(coordinator->phase(), Phase::selecting) << "selecting at once";
    // One millisecond short of the delay no check may have run. The last millisecond then brings
    // the guide, which fixes the delay at exactly kMenuDelay.
    scheduler.advance(AppCoordinator::kMenuDelay - 1ms);
    EXPECT_TRUE(views->guideReasons.isEmpty());
    scheduler.advance(1ms);
    EXPECT_EQ(views->guideReasons, QList<Reason>{Reason::screenRecordingRequired});
    EXPECT_EQ(coordinator->phase(), Phase::idle);
}

TEST_F(AppCoordinatorTest, OutsideTheInstalledTreeEveryCaptureIsRefusedWithTheBanner) {
    // Also where the screen would refuse: the banner says what is really
    // wrong, and no guide asks for a grant that would not help.
    screenGranted = false;
    startCoordinator(false);
    // The engine would refuse as well, yet its refusal must never come into play: the check for
    // the bundle is first, and no selection is requested.
    engine->refusal = true;
    coordinator->startCaptureOperation(Kind::window(), false);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(coordinator->activeOperation(), nullptr);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_TRUE(banner.panel()->message().contains(QStringLiteral("完整的应用")));
    // Whole: what to do comes last and must not be elided away.
    const QStringList lines = banner.panel()->visibleLines();
    // 0x2026 is the ellipsis character, which would end the last visible line if the text had been
    // cut. The next check also ties that line to the end of the full message.
    EXPECT_FALSE(lines.last().endsWith(QChar(0x2026))) << lines.join('|').toStdString();
    EXPECT_TRUE(banner.panel()->message().endsWith(lines.last()));
    EXPECT_TRUE(views->guideReasons.isEmpty());
    EXPECT_TRUE(selection->requests.isEmpty());
}

// Reading the grants takes an X round trip and a D-Bus call: the start
// waits for a fresh answer with the event loop running, and decides on it.
TEST_F(AppCoordinatorTest, TheStartDecidesOnAFreshReadingWaitedForWithoutBlocking) {
    startCoordinator();
    probes->holdReadings = true;
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::selecting);
    EXPECT_TRUE(selection->requests.isEmpty()) << "went on before the session answered";
    // Exactly one reading is waiting. The start neither went on with the recorded grant nor asked
    // the session twice.
    ASSERT_EQ(probes->heldReadings.size(), 1u);
    probes->answerReadings();
    settle();
    ASSERT_EQ(selection->requests.size(), 1) << "the answer let the capture go on";
    selection->complete(std::nullopt);
    settle();

    // The grant went meanwhile: the record still says granted, the fresh
    // answer does not.
    ASSERT_TRUE(permissions->screenRecordingGranted());
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    // The grant goes while the reading is already held, so the answer carries the new value and
    // contradicts what the permissions still have on record.
    probes->screen = false;
    probes->answerReadings();
    settle();
    EXPECT_EQ(views->guideReasons, QList<Reason>{Reason::screenRecordingRequired});
    EXPECT_EQ(coordinator->phase(), Phase::idle);

    // Cancelled while it waits (the settings opened): the late answer starts
    // nothing.
    probes->screen = true;
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    // The operation is gone before its answer comes. The answer now says granted, so nothing but
    // the cancellation can keep the overlay from opening.
    coordinator->cancelActiveCaptureOperation();
    probes->answerReadings();
    settle();
    // Both counts are left from the earlier parts: one overlay from the first start and one guide
    // from the second. The cancelled third start adds to neither.
    EXPECT_EQ(selection->requests.size(), 1);
    EXPECT_EQ(views->guideReasons.size(), 1);
    EXPECT_EQ(coordinator->phase(), Phase::idle);
}

// One set of grants and background settings together with the kind to start, and what must come of
// it. Accessibility is needed for scrolling, and for a background with real backdrop fusion unless
// the kind leaves the background out.
struct GuideCase {
    const char* name;
    bool screen;
    bool accessibility;
    BackgroundStyle style;
    bool fusion;
    Kind kind;
    std::optional<Reason> reason;  // none: the overlay begins
};

// Takes the parameter through WithParamInterface because the base fixture already derives from
// testing::Test; TestWithParam would bring in a second one.
class GuideReasonTest : public AppCoordinatorTest,
                        public ::testing::WithParamInterface<GuideCase> {};

TEST_P(GuideReasonTest, AMissingGrantOpensTheGuideWithItsReason) {
    const GuideCase& c = GetParam();
    // The grants come before the start, which copies them into the probes. The style and the
    // fusion switch come after it, since the preferences object is made there.
    screenGranted = c.screen;
    accessibilityGranted = c.accessibility;
    startCoordinator();
    preferences->setStyle(c.style);
    preferences->setUseRealBackdropFusion(c.fusion);

    coordinator->startCaptureOperation(c.kind, false);
    settle();
    if (c.reason) {
        EXPECT_EQ(views->guideReasons, QList<Reason>{*c.reason});
        EXPECT_EQ(coordinator->phase(), Phase::idle);
        EXPECT_NE(coordinator->permissionWindow(), nullptr);
        EXPECT_TRUE(selection->requests.isEmpty());
    } else {
        EXPECT_TRUE(views->guideReasons.isEmpty());
        EXPECT_EQ(selection->requests.size(), 1);
    }
}

// Accessibility is missing in the last four rows. Scrolling needs it in any case; gradient with
// fusion needs it for window(), but not for window(true), which drops the background. With fusion
// off the gradient alone does not ask for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuideReasonTest,
    ::testing::Values(GuideCase{"NoScreenRecording", false, true, BackgroundStyle::none, false,
                                Kind::region(), Reason::screenRecordingRequired},
                      GuideCase{"ScrollingNeedsAccessibility", true, false, BackgroundStyle::none,
                                false, Kind::scrolling(), Reason::accessibilityForScrolling},
                      GuideCase{"FusionNeedsAccessibility", true, false, BackgroundStyle::gradient,
                                true, Kind::window(), Reason::accessibilityForBackground},
                      GuideCase{"NoBackgroundNeedsNoAccessibility", true, false,
                                BackgroundStyle::gradient, true, Kind::window(true), std::nullopt},
                      GuideCase{"FusionOffNeedsNoAccessibility", true, false,
                                BackgroundStyle::gradient, false, Kind::region(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppCoordinatorTest, OverlayArgumentsFollowTheKind) {
    startCoordinator();
    struct Case {
        Kind kind;
        CaptureMode mode;
        bool fixed, smart, modeSwitch, retain;
    };
    // The first argument of a kind is its no-background flag and the second argument of region()
    // the fixed frame, so region(false, true) starts with the frame. Scrolling is the row that
    // allows no mode switch and keeps no frozen screen.
    const Case cases[] = {
        {Kind::window(), CaptureMode::window, false, false, true, true},
        {Kind::region(false, true), CaptureMode::region, true, false, true, true},
        {Kind::smart(true), CaptureMode::region, false, true, true, true},
        {Kind::scrolling(), CaptureMode::region, false, false, false, false},
    };
    for (const Case& c : cases) {
        startToOverlay(c.kind);
        const SelectionRequest& request = selection->requests.last();
        EXPECT_EQ(request.mode, c.mode);
        EXPECT_EQ(request.startWithFixedFrame, c.fixed);
        EXPECT_EQ(request.startWithSmartSelection, c.smart);
        EXPECT_EQ(request.allowModeSwitch, c.modeSwitch);
        EXPECT_EQ(request.retainFrozenScreenForCapture, c.retain);
        EXPECT_EQ(request.forceNoBackground, c.kind.noBackgroundFlag());
        // An empty completion counts as a cancelled overlay and returns the phase to idle without
        // a settle, so the next row may start.
        selection->complete(std::nullopt);
        EXPECT_EQ(coordinator->phase(), Phase::idle);
    }
}

TEST_F(AppCoordinatorTest, RepeatRegionUsesTheFixedFrameOnlyForAUsableLastRegion) {
    startCoordinator();
    struct Case {
        std::optional<QRectF> last;
        bool fixed;
    };
    // A last region of 4 by 4 is still usable. One of 3.9 by 100 is refused for its width alone,
    // and the start falls back to a plain region, just as it does with nothing stored.
    const Case cases[] = {
        {QRectF(0, 0, 4, 4), true}, {QRectF(0, 0, 3.9, 100), false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        preferences->setLastRegionRect(c.last);
        coordinator->startRepeatRegionCapture(false);
        settle();
        ASSERT_TRUE(coordinator->activeOperation());
        EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::region(false, c.fixed));
        selection->complete(std::nullopt);
    }
}

TEST_F(AppCoordinatorTest, EnumerationFailuresGoToTheBannerTheGuideOrNowhere) {
    startCoordinator();
    // An ordinary failure: its text in the banner.
    engine->content = [] {
        return test::failedFuture<CaptureService::Content>(
            std::make_exception_ptr(CaptureError(QStringLiteral("无法读取窗口列表。"))));
    };
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->message(), QStringLiteral("无法读取窗口列表。"));
    // Cleared here so that the null checks further down speak of their own step and not of this
    // banner.
    banner.dismiss();

    // The screen's refusal: the guide for Screen Recording.
    engine->refusal = true;
    coordinator->startCaptureOperation(Kind::window(), false);
    settle();
    EXPECT_EQ(views->guideReasons, QList<Reason>{Reason::screenRecordingRequired});
    EXPECT_EQ(banner.panel(), nullptr);

    // A cancellation: nothing.
    engine->refusal = false;
    engine->content = [] {
        return test::failedFuture<CaptureService::Content>(
            std::make_exception_ptr(CaptureCancelled()));
    };
    coordinator->startCaptureOperation(Kind::window(), false);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(banner.panel(), nullptr);
    // The one guide is from the refusal above. A cancellation adds no second guide and no banner.
    EXPECT_EQ(views->guideReasons.size(), 1);
}

TEST_F(AppCoordinatorTest, CancellingDuringTheOverlayEndsItAndStopsScrolling) {
    startCoordinator();
    startToOverlay(Kind::region());
    coordinator->cancelActiveCaptureOperation();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(selection->finishCalls, 1);
    // The scrolling capture is told to cancel although a region capture was running, once and with
    // false as its argument.
    EXPECT_EQ(scrolling->cancels, QList<bool>{false});
    EXPECT_EQ(banner.panel(), nullptr);

    coordinator->cancelActiveCaptureOperation();  // twice: nothing more
    // With no active operation left the second call must do nothing, so the overlay is not
    // finished again.
    EXPECT_EQ(selection->finishCalls, 1);
}

TEST_F(AppCoordinatorTest, FromPreviewingTheOpenPreviewClosesOnlyOnceTheChecksPass) {
    startCoordinator();
    startToOverlay(Kind::region());
    selection->complete(regionSelection());
    settle();
    engine->finishCapture(imageResult());
    settle();
    ASSERT_EQ(coordinator->phase(), Phase::previewing);
    test::FakeSession* preview = previews->last;

    // A check fails: the preview stays.
    probes->screen = false;
    // Starting is allowed from previewing, so the request gets as far as the fresh reading and
    // fails there, before the point where the old preview would be closed.
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    EXPECT_FALSE(preview->closed);
    // The phase and the preview session are separate: the refused start ends in idle while the
    // earlier preview window is still open.
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_TRUE(coordinator->hasPreviewSession());
}

// --- Completing ----------------------------------------------------------------

TEST_F(AppCoordinatorTest, AStandardCaptureOpensThePreviewAndRecordsTheLastRegion) {
    startCoordinator();
    startToOverlay(Kind::region());
    selection->complete(regionSelection(QRectF(10, 20, 300, 200)));
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::capturing);
    // The region is already recorded while the engine is still capturing; it does not wait for the
    // result.
    EXPECT_EQ(preferences->lastRegionRect(), QRectF(10, 20, 300, 200));

    engine->finishCapture(imageResult());
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
    EXPECT_EQ(coordinator->activeOperation(), nullptr);
    ASSERT_NE(previews->last, nullptr);
    EXPECT_EQ(previews->last->presentCalls, 1);
    EXPECT_TRUE(previews->last->runAfterCaptureActions);
    EXPECT_TRUE(previews->last->initialAnnotation);
    // The preview is anchored at the centre of the selected region: 10 + 300 / 2 = 160 and 20 +
    // 200 / 2 = 120.
    EXPECT_EQ(previews->last->anchor, QPointF(160, 120));

    previews->last->finishClosing(true);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_FALSE(coordinator->hasPreviewSession());
}

// A cut of the frozen picture is made when the options are at hand: the
// preview opens in the same turn, without asking a worker for the capture,
// with the cover closed and the request as a worker would have had it.
TEST_F(AppCoordinatorTest, ACutOfTheFrozenPictureOpensThePreviewWithoutAWorker) {
    startCoordinator();
    startToOverlay(Kind::region());
    CaptureResult cut = imageResult();
    cut.strategy = CaptureStrategy::frozenRegionCrop;
    // With a cut set, the fake engine answers on the spot. Nothing in this part calls
    // finishCapture(), so reaching the preview proves that no worker was needed.
    engine->cut = cut;
    auto cover = std::make_shared<test::FakeCover>();
    selection->complete(regionSelection(QRectF(10, 20, 300, 200)), cover);
    settle();
    ASSERT_EQ(engine->cutRequests.size(), 1);
    EXPECT_EQ(engine->cutRequests.last().selection.rect, QRectF(10, 20, 300, 200));
    EXPECT_EQ(engine->cutRequests.last().excludingWindowIDs, (std::set<std::uint32_t>{77, 78}));
    EXPECT_TRUE(engine->cutRequests.last().shareFrozenPixels)
        << "the editor is given the frozen picture's own pixels, not a copy";
    EXPECT_TRUE(engine->requests.isEmpty()) << "no capture on a worker";
    // At least once, not exactly once: closing the cover more than once is allowed.
    EXPECT_GE(cover->closeCount, 1);
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
    EXPECT_EQ(coordinator->activeOperation(), nullptr);
    ASSERT_NE(previews->last, nullptr);
    EXPECT_EQ(previews->last->presentCalls, 1);
    EXPECT_EQ(previews->last->result.strategy, CaptureStrategy::frozenRegionCrop);
    EXPECT_EQ(previews->last->result.image.size(), cut.image.size());

    // Anything else still goes to the worker.
    previews->last->finishClosing(true);
    settle();
    // Without a cut the same selection has to go to the worker, and the phase stays at capturing
    // until finishCapture() is called.
    engine->cut.reset();
    startToOverlay(Kind::region());
    selection->complete(regionSelection(QRectF(10, 20, 300, 200)));
    settle();
    EXPECT_EQ(engine->requests.size(), 1);
    EXPECT_EQ(coordinator->phase(), Phase::capturing);
    engine->finishCapture(imageResult());
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
}

// A capture saved or copied at its release is encoded at once: the
// encoder's threads and memory are readied while the overlay is up, sized
// for the largest display; a capture only shown in the editor readies
// nothing.
TEST_F(AppCoordinatorTest, TheEncoderIsReadiedDuringTheOverlayOnlyForCapturesEncodedAtOnce) {
    startCoordinator();
    // The largest display is not the first one.
    engine->frozen = {FrozenDisplaySnapshot{.displayID = 1,
                                            .frame = QRectF(0, 0, 1280, 720),
                                            .image = QImage(1280, 720, QImage::Format_RGB32)},
                      FrozenDisplaySnapshot{.displayID = 2,
                                            .frame = QRectF(1280, 0, 1920, 1080),
                                            .image = QImage(1920, 1080, QImage::Format_RGB32)}};
    struct Case {
        const char* name;
        bool save;
        bool copy;
        Kind kind;
        QList<QSize> readied;
    };
    const QList<QSize> largest{QSize(1920, 1080)};
    // Saving or copying is enough by itself to ready the encoder. The last row switches on both
    // and still expects nothing, since a scrolling capture is not encoded at the release.
    const Case cases[] = {
        {"preview only", false, false, Kind::region(), {}},
        {"saved at once", true, false, Kind::region(), largest},
        {"copied at once", false, true, Kind::region(), largest},
        {"scrolling, saved at once", true, true, Kind::scrolling(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->setAfterCaptureSave(c.save);
        preferences->setAfterCaptureCopy(c.copy);
        // The list grows from start to start, so it is emptied before each row.
        previews->preparedSizes.clear();
        startToOverlay(c.kind);
        // Checked before the selection completes: the encoder has to be ready while the person is
        // still choosing.
        EXPECT_EQ(previews->preparedSizes, c.readied);
        selection->complete(std::nullopt);
        settle();
    }
}

// A new last region redraws the menus that offer it again, on the GUI
// thread: it is recorded only once the capture has been handed on, to the
// preview (which starts a save at the release) or to a worker.
TEST_F(AppCoordinatorTest, TheLastRegionIsRecordedOnceTheCaptureIsHandedOn) {
    startCoordinator();
    struct Case {
        const char* name;
        bool cutAtOnce;
        QRectF region;
    };
    // The two regions differ, so the second round is a real change of the stored value and emits
    // the signal again.
    const Case cases[] = {
        {"cut at once", true, QRectF(10, 20, 300, 200)},
        {"captured on a worker", false, QRectF(30, 40, 320, 240)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cutAtOnce) {
            CaptureResult cut = imageResult();
            cut.strategy = CaptureStrategy::frozenRegionCrop;
            engine->cut = cut;
        } else {
            engine->cut.reset();
        }
        startToOverlay(Kind::region());
        const int madeBefore = previews->made;
        const qsizetype requestsBefore = engine->requests.size();
        // Stays empty if the region is never recorded. The comparison below therefore tells a
        // region recorded too early, which gives false, from one not recorded at all.
        std::optional<bool> handedOnWhenRecorded;
        const QMetaObject::Connection recorded =
            QObject::connect(preferences.get(), &CapturePreferences::lastRegionRectChanged, [&] {
                // Evaluated inside the signal, at the very moment of recording. A cut counts as
                // handed on when a new preview has been made and presented once, a worker capture
                // when the engine holds one more request.
                handedOnWhenRecorded = c.cutAtOnce ? previews->made == madeBefore + 1 &&
                                                         previews->last->presentCalls == 1
                                                   : engine->requests.size() == requestsBefore + 1;
            });
        selection->complete(regionSelection(c.region));
        settle();
        // The lambda captures this round's locals by reference, so the connection must not outlive
        // the round.
        QObject::disconnect(recorded);
        EXPECT_EQ(handedOnWhenRecorded, std::optional<bool>(true));
        EXPECT_EQ(preferences->lastRegionRect(), c.region);

        if (!c.cutAtOnce) {
            engine->finishCapture(imageResult());
            settle();
        }
        ASSERT_NE(previews->last, nullptr);
        previews->last->finishClosing(true);
        settle();
        EXPECT_EQ(coordinator->phase(), Phase::idle);
    }
}

TEST_F(AppCoordinatorTest, TinyRegionsAndWindowSelectionsLeaveTheLastRegionAlone) {
    startCoordinator();
    preferences->setLastRegionRect(QRectF(0, 0, 50, 50));
    startToOverlay(Kind::region());
    // Only 3 wide, below the limit for a usable region. The capture itself goes through as usual;
    // just the stored 50 by 50 region stays.
    selection->complete(regionSelection(QRectF(0, 0, 3, 100)));
    settle();
    engine->finishCapture(imageResult());
    settle();
    EXPECT_EQ(preferences->lastRegionRect(), QRectF(0, 0, 50, 50));

    startToOverlay(Kind::window());
    CaptureSelection window = regionSelection(QRectF(0, 0, 800, 600));
    // The rectangle is large enough to be remembered, so it is the window mode that keeps it from
    // becoming the last region.
    window.mode = CaptureMode::window;
    selection->complete(window);
    settle();
    EXPECT_EQ(preferences->lastRegionRect(), QRectF(0, 0, 50, 50));
}

TEST_F(AppCoordinatorTest, TheCoverIsArmedLeftOutOfTheCaptureAndClosed) {
    startCoordinator();
    startToOverlay(Kind::window());
    auto cover = std::make_shared<test::FakeCover>();
    CaptureSelection window = regionSelection();
    window.mode = CaptureMode::window;
    selection->complete(window, cover);
    settle();
    EXPECT_TRUE(cover->armed);
    // The cover is armed with the recovery timeout once the selection is made, so that a capture
    // that hangs cannot leave the desktop covered.
    EXPECT_EQ(cover->timeout, AppCoordinator::kCoverRecoveryTimeout);
    EXPECT_TRUE(cover->systemHooks);
    // The windows of the cover are passed to the engine as excluded. The cover is still on screen
    // during the capture and would otherwise be in the picture.
    EXPECT_EQ(engine->excluded.last(), (std::set<std::uint32_t>{77, 78}));

    engine->finishCapture(imageResult());
    settle();
    EXPECT_GE(cover->closeCount, 1);
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
}

TEST_F(AppCoordinatorTest, RecoveryTimeoutCancelsShowsOneBannerAndDropsTheLateResult) {
    startCoordinator();
    startToOverlay(Kind::window());
    auto cover = std::make_shared<test::FakeCover>();
    CaptureSelection window = regionSelection();
    window.mode = CaptureMode::window;
    selection->complete(window, cover);
    settle();
    ASSERT_TRUE(cover->armed);

    // The fake fires the timeout by hand. The phase and the cover are checked before any settle,
    // so the desktop has to be given back within the same call.
    cover->abort(FrozenScreenCover::AbortReason::timeout);
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_GE(cover->closeCount, 1);
    settle();
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->message(),
              QStringLiteral("截图处理超时，已取消本次截图并恢复桌面。请重试。"));
    // A QPointer becomes null when its object is deleted. Comparing it at the end shows that the
    // banner is still the same one and was not replaced by a second.
    QPointer<QuietErrorToastView> first = banner.panel();

    // The engine finishes after the operation was given up. Its result must be dropped without
    // making a preview.
    engine->finishCapture(imageResult());
    settle();
    EXPECT_EQ(previews->made, 0) << "the late result shows nothing";
    EXPECT_EQ(banner.panel(), first.data()) << "and no second banner";
}

TEST_F(AppCoordinatorTest, EscapeOnTheCoverOrQuittingShowsNoTimeoutBanner) {
    startCoordinator();
    // Quitting has to be the second round, because the coordinator is not meant to start captures
    // after prepareForTermination().
    for (const bool quit : {false, true}) {
        startToOverlay(Kind::window());
        auto cover = std::make_shared<test::FakeCover>();
        CaptureSelection window = regionSelection();
        window.mode = CaptureMode::window;
        selection->complete(window, cover);
        settle();
        if (quit) {
            coordinator->prepareForTermination();
            cover->abort(FrozenScreenCover::AbortReason::timeout);  // fails its check
        } else {
            cover->abort(FrozenScreenCover::AbortReason::escape);
        }
        settle();
        EXPECT_EQ(coordinator->phase(), Phase::idle);
        EXPECT_GE(cover->closeCount, 1);
        EXPECT_EQ(banner.panel(), nullptr);
        // The abandoned capture still delivers its result in both rounds, which must bring back
        // neither a preview phase nor a banner later on.
        engine->finishCapture(imageResult());
        settle();
    }
}

TEST_F(AppCoordinatorTest, CaptureErrorsGoToTheBannerOrTheGuide) {
    startCoordinator();
    startToOverlay(Kind::region());
    selection->complete(regionSelection());
    settle();
    engine->failCapture(std::make_exception_ptr(CaptureError(QStringLiteral("截图失败了"))));
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->message(), QStringLiteral("截图失败了"));

    // The error thrown below is of the same type as before. The engine's judgement that the screen
    // refused, not the error's text, now leads to the guide.
    engine->refusal = true;
    startToOverlay(Kind::smart());
    selection->complete(regionSelection());
    settle();
    engine->failCapture(std::make_exception_ptr(CaptureError(QStringLiteral("refused"))));
    settle();
    EXPECT_EQ(views->guideReasons, QList<Reason>{Reason::screenRecordingRequired});
    // Continuing from the guide starts the kind that was refused. Smart selection is used here
    // because falling back to a plain region would then be noticed.
    Q_EMIT views->guide->continueRequested();
    settle();
    ASSERT_TRUE(coordinator->activeOperation());
    EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::smart()) << "the pending kind";
}

// What the start read of the screen goes with the selection: the capture
// cuts regions from the frozen displays, and puts a window over the real
// desktop only against the window list of the moment the person chose.
TEST_F(AppCoordinatorTest, TheCaptureIsAskedWithWhatTheStartReadOfTheScreen) {
    startCoordinator();
    CapturableWindow window;
    window.windowID = 5;
    window.ownerPID = 4242;
    window.frame = QRectF(50, 50, 500, 400);
    window.isOnScreen = true;
    // The same window appears as capturable content, as a window of the list and as an on-screen
    // entry, so the request can be compared with each part of what the start read.
    CaptureService::Content content;
    content.content.displays = {CapturableDisplay{1, QRectF(0, 0, 800, 600), 1, true}};
    content.content.windows = {window};
    content.windows = {window};
    content.onScreenEntries = {WindowListEntry::from(window)};
    // The content is copied into the lambda, so the original stays unchanged for the comparisons
    // below.
    engine->content = [content] { return test::readyFuture(content); };
    QImage frozen(800, 600, QImage::Format_ARGB32_Premultiplied);
    frozen.fill(Qt::gray);
    engine->frozen = {FrozenDisplaySnapshot{1, QRectF(0, 0, 800, 600), 1, frozen}};
    preferences->setIncludeWindowShadow(true);

    startToOverlay(Kind::region());
    selection->complete(regionSelection());
    settle();
    ASSERT_EQ(engine->requests.size(), 1);
    const CaptureRequest& request = engine->requests.first();
    EXPECT_EQ(request.selection.rect, regionSelection().rect);
    // The engine must get the content read at the start, passed along through the overlay, and not
    // have to list the windows a second time.
    EXPECT_EQ(request.preloadedContent, content.content);
    EXPECT_EQ(request.initialOnScreenEntries, content.onScreenEntries);
    ASSERT_EQ(request.frozenDisplays.size(), 1);
    EXPECT_EQ(request.frozenDisplays.first().displayID, 1u);
    EXPECT_TRUE(request.includeWindowShadow);
}

TEST_F(AppCoordinatorTest, AnUndecodedBackgroundPictureFallsBackToTheStartOptions) {
    startCoordinator();
    preferences->setStyle(BackgroundStyle::image);  // no image in the list
    startToOverlay(Kind::region());
    // The options prepared at the start had the image style without a picture. At the release the
    // style is gradient, which needs no decoding, so the fresh options win.
    preferences->setStyle(BackgroundStyle::gradient);  // what the start prepared stays
    selection->complete(regionSelection());
    settle();
    ASSERT_EQ(engine->captureOptions.size(), 1);
    EXPECT_EQ(engine->captureOptions.first().style, BackgroundStyle::gradient)
        << "fresh options with a decoded picture or another style are used as they are";

    engine->finishCapture(imageResult());
    settle();
    startToOverlay(Kind::region());  // prepared with gradient
    // Now the other way round: the fresh options want a picture that is not decoded, so the
    // gradient prepared at the start is used for the capture.
    preferences->setStyle(BackgroundStyle::image);
    selection->complete(regionSelection());
    settle();
    EXPECT_EQ(engine->captureOptions.last().style, BackgroundStyle::gradient);
}

TEST_F(AppCoordinatorTest, WithoutAPreviewWindowThePhaseStaysCapturingUntilTheSessionEnds) {
    startCoordinator();
    // Runs a region capture up to the point where its result is delivered. What comes after
    // depends on the after-capture switches set before the call.
    const auto captureRegion = [&] {
        startToOverlay(Kind::region());
        selection->complete(regionSelection());
        settle();
        engine->finishCapture(imageResult());
        settle();
    };
    preferences->setAfterCaptureShowPreview(false);
    preferences->setAfterCaptureCopy(true);
    captureRegion();
    EXPECT_EQ(coordinator->phase(), Phase::capturing);
    // No window is open that could be closed for the new capture, so while the copy is under way
    // the start is refused at once.
    coordinator->startCaptureOperation(Kind::region(), false);
    EXPECT_EQ(coordinator->activeOperation(), nullptr) << "refused while copying";

    previews->last->finishClosing(true);  // the copy is done
    EXPECT_EQ(coordinator->phase(), Phase::idle);

    // The save failed and nothing else kept the capture: the session opens
    // its window after all, and the road is free again while it is open.
    preferences->setAfterCaptureCopy(false);
    preferences->setAfterCaptureSave(true);
    captureRegion();
    EXPECT_EQ(coordinator->phase(), Phase::capturing);
    // The session announces its window itself. From then on the phase is previewing and a new
    // start is accepted again, which the next lines confirm.
    Q_EMIT previews->last->windowShownAfterAll();
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
    coordinator->startCaptureOperation(Kind::region(), false);
    settle();
    EXPECT_NE(coordinator->activeOperation(), nullptr);
    coordinator->cancelActiveCaptureOperation();
    settle();
    // Copy was switched off earlier and the preview at the top, so with this nothing is left to be
    // done with a capture.
    preferences->setAfterCaptureSave(false);

    // Preview, copy and save all off: the session closes at once.
    captureRegion();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_FALSE(coordinator->hasPreviewSession());
}

TEST_F(AppCoordinatorTest, RetakeFollowsTheKindAndTheSelection) {
    startCoordinator();
    struct Case {
        const char* name;
        Kind kind;
        CaptureMode selected;
        Kind expected;
    };
    // A retake repeats what was really captured: choosing a region in a window overlay retakes a
    // region. Smart selection, the fixed frame and the no-background flag carry over from the
    // original kind.
    const Case cases[] = {
        {"SmartStaysSmart", Kind::smart(), CaptureMode::region, Kind::smart()},
        {"WindowSwitchedToRegion", Kind::window(), CaptureMode::region, Kind::region()},
        {"RepeatKeepsFixedFrame", Kind::region(false, true), CaptureMode::region,
         Kind::region(false, true)},
        {"PlainRegion", Kind::region(), CaptureMode::region, Kind::region(false, false)},
        {"NoBackgroundKept", Kind::window(true), CaptureMode::window, Kind::window(true)},
    };
    for (const Case& c : cases) {
        // Set again in each round because a finished region capture stores its own rectangle. The
        // fixed frame row needs a usable last region.
        preferences->setLastRegionRect(QRectF(0, 0, 100, 100));
        startToOverlay(c.kind);
        CaptureSelection chosen = regionSelection();
        chosen.mode = c.selected;
        selection->complete(chosen);
        settle();
        engine->finishCapture(imageResult());
        settle();
        ASSERT_EQ(coordinator->phase(), Phase::previewing) << c.name;
        previews->last->retake();
        settle();
        ASSERT_TRUE(coordinator->activeOperation()) << c.name;
        EXPECT_EQ(coordinator->activeOperation()->kind(), c.expected) << c.name;
        // The retake has opened a new overlay. It is cancelled so that the next row can start from
        // idle.
        coordinator->cancelActiveCaptureOperation();
    }
}

TEST_F(AppCoordinatorTest, ScrollingCompositionDependsOnTheBackgroundStyle) {
    startCoordinator();
    for (const BackgroundStyle style : {BackgroundStyle::none, BackgroundStyle::gradient}) {
        preferences->setStyle(style);
        startToOverlay(Kind::scrolling());
        selection->complete(regionSelection());
        EXPECT_EQ(coordinator->phase(), Phase::capturing);
        ASSERT_TRUE(scrolling->running);
        CaptureResult stitched = imageResult();
        // Marks the picture as stitched, as the scrolling capture would. The scrolling fake
        // delivers it directly, without a capture request to the engine.
        stitched.strategy = CaptureStrategy::scrollingStitch;
        scrolling->complete(stitched);
        settle();
        ASSERT_EQ(coordinator->phase(), Phase::previewing);
        const QSize shown = previews->last->result.image.size();
        // Without a background the picture reaches the preview at its own 40 by 30. With the
        // gradient it has gone through the engine's composition and comes back as 60 by 50.
        if (style == BackgroundStyle::none) {
            EXPECT_EQ(shown, QSize(40, 30));
            EXPECT_TRUE(engine->composed.isEmpty());
        } else {
            EXPECT_EQ(shown, QSize(60, 50));
            // A stitched picture is never composed with real backdrop fusion, even though the
            // background style is on.
            EXPECT_FALSE(engine->composed.last().useRealBackdropFusion);
        }
        previews->last->retake();
        settle();
        ASSERT_TRUE(coordinator->activeOperation());
        EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::scrolling());
        coordinator->cancelActiveCaptureOperation();
    }
}

TEST_F(AppCoordinatorTest, ScrollingFailuresAndCancellations) {
    startCoordinator();
    startToOverlay(Kind::scrolling());
    selection->complete(regionSelection());
    // The empty alternative stands for a scrolling capture the person cancelled, so it ends
    // quietly. The exception passed further down is a failure and has to show its text.
    scrolling->complete(std::monostate{});
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(banner.panel(), nullptr);

    startToOverlay(Kind::scrolling());
    selection->complete(regionSelection());
    scrolling->complete(std::make_exception_ptr(
        CaptureError(QStringLiteral("所选滚动区域不在有效显示器范围内。"))));
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->message(), QStringLiteral("所选滚动区域不在有效显示器范围内。"));
    EXPECT_TRUE(views->guideReasons.isEmpty());
}

// --- Saved screenshots -------------------------------------------------------------

// A saved screenshot opens in a session of its own that reads the file:
// the road stays busy until its picture is in, a newer request closes it,
// and settings (which cancel a capture) close it too.
TEST_F(AppCoordinatorTest, OnlyTheNewestSavedScreenshotIsShown) {
    startCoordinator();
    coordinator->openSavedScreenshot(QStringLiteral("/a.png"), true);
    test::FakeSession* first = previews->last;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->savedScreenshotPath, QStringLiteral("/a.png"));
    int firstFinished = 0;
    // Connected to the first session before the second request, which is what makes it finish.
    QObject::connect(first, &PreviewSession::finished, [&] { ++firstFinished; });
    coordinator->openSavedScreenshot(QStringLiteral("/b.png"), false);
    EXPECT_EQ(previews->made, 2);
    EXPECT_EQ(firstFinished, 1) << "the older file's window closes with the newer request";
    test::FakeSession* newest = previews->last;
    EXPECT_EQ(newest->savedScreenshotPath, QStringLiteral("/b.png"));
    EXPECT_EQ(newest->presentCalls, 1);
    EXPECT_FALSE(newest->initialAnnotation);
    EXPECT_FALSE(newest->runAfterCaptureActions);
    // Opening a file only shows it: the preview is on, and the copy and save that may follow a
    // capture are off, so the file is not saved a second time.
    EXPECT_TRUE(newest->behavior.afterCaptureShowPreview);
    EXPECT_FALSE(newest->behavior.afterCaptureCopy);
    EXPECT_FALSE(newest->behavior.afterCaptureSave);
    // A file has no selected region to take a centre from, so the preview is anchored at the
    // pointer, fixed at (500, 400) by the fixture.
    EXPECT_EQ(newest->anchor, QPointF(500, 400));
    EXPECT_EQ(coordinator->phase(), Phase::capturing) << "busy while the file is read";
    EXPECT_TRUE(coordinator->isLoadingSavedScreenshot());

    // The loaded picture, not the presented window, ends the busy time and moves the phase from
    // capturing to previewing.
    Q_EMIT newest->imageLoaded();
    EXPECT_EQ(coordinator->phase(), Phase::previewing);
    EXPECT_FALSE(coordinator->isLoadingSavedScreenshot());
    EXPECT_EQ(banner.panel(), nullptr);

    // A file carries no capture kind, so its retake is a plain region capture.
    newest->retake();
    settle();
    ASSERT_TRUE(coordinator->activeOperation());
    EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::region());
}

TEST_F(AppCoordinatorTest, ASavedScreenshotStillReadingClosesWhenTheSettingsOpen) {
    startCoordinator();
    coordinator->openSavedScreenshot(QStringLiteral("/a.png"), false);
    int finishes = 0;
    QObject::connect(previews->last, &PreviewSession::finished, [&] { ++finishes; });
    // The loading session has to finish within this call; no settle follows before the checks.
    coordinator->showSettings(std::nullopt);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(coordinator->isLoadingSavedScreenshot());
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(banner.panel(), nullptr);
}

TEST_F(AppCoordinatorTest, AnUnreadableSavedScreenshotShowsTheBanner) {
    startCoordinator();
    coordinator->openSavedScreenshot(QStringLiteral("/gone.png"), true);
    test::FakeSession* session = previews->last;
    // What the session reports of a file it cannot read.
    Q_EMIT session->errorOccurred(QStringLiteral("无法打开截图文件。（gone.png）"));
    // The session reports its error first and closes afterwards. The banner must outlast the
    // session that caused it.
    session->finishClosing(true);
    settle();
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_FALSE(coordinator->hasPreviewSession());
    EXPECT_FALSE(coordinator->isLoadingSavedScreenshot());
    ASSERT_NE(banner.panel(), nullptr);
    EXPECT_EQ(banner.panel()->message(), QStringLiteral("无法打开截图文件。（gone.png）"));
}

TEST_F(AppCoordinatorTest, ASavedScreenshotRequestDuringTheOverlayIsIgnored) {
    startCoordinator();
    startToOverlay(Kind::region());
    // An open overlay takes precedence: no session is made for the file, and the phase stays
    // selecting.
    coordinator->openSavedScreenshot(QStringLiteral("/a.png"), true);
    EXPECT_EQ(previews->made, 0);
    EXPECT_EQ(coordinator->phase(), Phase::selecting);
}

// --- Windows --------------------------------------------------------------------------

TEST_F(AppCoordinatorTest, SettingsKeepTheirPageAndOpeningThemCancelsTheCapture) {
    startCoordinator();
    coordinator->showSettings(std::nullopt);
    EXPECT_EQ(coordinator->settingsNavigation().selection(), SettingsSection::general);
    ASSERT_NE(coordinator->settingsWindow(), nullptr);
    EXPECT_TRUE(coordinator->settingsWindow()->isVisible());
    EXPECT_TRUE(lifecycle.hasOpenWindows());

    coordinator->showSettings(SettingsSection::permissions);
    coordinator->settingsWindow()->close();
    // Closing the settings registers the shortcuts anew, once. A recorder may have paused them,
    // and they would stay dead without this.
    EXPECT_EQ(hotKeys->reRegistrations, 1) << "pauses left by a recorder are dropped";
    coordinator->showSettings(std::nullopt);
    // The permissions page chosen before the window was closed is still selected. Passing no
    // section means keeping the page; general was just the starting value.
    EXPECT_EQ(coordinator->settingsNavigation().selection(), SettingsSection::permissions);
    EXPECT_EQ(views->settingsViews, 1) << "built once";

    startToOverlay(Kind::region());
    EXPECT_FALSE(coordinator->settingsWindow()->isVisible()) << "the capture cleared the stage";
    // Going back to the settings cancels the open overlay, so the window and the overlay are never
    // up together.
    coordinator->showSettings(std::nullopt);
    EXPECT_EQ(coordinator->activeOperation(), nullptr);
    EXPECT_EQ(coordinator->phase(), Phase::idle);
    EXPECT_EQ(selection->finishCalls, 1);
}

TEST_F(AppCoordinatorTest, TheGuideOffersACaptureWithoutBackgroundExceptForScrolling) {
    startCoordinator();
    coordinator->showPermissionGuide(Reason::accessibilityForScrolling, Kind::scrolling());
    // Scrolling needs accessibility with or without a background, so a capture without one would
    // not help and is not offered.
    EXPECT_FALSE(views->guideOffersFallback);

    coordinator->showPermissionGuide(Reason::accessibilityForBackground, Kind::region(false, true));
    ASSERT_TRUE(views->guideOffersFallback);
    EXPECT_EQ(views->guideReasons.size(), 2) << "an open guide shows the newest reason";
    Q_EMIT views->guide->fallbackRequested();
    EXPECT_FALSE(coordinator->permissionWindow()->isVisible());
    settle();
    ASSERT_TRUE(coordinator->activeOperation());
    // Only the no-background flag changes: region(false, true) becomes region(true, true), and the
    // fixed frame is kept.
    EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::region(true, true));
}

TEST_F(AppCoordinatorTest, WelcomeStartNeedsScreenRecordingThenBeginsARegionCapture) {
    // Stored before the start, overriding the completed state from the fixture's constructor;
    // otherwise the welcome would not open.
    defaults.setValue(WelcomeState::kDefaultsKey, QStringLiteral("unseen"));
    screenGranted = false;
    startCoordinator();
    ASSERT_NE(coordinator->welcomeWindow(), nullptr) << "shown at launch";
    EXPECT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::inProgress);

    Q_EMIT views->welcome->startRequested();
    // Without the grant the request to start leads nowhere: the window stays open and no operation
    // begins.
    EXPECT_TRUE(coordinator->welcomeWindow()->isVisible());
    EXPECT_EQ(coordinator->activeOperation(), nullptr);

    // Decided on the session's answer, which the window waits for.
    probes->screen = true;
    probes->holdReadings = true;
    // The answer is held back, so the window has to stay visible after this settle. It closes and
    // counts as completed only once the session has answered.
    Q_EMIT views->welcome->startRequested();
    settle();
    EXPECT_TRUE(coordinator->welcomeWindow()->isVisible());
    probes->answerReadings();
    settle();
    EXPECT_FALSE(coordinator->welcomeWindow()->isVisible());
    EXPECT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::completed);
    settle();
    ASSERT_TRUE(coordinator->activeOperation());
    EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::region());
}

TEST_F(AppCoordinatorTest, WelcomeProgressOnCloseAndOnQuit) {
    defaults.setValue(WelcomeState::kDefaultsKey, QStringLiteral("unseen"));
    startCoordinator();
    // Termination is announced before the window closes. The close then belongs to quitting and
    // leaves the progress as it was, so the welcome can be shown again at the next launch.
    coordinator->prepareForTermination();
    coordinator->welcomeWindow()->close();
    EXPECT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::inProgress);
}

TEST_F(AppCoordinatorTest, ClosingTheWelcomeMarksItDismissedAndOutsideTheTreeItNeverShows) {
    defaults.setValue(WelcomeState::kDefaultsKey, QStringLiteral("inProgress"));
    startCoordinator();
    coordinator->welcomeWindow()->close();
    // The same close without a termination is the person's decision and is stored as dismissed.
    EXPECT_EQ(coordinator->welcomeState().progress(), WelcomeState::Progress::dismissed);

    // The old coordinator is destroyed before the second start replaces the preferences and
    // permissions it uses.
    coordinator.reset();
    defaults.setValue(WelcomeState::kDefaultsKey, QStringLiteral("unseen"));
    startCoordinator(false);
    EXPECT_EQ(coordinator->welcomeWindow(), nullptr);
}

// --- Start-up, shortcuts, agent -----------------------------------------------------

TEST_F(AppCoordinatorTest, ThemeIsAppliedAtOnceAndOnEveryRealChange) {
    defaults.setValue(QString::fromLatin1(CapturePreferences::kThemeKey), QStringLiteral("dark"));
    startCoordinator();
    // Dark is already the stored theme, so this call announces nothing. The first entry in the
    // list comes from the start, the second from the change to automatic.
    preferences->setTheme(AppTheme::dark);
    preferences->setTheme(AppTheme::automatic);
    EXPECT_EQ(themes, (QList<AppTheme>{AppTheme::dark, AppTheme::automatic}));
}

TEST_F(AppCoordinatorTest, PrewarmComesAfterItsDelayOnlyWhenSmartSelectionIsOnAtStart) {
    startCoordinator();
    // Switching smart selection on later must not schedule a prewarm, as the decision is made at
    // the start; even five seconds bring none.
    preferences->setEnableSmartSelection(true);
    scheduler.advance(5s);
    pools::io().waitForDone();
    EXPECT_EQ(smart->prewarms, 0);

    coordinator.reset();
    defaults.setValue(QString::fromLatin1(CapturePreferences::kEnableSmartSelectionKey), true);
    startCoordinator();
    scheduler.advance(AppCoordinator::kPrewarmDelay - 1ms);
    // Waits without a time limit, because the prewarm runs on the pool. Without this wait, a
    // prewarm that came too early might not be counted yet.
    pools::io().waitForDone();
    EXPECT_EQ(smart->prewarms, 0);
    scheduler.advance(1ms);
    pools::io().waitForDone();
    EXPECT_EQ(smart->prewarms, 1);

    // A change in the model's availability is passed on to the overlay, which updates once.
    Q_EMIT smart->manager.modelAvailabilityChanged();
    EXPECT_EQ(selection->updates, 1);
}

TEST_F(AppCoordinatorTest, QuickBarShortcutsWorkOnlyWithoutAnOperation) {
    startCoordinator();
    hotKey(HotKeyAction::toggleQuickBar);
    EXPECT_TRUE(quickBar->visible);
    hotKey(HotKeyAction::toggleQuickBar);
    EXPECT_FALSE(quickBar->visible);

    startToOverlay(Kind::region());
    // Both shortcuts are ignored while the overlay is open; neither the bar nor its gallery may
    // come up over it.
    hotKey(HotKeyAction::toggleQuickBar);
    hotKey(HotKeyAction::toggleGallery);
    EXPECT_FALSE(quickBar->visible);
    EXPECT_EQ(quickBar->galleryToggles, 0);

    // Shortcut dispatch reaches the capture road.
    coordinator->cancelActiveCaptureOperation();
    hotKey(HotKeyAction::captureWindow);
    settle();
    ASSERT_TRUE(coordinator->activeOperation());
    EXPECT_EQ(coordinator->activeOperation()->kind(), Kind::window());
}

TEST_F(AppCoordinatorTest, TheAgentServerFollowsItsSwitch) {
    defaults.setValue(QString::fromLatin1(CapturePreferences::kEnableAgentCLIKey), true);
    startCoordinator();
    EXPECT_TRUE(agentServer->running);
    EXPECT_TRUE(coordinator->isAgentServerRunning());

    // Busy while selecting or capturing, not while previewing.
    EXPECT_FALSE(flow->isInteractiveCaptureBusy());
    startToOverlay(Kind::region());
    EXPECT_TRUE(flow->isInteractiveCaptureBusy());
    // The path of a file written for an agent goes on to the quick bar, even while an interactive
    // capture is under way.
    Q_EMIT agentServer->captured(QStringLiteral("/x/agents/a.png"));
    EXPECT_EQ(quickBar->notified, QStringList{QStringLiteral("/x/agents/a.png")});

    preferences->setEnableAgentCLI(false);
    EXPECT_FALSE(agentServer->running);
    EXPECT_FALSE(coordinator->isAgentServerRunning());
    preferences->setEnableAgentCLI(true);
    EXPECT_TRUE(agentServer->running);
    // One start at launch and one when the switch was turned on again; switching off only stops
    // the server.
    EXPECT_EQ(agentServer->starts, 2);

    coordinator->prepareForTermination();
    EXPECT_FALSE(agentServer->running);
    EXPECT_EQ(coordinator->phase(), Phase::idle) << "the capture was cancelled";
}

// A server that refuses to start (its socket is taken, or the environment
// keeps it off) does not count as running, and the next switch-on tries
// again.
TEST_F(AppCoordinatorTest, AServerThatDidNotStartIsNotRunning) {
    defaults.setValue(QString::fromLatin1(CapturePreferences::kEnableAgentCLIKey), true);
    // Set before the coordinator is built, since the endpoint is read from this map during the
    // start.
    agentEnvironment = {{"KLIPTA_DISABLE_AGENT_IPC", "1"}};
    startCoordinator();
    EXPECT_FALSE(coordinator->isAgentServerRunning());
    preferences->setEnableAgentCLI(false);
    preferences->setEnableAgentCLI(true);
    // The refused start at launch counts as an attempt, and switching off and on makes the second.
    // The environment is unchanged, so that one is refused as well.
    EXPECT_EQ(agentServer->starts, 2);
    EXPECT_FALSE(coordinator->isAgentServerRunning());
}

}  // namespace
}  // namespace klipta
