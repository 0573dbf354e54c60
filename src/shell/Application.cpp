#include "shell/Application.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QUrl>

#include "agent/AgentHosting.h"
#include "agent/AgentServiceState.h"
#include "capture/BackdropWindow.h"
#include "capture/CaptureEngine.h"
#include "core/AtomicFiles.h"
#include "core/BackgroundImageStorage.h"
#include "core/BootClock.h"
#include "core/CapturePreferences.h"
#include "core/GlobalHotKeys.h"
#include "core/JsonSettingsFile.h"
#include "core/PermissionManager.h"
#include "core/Places.h"
#include "core/Scheduler.h"
#include "imageio/ScreenshotClipboard.h"
#include "platform/Concurrency.h"
#include "platform/DesktopChangeMonitor.h"
#include "platform/DesktopFocus.h"
#include "platform/DesktopLauncher.h"
#include "platform/DesktopMotion.h"
#include "platform/FileTrash.h"
#include "platform/FolderWatcher.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/HotKeyRegistry.h"
#include "platform/IdleExpiry.h"
#include "platform/KeyGrabber.h"
#include "platform/PermissionProbes.h"
#include "platform/ScreenService.h"
#include "platform/ServerFence.h"
#include "platform/SyntheticPointer.h"
#include "preview/PreviewSessionFactory.h"
#include "preview/PreviewWindowShelf.h"
#include "preview/ScreenshotExportService.h"
#include "quickbar/FloatingQuickBarController.h"
#include "scrolling/ScrollingCaptureController.h"
#include "selection/OverlaySelectionController.h"
#include "settings/SettingsViews.h"
#include "shell/AgentServer.h"
#include "shell/AppCoordinator.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/CaptureFlow.h"
#include "shell/IdleMemoryRelease.h"
#include "shell/PlatformFactory.h"
#include "shell/PointerPosition.h"
#include "shell/QuietErrorBannerController.h"
#include "shell/TrayController.h"
#include "smartselection/core/Coordinator.h"
#include "smartselection/detection/CaptureWindowSource.h"
#include "smartselection/model/ModelChecks.h"
#include "smartselection/spotlight/SpotlightController.h"
#include "smartselection/wiring/DefaultRegistrations.h"
#include "smartselection/wiring/DefaultServices.h"
#include "ui/ColorTokens.h"
#include "ui/PaletteRollout.h"

namespace klipta {

namespace {

// The six shortcuts, registered system-wide.
class GlobalHotKeysService final : public HotKeysService {
public:
    GlobalHotKeysService(CapturePreferences& preferences, HotKeyRegistry& registry)
        : hotKeys_(preferences, registry) {
        connect(&hotKeys_, &GlobalHotKeys::actionTriggered, this, &HotKeysService::actionTriggered);
    }

    GlobalHotKeys* globalHotKeys() override { return &hotKeys_; }
    void dropPausesAndRegister() override {
        // A shortcut recorder of the settings window that closed while it
        // held a pause: the pause goes with the window. Otherwise only
        // shortcuts that are not registered are tried again, so that the
        // keys are not grabbed anew while one of them is held.
        if (hotKeys_.isPaused()) {
            hotKeys_.dropPauses();
        } else if (hotKeys_.registeredCount() == 0) {
            hotKeys_.registerHotKeys();
        }
    }

private:
    GlobalHotKeys hotKeys_;
};

// Without an X server nothing can be captured; the permission check stops
// captures before they get here, this only keeps the answer honest.
// The application as the agent service sees it: the grants read through
// probes of the service's own (used on its worker) and published to the
// permission record, the preferences' save folder, and whether the capture
// flow runs an interactive capture. The record, the preferences and the flow
// are held weakly: a request arriving after one is gone publishes nothing,
// reads an empty save folder or finds no capture running.
class ApplicationForAgents final : public AgentApplication {
public:
    ApplicationForAgents(PermissionManager& permissions, std::shared_ptr<PermissionProbes> probes,
                         CapturePreferences& preferences, CaptureFlow* flow)
        : permissions_(&permissions),
          probes_(std::move(probes)),
          preferences_(&preferences),
          flow_(flow) {}

