// The scrolling capture against a fake screen whose window scrolls a
// synthetic page when the fake wheel turns.

#include <map>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include "SyntheticPage.h"
#include "WindowOwners.h"
#include "core/Animations.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/FakeScreenService.h"
#include "platform/FakeSyntheticPointer.h"
#include "scrolling/ScrollingCaptureController.h"
#include "scrolling/ScrollingCaptureHUDView.h"
#include "scrolling/ScrollingCapturePlan.h"
#include "support/FakeKeyGrabber.h"
#include "support/FakeScheduler.h"

namespace klipta {
namespace {

using test::pageFrame;
using test::syntheticPage;

constexpr std::uint32_t kWindow = 7;
constexpr qint32 kTargetPid = 777;
constexpr qint32 kOwnPid = 4242;
const QPointF kPointerAtStart(50, 50);

// The window in front: the screen's active window, whose owner is its
// process as the window list names it unless a test says otherwise.
class ScreenFrontmost final : public FrontmostApplicationWatch {
public:
    explicit ScreenFrontmost(FakeScreenService& screen) : screen_(screen) {}

    std::optional<std::uint32_t> activeWindow() const override { return screen_.activeWindow(); }

    std::optional<WindowOwner> owner(std::uint32_t window) const override {
        if (const auto it = owners.find(window); it != owners.end()) {
            return it->second;
        }
        for (const CapturableWindow& w : screen_.onScreenWindows()) {
            if (w.windowID == window) {
                return test::windowOwner(window, w.ownerPID);
            }
        }
        return std::nullopt;
    }

    void activate(std::uint32_t window) {
        screen_.setActiveWindow(window);
        Q_EMIT activeWindowChanged();
    }

    std::map<std::uint32_t, WindowOwner> owners;

private:
    FakeScreenService& screen_;
};

// The fake clock, with every delay the controller asks for.
class RecordingScheduler final : public Scheduler {
public:
    explicit RecordingScheduler(test::FakeScheduler& clock) : clock_(clock) {}

    Token callAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
        delays.push_back(delay);
        return clock_.callAfter(delay, std::move(fn));
    }
    void cancel(Token token) override { clock_.cancel(token); }

