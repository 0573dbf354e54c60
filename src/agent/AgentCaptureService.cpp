/*
 * Serves agent requests for status, window lists, display lists and captures saved to a file. A
 * request enters through handle(), which reads what belongs to the application on the calling
 * thread and passes the rest to a worker of queries_ or captures_. The worker returns a plain
 * result, and a continuation then publishes the permission reading it carries and calls `done`.
 * Window requests of both kinds start from one snapshot made by loadWindows(), which joins the
 * screen's window data, stacking order and active window. A capture finds its target, cuts it if a
 * rectangle was given, and is encoded straight into the output file. The capture steps report
 * failure by throwing, and runCapture() turns those exceptions into answers with an error code.
 */
#include "agent/AgentCaptureService.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <unistd.h>

#include <QDateTime>
#include <QScopeGuard>

#include "agent/AgentCaptureFiles.h"
#include "agent/AgentWindowFilter.h"
#include "core/BootClock.h"
#include "core/CaptureGeometry.h"
#include "core/CapturePreferences.h"
#include "core/ErrorText.h"
#include "core/FutureContinuation.h"
#include "core/Logging.h"
#include "imageio/ImageExportCodec.h"

namespace klipta {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// What an agent is told of a failed listing, called while the failure is
// handled: the screen's own refusal, or a general text, never a library's
// own description of itself.
std::string enumerationFailure() {
    return utf8(errortext::forUser(std::current_exception(),
                                   QStringLiteral("无法读取屏幕上的窗口和显示器。")));
}

AgentRect toAgentRect(const QRectF& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRectF toQRect(const AgentRect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

double pixelScale(const CapturableDisplay& display) {
    // A scale below 1, zero included, counts as 1, so pixel sizes computed with it are not smaller
    // than the frame.
    return std::max(display.scale, 1.0);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The value must be finite and fit 64
// bits, as the cast is undefined otherwise.
std::int64_t roundedInt(double value) {
    return static_cast<std::int64_t>(std::round(value));
}

// Without an ID this looks for the main display. The answer points into `displays`, so it holds
// only as long as that list lives unchanged; null means no match.
const CapturableDisplay* findDisplay(const QList<CapturableDisplay>& displays,
                                     std::optional<std::uint32_t> displayID) {
    for (const auto& display : displays) {
        if (displayID ? display.displayID == *displayID : display.isMain) {
            return &display;
        }
    }
    return nullptr;
}

// The fallback for a window whose snapshot came without displays, where bestDisplayID() has
// nothing to choose from.
std::optional<std::uint32_t> mainDisplayID(const QList<CapturableDisplay>& displays) {
    if (const CapturableDisplay* main = findDisplay(displays, std::nullopt)) {
        return main->displayID;
    }
    return std::nullopt;
}

}  // namespace

// Picks the display that shares the largest area with `rect`. With two 1920×1080 displays side by
// side, a 400×300 window at x = 1800 covers 120×300 = 36000 of the first and 280×300 = 84000 of
// the second, so the second wins. A rectangle that overlaps none gets the first display in the
// list; only an empty list gives nothing.
std::optional<std::uint32_t> bestDisplayID(const QRectF& rect,
                                           const QList<CapturableDisplay>& displays) {
    if (displays.isEmpty()) {
        return std::nullopt;
    }
    const QRectF target = rect.normalized();
    double bestArea = 0;
    const CapturableDisplay* best = nullptr;
    for (const auto& display : displays) {
        const QRectF frame = display.frame.normalized();
        const double width =
            std::min(frame.right(), target.right()) - std::max(frame.left(), target.left());
        const double height =
            std::min(frame.bottom(), target.bottom()) - std::max(frame.top(), target.top());
        // Tested before multiplying: a rectangle apart from the display in both directions has two
        // negative extents, whose product would pass for a positive overlap.
        if (width < 0 || height < 0) {
            continue;
        }
        const double area = width * height;
        // Strictly greater, so on equal overlap the earlier display stays, and one that is merely
        // touched (area 0) is not chosen here.
        if (area > bestArea) {
            bestArea = area;
            best = &display;
        }
    }
    return best != nullptr ? best->displayID : displays.front().displayID;
}

// The engine is built from inputs_.screen, not from the parameter, which has been moved from by
// then. This relies on inputs_ being declared before engine_, since members are initialized in
// declaration order.
AgentCaptureService::AgentCaptureService(AgentServiceInputs inputs, QObject* parent)
    : QObject(parent),
      inputs_(std::move(inputs)),
      engine_(std::make_unique<CaptureEngine>(inputs_.screen)) {
    // handleCapture() uses `writes` without a null check, so a service given none makes its own.
    // One passed in lets its owner count and await these captures.
    if (!inputs_.writes) {
        inputs_.writes = std::make_shared<files::WriteJobs>();
    }
}

// Jobs in both pools hold `this` and use inputs_ and engine_, so they must end before any member
// is destroyed. This blocks until the running work is done.
AgentCaptureService::~AgentCaptureService() {
    queries_.waitForDone();
    captures_.waitForDone();
}

// Captures take their own path; the other actions share the query path. `done` is called from the
// continuation, not before this method returns its work to a worker.
void AgentCaptureService::handle(const AgentRequest& request, Done done) {
    if (request.action == AgentAction::capture) {
        handleCapture(request, std::move(done));
        return;
    }
    // The save folder is the preferences' business: read it here and hand
    // the worker a plain path.
    const QString saveDirectory = request.action == AgentAction::status && inputs_.application
                                      ? inputs_.application->saveDirectory()
                                      : QString();
    // The request and folder are captured by value, because the caller's request may be gone
    // before the worker gets to run.
    QFuture<QueryAnswer> answer = queries_.run([this, request, saveDirectory] {
        try {
            return answerQuery(request, saveDirectory);
        } catch (...) {
            // Every request gets an answer, whatever the session did.
            return QueryAnswer{AgentResponse::failure("enumerate_failed", enumerationFailure()),
                               {}};
        }
    });
    futures::onFinished(this, answer, [this, done = std::move(done)](const QueryAnswer& answer) {
        // A query that threw carries no reading, so the state published earlier stays as it is.
        if (answer.reading && inputs_.application) {
            inputs_.application->publishPermissions(*answer.reading);
        }
        done(answer.response);
    });
}

// Workers and direct callers may ask at the same time; the mutex lets one reading run at a time.
// Without an application the answer is a default state. Nothing is published here, so workers may
// call it.
AgentPermissionState AgentCaptureService::readPermissions() {
    const std::lock_guard lock(permissionsMutex_);
    return inputs_.application ? inputs_.application->readPermissions() : AgentPermissionState{};
}

// Reads and publishes in one go on the calling thread. It serves the direct handle…() methods;
// worker code calls readPermissions() and leaves publishing to its continuation.
AgentPermissionState AgentCaptureService::refreshPermissions() {
    const AgentPermissionState permissions = readPermissions();
    if (inputs_.application) {
        inputs_.application->publishPermissions(permissions);
    }
    return permissions;
}

// Nothing means the caller may go on. Only the screen recording grant decides; the accessibility
// grant is reported in the status but refuses nothing.
std::optional<AgentResponse> AgentCaptureService::refusalWithout(
    const AgentPermissionState& permissions) {
    if (permissions.screenRecordingGranted) {
        return std::nullopt;
    }
    return AgentResponse::failure(
        "permission_denied",
        "Klipta 需要「屏幕录制」权限才能枚举窗口并截图。请在 X11 会话中运行 Klipta，"
        "Wayland 会话下无法截取屏幕。");
}

std::optional<AgentResponse> AgentCaptureService::ensureScreenRecordingPermission() {
    return refusalWithout(refreshPermissions());
}

// Runs on a query worker. The reading is stored before anything can be refused, so a refusal also
// brings the current grants back to be published.
AgentCaptureService::QueryAnswer AgentCaptureService::answerQuery(const AgentRequest& request,
                                                                  const QString& saveDirectory) {
    QueryAnswer answer;
    const AgentPermissionState permissions = readPermissions();
    answer.reading = permissions;
    // Status comes before the permission check, so an agent can still learn that the grant is
    // missing.
    if (request.action == AgentAction::status) {
        answer.response = statusResponse(permissions, saveDirectory);
    } else if (auto refusal = refusalWithout(permissions)) {
        answer.response = *refusal;
    } else if (request.action == AgentAction::windows) {
        answer.response = listWindows(request);
    } else {
        // Whatever is neither status nor windows ends here. A capture does not, as handle() has
        // already sent it elsewhere.
        answer.response = listDisplays();
    }
    return answer;
}

AgentResponse AgentCaptureService::handleStatus() {
    return statusResponse(refreshPermissions(),
                          inputs_.application ? inputs_.application->saveDirectory() : QString());
}

AgentResponse AgentCaptureService::statusResponse(const AgentPermissionState& permissions,
                                                  const QString& saveDirectory) const {
    AgentStatusPayload status;
    status.appName = "Klipta";
    status.version = utf8(inputs_.bundle.version());
    status.bundleID = utf8(inputs_.bundle.identifier());
    status.pid = static_cast<std::int32_t>(::getpid());
    status.socketPath = inputs_.socketPath;
    // The same mapping chooses the default folder in runCapture(), so the status names the folder
    // where captures without a path go.
    status.agentSaveDirectory = utf8(CapturePreferences::agentSaveDirectory(saveDirectory));
    status.screenRecordingGranted = permissions.screenRecordingGranted;
    status.accessibilityGranted = permissions.accessibilityGranted;
    AgentResponse response;
    response.ok = true;
    response.status = std::move(status);
    return response;
}

// Builds two views of one listing: windowsByID holds each window reported, while `windows` holds
// the filtered and sorted records meant for agents. An ID found in the map may therefore be absent
// from the list.
AgentCaptureService::WindowSnapshot AgentCaptureService::loadWindows(bool onScreenOnly) {
    WindowSnapshot snapshot;
    snapshot.content = inputs_.screen->shareableContent(onScreenOnly);

    // Rank by the server's front-to-back order; the first position counts.
    std::map<std::uint32_t, std::int64_t> rank;
    const QList<CapturableWindow> onScreen = inputs_.screen->onScreenWindows();
    for (qsizetype i = 0; i < onScreen.size(); ++i) {
        rank.emplace(onScreen[i].windowID, static_cast<std::int64_t>(i));
    }

    std::optional<std::int32_t> frontmostPID;
    const std::optional<std::uint32_t> active = inputs_.screen->activeWindow();
    for (const auto& window : snapshot.content.windows) {
        snapshot.windowsByID.emplace(window.windowID, window);
        // Owner 0 stands for an unknown process. Taking it as frontmost would mark every visible
        // window without a known process as active.
        if (active && window.windowID == *active && window.ownerPID != 0) {
            frontmostPID = window.ownerPID;
        }
    }

    std::vector<CapturableWindow> sorted;
    for (const auto& window : snapshot.content.windows) {
        if (!onScreenOnly || window.isOnScreen) {
            sorted.push_back(window);
        }
    }
    // Windows missing from the stacking order share the largest rank and sort last.
    const auto rankOf = [&](const CapturableWindow& window) {
        const auto it = rank.find(window.windowID);
        return it != rank.end() ? it->second : std::numeric_limits<std::int64_t>::max();
    };
    // The ID breaks ties, which keeps the order the same from one listing to the next. With 7 and
    // 3 stacked front to back and 9 and 5 unranked, the result is 7, 3, 5, 9.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const CapturableWindow& a, const CapturableWindow& b) {
                         const auto rankA = rankOf(a);
                         const auto rankB = rankOf(b);
                         return rankA != rankB ? rankA < rankB : a.windowID < b.windowID;
                     });

    for (const auto& window : sorted) {
        // A window nobody owns (no process, no class) is the server's, not
        // an application's.
        if (window.ownerPID == 0 && window.ownerName.isEmpty()) {
            continue;
        }
        AgentWindowInfo info;
        info.windowID = window.windowID;
        info.title = utf8(window.title);
        info.appName = utf8(window.ownerName);
        // Left unset, not set to an empty string, when the window has no identifier.
        if (!window.bundleIdentifier.isEmpty()) {
            info.bundleID = utf8(window.bundleIdentifier);
        }
        info.pid = window.ownerPID;
        info.frame = toAgentRect(window.frame);
        info.layer = window.layer;
        info.isOnScreen = window.isOnScreen;
        // Activity belongs to the process: each on-screen window of the active window's owner is
        // marked, not just the one with focus.
        info.isActive = frontmostPID && window.ownerPID == *frontmostPID && window.isOnScreen;
        info.displayID = bestDisplayID(window.frame, snapshot.content.displays);
        snapshot.windows.push_back(std::move(info));
    }
    return snapshot;
}

// Does the listing on the calling thread and publishes the grants itself, unlike the same action
// through handle().
AgentResponse AgentCaptureService::handleWindows(const AgentRequest& request) {
    if (auto refusal = ensureScreenRecordingPermission()) {
        return *refusal;
    }
    return listWindows(request);
}

AgentResponse AgentCaptureService::listWindows(const AgentRequest& request) {
    WindowSnapshot snapshot;
    try {
        // Off-screen windows are listed only when the request says onScreenOnly = false; a missing
        // value counts as true.
        snapshot = loadWindows(request.onScreenOnly.value_or(true));
    } catch (...) {
        const std::string message = enumerationFailure();
        qCCritical(lcAgent, "list windows failed: %s", message.c_str());
        return AgentResponse::failure("enumerate_failed", message);
    }
    const AgentWindowFilter filter =
        AgentWindowFilter::fromRequest(request, inputs_.screen->ownProcessID());
    AgentResponse response;
    response.ok = true;
    // A filter that matches nothing still answers ok, with an empty list.
    response.windows = filter.filter(snapshot.windows);
    return response;
}

AgentResponse AgentCaptureService::handleDisplays() {
    if (auto refusal = ensureScreenRecordingPermission()) {
        return *refusal;
    }
    return listDisplays();
}

AgentResponse AgentCaptureService::listDisplays() {
    ScreenContent content;
    try {
        content = inputs_.screen->shareableContent();
    } catch (...) {
        return AgentResponse::failure("enumerate_failed", enumerationFailure());
    }
    std::vector<AgentDisplayInfo> displays;
    for (const auto& display : content.displays) {
        AgentDisplayInfo info;
        info.displayID = display.displayID;
        info.frame = toAgentRect(display.frame);
        info.scale = pixelScale(display);
        // Frame size times scale, rounded to whole pixels: 1440 at scale 2 gives 2880, and 1707 at
        // 1.5 gives 2560.5, so 2561.
        info.pixelWidth = roundedInt(display.frame.width() * info.scale);
        info.pixelHeight = roundedInt(display.frame.height() * info.scale);
        info.isMain = display.isMain;
        displays.push_back(info);
    }
    AgentResponse response;
    response.ok = true;
    response.displays = std::move(displays);
    return response;
}

// ------------------------------------------------------------ capture targets

AgentCaptureService::WindowCapture AgentCaptureService::captureWindow(
    const WindowSnapshot& snapshot, const AgentWindowInfo& info, bool includeShadow) {
    // at() throws when the ID is not in the map, so both callers check windowsByID before they
    // come here. The frame used is the one from the snapshot, not a fresh one.
    const CapturableWindow& window = snapshot.windowsByID.at(info.windowID);
    std::optional<std::uint32_t> displayID = bestDisplayID(window.frame, snapshot.content.displays);
    if (!displayID) {
        // Asks the screen again, since the snapshot listed no display at all. If there is still no
        // main display, 0 is passed to the engine.
        displayID = mainDisplayID(inputs_.screen->displays());
    }
    CaptureResult result = engine_->captureStandaloneWindowImage(
        window, std::nullopt, displayID.value_or(0), includeShadow);
    // An empty image becomes an exception here, so it is answered as capture_failed instead of
    // reaching the crop or the encoder.
    if (result.image.isNull()) {
        throw CaptureError(QStringLiteral("系统未返回窗口截图。"));
    }
    return {result, info};
}

AgentCaptureService::WindowCapture AgentCaptureService::captureWindowByID(std::uint32_t windowID,
                                                                          bool includeShadow) {
    // Loads off-screen windows too, so that a minimized window can be told apart from one that
    // does not exist: the first answers window_offscreen, the second window_not_found.
    const WindowSnapshot snapshot = loadWindows(false);
    const auto record = std::find_if(snapshot.windows.begin(), snapshot.windows.end(),
                                     [&](const auto& w) { return w.windowID == windowID; });
    // Both views are checked: the map also has ownerless windows that loadWindows() leaves out of
    // the list, and those count as not found.
    if (!snapshot.windowsByID.contains(windowID) || record == snapshot.windows.end()) {
        throw AgentServiceError{"window_not_found", "未找到 windowID=" + std::to_string(windowID) +
                                                        " 的窗口（可能已关闭）。"};
    }
    if (!record->isOnScreen) {
        throw AgentServiceError{"window_offscreen",
                                "窗口 windowID=" + std::to_string(windowID) + "（" +
                                    record->appName +
                                    "）当前已最小化或位于其他桌面空间，无法捕获。"};
    }
    return captureWindow(snapshot, *record, includeShadow);
}

AgentCaptureService::WindowCapture AgentCaptureService::captureWindowByFilter(
    const AgentRequest& request, bool includeShadow) {
    // With the default onScreenOnly the snapshot holds visible windows only, so a minimized match
    // is answered as window_not_found. The window_offscreen answer below needs a request with
    // onScreenOnly = false.
    const WindowSnapshot snapshot = loadWindows(request.onScreenOnly.value_or(true));
    const AgentWindowFilter filter =
        AgentWindowFilter::fromRequest(request, inputs_.screen->ownProcessID());
    const std::optional<AgentWindowInfo> chosen = filter.selectPrimary(snapshot.windows);
    if (!chosen || !snapshot.windowsByID.contains(chosen->windowID)) {
        const auto shown = [](const std::optional<std::string>& value) {
            return value ? *value : std::string("-");
        };
        throw AgentServiceError{
            "window_not_found",
            "未找到匹配的可见窗口（app=" + shown(request.app) +
                ", pid=" + (request.pid ? std::to_string(*request.pid) : std::string("-")) +
                ", title=" + shown(request.title) +
                "）。可先执行 `klipta windows --json` 查看可用窗口。"};
    }
    if (!chosen->isOnScreen) {
        throw AgentServiceError{"window_offscreen",
                                "窗口 windowID=" + std::to_string(chosen->windowID) + "（" +
                                    chosen->appName +
                                    "）当前已最小化或位于其他桌面空间，无法捕获。"};
    }
    return captureWindow(snapshot, *chosen, includeShadow);
}

AgentCaptureService::DisplayCapture AgentCaptureService::captureDisplay(
    std::optional<std::uint32_t> displayID) {
    const ScreenContent content = inputs_.screen->shareableContent();
    const CapturableDisplay* display = findDisplay(content.displays, displayID);
    // Only a request without an ID falls back to the first display when none is marked main. An ID
    // that matches nothing is refused, not replaced by another display.
    if (!displayID && display == nullptr && !content.displays.isEmpty()) {
        display = &content.displays.front();
    }
    if (display == nullptr) {
        throw AgentServiceError{"display_not_found", "未找到指定的显示器。"};
    }
    // Nothing is left out: the application's own windows are on the picture.
    CaptureResult result = engine_->captureFullDisplay(*display, {});
    return {result, display->displayID};
}

// Takes a rectangle in screen coordinates, captures the whole display it belongs to and cuts the
// part out of that image.
AgentCaptureService::RectCapture AgentCaptureService::captureRect(const AgentRect& requested) {
    // Negative sizes are turned round: x 100 with width -50 becomes x 50 with width 50. The size
    // check must come after this, or such a rectangle would be refused.
    const QRectF rect = toQRect(requested).normalized();
    if (rect.width() < 1 || rect.height() < 1) {
        throw AgentServiceError{"invalid_rect", "截图区域宽高必须大于 0。"};
    }
    const ScreenContent content = inputs_.screen->shareableContent();
    QList<QRectF> frames;
    for (const auto& display : content.displays) {
        frames.push_back(display.frame);
    }
    const auto match = CaptureGeometry::displayIndexAndClampedRect(rect, frames, 1.5);
    if (!match) {
        throw AgentServiceError{"rect_out_of_bounds", "指定区域未落在任何显示器范围内。"};
    }
    // The frames were pushed in the order of content.displays, so an index into one list is valid
    // for the other. Skipping a display in that loop would break this.
    const CapturableDisplay& display = content.displays.at(match->index);
    const QRectF& clamped = match->clampedRect;
    const CaptureResult whole = engine_->captureFullDisplay(display, {});
    FrozenDisplaySnapshot snapshot;
    snapshot.displayID = display.displayID;
    snapshot.frame = display.frame;
    // The scale of the image actually captured, not the one the display reports, because the crop
    // converts points to pixels of this image.
    snapshot.scale = whole.scale;
    snapshot.image = whole.image;
    std::optional<CaptureResult> cut = CaptureEngine::crop(clamped, {snapshot});
    if (!cut) {
        throw AgentServiceError{"crop_failed", "无法裁剪指定区域。"};
    }
    CaptureResult result = std::move(*cut);
    // The rectangle answered is the clamped one, still in screen coordinates, so the caller sees
    // which part was really taken.
    return {result, display.displayID, toAgentRect(clamped)};
}

// Cuts a rectangle given in points from the image's top left corner. For an 800×600 image at scale
// 2, {-10, 20, 100, 50} becomes x -20, y 40, 200×100 pixels; clamping leaves x 0 to 180 and y 40
// to 140, and the answer reports {0, 20, 90, 50}. Unlike captureRect(), negative sizes are
// refused.
AgentCaptureService::Crop AgentCaptureService::cropRelativeImage(const CaptureResult& input,
                                                                 const AgentRect& relativeRect) {
    if (relativeRect.width < 1 || relativeRect.height < 1) {
        throw AgentServiceError{"invalid_rect", "裁切区域宽高必须大于 0。"};
    }
    // At least 1, which also keeps the divisions by `s` below defined when the result carries no
    // usable scale.
    const double s = std::max(input.scale, 1.0);
    const int imageWidth = input.image.width();
    const int imageHeight = input.image.height();

    // Rounded and clamped in floating point: the request's numbers may lie far
    // beyond any integer type, and only the clamped rectangle is converted.
    // A part that cannot be represented (an overflow to infinity, infinity
    // minus infinity) compares false and is refused with the rest.
    const double x = std::round(relativeRect.x * s);
    const double y = std::round(relativeRect.y * s);
    const double left = std::max(x, 0.0);
    const double top = std::max(y, 0.0);
    // Adds the width to the unclamped x. Starting from `left` would give back on the right what
    // was cut off on the left, and the crop would reach past the requested edge.
    const double right = std::min(x + std::round(relativeRect.width * s), double(imageWidth));
    const double bottom = std::min(y + std::round(relativeRect.height * s), double(imageHeight));
    if (!(right - left >= 1) || !(bottom - top >= 1)) {
        throw AgentServiceError{
            "rect_out_of_bounds",
            "相对裁切区域超出目标范围（当前目标尺寸 " +
                std::to_string(roundedInt(static_cast<double>(imageWidth) / s)) + "×" +
                std::to_string(roundedInt(static_cast<double>(imageHeight) / s)) + " pt）。"};
    }
    // The casts cannot overflow: past the check above, both edges lie between 0 and the image size
    // and are at least one pixel apart.
    const QRect pixels(static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(right - left), static_cast<int>(bottom - top));
    const QImage cut = input.image.copy(pixels);
    if (cut.isNull()) {
        throw AgentServiceError{"crop_failed", "无法裁切指定区域。"};
    }
    Crop crop;
    crop.result.image = cut;
    crop.result.scale = input.scale;
    crop.result.strategy = input.strategy;
    crop.result.fallbackReason = input.fallbackReason;
    // Converted back from whole pixels, so it may differ slightly from the request: a width of 101
    // at scale 1.5 is 151.5, rounded to 152 pixels, and is reported as about 101.33.
    crop.clampedPoints = {pixels.x() / s, pixels.y() / s, pixels.width() / s, pixels.height() / s};
    return crop;
}

// ------------------------------------------------------------ capture request

void AgentCaptureService::handleCapture(const AgentRequest& request, Done done) {
    // Only what belongs to the interface is read here: whether an interactive
    // capture runs (decided now, once), and the save folder. The grants, the
    // screen, the encoding and the write all wait on the display server or
    // the disk, and run on a capture worker, so that the interface never
    // stalls behind an agent.
    const bool busy = inputs_.application && inputs_.application->isInteractiveCaptureBusy();
    const QString saveDirectory =
        inputs_.application ? inputs_.application->saveDirectory() : QString();
    // Counted from now, so that quitting waits for the capture too.
    const std::shared_ptr<files::WriteJobs> writes = inputs_.writes;
    // Must come before the job is queued, so that a capture still waiting for a worker is counted
    // as well.
    writes->begin();
    QFuture<CaptureOutcome> worker = captures_.run([this, request, busy, saveDirectory, writes] {
        // Ends the count on every way out, exceptions included. The lambda's own shared pointer
        // keeps `writes` alive until the guard has run.
        const auto finished = qScopeGuard([&writes] { writes->end(); });
        return runCapture(request, busy, saveDirectory, &writes->pending());
    });
    futures::onFinished(
        this, worker, [this, done = std::move(done)](const CaptureOutcome& outcome) {
            if (outcome.reading && inputs_.application) {
                inputs_.application->publishPermissions(*outcome.reading);
            }
            // Emitted for each finished capture, refused and failed ones too, and before the
            // answer goes out. captured() follows only when a file was written.
            Q_EMIT captureEnded();
            if (!outcome.writtenPath) {
                done(outcome.response);
                return;
            }
            Q_EMIT captured(*outcome.writtenPath);
            AgentResponse response = outcome.response;
            // runCapture() sets writtenPath only on the way to a successful answer, so
            // response.capture is present here. The time runs up to this point and so includes the
            // wait for this continuation.
            response.capture->elapsedMs =
                roundedInt(millisecondsOf(BootClock::now() - outcome.started));
            response.capture->capturedAt =
                QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
            done(std::move(response));
        });
}

// Runs on a capture worker. Checks come in order of cost: grants, a busy user, format and target
// are settled before the screen is captured, and the output path is resolved only after that.
AgentCaptureService::CaptureOutcome AgentCaptureService::runCapture(const AgentRequest& request,
                                                                    bool busy,
                                                                    const QString& saveDirectory,
                                                                    files::PendingWrites* pending) {
    CaptureOutcome outcome;
    // Returns a copy of `outcome` as it stands, so the reading, start time and written path must
    // be set before this is called.
    const auto answer = [&outcome](AgentResponse response) {
        outcome.response = std::move(response);
        return outcome;
    };
    const AgentPermissionState permissions = readPermissions();
    outcome.reading = permissions;
    if (auto refusal = refusalWithout(permissions)) {
        return answer(*refusal);
    }
    if (busy) {
        return answer(
            AgentResponse::failure("capture_busy", "用户当前正在进行交互式截图，请稍后重试。"));
    }
    outcome.started = BootClock::now();

    SaveImageFormat format = SaveImageFormat::png;
    if (request.format) {
        // Case does not matter, and an empty word means PNG, just like a missing one.
        const QString word = QString::fromStdString(*request.format).toLower();
        if (word == QLatin1String("jpg") || word == QLatin1String("jpeg")) {
            format = SaveImageFormat::jpeg;
        } else if (!word.isEmpty() && word != QLatin1String("png")) {
            return answer(AgentResponse::failure(
                "invalid_format",
                "不支持的图片格式：" + *request.format + "，仅支持 png 或 jpeg。"));
        }
    }

    // One target wins when several are given: window ID, then app, pid or title, then display,
    // then a bare rectangle. A request with both windowID and displayID captures the window.
    // Presence is what counts for app, pid and title, so even an empty app name selects by filter.
    const bool hasRect = request.rect.has_value();
    // A rectangle is measured from the corner of the captured image, so the shadow is left out
    // whenever one is given.
    const bool includeShadow = request.includeShadow.value_or(false) && !hasRect;
    const bool windowByID = request.windowID.has_value();
    const bool windowByFilter = !windowByID && (request.app || request.pid || request.title);
    const bool displayTarget =
        !windowByID && !windowByFilter && (request.screen.value_or(false) || request.displayID);
    const bool rectTarget = !windowByID && !windowByFilter && !displayTarget && hasRect;
    if (!windowByID && !windowByFilter && !displayTarget && !rectTarget) {
        return answer(
            AgentResponse::failure("missing_target",
                                   "请指定截图目标：--window <id>、--app <name>、--pid <pid>、"
                                   "--display <id>、--screen 或 --rect <x,y,w,h>。"));
    }

    // For failures without a code of their own; these are logged, while an AgentServiceError is
    // passed on with its code and without a log entry.
    const auto failed = [&answer](const QString& description) {
        qCCritical(lcAgent, "agent capture failed: %s", qUtf8Printable(description));
        return answer(AgentResponse::failure("capture_failed", description.toStdString()));
    };

    AgentCapturePayload payload;
    CaptureResult result;
    try {
        if (windowByID || windowByFilter) {
            WindowCapture capture = windowByID ? captureWindowByID(*request.windowID, includeShadow)
                                               : captureWindowByFilter(request, includeShadow);
            result = std::move(capture.result);
            payload.targetKind = hasRect ? "window_rect" : "window";
            payload.displayID = capture.info.displayID;
            payload.window = std::move(capture.info);
        } else if (displayTarget) {
            DisplayCapture capture = captureDisplay(request.displayID);
            result = std::move(capture.result);
            payload.targetKind = hasRect ? "display_rect" : "display";
            payload.displayID = capture.displayID;
        } else {
            RectCapture capture = captureRect(*request.rect);
            result = std::move(capture.result);
            payload.targetKind = "rect";
            payload.displayID = capture.displayID;
            payload.rect = capture.clampedRect;
        }
        // Within a window or display the rectangle is relative to that target and is cut here. A
        // bare rectangle was already applied by captureRect() in screen coordinates, and a second
        // cut would use the wrong origin.
        if (hasRect && !rectTarget) {
            Crop crop = cropRelativeImage(result, *request.rect);
            result = std::move(crop.result);
            payload.rect = crop.clampedPoints;
        }
    } catch (const AgentServiceError& error) {
        return answer(AgentResponse::failure(error.code, error.message));
    } catch (const CaptureError& error) {
        return failed(error.message());
    } catch (const ScreenError& error) {
        return failed(error.message());
    } catch (...) {
        return failed(
            errortext::forUser(std::current_exception(), QStringLiteral("截图失败，请重试。")));
    }

    // Read after any crop, so the sizes describe the image that goes into the file.
    payload.pixelWidth = result.image.width();
    payload.pixelHeight = result.image.height();
    payload.scale = result.scale;
    // Also serves as the extension of a generated file name, so both words must be usable as one.
    // A requested path keeps the name it came with.
    payload.format = format == SaveImageFormat::jpeg ? "jpg" : "png";

    // The file is written while it is being encoded: each part goes out as
    // soon as it is ready.
    bool encodeFailed = false;
    // Answers 0 or an errno value, as the file writer expects. A failed write is remembered in
    // `error` and stops the encoder by answering false.
    const files::FileProducer produce = [&](const files::PieceWriter& write) {
        int error = 0;
        const bool encoded = ImageExportCodec::encodeQuickImageTo(
            result.image, result.scale, format, [&](files::FilePieces pieces) {
                error = write(pieces);
                return error == 0;
            });
        // The encoder gave up although each write succeeded, so there is no system error to pass
        // on. ECANCELED makes the file write fail, and the flag tells the handler below that
        // encoding was the cause.
        if (!encoded && error == 0) {
            encodeFailed = true;
            return ECANCELED;
        }
        return error;
    };
    try {
        // Resolving creates missing folders, so it waits until an image exists; a capture that
        // fails earlier leaves no folder behind.
        const agentfiles::OutputTarget target = agentfiles::resolveOutputPath(
            request.outputPath, CapturePreferences::agentSaveDirectory(saveDirectory),
            QString::fromStdString(payload.format));
        // Keep the path answered here, not target.path: a generated name that was already taken is
        // replaced by another one.
        outcome.writtenPath = agentfiles::writeAtomically(target, produce, pending);
    } catch (const agentfiles::FileError& error) {
        // Checked first, because the FileError of a cancelled write would otherwise be answered as
        // a disk failure.
        if (encodeFailed) {
            return answer(AgentResponse::failure("encode_failed", format == SaveImageFormat::jpeg
                                                                      ? "无法将截图编码为 JPEG。"
                                                                      : "无法将截图编码为 PNG。"));
        }
        return failed(error.message());
    }
    payload.path = outcome.writtenPath->toStdString();
    AgentResponse response;
    response.ok = true;
    response.capture = std::move(payload);
    return answer(std::move(response));
}

}  // namespace klipta