    AgentPermissionState readPermissions() override {
        const PermissionGrants grants = PermissionManager::readGrants(*probes_);
        return AgentPermissionState{grants.screenRecording, grants.accessibility};
    }
    void publishPermissions(const AgentPermissionState& state) override {
        if (permissions_) {
            permissions_->apply({state.screenRecordingGranted, state.accessibilityGranted});
        }
    }
    QString saveDirectory() const override {
        return preferences_ ? preferences_->resolvedSaveDirectory() : QString();
    }
    bool isInteractiveCaptureBusy() const override {
        return flow_ && flow_->isInteractiveCaptureBusy();
    }

private:
    const QPointer<PermissionManager> permissions_;
    const std::shared_ptr<PermissionProbes> probes_;
    const QPointer<CapturePreferences> preferences_;
    const QPointer<CaptureFlow> flow_;
};

// The previews on this desktop: windows placed in the usable frame of their
// monitor, and a spotlight that looks for the components of the image.
class DesktopPreviewEnvironment final : public PreviewEditorEnvironment {
public:
    DesktopPreviewEnvironment(std::shared_ptr<ScreenService> screen,
                              std::shared_ptr<smartselection::DefaultServices> smartSelection,
                              QProcessEnvironment environment, BundleInfo bundle)
        : screen_(std::move(screen)),
          smartSelection_(std::move(smartSelection)),
          environment_(std::move(environment)),
          bundle_(std::move(bundle)) {}