    std::vector<std::chrono::milliseconds> delays;

private:
    test::FakeScheduler& clock_;
};

class ScrollingCaptureControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        animations::setEnabled(false);
        screen->setOwnProcessID(kOwnPid);
        screen->addDisplay(CapturableDisplay{1, QRectF(0, 0, 800, 600), 1, true},
                           QColor(60, 60, 60));
        pointer.at = kPointerAtStart;
        pointer.onScroll = [this](int notches) {
            ++scrollCalls;
            offset = std::clamp(offset + notches * pixelsPerNotch, 0, page.height() - windowHeight);
            if (scrollCalls == firstLateCall) {
                lateUntilCapture = screen->regionCaptures() + framesLate;
            }
            if (!lateUntilCapture) {
                screen->setWindowImage(kWindow, pageFrame(page, offset, windowHeight));
            }
            if (onScroll) {
                onScroll(scrollCalls);
            }
        };
    }

    // For the next case of a table: no controller, no target, nothing
    // scrolled or reported yet.
    void startOver() {
        controller.reset();
        screen->removeWindow(kWindow);
        offset = 0;
        scrollCalls = 0;
        completions = 0;
        lateUntilCapture.reset();
    }

    // The target repaints late: from scroll call `firstLateCall` on, what
    // it shows stands still until `framesLate` frames have been taken.
    void repaintLate(int firstCall, int frames) {
        firstLateCall = firstCall;
        framesLate = frames;
        screen->setBeforeWindowListRead([this](int) {
            if (lateUntilCapture && screen->regionCaptures() >= *lateUntilCapture) {
                lateUntilCapture.reset();
                screen->setWindowImage(kWindow, pageFrame(page, offset, windowHeight));
            }
        });
    }

    void TearDown() override {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The target: a window `height` points high showing the top of the
    // page (`content`, else a synthetic page `pageHeight` high).
    void addTarget(int height, int pageHeight = 1000, const QImage& content = {}) {
        windowHeight = height;
        page = content.isNull() ? syntheticPage(320, pageHeight) : content;
        CapturableWindow window;
        window.windowID = kWindow;
        window.ownerPID = kTargetPid;
        window.ownerName = QStringLiteral("列表");
        window.frame = QRectF(100, 100, 320, height);
        screen->addWindow(window, pageFrame(page, 0, height));
        screen->setActiveWindow(kWindow);
        target = screen->onScreenWindows().first();
    }

    void makeController() {
        ScrollingCaptureController::Services services;
        services.screen = screen;
        services.pointer = &pointer;
        services.scheduler = &recordingScheduler;
        services.hotKeys = &hotKeys;
        services.frontmost = &frontmost;
        services.ownPID = kOwnPid;
        auto monitor = std::make_unique<FakeGlobalInputMonitor>();
        keyMonitor = monitor.get();
        services.keyMonitor = std::move(monitor);
        controller = std::make_unique<ScrollingCaptureController>(std::move(services));
        QObject::connect(controller.get(), &ScrollingCapture::ended,
                         [this](ScrollingCaptureOutcome outcome) {
                             ++completions;
                             this->outcome = std::move(outcome);
                         });
    }

    void begin(ScrollingCaptureSpeed speed = ScrollingCaptureSpeed::normal,
               std::optional<QRectF> rect = std::nullopt) {
        if (!controller) {
            makeController();
        }
        controller->begin(rect.value_or(target.frame), target, screen->shareableContent(), speed);
    }

    // Runs the clock and the workers until the capture reports.
    bool runUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > 60000) {
                return false;
            }
            QCoreApplication::processEvents();
            scheduler.advance(std::chrono::milliseconds(5));
            QThread::usleep(200);
        }
        return true;
    }
    bool runToCompletion() {
        return runUntil([this] { return completions > 0; });
    }

    CaptureResult result() const {
        EXPECT_TRUE(outcome && std::holds_alternative<CaptureResult>(*outcome));
        if (outcome && std::holds_alternative<CaptureResult>(*outcome)) {
            return std::get<CaptureResult>(*outcome);
        }
        return {};
    }
    QString errorMessage() const {
        if (!outcome || !std::holds_alternative<std::exception_ptr>(*outcome)) {
            return QStringLiteral("(no error)");
        }
        try {
            std::rethrow_exception(std::get<std::exception_ptr>(*outcome));
        } catch (const CaptureError& error) {
            return error.message();
        } catch (...) {
            return QStringLiteral("(another error)");
        }
    }
    QImage pageTop(int rows) const { return page.copy(0, 0, page.width(), rows); }

    std::shared_ptr<FakeScreenService> screen = std::make_shared<FakeScreenService>();
    FakeSyntheticPointer pointer;
    test::FakeScheduler scheduler;
    RecordingScheduler recordingScheduler{scheduler};
    HotKeyRegistry hotKeys{std::make_unique<test::FakeKeyGrabber>()};
    ScreenFrontmost frontmost{*screen};
    FakeGlobalInputMonitor* keyMonitor = nullptr;
    std::unique_ptr<ScrollingCaptureController> controller;

    QImage page;
    CapturableWindow target;
    int windowHeight = 0;
    int offset = 0;
    int pixelsPerNotch = 40;
    int scrollCalls = 0;
    std::function<void(int)> onScroll;
    int firstLateCall = 0;
    int framesLate = 0;
    std::optional<int> lateUntilCapture;

    int completions = 0;
    std::optional<ScrollingCaptureOutcome> outcome;
};

test::FakeKeyGrabber& grabber(HotKeyRegistry& registry) {
    return static_cast<test::FakeKeyGrabber&>(registry.grabber());
}

TEST_F(ScrollingCaptureControllerTest, ScrollsToTheEndAndStitchesThePage) {
    addTarget(240);
    begin();
    EXPECT_TRUE(controller->isActive());
    ASSERT_NE(controller->hudView(), nullptr);
    ASSERT_NE(controller->borderView(), nullptr);
    EXPECT_EQ(controller->borderView()->geometry(), QRect(97, 97, 326, 246));
    EXPECT_EQ(hotKeys.grabbedCombinations().size(), 3) << "Escape, Return and keypad Enter";
    EXPECT_EQ(controller->targetBinding(),
              (ScrollingTargetBinding{kWindow, kTargetPid, QStringLiteral("列表"), target.frame}));

    ASSERT_TRUE(runToCompletion());
    EXPECT_EQ(completions, 1);
    const CaptureResult stitched = result();
    EXPECT_EQ(stitched.image, pageTop(1000)) << "the whole page, row for row";
    EXPECT_EQ(stitched.strategy, CaptureStrategy::scrollingStitch);
    EXPECT_EQ(stitched.scale, 1);
    EXPECT_FALSE(stitched.fallbackReason.has_value());
    EXPECT_EQ(screen->lastExclusion().ownProcess, true) << "own windows stay out of the frames";

    // The first step sends one notch to learn how far a notch goes.
    ASSERT_FALSE(pointer.scrolls.empty());
    EXPECT_EQ(pointer.scrolls.front(), 1);
    EXPECT_EQ(pointer.warps.back(), kPointerAtStart) << "the pointer goes back";
    EXPECT_TRUE(hotKeys.grabbedCombinations().isEmpty());
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(controller->hudModel().dimensionsLabel(), QStringLiteral("320 × 1000"));
}

