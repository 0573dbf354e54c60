/*
 * Tests the service that answers an agent's status, window, display and capture requests, along
 * with its window filter, display choice, relative crop and file writing. The fixture connects the
 * service to a fake screen with known displays and windows and to an application object that reads
 * the fixture's own fields, so a test changes grants or the busy flag by setting a field between
 * requests. Captures may be answered after the call returns, so a helper runs the event loop until
 * the answer comes. Signals are collected in fixture fields, and file checks work on real files in
 * temporary folders.
 */
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "agent/AgentCaptureFiles.h"
#include "agent/AgentCaptureService.h"
#include "agent/AgentWindowFilter.h"
#include "platform/FakeScreenService.h"
#include "support/TempDir.h"

namespace klipta {
namespace {

// The owner pid of the fixture's window 30. The window list leaves that window out unless a
// request includes own windows or names this pid.
constexpr std::int32_t kOwnPID = 4242;

// Builds a window as the screen service reports it. The texts are read as UTF-8 because some
// titles hold Chinese characters or dashes.
CapturableWindow makeWindow(std::uint32_t id, std::int32_t pid, const char* app, const char* title,
                            QRectF frame, int layer = 0, const char* bundle = "") {
    CapturableWindow window;
    window.windowID = id;
    window.ownerPID = pid;
    window.ownerName = QString::fromUtf8(app);
    window.bundleIdentifier = QString::fromUtf8(bundle);
    window.title = QString::fromUtf8(title);
    window.frame = frame;
    window.layer = layer;
    return window;
}

// Builds a window as the agent's answers describe it, so the filter can be tested without a
// service or a screen. A missing bundle stays nullopt instead of becoming an empty text, and the
// window is marked as on screen so that no case is decided by visibility.
AgentWindowInfo info(std::uint32_t id, std::int32_t pid, const char* app, const char* title,
                     AgentRect frame, std::int64_t layer = 0,
                     std::optional<std::string> bundle = std::nullopt) {
    AgentWindowInfo window;
    window.windowID = id;
    window.pid = pid;
    window.appName = app;
    window.title = title;
    window.frame = frame;
    window.layer = layer;
    window.bundleID = std::move(bundle);
    window.isOnScreen = true;
    return window;
}

AgentRequest windowsRequest() {
    AgentRequest request;
    request.action = AgentAction::windows;
    return request;
}

AgentRequest captureRequest() {
    AgentRequest request;
    request.action = AgentAction::capture;
    return request;
}

// Two displays side by side: 1 (main, scale 1, red) and 2 (scale 2, blue);
// windows front to back: a small one, an editor split across both displays,
// one of our own, a panel above others, and a terminal.
class AgentCaptureServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        screen_ = std::make_shared<FakeScreenService>();
        screen_->addDisplay({1, QRectF(0, 0, 800, 600), 1, true}, Qt::red);
        screen_->addDisplay({2, QRectF(800, 0, 400, 300), 2, false}, Qt::blue);
        // Windows are added from back to front: 50 comes first and lies at the back, 10 comes last
        // and lies in front. The list orders expected by the tests rest on this.
        screen_->addWindow(makeWindow(50, 300, "Terminal", "bash — 80×24", {20, 20, 300, 200}, 0,
                                      "org.example.Terminal"),
                           Qt::green);
        // Layer 20 keeps this panel out of the default window list, although it is wide and high
        // enough.
        screen_->addWindow(makeWindow(40, 301, "Dock", "panel", {0, 560, 800, 40}, 20), Qt::gray);
        screen_->addWindow(makeWindow(30, kOwnPID, "Klipta", "快速启动条", {100, 100, 200, 60}),
                           Qt::yellow);
        // Spans x 700 to 1000, so 100 points lie on display 1 and 200 on display 2, which makes
        // display 2 its display.
        screen_->addWindow(makeWindow(20, 302, "Code", "main.cpp — Code", {700, 10, 300, 200}, 0,
                                      "com.example.code"),
                           Qt::white);
        // One point narrower than the 40 the default list asks for, so it appears only when all
        // layers are requested.
        screen_->addWindow(makeWindow(10, 303, "Tip", "tooltip", {5, 5, 39, 100}), Qt::black);
        screen_->setActiveWindow(50);

        AgentServiceInputs inputs;
        inputs.screen = screen_;
        // Holds a reference to the fixture, so changes to the grants or the busy flag made after
        // this point still reach the service.
        inputs.application = std::make_shared<Application>(*this);
        inputs.socketPath = "/tmp/klipta-agent-1000.sock";
        inputs.bundle = BundleInfo::forRoot(dir_.filePath(QStringLiteral("no-bundle")));
        // Shared with the fixture, so that a test can count the running writes and give them up.
        inputs.writes = writes_;
        service_ = std::make_unique<AgentCaptureService>(std::move(inputs));
        QObject::connect(service_.get(), &AgentCaptureService::captured,
                         [this](const QString& path) {
                             notified_.push_back(path);
                             // answered_ is false from the start of a capture until its callback
                             // runs, so this notes whether the file was announced before the
                             // answer was given.
                             notifiedBeforeAnswer_ = !answered_;
                         });
        // Connected without a receiver object, so the lambda runs directly on the thread that
        // emits the signal. That is what makes the recorded thread meaningful.
        QObject::connect(service_.get(), &AgentCaptureService::captureEnded, [this] {
            ++captureEnds_;
            captureEndThreads_.insert(QThread::currentThread());
        });
    }

    // The fixture's grants, save folder and interactive capture, noting the
    // threads they are read on.
    class Application final : public AgentApplication {
    public:
        explicit Application(AgentCaptureServiceTest& test) : test_(test) {}
        // During a capture this is called away from the main thread, so the counter and the thread
        // set are changed under the lock.
        AgentPermissionState readPermissions() override {
            const std::lock_guard lock(test_.threadsMutex_);
            ++test_.permissionRefreshes_;
            test_.permissionThreads_.insert(QThread::currentThread());
            return test_.permissions_;
        }
        // No test here looks at published grants, so they are dropped.
        void publishPermissions(const AgentPermissionState&) override {}
        QString saveDirectory() const override {
            return test_.dir_.filePath(QStringLiteral("save"));
        }
        bool isInteractiveCaptureBusy() const override {
            const std::lock_guard lock(test_.threadsMutex_);
            // The method is const, but it may still write to the fixture through the reference.
            test_.busyThreads_.insert(QThread::currentThread());
            return test_.busy_;
        }

    private:
        AgentCaptureServiceTest& test_;
    };