    // Each preview looks for the components of its own image with a pipeline
    // of its own; the configuration is read at each preparation, so a model
    // installed while the preview is open assists the next image.
    smartselection::SpotlightCandidateSource* makeSpotlightSelection(QObject* parent) override {
        return new smartselection::SpotlightController(
            smartSelection_->makeDefaultPipeline(environment_, bundle_), std::nullopt, parent);
    }
    std::optional<QRectF> visibleFrameNear(std::optional<QPointF> near) const override {
        return klipta::visibleFrameNear(screen_.get(), near);
    }

private:
    const std::shared_ptr<ScreenService> screen_;
    const std::shared_ptr<smartselection::DefaultServices> smartSelection_;
    const QProcessEnvironment environment_;
    const BundleInfo bundle_;
};

class UnavailableCaptureService final : public CaptureService {
public:
    template <typename T>
    static QFuture<T> unavailable() {
        QPromise<T> promise;
        promise.start();
        promise.setException(std::make_exception_ptr(
            CaptureError(QStringLiteral("无法连接到 X 服务器，当前会话不能截图。"))));
        promise.finish();
        return promise.future();
    }
    QFuture<Content> availableWindowsWithContent() override { return unavailable<Content>(); }
    QFuture<QList<FrozenDisplaySnapshot>> captureFrozenDisplays(const ScreenContent&) override {
        return unavailable<QList<FrozenDisplaySnapshot>>();
    }
    QFuture<CaptureResult> capture(const CaptureRequest&, BackdropCreated, Cancellation) override {
        return unavailable<CaptureResult>();
    }
    QFuture<CaptureResult> composeScrolling(const CaptureResult&,
                                            const BackgroundOptions&) override {
        return unavailable<CaptureResult>();
    }
    // No X11 session is the refusal of every screen read.
    bool isScreenRecordingRefusal(const std::exception_ptr&) const override { return true; }
    bool isCancellation(const std::exception_ptr&) const override { return false; }
};

}  // namespace

Application::Application(std::unique_ptr<PlatformFactory> platform, QObject* parent)
    : QObject(parent),
      platform_(platform ? std::move(platform) : std::make_unique<X11PlatformFactory>()) {
    scheduler_ = std::make_unique<QtScheduler>();
    memoryRelease_ = std::make_unique<IdleMemoryRelease>();
    defaults_ = std::make_unique<JsonSettingsFile>(JsonSettingsFile::defaultFilePath());

    PermissionManager::Environment permissionEnvironment;
    permissionEnvironment.probes = platform_->makePermissionProbes();
    permissionEnvironment.launcher = platform_->makeDesktopLauncher();
    permissionEnvironment.runsFromBundle = BundleInfo::current().isBundle();
    permissionEnvironment.executablePath = QCoreApplication::applicationFilePath();
    permissionEnvironment.processId = QCoreApplication::applicationPid();
    permissionEnvironment.terminate = [this] { terminate(); };
    permissions_ = std::make_unique<PermissionManager>(std::move(permissionEnvironment));

    preferences_ =
        std::make_unique<CapturePreferences>(*defaults_, BackgroundImageStorage::defaultStorage());
    banner_ = std::make_unique<QuietErrorBannerController>(*scheduler_);
    focus_ = platform_->makeDesktopFocus();
    lifecycle_ = std::make_unique<AppWindowLifecycle>(*focus_, *scheduler_);
    connect(focus_.get(), &DesktopFocus::applicationBecameActive, lifecycle_.get(),
            [lifecycle = lifecycle_.get()] { lifecycle->activatePendingWindow(nullptr); });

    screen_ = platform_->makeScreenService();
    if (screen_) {
        captureEngine_ =
            std::make_shared<CaptureEngine>(screen_, makeWidgetBackdropFactory(screen_));
        banner_->setVisibleFrame([screen = std::weak_ptr<ScreenService>(screen_)] {
            const std::shared_ptr<ScreenService> held = screen.lock();
            return held ? usableFrameUnderPointer(*held, QPointF(QCursor::pos()))
                        : std::optional<QRectF>();
        });
    }
    hotKeyRegistry_ = std::make_unique<HotKeyRegistry>(platform_->makeKeyGrabber());
    pointer_ = platform_->makeSyntheticPointer();
    frontmostWatch_ = platform_->makeFrontmostApplicationWatch();
    desktopChanges_ = platform_->makeDesktopChangeMonitor();
    clipboard_ = std::make_shared<ScreenshotClipboard>();
    QuietErrorBannerController* banner = banner_.get();
    exportService_ = std::make_unique<ScreenshotExportService>(
        clipboard_, [banner](const ExportError& error) { banner->show(error.errorDescription()); });
    agentWrites_ = std::make_shared<files::WriteJobs>();
}

Application::~Application() {
    coordinator_.reset();
}

void Application::start() {
    if (coordinator_) {
        return;
    }
    CapturePreferences& preferences = *preferences_;
    PermissionManager& permissions = *permissions_;
    HotKeyRegistry& registry = *hotKeyRegistry_;
    const BundleInfo bundle = BundleInfo::current();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // A run that was killed while it wrote a screenshot left its temporary
    // file; take such files out of the folders screenshots go to. Off the
    // main thread: the folder may sit on a slow disk.
    pools::io().start([folders = QStringList{preferences.resolvedSaveDirectory(),
                                             preferences.resolvedAgentSaveDirectory()}] {
        for (const QString& folder : folders) {
            files::removeLeftoverTemporaryFiles(folder, files::kLeftoverMinimumAge);
        }
    });

    // The one owner of the default smart-selection pipeline and the model.
    auto smartSelection = std::make_shared<smartselection::DefaultServices>(
        environment, bundle, platform_->makeAccessibilityTree(), screen_);

    OverlaySelectionController::Services overlay;
    overlay.preferences = &preferences;
    overlay.hotKeys = &registry;
    overlay.scheduler = scheduler_.get();
    overlay.keyboardGrab = std::make_unique<WindowKeyboardGrab>();
    overlay.desktopChanges = desktopChanges_.get();
    overlay.warmUpDelay = kOverlayWarmUpDelay;
    overlay.serverFence = makeToolkitServerFence();
    // Smart mode needs the screen for window-alone captures; without one the
    // overlay offers no candidates.
    const std::shared_ptr<smartselection::Pipeline> pipeline =
        smartSelection->makeDefaultPipeline(environment, bundle);
    const std::shared_ptr<const smartselection::Configuration> configuration =
        smartSelection->currentConfiguration(environment, bundle);
    if (captureEngine_ && pipeline && configuration) {
        overlay.smartSelection = std::make_unique<smartselection::Coordinator>(
            pipeline, *configuration,
            std::make_shared<smartselection::CaptureWindowSource>(*captureEngine_));
    }

    ScrollingCaptureController::Services scrolling;
    scrolling.screen = screen_;
    scrolling.pointer = pointer_.get();
    scrolling.scheduler = scheduler_.get();
    scrolling.hotKeys = &registry;
    scrolling.keyMonitor = platform_->makeGlobalInputMonitor();
    scrolling.frontmost = frontmostWatch_.get();
    scrolling.mayRaiseWindows = [&permissions] { return permissions.accessibilityGranted(); };
    scrolling.ownPID = QCoreApplication::applicationPid();

    std::unique_ptr<CaptureService> captureService;
    if (captureEngine_) {
        captureService = std::make_unique<EngineCaptureService>(captureEngine_, [&permissions] {
            // The capture road refreshes the record before it asks.
            return permissions.screenRecordingGranted();
        });
    } else {
        captureService = std::make_unique<UnavailableCaptureService>();
    }

    previewPresenter_ = std::make_unique<LifecyclePreviewPresenter>(*lifecycle_);
    PreviewEditorServices previewServices;
    previewServices.exportService = exportService_.get();
    previewServices.defaults = defaults_.get();
    previewServices.scheduler = scheduler_.get();
    previewServices.presenter = previewPresenter_.get();
    previewServices.environment =
        std::make_shared<DesktopPreviewEnvironment>(screen_, smartSelection, environment, bundle);
    // A capture soon after the last preview closed shows in its window; the
    // window goes after as long as the other caches keep what nobody used.
    previewWindows_ = std::make_unique<PreviewWindowShelf>(IdleExpiry::kLifetime);
    previewServices.windowShelf = previewWindows_.get();
    previewServices.preferences = &preferences;

    auto flow = std::make_unique<CaptureFlow>(
        preferences, permissions, bundle, *scheduler_, *banner_,
        std::make_unique<OverlaySelectionController>(std::move(overlay)),
        std::make_unique<ScrollingCaptureController>(std::move(scrolling)),
        std::move(captureService), std::make_unique<PreviewEditorSessionFactory>(previewServices),
        std::make_unique<CursorPointerPosition>());
    auto windows = std::make_unique<AppWindows>(
        preferences, permissions, *defaults_, bundle, *lifecycle_,
        std::make_unique<SettingsViews>(SettingsViews::Environment::system()),
        &smartSelection->modelManager());

    std::unique_ptr<AgentServer> agentServer;
    if (screen_) {
        // The agent's worker reads the grants through probes of its own: the
        // record's probes belong to the main thread.
        AgentServiceInputs agentInputs;
        agentInputs.screen = screen_;
        agentInputs.application = std::make_shared<ApplicationForAgents>(
            permissions, platform_->makePermissionProbes(), preferences, flow.get());
        agentInputs.bundle = bundle;
        agentInputs.writes = agentWrites_;
        agentState_ = std::make_unique<AgentServiceState>();
        windows->setAgentServiceState(agentState_.get());
        agentServer = std::make_unique<AgentServer>(
            std::move(agentInputs), agenthosting::AgentEndpoint::current(), agentState_.get());
        // An agent's captures open no window: their end starts the quiet
        // period after which the allocator gives back what they freed.
        connect(agentServer.get(), &AgentServerHost::captureEnded, memoryRelease_.get(),
                &IdleMemoryRelease::activityEnded);
    }

    // The desktop's wish for less motion, kept current: presses of primary
    // buttons then only dim, and the preview's toolbar no longer slides.
    motion_ = platform_->makeDesktopMotion();
    auto followMotion = [motion = motion_.get()] {
        appearance::setReduceMotion(motion != nullptr && motion->animationsEnabled() == false);
    };
    if (motion_) {
        connect(motion_.get(), &DesktopMotion::animationsEnabledChanged, this, followMotion);
    }
    followMotion();

    ShellPartsFactory& parts = *this;
    coordinator_ = std::make_unique<AppCoordinator>(
        preferences, permissions, *scheduler_, *lifecycle_, std::move(flow), std::move(windows),
        std::move(agentServer), std::move(smartSelection), parts, environment, bundle);
    connect(coordinator_.get(), &AppCoordinator::quitRequested, this, &Application::terminate);
    connect(coordinator_.get(), &AppCoordinator::themeChosen, this, &applyAppTheme);
    coordinator_->start();

    // The first freeze of a screen pays for fresh memory on the server's side
    // (the picture's pixmaps, shared with this process where the server
    // offers that): one freeze of every display a little after start, off
    // the main thread, leaves them ready for their idle lifetime, so that the
    // first capture's overlay shows as fast as the next. Nothing screen-sized
    // is painted or read here: the overlay's pictures come from the server.
    if (screen_) {
        scheduler_->callAfter(kOverlayWarmUpDelay, [screen = screen_] {
            (void)pools::io().run([screen] {
                for (const CapturableDisplay& display : screen->displays()) {
                    try {
                        (void)screen->freezeDisplay(display, std::max(1.0, display.scale), {});
                    } catch (const ScreenError&) {
                        // Nothing to warm up; the capture will say what is wrong.
                    }
                }
            });
        });
    }
}

std::unique_ptr<HotKeysService> Application::makeHotKeys() {
    return std::make_unique<GlobalHotKeysService>(*preferences_, *hotKeyRegistry_);
}

std::unique_ptr<TrayController> Application::makeTray(std::function<StatusMenuState()> state) {
    auto tray = std::make_unique<TrayController>(std::move(state));
    // The overlay's frozen picture leaves the stand-in window out: what it
    // covers is kept as the screen shows it before it opens, so that no
    // press waits for other programs to paint that part again.
    if (screen_) {
        connect(tray.get(), &TrayController::windowOpening, this,
                [screen = screen_](const QRect& area) { screen->keepWhatLiesUnder(area); });
    }
    return tray;
}

std::unique_ptr<QuickBarController> Application::makeQuickBar() {
    QuickBarEnvironment environment;
    environment.scheduler = scheduler_.get();
    environment.visibleFrameNear = [screen = screen_](std::optional<QPointF> near) {
        return visibleFrameNear(screen.get(), near);
    };
    environment.pointerLocation = [] { return QPointF(QCursor::pos()); };
    DesktopFocus* focus = focus_.get();
    environment.requestActivation = [focus](QWidget* window) { focus->requestActivation(window); };
    environment.keepOutOfTaskbar = [focus](QWidget* window) { focus->keepOutOfTaskbar(window); };
    environment.inputMonitor = platform_->makeGlobalInputMonitor();

    SavedScreenshotStoreServices& gallery = environment.gallery;
    gallery.scheduler = scheduler_.get();
    gallery.makeWatcher = [platform = platform_.get()] { return platform->makeFolderWatcher(); };
    // The one clipboard writer: a gallery copy and a preview's copy never
    // overwrite each other's newer result.
    gallery.clipboard = clipboard_.get();
    gallery.revealInFileManager =
        [launcher = std::shared_ptr<DesktopLauncher>(platform_->makeDesktopLauncher())](
            const QByteArray& path) { launcher->revealInFileManager(QFile::decodeName(path)); };
    gallery.openFolder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    gallery.moveToTrash = [](const QByteArray& path) { return filetrash::moveToTrash(path); };
    gallery.thumbnailLoader = std::make_shared<ThumbnailLoader>(
        ThumbnailLoader::defaultThreadCount(), ThumbnailLoader::Decode(),
        ThumbnailLoader::kDefaultCacheBytes,
        std::make_shared<ThumbnailDiskCache>(places::appCacheDirectory() +
                                             QStringLiteral("/Thumbnails")));
    return std::make_unique<FloatingQuickBarController>(*preferences_, std::move(environment));
}

std::optional<QRectF> visibleFrameNear(ScreenService* screen, std::optional<QPointF> near) {
    QScreen* qscreen = activeScreen(near);
    if (qscreen == nullptr) {
        return std::nullopt;
    }
    // Dock panels reserve their room through struts, which the screen layer
    // reads; the toolkit's available geometry is the work area instead.
    if (screen != nullptr) {
        for (const CapturableDisplay& display : screen->displays()) {
            if (display.frame == QRectF(qscreen->geometry())) {
                const QRectF usable = screen->usableFrame(display.displayID);
                if (!usable.isEmpty()) {
                    return usable;
                }
            }
        }
    }
    return QRectF(qscreen->availableGeometry());
}

void Application::terminate() {
    if (prepareToQuit()) {
        QCoreApplication::quit();
    }
}

bool Application::prepareToQuit() {
    if (coordinator_) {
        coordinator_->prepareForTermination();
    }
    return true;
}

void Application::shutDown() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    // A model check may be waiting for its probe for up to a minute; the
    // pools are waited for as the process ends, so the probe is ended now.
    smartselection::model::stopChecks();
    if (coordinator_) {
        coordinator_->prepareForTermination();
    }
    const BootClock::time_point started = BootClock::now();
    if (exportService_ && !finishInFlightExports(*exportService_, kExportGracePeriod)) {
        qWarning(
            "Klipta quit with %d screenshot exports still running; their unfinished files "
            "were removed",
            exportService_->inFlightJobCount());
    }
    // Agent captures share the one grace period with the exports.
    const auto left = std::max(
        std::chrono::milliseconds(0),
        kExportGracePeriod -
            std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - started));
    if (agentWrites_ && !finishInFlightWrites(*agentWrites_, left)) {
        qWarning(
            "Klipta quit with %d agent captures still being written; their unfinished files "
            "were removed",
            agentWrites_->running());
    }
}

