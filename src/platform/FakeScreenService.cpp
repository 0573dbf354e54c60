/*
 * Plays a desktop from a scene held in memory and paints captures out of it. The order of windows_
 * is the stacking order, front first: listing and painting follow it, while raising and restacking
 * rewrite it. One non-recursive mutex guards all state, so helpers ending in Locked expect the
 * caller to hold it, and test hooks are copied under it but run after it is released. Requests are
 * counted before their failure checks, so failed ones are counted too.
 */
#include "platform/FakeScreenService.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace klipta {

namespace {

// An empty size is widened to 1x1, since a QImage without pixels is null and could be neither
// filled nor drawn.
QImage filled(QSize size, const QColor& colour) {
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Rounds each side to whole pixels but never below 1: 100.5 x 0.2 points at scale 2 give 201 x 1.
QSize pixelSize(const QSizeF& points, double scale) {
    return QSize(std::max(1, static_cast<int>(std::round(points.width() * scale))),
                 std::max(1, static_cast<int>(std::round(points.height() * scale))));
}

}  // namespace

FakeScreenService::FakeScreenService() = default;

void FakeScreenService::addDisplay(const CapturableDisplay& display, const QImage& image,
                                   std::optional<QRectF> usableFrame) {
    std::lock_guard lock(mutex_);
    displays_.push_back(
        {display, image.convertToFormat(QImage::Format_ARGB32_Premultiplied), usableFrame});
}

void FakeScreenService::addDisplay(const CapturableDisplay& display, const QColor& fill,
                                   std::optional<QRectF> usableFrame) {
    // Takes no lock itself, because the overload it calls does and the mutex cannot be locked
    // twice by one thread.
    addDisplay(display, filled(pixelSize(display.frame.size(), display.scale), fill), usableFrame);
}

void FakeScreenService::addWindow(const CapturableWindow& window, const QImage& image,
                                  bool atBack) {
    std::lock_guard lock(mutex_);
    Window w{window, image.convertToFormat(QImage::Format_ARGB32_Premultiplied), std::nullopt};
    // Both flags are set from the scene, whatever the caller passed: a new window always starts on
    // screen, and ownership follows the current ownPid_.
    w.info.isOwnProcess = window.ownerPID == ownPid_;
    w.info.isOnScreen = true;
    if (atBack) {
        windows_.push_back(std::move(w));
    } else {
        windows_.insert(windows_.begin(), std::move(w));
    }
}

void FakeScreenService::addWindow(const CapturableWindow& window, const QColor& fill, bool atBack) {
    // One pixel per point, unlike a display's fill, which has the display's scale; captures
    // stretch the image to the size they need.
    addWindow(window, filled(window.frame.size().toSize(), fill), atBack);
}

// The caller must hold mutex_. Gives the frontmost match, or end() for an unknown ID. Inserting
// into or erasing from windows_ makes the iterator unusable.
std::vector<FakeScreenService::Window>::iterator FakeScreenService::findLocked(
    std::uint32_t windowID) {
    return std::find_if(windows_.begin(), windows_.end(),
                        [&](const Window& w) { return w.info.windowID == windowID; });
}

// An unknown ID changes nothing and raises no error, as in the other window setters here.
void FakeScreenService::moveWindow(std::uint32_t windowID, const QRectF& frame) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        if (it->content) {
            // The content rectangle is in global points, so it moves by the same offset as the
            // frame: from (10, 10) to (30, 15) shifts it by (20, 5). Its size stays, even when the
            // frame's size changes.
            it->content->translate(frame.topLeft() - it->info.frame.topLeft());
        }
        it->info.frame = frame;
    }
}

void FakeScreenService::setWindowImage(std::uint32_t windowID, const QImage& image) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        // The frame is left as it is, so an image of another size is stretched into it when
        // captured.
        it->image = image;
    }
}

void FakeScreenService::removeWindow(std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        windows_.erase(it);
    }
}

void FakeScreenService::setWindowHidden(std::uint32_t windowID, bool hidden) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        it->info.isOnScreen = !hidden;
    }
}

void FakeScreenService::setOwnProcessID(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    ownPid_ = pid;
    // Windows already in the scene are marked again, so the process ID may be set before or after
    // they are added.
    for (Window& w : windows_) {
        w.info.isOwnProcess = w.info.ownerPID == pid;
    }
}

void FakeScreenService::setContentFrame(std::uint32_t windowID, std::optional<QRectF> content) {
    std::lock_guard lock(mutex_);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        it->content = content;
    }
}

void FakeScreenService::setActiveWindow(std::optional<std::uint32_t> windowID) {
    // The ID is not looked up in windows_, so it may name a window the scene does not have.
    std::lock_guard lock(mutex_);
    active_ = windowID;
}

void FakeScreenService::setContentFails(bool fails) {
    std::lock_guard lock(mutex_);
    contentFails_ = fails;
}