    AgentResponse capture(const AgentRequest& request) {
        std::optional<AgentResponse> response;
        answered_ = false;
        service_->handleCapture(request, [&](AgentResponse r) {
            answered_ = true;
            response = std::move(r);
        });
        QElapsedTimer timer;
        timer.start();
        while (!response && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_TRUE(response.has_value());
        return response.value_or(AgentResponse::failure("<none>", "no answer"));
    }

    // Checks that a failure is nothing but a failure, with none of the four payloads beside the
    // error, and returns its code. If the error is missing, "<ok>" comes back, so the caller's
    // comparison fails with a readable text.
    std::string codeOf(const AgentResponse& response) {
        EXPECT_FALSE(response.ok);
        EXPECT_FALSE(response.capture || response.windows || response.displays || response.status);
        return response.error ? response.error->code : "<ok>";
    }

    // Keeps the order of the answer, so comparing with a literal list also checks the
    // front-to-back order. An answer without a list counts as empty.
    std::vector<std::uint32_t> listedIDs(const AgentRequest& request) {
        const AgentResponse response = service_->handleWindows(request);
        EXPECT_TRUE(response.ok);
        std::vector<std::uint32_t> ids;
        for (const auto& window : response.windows.value_or(std::vector<AgentWindowInfo>{})) {
            ids.push_back(window.windowID);
        }
        return ids;
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeScreenService> screen_;
    std::shared_ptr<files::WriteJobs> writes_ = std::make_shared<files::WriteJobs>();
    // Screen recording comes first and is granted; accessibility comes second and is not.
    AgentPermissionState permissions_{true, false};
    int permissionRefreshes_ = 0;
    // Guards the permission counter and the sets filled by the application object, which is called
    // from more than one thread. The thread test uses it for its own set as well.
    std::mutex threadsMutex_;
    std::set<QThread*> permissionThreads_;
    std::set<QThread*> busyThreads_;
    bool busy_ = false;
    bool answered_ = false;
    bool notifiedBeforeAnswer_ = false;
    std::vector<QString> notified_;
    int captureEnds_ = 0;
    std::set<QThread*> captureEndThreads_;
    // Declared last and so destroyed first, while the folder, the screen and the mutex that its
    // application object uses still exist.
    std::unique_ptr<AgentCaptureService> service_;
};

// Status has to work without the screen recording grant, since it is how an agent learns that the
// grant is missing. The grants are read exactly once for one request.
TEST_F(AgentCaptureServiceTest, StatusAnswersWithoutScreenRecording) {
    permissions_ = {false, true};
    const AgentResponse response = service_->handleStatus();
    ASSERT_TRUE(response.ok && response.status);
    const AgentStatusPayload& status = *response.status;
    EXPECT_EQ(status.appName, "Klipta");
    EXPECT_EQ(status.version, KLIPTA_VERSION);
    EXPECT_EQ(status.bundleID, "app.klipta.Klipta");
    EXPECT_EQ(status.pid, static_cast<std::int32_t>(::getpid()));
    EXPECT_EQ(status.socketPath, "/tmp/klipta-agent-1000.sock");
    EXPECT_EQ(status.agentSaveDirectory,
              dir_.filePath(QStringLiteral("save/agents")).toStdString());
    EXPECT_FALSE(status.screenRecordingGranted);
    EXPECT_TRUE(status.accessibilityGranted);
    EXPECT_EQ(permissionRefreshes_, 1);
    // Naming the save folder in the answer must not create it.
    EXPECT_FALSE(QDir(dir_.filePath(QStringLiteral("save"))).exists());
}

// The first three cases break two rules at once, so the code that comes back shows which check
// runs first: the grant, then the busy flag, then the format, then the target.
TEST_F(AgentCaptureServiceTest, RefusalsComeInTheirOrder) {
    AgentRequest badFormat = captureRequest();
    // The leading blank alone makes the format unknown: it is not trimmed away, and the message
    // checked at the end quotes it as it was sent.
    badFormat.format = " png";
    AgentRequest badFormatWithTarget = badFormat;
    badFormatWithTarget.screen = true;
    AgentRequest screen = captureRequest();
    screen.screen = true;

    struct Case {
        const char* name;
        bool granted;
        bool busy;
        AgentRequest request;
        std::string code;
    };
    const Case cases[] = {
        {"no permission beats busy", false, true, screen, "permission_denied"},
        {"busy beats a bad format", true, true, badFormatWithTarget, "capture_busy"},
        {"bad format beats a missing target", true, false, badFormat, "invalid_format"},
        {"no target", true, false, captureRequest(), "missing_target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        permissions_.screenRecordingGranted = c.granted;
        busy_ = c.busy;
        EXPECT_EQ(codeOf(capture(c.request)), c.code);
    }
    // All four refusals come before the screen is asked for its windows and displays.
    EXPECT_EQ(screen_->contentRequests(), 0);

    permissions_.screenRecordingGranted = false;
    EXPECT_EQ(codeOf(service_->handleWindows(windowsRequest())), "permission_denied");
    EXPECT_EQ(codeOf(service_->handleDisplays()), "permission_denied");

    permissions_.screenRecordingGranted = true;
    busy_ = false;
    const AgentResponse invalid = capture(badFormatWithTarget);
    EXPECT_EQ(invalid.error->message, "不支持的图片格式： png，仅支持 png 或 jpeg。");
    EXPECT_TRUE(notified_.empty());
}

TEST_F(AgentCaptureServiceTest, WindowListFiltersAndKeepsFrontToBackOrder) {
    AgentRequest request;
    request.action = AgentAction::windows;
    // Left out by default are 10, which is too narrow, 30, which is the application's own, and 40,
    // which is on layer 20.
    EXPECT_EQ(listedIDs(request), (std::vector<std::uint32_t>{20, 50}));

    request.includeSelf = true;
    EXPECT_EQ(listedIDs(request), (std::vector<std::uint32_t>{20, 30, 50}));
    // Asking for all layers lifts the size limit too, so 10 comes back together with 40.
    request.allLayers = true;
    EXPECT_EQ(listedIDs(request), (std::vector<std::uint32_t>{10, 20, 30, 40, 50}));

    AgentRequest own;
    own.action = AgentAction::windows;
    // Naming the application's own pid finds its window without includeSelf.
    own.pid = kOwnPID;
    EXPECT_EQ(listedIDs(own), (std::vector<std::uint32_t>{30}));

    AgentRequest byApp;
    byApp.action = AgentAction::windows;
    // The window's owner is named "Code": the comparison ignores case.
    byApp.app = "CODE";
    EXPECT_EQ(listedIDs(byApp), (std::vector<std::uint32_t>{20}));

    const AgentResponse response = service_->handleWindows(windowsRequest());
    const AgentWindowInfo& editor = response.windows->at(0);
    EXPECT_EQ(editor.displayID, 2u);  // 100×200 on display 1, 200×200 on display 2
    EXPECT_EQ(editor.bundleID, "com.example.code");
    // Only window 50 was made active, although 20 lies in front of it; being in front is not the
    // same as being active.
    EXPECT_FALSE(editor.isActive);
    const AgentWindowInfo& terminal = response.windows->at(1);
    EXPECT_TRUE(terminal.isActive);
    EXPECT_EQ(terminal.displayID, 1u);
    EXPECT_EQ(terminal.frame, (AgentRect{20, 20, 300, 200}));

    // A failed enumeration has to be told apart from an empty desktop, so it is an error and not
    // an empty list.
    screen_->setContentFails(true);
    EXPECT_EQ(codeOf(service_->handleWindows(request)), "enumerate_failed");
    EXPECT_EQ(codeOf(service_->handleDisplays()), "enumerate_failed");
}

// Minimized windows and windows on other desktops: listed on request after
// every window on screen, in ascending number order; found by number, but
// not captured.
TEST_F(AgentCaptureServiceTest, HiddenWindowsAreListedOnRequestAndAnswerOffscreen) {
    // Both are added in front of the visible windows, yet they must come after them in the list
    // once they are hidden.
    screen_->addWindow(makeWindow(70, 304, "Notes", "todo", {10, 10, 300, 300}), Qt::cyan);
    screen_->addWindow(makeWindow(60, 305, "Mail", "inbox", {10, 10, 300, 300}), Qt::cyan);
    screen_->setWindowHidden(70, true);
    screen_->setWindowHidden(60, true);

    EXPECT_EQ(listedIDs(windowsRequest()), (std::vector<std::uint32_t>{20, 50}));
    AgentRequest all = windowsRequest();
    all.onScreenOnly = false;
    EXPECT_EQ(listedIDs(all), (std::vector<std::uint32_t>{20, 50, 60, 70}));
    const AgentResponse listed = service_->handleWindows(all);
    EXPECT_FALSE(listed.windows->at(2).isOnScreen);
    EXPECT_FALSE(listed.windows->at(2).isActive);

    const std::string offscreen =
        "窗口 windowID=70（Notes）当前已最小化或位于其他桌面空间，无法捕获。";
    AgentRequest byNumber = captureRequest();
    byNumber.windowID = 70;
    const AgentResponse number = capture(byNumber);
    EXPECT_EQ(codeOf(number), "window_offscreen");
    EXPECT_EQ(number.error->message, offscreen);

    // The filter finds no hidden window unless onScreenOnly is turned off. Then it does pick the
    // window, and the answer gives the same reason as for a window named by number.
    AgentRequest byFilter = captureRequest();
    byFilter.app = "Notes";
    EXPECT_EQ(codeOf(capture(byFilter)), "window_not_found");
    byFilter.onScreenOnly = false;
    const AgentResponse filter = capture(byFilter);
    EXPECT_EQ(codeOf(filter), "window_offscreen");
    EXPECT_EQ(filter.error->message, offscreen);
    // Both refusals come before any pixels are asked for.
    EXPECT_EQ(screen_->windowCaptures(), 0);
    EXPECT_TRUE(notified_.empty());
}

TEST(AgentDisplayChoice, BestDisplayHoldsTheLargestPart) {
    const QList<CapturableDisplay> displays = {{1, QRectF(0, 0, 100, 100), 1, true},
                                               {2, QRectF(100, 0, 100, 100), 1, false}};
    struct Case {
        QRectF rect;
        QList<CapturableDisplay> displays;
        std::optional<std::uint32_t> expected;
    };
    // Only an empty display list gives no answer; a rectangle that overlaps no display falls back
    // to the first. The last rectangle spans x 100 to 120 once its width is made positive, so it
    // lies wholly on display 2.
    const Case cases[] = {
        {{10, 10, 10, 10}, {}, std::nullopt}, {{90, 0, 30, 10}, displays, 2u},  // 10 on 1, 20 on 2
        {{80, 0, 40, 10}, displays, 1u},     // equal parts: the earlier
        {{500, 500, 10, 10}, displays, 1u},  // on no display: the first
        {{200, 0, 10, 10}, displays, 1u},    // only touching 2
        {{120, 10, -20, 10}, displays, 2u},  // negative width is standardised
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bestDisplayID(c.rect, c.displays), c.expected) << c.rect.x();
    }
}

// Checks the filter on a plain list: which windows it keeps, how texts are matched, and which of
// several matches is taken as the target of a capture.
TEST(AgentWindowFilterTest, MatchingAndPrimaryChoice) {
    const std::vector<AgentWindowInfo> windows = {
        info(1, 10, "Safari Technology Preview", "a", {0, 0, 100, 100}),
        info(2, 11, "Xcode", "b", {0, 0, 100, 100}),
        info(3, 12, "Safari", "c", {0, 0, 100, 100}),
        info(4, 13, "Editor", "d", {0, 0, 40, 40}, 0, "com.vendor.code"),
        info(5, 14, "Menu", "e", {0, 0, 100, 100}, 101),
        info(6, 15, "Tiny", "f", {0, 0, 39.9, 100}),
        // Kept above or below the others by the user: ordinary windows.
        info(7, 16, "Pinned", "g", {0, 0, 100, 100}, 3),
        info(8, 17, "Backdrop", "h", {0, 0, 100, 100}, -1),
        info(9, 18, "Panel", "i", {0, 0, 100, 100}, 20),
    };
    const auto ids = [&](AgentWindowFilter filter) {
        std::vector<std::uint32_t> result;
        for (const auto& w : filter.filter(windows)) {
            result.push_back(w.windowID);
        }
        return result;
    };
    AgentWindowFilter filter;
    // No window in the list has this pid, so none is dropped as the application's own.
    filter.ownPID = 99;
    // Layers 101 and 20 and the window 39.9 points wide are dropped. The window of exactly 40 × 40
    // stays, and so do layers 3 and -1.
    EXPECT_EQ(ids(filter), (std::vector<std::uint32_t>{1, 2, 3, 4, 7, 8}));
    // Found inside the name "Xcode" and inside the bundle identifier "com.vendor.code"; a part of
    // either text is enough.
    filter.app = "code";
    EXPECT_EQ(ids(filter), (std::vector<std::uint32_t>{2, 4}));
    // Empty texts match everything, so the result is the same as without them.
    filter.app = "";
    filter.title = "";
    EXPECT_EQ(ids(filter), (std::vector<std::uint32_t>{1, 2, 3, 4, 7, 8}));
    filter.allLayers = true;
    EXPECT_EQ(ids(filter), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    filter.allLayers = false;
    // Titles are compared without regard to case as well: "C" finds the title "c".
    filter.title = "C";
    EXPECT_EQ(ids(filter), (std::vector<std::uint32_t>{3}));

    AgentWindowFilter safari;
    // Window 1 comes first and contains the text, but window 3 bears exactly this name, and an
    // exact name wins over an earlier partial match.
    safari.app = "safari";
    EXPECT_EQ(safari.selectPrimary(windows)->windowID, 3u);
    // No window bears exactly this name, so the one that contains it is taken.
    safari.app = "SAFARI TECH";
    EXPECT_EQ(safari.selectPrimary(windows)->windowID, 1u);
    safari.app = "com.vendor.code";
    EXPECT_EQ(safari.selectPrimary(windows)->windowID, 4u);
    safari.app = "nothing";
    EXPECT_EQ(safari.selectPrimary(windows), std::nullopt);
    safari.app = "pinned";
    EXPECT_EQ(safari.selectPrimary(windows)->windowID, 7u);
}

TEST_F(AgentCaptureServiceTest, DisplaysReportPixelsFromTheirScale) {
    const AgentResponse response = service_->handleDisplays();
    ASSERT_TRUE(response.ok);
    ASSERT_EQ(response.displays->size(), 2u);
    EXPECT_EQ(response.displays->at(0), (AgentDisplayInfo{1, {0, 0, 800, 600}, 800, 600, 1, true}));
    // Its 400 × 300 points at scale 2 make 800 × 600 pixels, as many as display 1 has with twice
    // the points at scale 1.
    EXPECT_EQ(response.displays->at(1),
              (AgentDisplayInfo{2, {800, 0, 400, 300}, 800, 600, 2, false}));
}

// Shows which target wins when a request names several, and what a rectangle is measured from in
// each combination. Each case checks the payload and the written file.
TEST_F(AgentCaptureServiceTest, TargetPrecedence) {
    struct Case {
        const char* name;
        AgentRequest request;
        std::string targetKind;
        std::optional<std::uint32_t> windowID;
        std::optional<std::uint32_t> displayID;
        QSize pixels;
    };
    // Starts from a bare capture request, so that each case sets only the fields it is about.
    const auto make = [](auto edit) {
        AgentRequest request = captureRequest();
        edit(request);
        return request;
    };
    // In the second case the empty app matches any name, so the frontmost ordinary window is
    // taken, which is 20. Most of it lies on display 2, so its 300 × 200 points are captured at
    // scale 2 and give 600 × 400 pixels.
    const Case cases[] = {
        {"window by number wins over a filter",
         make([](auto& r) {
             r.windowID = 50;
             r.app = "Code";
         }),
         "window",
         50,
         1,
         {300, 200}},
        {"an empty app still selects the filter target",
         make([](auto& r) { r.app = ""; }),
         "window",
         20,
         2,
         {600, 400}},
        {"screen with a display",
         make([](auto& r) {
             r.screen = true;
             r.displayID = 2;
         }),
         "display",
         std::nullopt,
         2,
         {800, 600}},
        {"screen alone is the main display",
         make([](auto& r) { r.screen = true; }),
         "display",
         std::nullopt,
         1,
         {800, 600}},
        {"screen false with a display",
         make([](auto& r) {
             // A screen flag of false does not cancel the display named beside it; the result is
             // the same as with true.
             r.screen = false;
             r.displayID = 2;
         }),
         "display",
         std::nullopt,
         2,
         {800, 600}},
        {"screen false with a rect",
         make([](auto& r) {
             r.screen = false;
             // Without a window or a display the rectangle is in desktop coordinates. x 810 falls
             // on display 2, where 20 × 10 points become 40 × 20 pixels.
             r.rect = AgentRect{810, 10, 20, 10};
         }),
         "rect",
         std::nullopt,
         2,
         {40, 20}},
        {"window and rect crop without shadow",
         make([](auto& r) {
             r.windowID = 50;
             // Measured from the window's corner. The shadow requested below must not enlarge or
             // shift the crop, so 10 × 10 points at scale 1 stay 10 × 10 pixels.
             r.rect = AgentRect{0, 0, 10, 10};
             r.includeShadow = true;
         }),
         "window_rect",
         50,
         1,
         {10, 10}},
        {"screen and rect crop the display",
         make([](auto& r) {
             r.screen = true;
             r.displayID = 2;
             // Measured from the display's corner; in desktop coordinates the same numbers would
             // lie on display 1. At scale 2 the 5 × 5 points give 10 × 10 pixels.
             r.rect = AgentRect{10, 10, 5, 5};
         }),
         "display_rect",
         std::nullopt,
         2,
         {10, 10}},
        {"window by number beats screen",
         make([](auto& r) {
             // This is one of the application's own windows: named by number, it needs no
             // includeSelf.
             r.windowID = 30;
             r.screen = true;
         }),
         "window",
         30,
         1,
         {200, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentResponse response = capture(c.request);
        ASSERT_TRUE(response.ok) << (response.error ? response.error->message : "");
        const AgentCapturePayload& payload = *response.capture;
        EXPECT_EQ(payload.targetKind, c.targetKind);
        EXPECT_EQ(payload.window ? std::optional(payload.window->windowID) : std::nullopt,
                  c.windowID);
        EXPECT_EQ(payload.displayID, c.displayID);
        EXPECT_EQ(QSize(payload.pixelWidth, payload.pixelHeight), c.pixels);
        // Read back from the disk, so that the reported size is checked against the pixels really
        // written.
        const QImage written(QString::fromStdString(payload.path));
        EXPECT_EQ(written.size(), c.pixels);
    }
    EXPECT_EQ(notified_.size(), std::size(cases));
    // Each notification overwrites the flag, so this speaks for the last of the captures.
    EXPECT_TRUE(notifiedBeforeAnswer_);
}

// Pins down the code and the exact message for each kind of bad target, since both reach the
// agent.
TEST_F(AgentCaptureServiceTest, TargetFailures) {
    const auto make = [](auto edit) {
        AgentRequest request = captureRequest();
        edit(request);
        return request;
    };
    struct Case {
        AgentRequest request;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {make([](auto& r) { r.windowID = 999; }), "window_not_found",
         "未找到 windowID=999 的窗口（可能已关闭）。"},
        {make([](auto& r) { r.app = "Notes"; }), "window_not_found",
         "未找到匹配的可见窗口（app=Notes, pid=-, title=-）。可先执行 `klipta windows --json` "
         "查看可用窗口。"},
        {make([](auto& r) {
             // Present but empty, so the message shows nothing after "app=". In the case before,
             // the fields that were not given appear as a dash.
             r.app = "";
             r.pid = 7;
             r.title = "x";
         }),
         "window_not_found",
         "未找到匹配的可见窗口（app=, pid=7, title=x）。可先执行 `klipta windows --json` "
         "查看可用窗口。"},
        {make([](auto& r) { r.displayID = 77; }), "display_not_found", "未找到指定的显示器。"},
        {make([](auto& r) {
             // Above zero, but less than one point wide, which is refused just like an empty
             // rectangle.
             r.rect = AgentRect{0, 0, 0.5, 100};
         }),
         "invalid_rect", "截图区域宽高必须大于 0。"},
        {make([](auto& r) {
             // Spans x 780 to 820, with 20 points on each side of the seam between the displays,
             // and is refused. An overhang of a single point is clamped instead, as a later test
             // shows.
             r.rect = AgentRect{780, 10, 40, 10};
         }),
         "rect_out_of_bounds", "指定区域未落在任何显示器范围内。"},
        {make([](auto& r) {
             r.screen = true;
             r.rect = AgentRect{0, 0, 0.9, 10};
         }),
         "invalid_rect", "裁切区域宽高必须大于 0。"},
        {make([](auto& r) {
             r.windowID = 50;
             // The window is 300 points wide, so a crop that starts at 400 has nothing left in it.
             r.rect = AgentRect{400, 0, 10, 10};
         }),
         "rect_out_of_bounds", "相对裁切区域超出目标范围（当前目标尺寸 300×200 pt）。"},
    };
    for (const auto& c : cases) {
        const AgentResponse response = capture(c.request);
        EXPECT_EQ(codeOf(response), c.code);
        EXPECT_EQ(response.error->message, c.message);
    }
    // None of the refusals above announced a file or created the save folder.
    EXPECT_TRUE(notified_.empty());
    EXPECT_FALSE(QDir(dir_.filePath(QStringLiteral("save"))).exists());

    // A display the server cannot read is a capture failure with its reason.
    screen_->setDisplayCaptureFails(1, true);
    const AgentResponse failed = capture(make([](auto& r) { r.screen = true; }));
    EXPECT_EQ(codeOf(failed), "capture_failed");
    EXPECT_EQ(failed.error->message, "fake: display 1 failed");
}

TEST_F(AgentCaptureServiceTest, SmallAndOwnWindowsCanBeCapturedByNumberOnly) {
    // A plain filter passes over each of these: 10 is too narrow, 30 is the application's own and
    // 40 is a panel on layer 20. A number names the window directly, so those rules do not apply.
    for (const std::uint32_t id : {10u, 30u, 40u}) {
        AgentRequest request = captureRequest();
        request.windowID = id;
        EXPECT_TRUE(capture(request).ok) << id;
    }
    AgentRequest own = captureRequest();
    own.app = "Klipta";
    EXPECT_EQ(codeOf(capture(own)), "window_not_found");
    own.includeSelf = true;
    EXPECT_EQ(capture(own).capture->window->windowID, 30u);
}

TEST_F(AgentCaptureServiceTest, RectangleOverhangingADisplayIsClamped) {
    AgentRequest request = captureRequest();
    // Runs from x -1 to 99 and from y 590 to 601 on a display of 800 × 600. One point is cut off
    // at the left and one at the bottom, which leaves 99 × 10 from x 0.
    request.rect = AgentRect{-1, 590, 100, 11};
    const AgentResponse response = capture(request);
    ASSERT_TRUE(response.ok);
    EXPECT_EQ(response.capture->rect, (AgentRect{0, 590, 99, 10}));
    EXPECT_EQ(response.capture->pixelWidth, 99);
    EXPECT_EQ(response.capture->pixelHeight, 10);
    EXPECT_EQ(response.capture->scale, 1);
}

TEST(AgentRelativeCrop, ClampsInPixelsAndReportsPoints) {
    CaptureResult input;
    // 400 × 200 pixels at scale 2, which is 200 × 100 points. The crop rectangles below are in
    // points.
    input.image = QImage(400, 200, QImage::Format_ARGB32_Premultiplied);
    input.image.fill(Qt::white);
    input.scale = 2;
    input.strategy = CaptureStrategy::liveStandaloneWindow;

    // The edges at 10.3 and 30.3 points fall on pixels 20.6 and 60.6 and move to 21 and 61. The
    // width is therefore 40 pixels, and the start is reported as 10.5 points, where the crop
    // really begins.
    const auto crop = AgentCaptureService::cropRelativeImage(input, {10.3, 0, 20, 20});
    EXPECT_EQ(crop.result.image.size(), QSize(40, 40));
    EXPECT_EQ(crop.clampedPoints, (AgentRect{10.5, 0, 20, 20}));
    EXPECT_EQ(crop.result.scale, 2);
    EXPECT_EQ(crop.result.strategy, CaptureStrategy::liveStandaloneWindow);

    // The image ends at 200 × 100 points, so only 10 × 10 points of the 50 × 50 remain, which are
    // 20 × 20 pixels.
    const auto overhang = AgentCaptureService::cropRelativeImage(input, {190, 90, 50, 50});
    EXPECT_EQ(overhang.result.image.size(), QSize(20, 20));
    EXPECT_EQ(overhang.clampedPoints, (AgentRect{190, 90, 10, 10}));

    try {
        AgentCaptureService::cropRelativeImage(input, {300, 0, 10, 10});
        // Reached only when the crop did not throw, which has to fail the test.
        ADD_FAILURE() << "cropped outside the image";
    } catch (const AgentServiceError& error) {
        EXPECT_EQ(error.code, "rect_out_of_bounds");
        // The message gives the size in points, not in the image's 400 × 200 pixels.
        EXPECT_EQ(error.message, "相对裁切区域超出目标范围（当前目标尺寸 200×100 pt）。");
    }
}

TEST_F(AgentCaptureServiceTest, FilesGoToTheAgentsFolderOrTheRequestedPath) {
    // Points the home folder into the temporary one, so that a tilde path is written there and not
    // into the home of whoever runs the test.
    test::ScopedEnv home("HOME", dir_.filePath(QStringLiteral("home")).toUtf8());
    AgentRequest request = captureRequest();
    request.screen = true;

    // Default: a time-stamped name in the agents folder.
    const AgentResponse byDefault = capture(request);
    ASSERT_TRUE(byDefault.ok);
    const QString path = QString::fromStdString(byDefault.capture->path);
    EXPECT_EQ(QFileInfo(path).path(), dir_.filePath(QStringLiteral("save/agents")));
    // Date, time to the second, and six hexadecimal digits that can tell apart captures made
    // within the same second.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Klipta-\\d{4}-\\d\\d-\\d\\d-\\d{6}-[0-9a-f]{6}\\.png$"))
            .match(QFileInfo(path).fileName())
            .hasMatch())
        << path.toStdString();
    EXPECT_EQ(byDefault.capture->format, "png");
    EXPECT_EQ(notified_.back(), path);
    const QImage image(path);
    // Display 1 was added in red, so this pixel shows that the file holds that display's picture.
    EXPECT_EQ(image.pixelColor(500, 400), QColor(Qt::red));

    // A tilde path into a folder that does not exist yet, named .jpg while
    // the format stays PNG.
    request.outputPath = "  ~/new/dir/shot.jpg \n";
    const AgentResponse tilde = capture(request);
    ASSERT_TRUE(tilde.ok);
    // The blanks and the line break around the path are gone, the tilde stands for HOME, and the
    // missing folders were made.
    EXPECT_EQ(QString::fromStdString(tilde.capture->path),
              dir_.filePath(QStringLiteral("home/new/dir/shot.jpg")));
    EXPECT_EQ(tilde.capture->format, "png");
    // Looks at the content of the file, because its name says .jpg: the ending does not choose the
    // format.
    EXPECT_EQ(QImageReader(QString::fromStdString(tilde.capture->path)).format(), "png");

    // An existing file is replaced; JPEG in any case is named jpg.
    request.outputPath = dir_.filePath(QStringLiteral("home/new/dir/shot.jpg")).toStdString();
    request.format = "JPEG";
    const AgentResponse replaced = capture(request);
    ASSERT_TRUE(replaced.ok);
    EXPECT_EQ(replaced.capture->format, "jpg");
    // The same path held a PNG before, so this also shows that the old content was replaced.
    EXPECT_EQ(QImageReader(QString::fromStdString(replaced.capture->path)).format(), "jpeg");

    // Blanks only: the default folder again.
    request.outputPath = "   ";
    request.format = "jpg";
    const AgentResponse blank = capture(request);
    ASSERT_TRUE(blank.ok);
    EXPECT_TRUE(QString::fromStdString(blank.capture->path).endsWith(QStringLiteral(".jpg")));
    EXPECT_EQ(QFileInfo(QString::fromStdString(blank.capture->path)).path(),
              dir_.filePath(QStringLiteral("save/agents")));
}

// Puts things other than ordinary files where a capture should be written, and checks that each is
// refused, left as it was, and not joined by a temporary file.
TEST_F(AgentCaptureServiceTest, UnwritableTargetsFailWithoutLeftovers) {
    // An ordinary file at a place where the first case needs a folder, so that no folder can be
    // made there.
    test::writeFile(dir_.filePath(QStringLiteral("blocker")), "a file");
    const QString out = dir_.filePath(QStringLiteral("out"));
    QDir().mkpath(out + QStringLiteral("/folder.png"));
    test::writeFile(out + QStringLiteral("/real.png"), "kept");
    // Points to real.png, so a write that followed the link would destroy the text "kept" checked
    // at the end.
    ASSERT_EQ(::symlink("real.png", QFile::encodeName(out + QStringLiteral("/link.png"))), 0);
    ASSERT_EQ(::symlink("nowhere.png", QFile::encodeName(out + QStringLiteral("/dangling.png"))),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(out + QStringLiteral("/fifo.png")), 0600), 0);
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(out + QStringLiteral("/socket.png"));
    // A socket address has room for a short path only. The strict comparison also leaves one byte
    // for the closing zero, which the zeroed structure already holds.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof(address.sun_path)));
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    // Binding creates the socket's entry in the folder, and it stays there after the descriptor is
    // closed.
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(socketFd);
    // Uses lstat so that a link is described itself and not the file it points to; the dangling
    // link has no such file at all.
    const auto lstatOf = [](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return std::pair(st.st_ino, st.st_mode);
    };
    // The System flag matters here: without it the pipe, the socket and the dangling link would be
    // missing from the list.
    const QStringList before =
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

    struct Case {
        QString path;
        const char* kind;  // what stands there, as the message says
    };
    const Case cases[] = {
        {dir_.filePath(QStringLiteral("blocker/shot.png")), nullptr},
        {out + QStringLiteral("/folder.png"), "文件夹"},
        {out + QStringLiteral("/link.png"), "符号链接"},
        {out + QStringLiteral("/dangling.png"), "符号链接"},
        {out + QStringLiteral("/fifo.png"), "命名管道"},
        {out + QStringLiteral("/socket.png"), "套接字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto identity = lstatOf(c.path);
        AgentRequest request = captureRequest();
        request.screen = true;
        request.outputPath = c.path.toStdString();
        const AgentResponse response = capture(request);
        EXPECT_EQ(codeOf(response), "capture_failed");
        // The blocked folder has no kind, since its failure is a different one; for it only the
        // code is checked.
        if (c.kind != nullptr) {
            EXPECT_EQ(response.error->message,
                      ("无法写入文件 " + c.path + "：目标已存在且不是普通文件（" +
                       QString::fromUtf8(c.kind) + "），未作改动")
                          .toStdString());
            // Inode and mode together show whether the entry is still the same one. A new file
            // renamed over it would have another inode.
            EXPECT_EQ(lstatOf(c.path), identity) << "the target was replaced";
        }
    }
    EXPECT_EQ(
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        before);
    // Lists files only, so the folder "out" does not appear, while a temporary file left at this
    // level would.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Hidden | QDir::Files), QStringList{"blocker"});
    QFile kept(out + QStringLiteral("/real.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");
    EXPECT_TRUE(notified_.empty());
}

// An agent capture must not stall the interface: whether an interactive
// capture runs is decided on the main thread, and everything that waits on
// the session (the grants, the window list, the pixels) runs elsewhere.
TEST_F(AgentCaptureServiceTest, CapturesReadTheSessionOffTheMainThread) {
    std::set<QThread*> screenThreads;
    // Called from the fake screen on whichever thread is using it, hence the lock.
    const auto record = [&] {
        const std::lock_guard lock(threadsMutex_);
        screenThreads.insert(QThread::currentThread());
    };
    screen_->setBeforeWindowListRead([&](int) { record(); });
    screen_->setDuringWindowCapture([&](std::uint32_t) { record(); });
    AgentRequest request = captureRequest();
    // The first capture goes through a window and the second through a display, so both ways are
    // covered.
    request.windowID = 50;
    ASSERT_TRUE(capture(request).ok);
    request.windowID.reset();
    request.screen = true;
    ASSERT_TRUE(capture(request).ok);

    QThread* const main = QThread::currentThread();
    const std::lock_guard lock(threadsMutex_);
    EXPECT_EQ(busyThreads_, std::set<QThread*>{main});
    // An empty set would pass the next check without proving anything, so it is ruled out first.
    // The same holds for the permission threads below.
    EXPECT_FALSE(screenThreads.empty());
    EXPECT_FALSE(screenThreads.contains(main));
    EXPECT_FALSE(permissionThreads_.empty());
    EXPECT_FALSE(permissionThreads_.contains(main));
}

// Every capture request tells the application on the main thread that it
// ended, whatever its outcome, so that the memory it used can be given back
// once the agent stops asking.
TEST_F(AgentCaptureServiceTest, EveryCaptureTellsThatItEnded) {
    AgentRequest screen = captureRequest();
    screen.screen = true;
    AgentRequest folder = screen;
    // The slash at the end makes this the name of a folder, which is refused as an output path and
    // gives the test its failing capture.
    folder.outputPath = dir_.filePath(QStringLiteral("out/")).toStdString();
    struct Case {
        const char* name;
        bool busy;
        AgentRequest request;
        bool ok;
    };
    const Case cases[] = {
        {"written", false, screen, true},
        {"refused while an interactive capture runs", true, screen, false},
        {"failed", false, folder, false},
    };
    int ends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        busy_ = c.busy;
        EXPECT_EQ(capture(c.request).ok, c.ok);
        // Compared after every request, so a signal that is missing, doubled, or sent only after
        // the answer was received is noticed at once.
        EXPECT_EQ(captureEnds_, ++ends);
    }
    EXPECT_EQ(captureEndThreads_, std::set<QThread*>{QThread::currentThread()});
}

// A path that ends in "/" (or in "." or "..") names a folder: cleaning it
// must not turn it into a file named after that folder.
TEST_F(AgentCaptureServiceTest, AnOutputPathThatNamesAFolderIsRefused) {
    test::ScopedEnv home("HOME", dir_.filePath(QStringLiteral("home")).toUtf8());
    // Made beforehand, so that the check at the end looks into a folder that exists and finds it
    // empty.
    QDir().mkpath(dir_.filePath(QStringLiteral("home")));
    const QString out = dir_.filePath(QStringLiteral("out"));
    // The endings "/", "//", "/." and "/.." each name a folder, and so does the home folder with
    // or without a slash.
    const QString paths[] = {
        out + QStringLiteral("/newdir/"),
        out + QStringLiteral("/newdir//"),
        out + QStringLiteral("/newdir/."),
        out + QStringLiteral("/newdir/.."),
        QStringLiteral("~/"),
        QStringLiteral("~"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        AgentRequest request = captureRequest();
        request.screen = true;
        request.outputPath = path.toStdString();
        const AgentResponse response = capture(request);
        EXPECT_EQ(codeOf(response), "capture_failed");
        ASSERT_TRUE(response.error.has_value());
        // The message quotes the path as the caller wrote it, with neither the tilde expanded nor
        // the ending cleaned up.
        EXPECT_EQ(response.error->message,
                  ("输出路径指向文件夹而不是文件：" + path +
                   "。请在路径末尾写上文件名（例如 shot.png），或不指定输出路径以写入默认文件夹。")
                      .toStdString());
    }
    // The test never makes this folder itself, so if it exists, a refused capture created it.
    EXPECT_FALSE(QFileInfo::exists(out)) << "nothing is created for a refused path";
    EXPECT_TRUE(QDir(dir_.filePath(QStringLiteral("home")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    EXPECT_TRUE(notified_.empty());
}

// A capture counts as running from the request until its file is written,
// so that quitting waits for it; once the application gives the running
// writes up, a capture fails and leaves nothing in the folder.
TEST_F(AgentCaptureServiceTest, CapturesRunUnderTheQuitTimeWait) {
    AgentRequest request = captureRequest();
    request.screen = true;
    std::optional<AgentResponse> answer;
    // Calls the service directly and not through the helper, because the number of running writes
    // has to be read between the request and the answer.
    service_->handleCapture(request, [&](AgentResponse r) {
        EXPECT_EQ(writes_->running(), 0) << "answered before the worker was done";
        answer = std::move(r);
    });
    // No events were handled since the request, so the capture must be counted by handleCapture
    // itself. Otherwise quitting in this moment would not wait for it.
    EXPECT_EQ(writes_->running(), 1) << "not counted before it reached a worker";
    QElapsedTimer timer;
    timer.start();
    while (!answer && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(answer && answer->ok);
    EXPECT_EQ(writes_->running(), 0);

    // Giving up the writes also holds for a capture that starts afterwards: the next one fails.
    writes_->pending().abandonAll();
    const QString out = dir_.filePath(QStringLiteral("late"));
    // Made by the test, so that it remains after the failure and can be searched for leftovers.
    QDir().mkpath(out);
    request.outputPath = (out + QStringLiteral("/shot.png")).toStdString();
    EXPECT_EQ(codeOf(capture(request)), "capture_failed");
    EXPECT_EQ(writes_->running(), 0);
    EXPECT_TRUE(
        QDir(out)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty());
}

// Temporary names are short, so a destination may use every byte a name
// may have.
TEST_F(AgentCaptureServiceTest, LongestFileNamesCanBeWritten) {
    // 251 letters and the four characters of ".png" make 255 bytes, the longest name common Linux
    // file systems take. A temporary name formed by adding to this one would be too long.
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".png");
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    AgentRequest request = captureRequest();
    request.screen = true;
    request.outputPath = dir_.filePath(name).toStdString();
    const AgentResponse response = capture(request);
    ASSERT_TRUE(response.ok) << response.error->message;
    EXPECT_EQ(QImage(dir_.filePath(name)).size(), QSize(800, 600));
}

// Numbers far outside any integer type are clamped to the image before
// they are converted (the sanitizers stop the test on an overflow).
TEST_F(AgentCaptureServiceTest, HugeRectanglesAreClampedOrRefused) {
    struct Case {
        AgentRect rect;
        bool screen;
        std::optional<QSize> pixels;  // nothing: rect_out_of_bounds
    };
    // The far edge decides. -1e300 + 1e300 is 0, so only the display's corner is touched and
    // nothing remains; with a size of 2e300 the edge lies at 1e300 and the whole display is
    // covered. In the fourth case the added 100 is lost, because neighbouring doubles near 1e19
    // are 2048 apart, so that edge is 0 too.
    const Case cases[] = {
        {{-1e300, -1e300, 1e300, 1e300}, true, std::nullopt},
        {{-1e300, -1e300, 2e300, 2e300}, true, QSize(800, 600)},
        {{1e19, 1e19, 10, 10}, true, std::nullopt},
        {{-1e19, 0, 1e19 + 100, 10}, true, std::nullopt},
        {{0, 0, 1.7e308, 1.7e308}, true, QSize(800, 600)},
        {{-1.7e308, -1.7e308, 1.7e308, 1.7e308}, true, std::nullopt},
        {{-1e300, -1e300, 1e300, 1e300}, false, std::nullopt},
        {{0, 0, 1e300, 1e300}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x"
                                        << c.rect.height << " screen " << c.screen);
        AgentRequest request = captureRequest();
        // With false the rectangle is a desktop area of its own and not a crop of a display. Then
        // even one that covers display 1 completely is refused when it reaches so far beyond it,
        // whereas the crop of a display is clamped.
        request.screen = c.screen;
        request.rect = c.rect;
        const AgentResponse response = capture(request);
        if (c.pixels) {
            ASSERT_TRUE(response.ok) << response.error->message;
            EXPECT_EQ(QSize(response.capture->pixelWidth, response.capture->pixelHeight),
                      *c.pixels);
        } else {
            EXPECT_EQ(codeOf(response), "rect_out_of_bounds");
        }
    }
    // On a display of scale 2 the product overflows to infinity.
    AgentRequest request = captureRequest();
    request.displayID = 2;
    request.rect = AgentRect{-1.7e308, 0, 1.7e308, 10};
    EXPECT_EQ(codeOf(capture(request)), "rect_out_of_bounds");
    // Evaluated from left to right, 1.7e308 × 2 is already infinity and halving does not bring it
    // back. Here the width itself is infinite, while above it becomes so only through the scale.
    request.rect = AgentRect{-1.7e308, 0, 1e308 * 1.7 * 2 / 2, 10};
    EXPECT_EQ(codeOf(capture(request)), "rect_out_of_bounds");
}

TEST(AgentCaptureFilesTest, GeneratedNamesNeverReplaceAFile) {
    QTemporaryDir dir;
    const QString taken = dir.filePath(QStringLiteral("Klipta-2025-06-30-142501-abcdef.png"));
    test::writeFile(taken, "older capture");
    // The flag marks the name as one the program made up. A taken name then leads to another name,
    // whereas a path chosen by the caller replaces the old file.
    const QString written =
        agentfiles::writeAtomically({taken, /*generatedName=*/true, {}}, QByteArray("new"));
    EXPECT_NE(written, taken);
    // The time stamp and the ending are kept, so only the part between them may differ.
    EXPECT_TRUE(written.startsWith(dir.filePath(QStringLiteral("Klipta-2025-06-30-142501-"))));
    EXPECT_TRUE(written.endsWith(QStringLiteral(".png")));
    QFile older(taken);
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "older capture");
    QFile newer(written);
    ASSERT_TRUE(newer.open(QIODevice::ReadOnly));
    EXPECT_EQ(newer.readAll(), "new");
    // Two files, counting hidden ones: the old capture and the new one, with no temporary file
    // left over.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// An agent may name any folder with -o, and nothing cleans those up later:
// a capture killed while its file is being written must leave nothing
// there, neither a hidden part nor a damaged old file.
TEST(AgentCaptureFilesTest, AKilledWriteLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child writes into this test's folder
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("existing.png"));
    test::writeFile(existing, "the earlier capture");
    // Hands over 64 KiB and then kills its own process. SIGKILL cannot be caught, so no cleanup
    // code runs, and what the folder holds at that moment is what stays.
    const files::FileProducer halfThenKilled = [](const files::PieceWriter& write) {
        const QByteArray half(64 * 1024, 'x');
        const QByteArrayView piece(half);
        write(files::FilePieces(&piece, 1));
        ::raise(SIGKILL);
        return 0;
    };
    // The three ways a file gets its place: under a new name, over an existing file, and under a
    // generated name.
    const agentfiles::OutputTarget targets[] = {
        {dir.filePath(QStringLiteral("new.png")), false, {}},
        {existing, false, {}},
        {dir.filePath(QStringLiteral("Klipta-2025-06-30-142501-abcdef.png")), true, {}},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.path.toStdString());
        // The write runs in a child process, which is the one killed; the test itself goes on and
        // looks at the folder they share.
        EXPECT_EXIT(agentfiles::writeAtomically(target, halfThenKilled),
                    testing::KilledBySignal(SIGKILL), "");
        EXPECT_EQ(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("existing.png")});
        QFile earlier(existing);
        ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
        EXPECT_EQ(earlier.readAll(), "the earlier capture");
    }
}

TEST(AgentCaptureFilesTest, TildeExpansion) {
    test::ScopedEnv home("HOME", "/home/someone");
    // Only a tilde at the start counts. Alone it stands for HOME; with a name it stands for that
    // account's home, so the test expects root's to be /root. An unknown account gives nullopt.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"~", QStringLiteral("/home/someone")},
        {"~/a/b.png", QStringLiteral("/home/someone/a/b.png")},
        {"~root/x.png", QStringLiteral("/root/x.png")},
        {"~root", QStringLiteral("/root")},
        // Taken literally it would be a folder in the application's own
        // working folder, which is nowhere the caller meant.
        {"~no-such-user-here/x", std::nullopt},
        {"a/~/b", QStringLiteral("a/~/b")},
        {"/abs/~x", QStringLiteral("/abs/~x")},
    };
    for (const auto& [path, expanded] : cases) {
        EXPECT_EQ(agentfiles::expandTilde(QString::fromUtf8(path)), expanded) << path;
    }
}

// A capture that writes no file leaves no folder either: not the ones it
// made for a path it then could not use, nor any above them. Folders that
// were there before stay, with what they hold.
TEST_F(AgentCaptureServiceTest, AFailedCaptureLeavesNoFoldersBehind) {
    const QString out = dir_.filePath(QStringLiteral("out"));
    test::writeFile(out + QStringLiteral("/kept.txt"), "kept");
    QString deep = out;
    // Each round adds 201 bytes, so the path ends up beyond the 4096 bytes Linux allows, while
    // every single folder name in it stays valid.
    while (QFile::encodeName(deep).size() < 4200) {  // beyond the longest path the system takes
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    }
    // 260 bytes with the ending, above the usual limit of 255. The folders in front of it could be
    // made, so this case checks that "new" and "deeper" are taken away again.
    const QString tooLongName = QString(256, QLatin1Char('n')) + QStringLiteral(".png");
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"a folder deeper than a path may be", deep + QStringLiteral("/shot.png")},
        {"a file name longer than a name may be",
         out + QStringLiteral("/new/deeper/") + tooLongName},
        {"the home folder of nobody known", QStringLiteral("~no-such-user-here/new/shot.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentRequest request = captureRequest();
        request.screen = true;
        request.outputPath = c.path.toStdString();
        const AgentResponse response = capture(request);
        EXPECT_EQ(codeOf(response), "capture_failed");
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("kept.txt")});
    }
    // Used literally, the unknown tilde name would have become a folder in the working folder.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("~no-such-user-here"))));
    EXPECT_TRUE(notified_.empty());

    // The default folder too, when it was made for a file that then failed.
    writes_->pending().abandonAll();
    // No output path is set, so the file would go to save/agents. The last check looks at "save",
    // the folder above, which must be gone as well.
    AgentRequest request = captureRequest();
    request.screen = true;
    EXPECT_EQ(codeOf(capture(request)), "capture_failed");
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("save"))));
}

}  // namespace
}  // namespace klipta