// A failed frame is taken again where the content is: with fast steps, two
// steps together are more than the stitcher can align, so scrolling on would
// lose the rest of the page.
TEST_F(ScrollingCaptureControllerTest, AFailedFrameIsTakenAgainAtTheSamePosition) {
    addTarget(240);
    pixelsPerNotch = 55;
    onScroll = [this](int calls) {
        if (calls == 5) {  // the third step has scrolled
            screen->failNextRegionCaptures(1);
        }
    };
    begin(ScrollingCaptureSpeed::fast);
    ASSERT_TRUE(runToCompletion());
    const CaptureResult stitched = result();
    EXPECT_EQ(stitched.image, pageTop(1000));
    EXPECT_FALSE(stitched.fallbackReason.has_value());
}

// A step pauses after each wheel slice it sends and then lets the content
// settle; a step of fewer notches than six slices has no slice without a
// notch to wait after.
TEST_F(ScrollingCaptureControllerTest, AStepWaitsAfterItsNotchesAndForTheContentToSettle) {
    addTarget(240);
    pixelsPerNotch = 90;  // one notch a step
    begin();
    ASSERT_TRUE(runToCompletion());
    EXPECT_EQ(result().image, pageTop(page.height()));
    ASSERT_FALSE(pointer.scrolls.empty());
    const auto count = [&](std::chrono::milliseconds delay) {
        return std::count(recordingScheduler.delays.begin(), recordingScheduler.delays.end(),
                          delay);
    };
    // One pause after each slice, and each slice sends a notch.
    const auto slices = std::ptrdiff_t(pointer.scrolls.size());
    const auto sliceDelay = scrollingplan::sliceDelay(ScrollingCaptureSpeed::normal);
    const auto settle = scrollingplan::settlePause(ScrollingCaptureSpeed::normal);
    EXPECT_EQ(count(sliceDelay), slices);
    // A settle after every step; at the end of the page, once the steps
    // sent since the last moving frame are as far as a frame can be
    // aligned, steps that send nothing and only settle.
    EXPECT_GE(count(settle), slices);
    EXPECT_LE(count(settle), slices + ScrollingCaptureController::kUnchangedLimit);
    EXPECT_EQ(
        count(sliceDelay) + count(settle) + count(ScrollingCaptureController::kActivationSettle),
        std::ptrdiff_t(recordingScheduler.delays.size()))
        << "no other waits";
}

TEST_F(ScrollingCaptureControllerTest, ThreeFailedFramesInARowEndWithWhatWasStitched) {
    addTarget(240);
    onScroll = [this](int calls) {
        if (calls == 3) {
            screen->failNextRegionCaptures(3);
        }
    };
    begin();
    ASSERT_TRUE(runToCompletion());
    const CaptureResult stitched = result();
    EXPECT_LT(stitched.image.height(), 1000);
    EXPECT_EQ(stitched.image, pageTop(stitched.image.height()));
}

// A rectangle 110 points high: the 100-point floor would scroll further than
// the next frame can be aligned. Notches that scroll less than that stitch
// the whole page; notches that scroll more end with what could be stitched
// and say so.
struct ShortRectangleCase {
    int pixelsPerNotch;
    bool complete;
};

class ShortRectangleTest : public ScrollingCaptureControllerTest,
                           public ::testing::WithParamInterface<ShortRectangleCase> {};

TEST_P(ShortRectangleTest, StitchesOrSaysItCouldNot) {
    pixelsPerNotch = GetParam().pixelsPerNotch;
    addTarget(110, 600);
    begin();
    ASSERT_TRUE(runToCompletion());
    const CaptureResult stitched = result();
    if (GetParam().complete) {
        EXPECT_EQ(stitched.image, pageTop(600));
        EXPECT_FALSE(stitched.fallbackReason.has_value());
    } else {
        EXPECT_EQ(stitched.image, pageTop(110)) << "what could be stitched";
        ASSERT_EQ(stitched.fallbackReason, CaptureFallbackReason::scrollingFramesUnaligned());
        EXPECT_EQ(stitched.fallbackReason->userNotice(),
                  QStringLiteral("部分画面无法对齐，长图可能不完整。"));
    }
}

