/*
 * Opens the X connection, builds the parts that share it and hands each public call on to one of
 * them. The parts hold references to the connection and to each other, so they are built in order
 * of need and released the other way round. Monitor and window queries go to the displays and the
 * scene, pictures to the capture, requests to the window manager to the control. Added here are
 * the choice of display scales, the check for a broken connection before window lists are read,
 * and the order of the windows in the result.
 */
#include "platform/X11ScreenService.h"

#include <algorithm>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include "platform/X11Displays.h"
#include "platform/X11ScreenCapture.h"
#include "platform/X11ScreenConnection.h"
#include "platform/X11WindowControl.h"
#include "platform/X11WindowScene.h"

namespace klipta {

// A listed id excludes its window whatever the other fields say; keptWindow only spares a window
// from the ownProcess rule. With windowIDs {7} and keptWindow 7, window 7 is still excluded.
bool WindowExclusion::excludes(const CapturableWindow& window) const {
    if (std::find(windowIDs.begin(), windowIDs.end(), window.windowID) != windowIDs.end()) {
        return true;
    }
    return ownProcess && window.isOwnProcess && keptWindow != window.windowID;
}

std::unique_ptr<X11ScreenService> X11ScreenService::open(const char* displayName) {
    return open(displayName, Options{});
}

std::unique_ptr<X11ScreenService> X11ScreenService::open(const char* displayName, Options options) {
    auto connection = XcbConnection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    // Scales passed in by the caller win. The cast gives null both without an application and with
    // a plain QCoreApplication, and then the scales stay unset.
    if (!options.scales &&
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // The service may be released on any thread; the QObject goes on its own.
        options.scales =
            std::shared_ptr<QtDisplayScales>(new QtDisplayScales(), [](QtDisplayScales* scales) {
                if (QThread::currentThread() == scales->thread()) {
                    delete scales;
                } else {
                    // Deleting a QObject from another thread is not allowed, so its own thread's
                    // event loop does it.
                    scales->deleteLater();
                }
            });
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<X11ScreenService>(new X11ScreenService(std::move(connection), options));
}

// Members are initialised in the order the header declares them, connection_ first, which the
// arguments for pixels_ and displays_ depend on. Only options.scales is moved from, so repaintWait
// can still be read in the body.
X11ScreenService::X11ScreenService(std::shared_ptr<XcbConnection> connection, Options options)
    : connection_(std::make_unique<X11ScreenConnection>(std::move(connection))),
      pixels_(std::make_unique<X11PixelReader>(
          connection_->shared(),
          X11PixelReader::Options{options.useSharedMemory, options.idleSegmentLifetime})),
      displays_(std::make_unique<X11Displays>(*connection_, std::move(options.scales))),
      ownPid_(::getpid()) {
    // The scene comes first because the capture and the control both take a reference to it.
    scene_ = std::make_unique<X11WindowScene>(*connection_, *displays_, ownPid_);
    capture_ = std::make_unique<X11ScreenCapture>(*connection_, *pixels_, *scene_, *displays_,
                                                  options.repaintWait);
    control_ = std::make_unique<X11WindowControl>(*connection_, *scene_);
}

X11ScreenService::~X11ScreenService() {
    // Idle segments are detached now, lent ones when their images go. The
    // parts go before the connection they hold a reference to.
    capture_.reset();
    pixels_.reset();
    control_.reset();
    // The control was given the scene and the scene the displays, hence this order.
    scene_.reset();
    displays_.reset();
}

std::int32_t X11ScreenService::ownProcessID() const {
    return ownPid_;
}

QList<CapturableDisplay> X11ScreenService::displays() {
    return displays_->displays();
}

QRectF X11ScreenService::usableFrame(std::uint32_t displayID) {
    return displays_->usableFrame(displayID);
}

QList<CapturableWindow> X11ScreenService::onScreenWindows() {
    // A broken connection gives an empty list here, while readScreenContent throws for it.
    if (connection_->x().hasError()) {
        return {};
    }
    QList<CapturableWindow> out;
    for (auto& top : scene_->read()) {
        out.push_back(std::move(top.window));
    }
    return out;
}

ScreenContent X11ScreenService::readScreenContent(bool onScreenOnly) {
    if (connection_->x().hasError()) {
        throw ScreenError(QStringLiteral("与 X 服务器的连接已断开。"));
    }
    ScreenContent content;
    content.displays = displays();
    std::vector<X11TopLevel> scene = scene_->read(!onScreenOnly);
    // The windows on screen first, front to back, then the others.
    std::stable_partition(scene.begin(), scene.end(),
                          [](const X11TopLevel& top) { return top.window.isOnScreen; });
    // The partition is stable, so each group keeps the order it was read in: visible A, hidden B,
    // visible C become A, C, B.
    for (auto& top : scene) {
        content.windows.push_back(std::move(top.window));
    }
    return content;
}

QImage X11ScreenService::captureRegion(const CapturableDisplay& display, const QRectF& rect,
                                       double scale, const WindowExclusion& exclusion) {
    return capture_->region(display, rect, scale, exclusion);
}

FrozenDisplayPicture X11ScreenService::freezeDisplay(const CapturableDisplay& display, double scale,
                                                     const WindowExclusion& exclusion) {
    FrozenDisplayPicture frozen;
    // The monitor's own frame is the region, so the whole monitor is taken; the last argument lets
    // the capture fill in the server's side of the picture too.
    frozen.image = capture_->region(display, display.frame, scale, exclusion, &frozen.server);
    return frozen;
}

QImage X11ScreenService::captureWindow(std::uint32_t windowID, double scale, bool includeShadow) {
    return capture_->window(windowID, scale, includeShadow);
}

void X11ScreenService::keepWhatLiesUnder(const QRectF& area) {
    capture_->keepWhatLiesUnder(area);
}

std::optional<QRectF> X11ScreenService::contentFrame(std::uint32_t windowID) {
    return scene_->contentFrame(windowID);
}

std::optional<std::uint32_t> X11ScreenService::activeWindow() {
    return control_->activeWindow();
}

void X11ScreenService::activateWindow(std::uint32_t windowID) {
    control_->activateWindow(windowID);
}

void X11ScreenService::raiseWindow(std::uint32_t windowID) {
    control_->raiseWindow(windowID);
}

bool X11ScreenService::stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) {
    return control_->stackBelow(ownWindowID, targetWindowID);
}

}  // namespace klipta
