/*
 * Lets a test drive the coordinator through a capture by hand, without a display or real windows.
 * Calls arrive through the overridden methods, which keep their arguments or a count in public
 * fields. Slow work is left open until the test ends it with a method the interface lacks, such as
 * complete(), finishCapture() or answerReadings(), which sends the signal or settles the future.
 * The factories give ownership of what they build to the caller and keep a plain or guarded
 * pointer, so the test can reach the object the coordinator is using.
 */
#pragma once

// In-memory neighbours of the coordinator: each records what it was asked
// and answers when the test says so.

#include <memory>
#include <utility>
#include <vector>

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include "agent/AgentHosting.h"
#include "capture/CaptureSelection.h"
#include "platform/DesktopLauncher.h"
#include "platform/PermissionProbes.h"
#include "shell/AppCoordinator.h"
#include "shell/PointerPosition.h"
#include "support/FakeSmartSelectionModelManager.h"

namespace klipta::test {

// Gives a future that is settled before the caller sees it. finish() has to come before the
// promise goes out of scope, because a QPromise destroyed unfinished cancels its future; the
// result itself lives on in the state the future shares.
template <typename T>
QFuture<T> readyFuture(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// The counterpart of readyFuture() for errors: reading the result rethrows `error`. finish() is
// still needed after setException(), or the future would not count as finished.
template <typename T>
QFuture<T> failedFuture(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// A session whose abilities are plain fields the test may change at any time. enableAtSpi() only
// reports `atspi`, so a test that wants enabling to succeed or fail sets that field first.
class FakeProbes final : public PermissionProbes {
public:
    bool screen = true;
    bool xtest = true;
    AtSpiState atspi = AtSpiState::enabled;
    // While set, readings wait until answerReadings(), as those of a session
    // whose X server or bus is slow to answer do.
    bool holdReadings = false;
    std::vector<std::shared_ptr<QPromise<PermissionFacts>>> heldReadings;

    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override { return screen; }
    bool hasXTest() override { return xtest; }
    AtSpiState atSpiState() override { return atspi; }
    AtSpiState enableAtSpi() override { return atspi; }

    QFuture<PermissionFacts> readFactsAsync() override {
        if (!holdReadings) {
            return PermissionProbes::readFactsAsync();
        }
        // The promise is started but not finished, so the future stays unsettled. The shared
        // pointer in heldReadings keeps it alive; were the promise dropped unanswered, the future
        // would end as cancelled.
        auto reading = std::make_shared<QPromise<PermissionFacts>>();
        reading->start();
        heldReadings.push_back(reading);
        return reading->future();
    }
    // Answers every reading held with the session as it is now.
    void answerReadings() {
        // The list is emptied before the first answer, so a reading requested in response to one
        // goes into a fresh list and waits for the next call, instead of growing the list being
        // walked.
        for (const auto& reading : std::exchange(heldReadings, {})) {
            // The fields are read here and not when the reading was requested: a test can hold a
            // reading, set `screen` to false and then answer, and the facts say false.
            reading->addResult(PermissionFacts{DisplayServer::X11, screen, xtest, atspi});
            reading->finish();
        }
    }
};

// Reports every start as successful without running anything, and finds no executable, so code
// that looks a program up first gets an empty path.
class FakeLauncher final : public DesktopLauncher {
public:
    QList<LaunchCommand> started;
    QString findExecutable(const QString&) const override { return {}; }
    QStringList currentDesktops() const override { return {}; }
    bool startDetached(const LaunchCommand& command) override {
        started << command;
        return true;
    }
    void revealInFileManager(const QString&) override {}
};

class FakeCover final : public FrozenScreenCover {
public:
    bool armed = false;
    std::chrono::milliseconds timeout{0};
    bool systemHooks = false;
    int closeCount = 0;

    void armRecovery(std::chrono::milliseconds t, bool hooks) override {
        // The first arming sticks and a closed cover cannot be armed, so `timeout` and
        // `systemHooks` keep the values of the one arming that counted.
        if (closeCount > 0 || armed) {
            return;
        }
        armed = true;
        timeout = t;
        systemHooks = hooks;
    }
    // Comes down on its own, as an armed cover does.
    void abort(AbortReason reason) {
        if (armed) {
            Q_EMIT aborted(reason);
        }
    }
    void close() override { ++closeCount; }
    // Fixed ids, so a test can recognise the cover's windows in a set of window ids.
    QSet<quint32> windowIDs() const override { return {77, 78}; }
};

// A selection overlay with no panels. begin() makes a request pending; it ends through finish(),
// called on the interface, or complete(), called by the test as the user.
class FakeSelection final : public SelectionController {
public:
    QList<SelectionRequest> requests;
    // The request whose overlay is up.
    std::optional<QUuid> pending;
    int finishCalls = 0;
    int updates = 0;

    void begin(const SelectionRequest& request) override {
        requests << request;
        pending = request.id;
    }
    void finish(std::optional<CaptureSelection> selection) override {
        ++finishCalls;
        // `pending` is cleared before the signal goes out, so a slot that begins a new selection
        // does not have its request wiped afterwards. With nothing pending the call is counted but
        // stays silent.
        if (const std::optional<QUuid> id = std::exchange(pending, std::nullopt)) {
            Q_EMIT selectionFinished(*id, selection, nullptr);
        }
    }
    bool awaitsSelection() const override { return pending.has_value(); }
    int panelCount() const override { return pending ? 1 : 0; }
    void updateSmartSelectionConfiguration(
        std::shared_ptr<const smartselection::Configuration>) override {
        ++updates;
    }

    // The user picks `selection` (none: cancels).
    void complete(std::optional<CaptureSelection> selection,
                  std::shared_ptr<FrozenScreenCover> cover = nullptr) {
        // Unlike finish(), this emits even with nothing pending, then with a null id, so a test
        // can send an answer that belongs to no request.
        const std::optional<QUuid> id = std::exchange(pending, std::nullopt);
        Q_EMIT selectionFinished(id.value_or(QUuid()), std::move(selection), std::move(cover));
    }
};

class FakeScrolling final : public ScrollingCapture {
public:
    QList<QRectF> rects;
    bool running = false;
    QList<bool> cancels;

    void begin(const QRectF& rect, const std::optional<CapturableWindow>&, const ScreenContent&,
               ScrollingCaptureSpeed) override {
        rects << rect;
        running = true;
    }
    void cancel(bool notify) override {
        cancels << notify;
        // The exchange stands first so that `running` is cleared even when `notify` is false.
        // After begin(), cancel(false) stops silently, and a later cancel(true) is recorded but
        // emits nothing, as nothing runs any more.
        if (std::exchange(running, false) && notify) {
            Q_EMIT ended(std::monostate{});
        }
    }
    // The capture begun last ends with `outcome`.
    void complete(ScrollingCaptureOutcome outcome) {
        // Cleared before the signal, so a slot that begins another capture leaves `running` true.
        running = false;
        Q_EMIT ended(std::move(outcome));
    }
};

// Capture service whose content, frozen displays and scrolling composition answer at once, while
// capture() stays open until finishCapture() or failCapture(). `content` is a function so that a
// test can swap in a failed or unsettled future.
class FakeCaptureService final : public CaptureService {
public:
    std::function<QFuture<Content>()> content = [] { return readyFuture(Content{}); };
    QList<FrozenDisplaySnapshot> frozen;
    QList<CaptureRequest> requests;
    QList<BackgroundOptions> captureOptions;
    QList<std::set<std::uint32_t>> excluded;
    std::optional<QPromise<CaptureResult>> pendingCapture;
    // What a cut of the frozen picture answers at once; nothing: every
    // capture goes to capture().
    std::optional<CaptureResult> cut;
    QList<CaptureRequest> cutRequests;
    BackdropCreated lastBackdropHook;
    QList<BackgroundOptions> composed;
    bool refusal = false;

    QFuture<Content> availableWindowsWithContent() override { return content(); }
    QFuture<QList<FrozenDisplaySnapshot>> captureFrozenDisplays(const ScreenContent&) override {
        return readyFuture(frozen);
    }
    QFuture<CaptureResult> capture(const CaptureRequest& request, BackdropCreated onBackdrop,
                                   Cancellation) override {
        // These three lists grow together, so the same index in each describes the same capture.
        requests << request;
        captureOptions << request.background;
        excluded << request.excludingWindowIDs;
        // Only stored: the hook runs when the test calls it, which lets the test choose the moment
        // the backdrop appears.
        lastBackdropHook = std::move(onBackdrop);
        // Replaces the promise of the capture before; if that one was unfinished, its future is
        // cancelled. Only the newest capture can therefore be answered.
        pendingCapture.emplace();
        pendingCapture->start();
        return pendingCapture->future();
    }
    std::optional<CaptureResult> captureAtOnce(const CaptureRequest& request) override {
        cutRequests << request;
        return cut;
    }
    QFuture<CaptureResult> composeScrolling(const CaptureResult& stitched,
                                            const BackgroundOptions& options) override {
        composed << options;
        CaptureResult result = stitched;
        // The result is 20 pixels larger each way, so 300 by 200 becomes 320 by 220 and a test can
        // tell a composed picture from the stitched one. The pixels are never filled in; only the
        // size means anything.
        result.image = QImage(stitched.image.width() + 20, stitched.image.height() + 20,
                              QImage::Format_ARGB32_Premultiplied);
        return readyFuture(result);
    }
    bool isScreenRecordingRefusal(const std::exception_ptr&) const override { return refusal; }
    // An exception_ptr reveals its type only by being rethrown and caught. `error` must not be
    // null, as std::rethrow_exception requires.
    bool isCancellation(const std::exception_ptr& error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureCancelled&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    // Needs a capture() before it, since that call creates the promise, and settles that capture
    // once; failCapture() is the other way to end it.
    void finishCapture(CaptureResult result) {
        pendingCapture->addResult(std::move(result));
        pendingCapture->finish();
    }
    void failCapture(std::exception_ptr error) {
        pendingCapture->setException(error);
        pendingCapture->finish();
    }
};

// A preview without a window. It counts as being edited until finishClosing() closes it, and it
// announces its end only once.
class FakeSession final : public PreviewSession {
public:
    // The file of a session made for a saved screenshot; empty for a capture.
    QString savedScreenshotPath;
    CaptureResult result;
    std::optional<QPointF> anchor;
    PreviewEditorBehavior behavior;
    int presentCalls = 0;
    bool runAfterCaptureActions = false;
    bool initialAnnotation = false;
    int finishCalls = 0;
    bool closed = false;

    void present(bool annotation, bool runAfter,
                 const std::optional<CaptureFallbackReason>&) override {
        ++presentCalls;
        initialAnnotation = annotation;
        runAfterCaptureActions = runAfter;
        const bool anything = behavior.afterCaptureShowPreview || behavior.afterCaptureCopy ||
                              behavior.afterCaptureSave;
        // With the preview, copy and save options all off, the session finishes inside present(),
        // so finished() reaches its receivers before present() returns. With `runAfter` false it
        // stays open whatever the options are.
        if (runAfter && !anything) {
            finishClosing(true);  // nothing to do: closes itself at once
        }
    }
    void finishClosing(bool) override {
        // Counted before the check, so two calls give a finishCalls of 2 but a single finished().
        ++finishCalls;
        if (closed) {
            return;
        }
        closed = true;
        Q_EMIT finished();
    }
    bool isEditing() const override { return !closed; }
    // The preview's retake button.
    void retake() {
        // finished() goes out before retakeRequested(), so a receiver of the first must not delete
        // the session on the spot: the second is still emitted from it.
        finishClosing(true);
        Q_EMIT retakeRequested();
    }
};

class FakePreviews final : public PreviewSessionFactory {
public:
    QList<std::weak_ptr<FakeSession>> sessions;

    std::unique_ptr<PreviewSession> makeSession(const CaptureResult& result,
                                                std::optional<QPointF> anchor,
                                                const PreviewEditorBehavior& behavior) override {
        auto session = std::make_unique<FakeSession>();
        session->result = result;
        session->anchor = anchor;
        session->behavior = behavior;
        // Taken before ownership passes to the caller. `last` does not keep the session alive, so
        // it is valid only while the caller holds on to it.
        last = session.get();
        ++made;
        return session;
    }
    std::unique_ptr<PreviewSession> makeSavedScreenshotSession(
        const QString& path, std::optional<QPointF> anchor,
        const PreviewEditorBehavior& behavior) override {
        auto session = std::make_unique<FakeSession>();
        session->savedScreenshotPath = path;
        session->anchor = anchor;
        session->behavior = behavior;
        last = session.get();
        ++made;
        return session;
    }
    void prepareEncoding(QSize size) override { preparedSizes << size; }

    FakeSession* last = nullptr;
    int made = 0;
    QList<QSize> preparedSizes;
};

// Records the calls and tracks visibility through show() and hide() alone; toggling the gallery
// only counts and leaves `visible` as it was.
class FakeQuickBar final : public QuickBarController {
public:
    bool visible = false;
    int shows = 0;
    QList<bool> hides;
    int galleryToggles = 0;
    QStringList notified;

    bool isPanelVisible() const override { return visible; }
    void show(std::optional<QuickBarDrawer>) override {
        ++shows;
        visible = true;
    }
    void hide(bool animated) override {
        hides << animated;
        visible = false;
    }
    void toggleGallery() override { ++galleryToggles; }
    void notifyAgentCapture(const QString& path) override { notified << path; }
};

// Has no GlobalHotKeys to offer, so callers get null; only the requests to register again are
// counted.
class FakeHotKeys final : public HotKeysService {
public:
    int reRegistrations = 0;
    GlobalHotKeys* globalHotKeys() override { return nullptr; }
    void dropPausesAndRegister() override { ++reRegistrations; }
};

// Refuses to start where the environment keeps the server off, as the
// application's server does.
class FakeAgentServer final : public AgentServerHost {
public:
    explicit FakeAgentServer(agenthosting::AgentEndpoint endpoint)
        : endpoint_(std::move(endpoint)) {}
    bool start() override {
        ++starts;
        // A refused start still counts in `starts`, so a test can tell a server that was kept off
        // from one that was never asked.
        running = !endpoint_.suppressed;
        return running;
    }
    void stop() override { running = false; }

    int starts = 0;
    bool running = false;

private:
    agenthosting::AgentEndpoint endpoint_;
};

// The quick bar and shortcuts the coordinator builds as it starts; no tray.
class FakeShellParts final : public ShellPartsFactory {
public:
    // Both pointers are null until the matching make call, then point to objects the caller owns.
    FakeQuickBar* quickBar = nullptr;
    FakeHotKeys* hotKeys = nullptr;

    std::unique_ptr<QuickBarController> makeQuickBar() override {
        auto owned = std::make_unique<FakeQuickBar>();
        quickBar = owned.get();
        return owned;
    }
    std::unique_ptr<HotKeysService> makeHotKeys() override {
        auto owned = std::make_unique<FakeHotKeys>();
        hotKeys = owned.get();
        return owned;
    }
    std::unique_ptr<TrayController> makeTray(std::function<StatusMenuState()>) override {
        return nullptr;
    }
};

// A pointer that never moves, so whatever is placed by it lands at a known point.
class FixedPointer final : public PointerPosition {
public:
    explicit FixedPointer(QPointF at) : at_(at) {}
    QPointF current() const override { return at_; }

private:
    QPointF at_;
};

class FakeViews final : public SettingsViewFactory {
public:
    QList<PermissionGuideReason> guideReasons;
    // The newest guide and welcome contents, for the test to ask through.
    QPointer<PermissionGuideWindowContent> guide;
    // Belongs to the newest guide only, while guideReasons keeps the reason of each one in order.
    bool guideOffersFallback = false;
    QPointer<WelcomeWindowContent> welcome;
    int settingsViews = 0;

    SettingsWindowContent* makeSettingsView(const SettingsViewContext&) override {
        ++settingsViews;
        return new SettingsWindowContent;
    }
    WelcomeWindowContent* makeWelcomeView(PermissionManager*, CapturePreferences*) override {
        // The contents are bare objects handed out as raw pointers, and nothing here deletes them.
        // The QPointer turns null once its object is destroyed, so a test can also see that a
        // window's content is gone.
        welcome = new WelcomeWindowContent;
        return welcome;
    }
    PermissionGuideWindowContent* makePermissionGuideView(PermissionManager*,
                                                          PermissionGuideReason reason,
                                                          bool offersFallback) override {
        guideReasons << reason;
        guideOffersFallback = offersFallback;
        guide = new PermissionGuideWindowContent;
        return guide;
    }
};

// Smart selection with no model: pipeline and configuration are both null, and prewarming is only
// counted. The manager is a member handed out by reference, so it lives as long as this object.
class FakeSmartSelection final : public smartselection::ModelServices {
public:
    int prewarms = 0;

    std::shared_ptr<smartselection::Pipeline> makeDefaultPipeline(const QProcessEnvironment&,
                                                                  const BundleInfo&) override {
        return nullptr;
    }
    std::shared_ptr<const smartselection::Configuration> currentConfiguration(
        const QProcessEnvironment&, const BundleInfo&) override {
        return nullptr;
    }
    void prewarmIfAvailable(const QProcessEnvironment&, const BundleInfo&) override { ++prewarms; }
    smartselection::ModelManaging& modelManager() override { return manager; }

    FakeSmartSelectionModelManager manager;
};

}  // namespace klipta::test