void FakeScreenService::setDisplayCaptureFails(std::uint32_t displayID, bool fails) {
    std::lock_guard lock(mutex_);
    if (fails) {
        failingDisplays_.insert(displayID);
    } else {
        failingDisplays_.erase(displayID);
    }
}

void FakeScreenService::failNextRegionCaptures(int count) {
    std::lock_guard lock(mutex_);
    // Replaces what is left of an earlier count rather than adding to it; a negative count means
    // none.
    failingRegionCaptures_ = std::max(0, count);
}

void FakeScreenService::setWindowCaptureFails(std::uint32_t windowID, bool fails) {
    std::lock_guard lock(mutex_);
    if (fails) {
        failingWindows_.insert(windowID);
    } else {
        failingWindows_.erase(windowID);
    }
}

void FakeScreenService::setBeforeWindowListRead(std::function<void(int)> hook) {
    std::lock_guard lock(mutex_);
    beforeListRead_ = std::move(hook);
}

void FakeScreenService::setDuringWindowCapture(std::function<void(std::uint32_t)> hook) {
    std::lock_guard lock(mutex_);
    duringWindowCapture_ = std::move(hook);
}

int FakeScreenService::contentRequests() const {
    std::lock_guard lock(mutex_);
    return contentRequests_;
}

int FakeScreenService::windowListReads() const {
    std::lock_guard lock(mutex_);
    return windowListReads_;
}

int FakeScreenService::regionCaptures() const {
    std::lock_guard lock(mutex_);
    return regionCaptures_;
}

int FakeScreenService::windowCaptures() const {
    std::lock_guard lock(mutex_);
    return windowCaptures_;
}

std::vector<std::uint32_t> FakeScreenService::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

std::vector<std::uint32_t> FakeScreenService::raises() const {
    std::lock_guard lock(mutex_);
    return raises_;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeScreenService::stackings() const {
    std::lock_guard lock(mutex_);
    return stackings_;
}

WindowExclusion FakeScreenService::lastExclusion() const {
    std::lock_guard lock(mutex_);
    return lastExclusion_;
}

std::int32_t FakeScreenService::ownProcessID() const {
    std::lock_guard lock(mutex_);
    return ownPid_;
}

QList<CapturableDisplay> FakeScreenService::displays() {
    std::lock_guard lock(mutex_);
    QList<CapturableDisplay> out;
    for (const Display& d : displays_) {
        out.push_back(d.info);
    }
    return out;
}

QRectF FakeScreenService::usableFrame(std::uint32_t displayID) {
    std::lock_guard lock(mutex_);
    for (const Display& d : displays_) {
        if (d.info.displayID == displayID) {
            // Without a usable frame of its own, a display counts as usable in full; an unknown
            // display gives a null rectangle.
            return d.usable.value_or(d.info.frame);
        }
    }
    return {};
}

// The caller must hold mutex_. Hidden windows come after all visible ones, not at their place in
// the stack: A, hidden B, C is listed as A, C, B.
QList<CapturableWindow> FakeScreenService::windowsLocked(bool onScreenOnly) const {
    QList<CapturableWindow> out;
    for (const Window& w : windows_) {
        if (w.info.isOnScreen) {
            out.push_back(w.info);
        }
    }
    if (!onScreenOnly) {
        for (const Window& w : windows_) {
            if (!w.info.isOnScreen) {
                out.push_back(w.info);
            }
        }
    }
    return out;
}

QList<CapturableWindow> FakeScreenService::onScreenWindows() {
    std::function<void(int)> hook;
    int read = 0;
    {
        // This lock ends before the hook runs, since a hook that calls moveWindow() needs the
        // mutex. The list is built under a second lock and so shows what the hook changed.
        std::lock_guard lock(mutex_);
        read = ++windowListReads_;
        hook = beforeListRead_;
    }
    if (hook) {
        hook(read);
    }
    std::lock_guard lock(mutex_);
    return windowsLocked();
}

ScreenContent FakeScreenService::readScreenContent(bool onScreenOnly) {
    std::lock_guard lock(mutex_);
    ++contentRequests_;
    // The throw happens under the lock; lock_guard releases it as the exception leaves.
    if (contentFails_) {
        throw ScreenError(QStringLiteral("fake: content unavailable"));
    }
    ScreenContent content;
    for (const Display& d : displays_) {
        content.displays.push_back(d.info);
    }
    content.windows = windowsLocked(onScreenOnly);
    return content;
}

QImage FakeScreenService::captureRegion(const CapturableDisplay& display, const QRectF& rect,
                                        double scale, const WindowExclusion& exclusion) {
    std::lock_guard lock(mutex_);
    ++regionCaptures_;
    lastExclusion_ = exclusion;
    // Checked before the display's own failure, so a capture of a failing display also uses up one
    // of the counted failures.
    if (failingRegionCaptures_ > 0) {
        --failingRegionCaptures_;
        throw ScreenError(QStringLiteral("fake: region capture failed"));
    }
    if (failingDisplays_.count(display.displayID) != 0) {
        throw ScreenError(QStringLiteral("fake: display %1 failed").arg(display.displayID));
    }
    // Only the ID of the passed display is used; the frame and pixels come from the scene's own
    // entry.
    auto found = std::find_if(displays_.begin(), displays_.end(), [&](const Display& d) {
        return d.info.displayID == display.displayID;
    });
    if (found == displays_.end()) {
        throw ScreenError(QStringLiteral("fake: no display %1").arg(display.displayID));
    }
    QImage canvas(pixelSize(rect.size(), scale), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Map global points to canvas pixels.
    const double kx = canvas.width() / rect.width();
    // Taken from the rounded canvas rather than from `scale`, so that `rect` fills the canvas
    // exactly even when its size in pixels is not whole.
    const double ky = canvas.height() / rect.height();
    // For a rect at (100, 50) of 200x100 points at scale 2, the canvas is 400x200 and both factors
    // are 2; a window at (150, 60) of 40x20 points lands at (100, 20) with 80x40 pixels.
    auto target = [&](const QRectF& global) {
        return QRectF((global.x() - rect.x()) * kx, (global.y() - rect.y()) * ky,
                      global.width() * kx, global.height() * ky);
    };
    // The display goes first, as the background. Parts of `rect` that neither it nor a window
    // covers stay transparent.
    painter.drawImage(target(found->info.frame), found->image);
    // Walks from back to front, so that nearer windows are painted over farther ones.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        if (it->info.isOnScreen && !exclusion.excludes(it->info) && it->info.alpha > 0) {
            // Set anew for each window because the painter keeps its opacity between draws.
            painter.setOpacity(std::min(1.0, it->info.alpha));
            painter.drawImage(target(it->info.frame), it->image);
        }
    }
    // Ends painting before the image is handed over, so that no painter is still active on it.
    painter.end();
    return canvas;
}