INSTANTIATE_TEST_SUITE_P(Notches, ShortRectangleTest,
                         ::testing::Values(ShortRectangleCase{20, true},
                                           ShortRectangleCase{100, false}));

// Lists whose rows repeat, where a wrong shift by whole periods fits almost
// as well as the true one: the image is the list row for row, or it carries
// the notice that frames could not be aligned. Never a silently wrong image.
TEST_F(ScrollingCaptureControllerTest, RepetitiveListsStitchRowForRowOrSaySo) {
    struct Case {
        const char* name;
        QImage list;
        bool complete;
    } cases[] = {
        {"five colours", test::lineListPage(320, 100, 20), true},
        {"identical rows", test::lineListPage(320, 100, 20, 1, false), false},
        // The heading's lines measure the first notch; the lines after it
        // repeat every seven, and the scroll tells the true shift.
        {"seven repeating lines after a heading", test::periodicLinesPage(320, 100, 20, 7, 8),
         true},
        // Its end comes short of a step: the content moves less than was
        // scrolled, which a period more would fit as well.
        {"seven repeating lines after a heading, ending short of a step",
         test::periodicLinesPage(320, 101, 20, 7, 8), true},
        // Nothing ever measures a notch here: no guess, and the notice.
        {"seven repeating lines from the first", test::periodicLinesPage(320, 100, 20, 7), false},
    };
    pixelsPerNotch = 60;  // three lines
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        addTarget(240, 0, c.list);
        begin();
        ASSERT_TRUE(runToCompletion());
        const CaptureResult stitched = result();
        if (c.complete) {
            EXPECT_EQ(stitched.image, pageTop(page.height()));
            EXPECT_FALSE(stitched.fallbackReason.has_value());
        } else {
            EXPECT_EQ(stitched.image, pageTop(240)) << "the frame before the first doubt";
            EXPECT_EQ(stitched.fallbackReason, CaptureFallbackReason::scrollingFramesUnaligned());
        }
    }
}

// A target that repaints late shows only part of a step, or none of it, in
// the next frame, and the rest later. Such a frame measures no notch, and
// the movement still to come counts against how far the next step may go:
// the list is stitched row for row.
TEST_F(ScrollingCaptureControllerTest, ContentShownLateIsStitchedRowForRow) {
    struct Case {
        const char* name;
        int firstLateCall;
        int framesLate;
    } cases[] = {
        // The first step sends one notch, every later one three.
        {"the last notch of a step", 4, 1},
        {"two whole steps", 5, 2},
    };
    pixelsPerNotch = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        addTarget(480, 0, test::lineListPage(320, 100, 20));
        repaintLate(c.firstLateCall, c.framesLate);
        begin();
        ASSERT_TRUE(runToCompletion());
        const CaptureResult stitched = result();
        EXPECT_EQ(stitched.image.height(), page.height());
        EXPECT_EQ(stitched.image, pageTop(page.height()));
        EXPECT_FALSE(stitched.fallbackReason.has_value());
    }
}

TEST_F(ScrollingCaptureControllerTest, FailuresBeforeAnyFrameAreReported) {
    addTarget(240);
    makeController();
    // Across two displays that are not there.
    begin(ScrollingCaptureSpeed::normal, QRectF(700, 100, 300, 200));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(errorMessage(), QStringLiteral("所选滚动区域不在有效显示器范围内。"));
    EXPECT_FALSE(controller->isActive()) << "nothing was shown";

    completions = 0;
    screen->failNextRegionCaptures(1);
    begin();
    ASSERT_TRUE(runToCompletion());
    EXPECT_EQ(errorMessage(), QStringLiteral("无法捕获滚动区域画面，请确认屏幕录制权限正常。"));
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(hotKeys.grabbedCombinations().isEmpty());

    // The target moved before the first frame: the stop reason is the error.
    completions = 0;
    begin();
    screen->moveWindow(kWindow, target.frame.translated(3, 0));
    ASSERT_TRUE(runToCompletion());
    EXPECT_EQ(errorMessage(), QStringLiteral("目标窗口位置或尺寸变化，已停止自动滚动"));
}