bool finishInFlightWrites(files::WriteJobs& jobs, std::chrono::milliseconds timeout) {
    const BootClock::time_point deadline = durations::after(BootClock::now(), timeout);
    while (jobs.running() > 0 && BootClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    if (jobs.running() == 0) {
        return true;
    }
    jobs.pending().abandonAll();
    return false;
}

bool finishInFlightExports(ScreenshotExportService& service, std::chrono::milliseconds timeout) {
    const BootClock::time_point deadline = durations::after(BootClock::now(), timeout);
    while (service.inFlightJobCount() > 0 && BootClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    if (service.inFlightJobCount() == 0) {
        return true;
    }
    // The process may end before these saves do: take their half-written
    // files away now, so that none is left in the save folder.
    service.abandonInFlightWrites();
    return false;
}

void Application::reopen() {
    if (lifecycle_) {
        lifecycle_->restoreWindow();
    }
    // Without a tray, the status menu's window is the way back in.
    if (coordinator_ && coordinator_->statusBar()) {
        coordinator_->statusBar()->presentWindow();
    }
}

namespace {

// A new style unpolishes, polishes and lays out again every widget of every
// window, the most costly part of a theme change by far: it is only paid for
// when the style itself changes. Light and dark differ in the palette alone.
void useStyle(const QString& name) {
    if (QApplication::style()->name().compare(name, Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(name));
    }
}

}  // namespace

void applyAppTheme(AppTheme theme) {
    static const QString desktopStyle = QApplication::style()->name();
    static const QPalette desktopPalette = QApplication::palette();
    const QString fusion = QStringLiteral("Fusion");
    // Before the palette changes, so that every repaint it causes already
    // draws in the new appearance.
    appearance::setTheme(theme);
    switch (theme) {
        case AppTheme::automatic:
            useStyle(desktopStyle);
            paletterollout::setApplicationPalette(desktopPalette);
            break;
        case AppTheme::light:
            useStyle(fusion);
            paletterollout::setApplicationPalette(QApplication::style()->standardPalette());
            break;
        case AppTheme::dark: {
            useStyle(fusion);
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(45, 45, 48));
            dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
            dark.setColor(QPalette::Base, QColor(30, 30, 32));
            dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
            dark.setColor(QPalette::ToolTipBase, QColor(45, 45, 48));
            dark.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
            dark.setColor(QPalette::Text, QColor(235, 235, 240));
            dark.setColor(QPalette::Button, QColor(58, 58, 62));
            dark.setColor(QPalette::ButtonText, QColor(235, 235, 240));
            dark.setColor(QPalette::BrightText, Qt::red);
            dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
            dark.setColor(QPalette::HighlightedText, Qt::white);
            dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 125));
            dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 125));
            dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 125));
            paletterollout::setApplicationPalette(dark);
            break;
        }
    }
}

}  // namespace klipta