// The hook runs between counting the call and looking up the window, so a hook that hides or
// removes the window makes this same capture throw. The shadow flag has no effect.
QImage FakeScreenService::captureWindow(std::uint32_t windowID, double scale, bool includeShadow) {
    Q_UNUSED(includeShadow);
    std::function<void(std::uint32_t)> hook;
    {
        std::lock_guard lock(mutex_);
        ++windowCaptures_;
        hook = duringWindowCapture_;
    }
    if (hook) {
        hook(windowID);
    }
    std::lock_guard lock(mutex_);
    if (failingWindows_.count(windowID) != 0) {
        throw ScreenError(QStringLiteral("fake: window %1 failed").arg(windowID));
    }
    auto it = findLocked(windowID);
    if (it == windows_.end() || !it->info.isOnScreen) {
        throw ScreenError(QStringLiteral("目标窗口已关闭或最小化，请重新选取。"));
    }
    // The size follows the window's frame, not its image: a 50x20 frame at scale 2 gives 100x40
    // pixels. The fast transformation does not blend neighbouring pixels, so the result has no
    // colours that the image lacks.
    return it->image.scaled(pixelSize(it->info.frame.size(), scale), Qt::IgnoreAspectRatio,
                            Qt::FastTransformation);
}

std::optional<QRectF> FakeScreenService::contentFrame(std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    auto it = findLocked(windowID);
    if (it == windows_.end() || !it->info.isOnScreen) {
        return std::nullopt;
    }
    // Without a content rectangle set, the whole frame is the content; hidden and unknown windows
    // have already given nothing.
    return it->content ? *it->content : it->info.frame;
}

std::optional<std::uint32_t> FakeScreenService::activeWindow() {
    std::lock_guard lock(mutex_);
    return active_;
}

// Records the call and makes the window active, but leaves the stacking order alone; raiseWindow()
// does the reverse.
void FakeScreenService::activateWindow(std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    activations_.push_back(windowID);
    active_ = windowID;
}

void FakeScreenService::raiseWindow(std::uint32_t windowID) {
    std::lock_guard lock(mutex_);
    raises_.push_back(windowID);
    if (auto it = findLocked(windowID); it != windows_.end()) {
        // The window is moved out before the erase, which invalidates the iterator, and then goes
        // back in at the front.
        Window w = std::move(*it);
        windows_.erase(it);
        windows_.insert(windows_.begin(), std::move(w));
    }
}

bool FakeScreenService::stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) {
    std::lock_guard lock(mutex_);
    // Recorded before the lookups, so an attempt that returns false is still listed in
    // stackings().
    stackings_.emplace_back(ownWindowID, targetWindowID);
    auto own = findLocked(ownWindowID);
    if (own == windows_.end() || findLocked(targetWindowID) == windows_.end()) {
        return false;
    }
    Window w = std::move(*own);
    windows_.erase(own);
    // The target is looked up again because the erase may have shifted it. Front comes first, so
    // one place further on is directly below: with A, T, B, stacking A below T leaves T, B and
    // then gives T, A, B.
    windows_.insert(findLocked(targetWindowID) + 1, std::move(w));
    return true;
}

}  // namespace klipta