TEST_F(ScrollingCaptureControllerTest, KeysFinishOrCancel) {
    addTarget(240);
    makeController();
    auto& keys = grabber(hotKeys);

    // Return once a frame is in: the frames so far.
    begin();
    ASSERT_TRUE(runUntil([this] { return controller->hudModel().frameCount() >= 2; }));
    keys.press({36, 0});
    EXPECT_EQ(controller->hudModel().mode(), ScrollingCaptureModeState::finishing);
    EXPECT_EQ(controller->hudModel().statusHint(), QStringLiteral("正在合成长图…"));
    keys.press({53, 0});  // Escape while finishing: the keys are gone
    ASSERT_TRUE(runToCompletion());
    const CaptureResult partial = result();
    EXPECT_GT(partial.image.height(), 240);
    EXPECT_EQ(partial.image, pageTop(partial.image.height()));

    // Escape: nothing, and the pointer goes back.
    completions = 0;
    pointer.at = QPointF(10, 20);
    begin();
    ASSERT_TRUE(runUntil([this] { return controller->hudModel().frameCount() >= 1; }));
    keys.press({53, 0});
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome));
    EXPECT_EQ(pointer.warps.back(), QPointF(10, 20));
    EXPECT_FALSE(controller->isActive());

    // Without the hot keys the keys are watched wherever the focus is.
    keys.refusals.insert({76, 0}, GrabStatus::TakenByOtherProgram);
    completions = 0;
    begin();
    ASSERT_TRUE(keyMonitor->isRunning());
    ASSERT_TRUE(runUntil([this] { return controller->hudModel().frameCount() >= 1; }));
    keyMonitor->pressKey(Qt::Key_Enter);
    ASSERT_TRUE(runToCompletion());
    EXPECT_TRUE(std::holds_alternative<CaptureResult>(*outcome));
    EXPECT_FALSE(keyMonitor->isRunning());
}

TEST_F(ScrollingCaptureControllerTest, ANewCaptureDropsThePreviousOneSilently) {
    addTarget(240);
    makeController();
    begin();
    ASSERT_TRUE(runUntil([this] { return controller->hudModel().frameCount() >= 1; }));
    pointer.at = QPointF(300, 300);  // moved by the scrolling
    begin();
    EXPECT_EQ(pointer.warps.back(), kPointerAtStart) << "back to where it was at the first begin";
    ASSERT_TRUE(runToCompletion());
    EXPECT_EQ(completions, 1) << "only the second capture reports";
    EXPECT_EQ(result().image.width(), 320);
}

// Another application coming forward stops the capture; which application a
// window belongs to comes from the window itself (its client leader, class
// and the server's idea of its process), never from the pid it declares.
TEST_F(ScrollingCaptureControllerTest, AnotherApplicationComingForwardStopsTheCapture) {
    struct Case {
        const char* name;
        // The owner of the window that comes forward (window 9).
        WindowOwner owner;
        bool stops;
    } cases[] = {
        {"another process", test::windowOwner(9, 555), true},
        {"an owner that cannot be told", test::windowOwner(9), true},
        {"a dialog of the target", test::windowOwner(9, 0, 0, {}, {kWindow}), false},
        {"a window of the target's process", test::windowOwner(9, kTargetPid), false},
        {"a window of this application", test::windowOwner(9, kOwnPid), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        screen->removeWindow(9);
        completions = 0;
        offset = 0;
        addTarget(240);
        // The target is not in front at first: it is activated.
        CapturableWindow other;
        other.windowID = 9;
        other.ownerPID = 555;
        other.ownerName = QStringLiteral("终端");
        other.frame = QRectF(600, 400, 100, 100);
        screen->addWindow(other, QColor(Qt::red));
        screen->setActiveWindow(9);
        frontmost.owners[9] = test::windowOwner(9, 555);
        begin();
        ASSERT_TRUE(runUntil([this] { return controller->hudModel().frameCount() >= 2; }));
        EXPECT_EQ(screen->activations().back(), kWindow);

        frontmost.owners[9] = c.owner;
        frontmost.activate(9);
        if (c.stops) {
            EXPECT_EQ(controller->hudModel().statusHint(),
                      QStringLiteral("检测到切换应用，已停止自动滚动"));
            ASSERT_TRUE(runToCompletion());
            const CaptureResult partial = result();
            EXPECT_LT(partial.image.height(), page.height());
            EXPECT_EQ(partial.image, pageTop(partial.image.height())) << "what was stitched before";
        } else {
            ASSERT_TRUE(runToCompletion());
            EXPECT_EQ(result().image, pageTop(page.height())) << "scrolled to the end";
        }
        screen->removeWindow(kWindow);
    }
}

}  // namespace
}  // namespace klipta
