#include "platform/X11ScreenCapture.h"

#include <algorithm>
#include <cmath>
#include <xcb/composite.h>

#include <QPainter>
#include <QRegion>

#include "platform/X11FrozenScreen.h"
#include "platform/X11Properties.h"
#include "platform/X11RedirectLease.h"

namespace klipta {

namespace {

const QString kWindowGone = QStringLiteral("目标窗口已关闭或最小化，请重新选取。");
const QString kNotRepainted = QStringLiteral("目标窗口未能及时重绘，请确认该程序仍在响应后重试。");

// What of the `index`th window of a front-to-back scene the screen shows, in
// root pixels: its frame on the root window less the frames in front of it.
QRegion visibleOf(const std::vector<X11TopLevel>& scene, std::size_t index, const QRect& rootRect) {
    QRegion visible(scene[index].frameRect.intersected(rootRect));
    for (std::size_t front = 0; front < index && !visible.isEmpty(); ++front) {
        visible -= scene[front].frameRect;
    }
    return visible;
}

QRect rootRectOf(const XcbConnection& x) {
    return QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels);
}

// The server pixels of `rect` (global points on `display`): points scale to
// pixels about the display's top-left corner, clamped to the root window
// before any integer conversion.
QRect rootAreaOf(const CapturableDisplay& display, const QRectF& rect, const QRect& rootRect) {
    const double s = std::isfinite(display.scale) && display.scale > 0 ? display.scale : 1.0;
    const QPointF origin = display.frame.topLeft();
    const double rootW = rootRect.width();
    const double rootH = rootRect.height();
    const auto pixelX = [&](double x) {
        return std::clamp(origin.x() + (x - origin.x()) * s, 0.0, rootW);
    };
    const auto pixelY = [&](double y) {
        return std::clamp(origin.y() + (y - origin.y()) * s, 0.0, rootH);
    };
    const int x0 = static_cast<int>(std::floor(pixelX(rect.left())));
    const int y0 = static_cast<int>(std::floor(pixelY(rect.top())));
    const int x1 = static_cast<int>(std::ceil(pixelX(rect.right())));
    const int y1 = static_cast<int>(std::ceil(pixelY(rect.bottom())));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(rootRect);
}

// The windows of other programs over `area`, front to back, with their
// frames: while they stay the same, what was kept of the area still shows
// what lies there.
std::vector<std::pair<xcb_window_t, QRect>> othersOver(const std::vector<X11TopLevel>& scene,
                                                       const QRect& area) {
    std::vector<std::pair<xcb_window_t, QRect>> out;
    for (const X11TopLevel& top : scene) {
        if (!top.window.isOwnProcess && top.frameRect.intersects(area)) {
            out.emplace_back(top.frame, top.frameRect);
        }
    }
    return out;
}

// `width` × `height` rounded, at least a pixel each way.
QSize pixelSize(double width, double height) {
    return QSize(std::max(1, static_cast<int>(std::round(width))),
                 std::max(1, static_cast<int>(std::round(height))));
}

QImage scaledTo(QImage image, const QSize& wanted) {
    if (image.size() != wanted) {
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image;
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(X11ScreenConnection& connection, X11PixelReader& pixels,
                                   X11WindowScene& scene, const X11Displays& displays,
                                   std::chrono::milliseconds repaintWait)
    : connection_(connection),
      pixels_(pixels),
      scene_(scene),
      displays_(displays),
      repaintWait_(repaintWait),
      frozenScreen_(X11FrozenScreen::open(connection.shared())) {
}

X11ScreenCapture::~X11ScreenCapture() = default;

QImage X11ScreenCapture::region(const CapturableDisplay& display, const QRectF& rect, double scale,
                                const WindowExclusion& exclusion,
                                std::shared_ptr<const FrozenServerPicture>* keptOnServer) {
    XcbConnection& x = connection_.x();
    if (x.hasError()) {
        throw ScreenError(QStringLiteral("与 X 服务器的连接已断开。"));
    }
    const QRect area = rootAreaOf(display, rect, rootRectOf(x));
    if (area.isEmpty()) {
        throw ScreenError(QStringLiteral("截图区域不在屏幕上。"));
    }

    bool mustCompose = false;
    std::vector<X11TopLevel> scene;
    if (exclusion.ownProcess || !exclusion.windowIDs.empty()) {
        scene = scene_.read(false, true);
        mustCompose = std::any_of(scene.begin(), scene.end(), [&](const X11TopLevel& top) {
            return exclusion.excludes(top.window) && top.frameRect.intersects(area);
        });
    }
    QImage image;
    if (mustCompose && keptOnServer != nullptr && frozenScreen_ &&
        freezeWithKept(area, scene, exclusion, image, *keptOnServer)) {
        // Frozen on the server; what this process's windows cover came from
        // what was kept of it.
    } else if (mustCompose) {
        if (!connection_.hasComposite()) {
            throw ScreenError(QStringLiteral("X 服务器不支持 Composite，无法排除本程序的窗口。"));
        }
        image = composeWithout(area, scene, exclusion, keptOnServer != nullptr);
    } else if (keptOnServer != nullptr && frozenScreen_) {
        X11FrozenScreen::Frozen frozen = frozenScreen_->freeze(area, pixels_);
        image = std::move(frozen.image);
        *keptOnServer = std::move(frozen.server);
    } else {
        image = pixels_.read(x.root(), area.x(), area.y(), area.width(), area.height(),
                             x.screen()->root_depth);
    }
    return scaledTo(std::move(image), pixelSize(rect.width() * scale, rect.height() * scale));
}

QImage X11ScreenCapture::window(std::uint32_t windowID, double scale, bool includeShadow) {
    if (!connection_.hasComposite()) {
        throw ScreenError(QStringLiteral("X 服务器不支持 Composite，无法单独截取窗口。"));
    }
    const auto scene = scene_.read();
    auto found = std::find_if(scene.begin(), scene.end(),
                              [&](const X11TopLevel& t) { return t.window.windowID == windowID; });
    if (found == scene.end()) {
        throw ScreenError(kWindowGone);
    }
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    QRect local(QPoint(0, 0), found->frameRect.size());
    if (!includeShadow) {
        const QRect inner = local.marginsRemoved(found->csd);
        if (inner.isValid()) {
            local = inner;
        }
    }
    // Redirected for this read only. What the screen shows of the window is
    // its own as it is; the parts other windows cover are read once its
    // clients have painted them.
    const QRegion unseen =
        QRegion(local) -
        visibleOf(scene, static_cast<std::size_t>(found - scene.begin()), rootRectOf(x))
            .translated(-found->frameRect.topLeft());
    X11RedirectLease lease(connection_, redirectMutex_);
    if (!lease.add(found->frame, found->window.windowID, unseen)) {
        throw ScreenError(kWindowGone);
    }
    if (!lease.awaitRepaints(repaintWait_)) {
        throw ScreenError(kNotRepainted);
    }
    const xcb_pixmap_t pixmap = lease.pixmapOf(found->frame);
    if (pixmap == XCB_NONE) {
        throw ScreenError(kWindowGone);
    }
    QImage image;
    try {
        image =
            pixels_.read(pixmap, local.x(), local.y(), local.width(), local.height(), found->depth);
    } catch (...) {
        xcb_free_pixmap(c, pixmap);
        x.flush();
        throw;
    }
    xcb_free_pixmap(c, pixmap);
    x.flush();
    // The window's size in points is its pixel size over its monitor's scale.
    const double windowScale = displays_.scaleAt(found->frameRect);
    return scaledTo(std::move(image), pixelSize(local.width() / windowScale * scale,
                                                local.height() / windowScale * scale));
}

bool X11ScreenCapture::freezeWithKept(const QRect& area, const std::vector<X11TopLevel>& scene,
                                      const WindowExclusion& exclusion, QImage& image,
                                      std::shared_ptr<const FrozenServerPicture>& server) {
    QRegion holes;
    for (const X11TopLevel& top : scene) {
        if (exclusion.excludes(top.window)) {
            if (!top.window.isOwnProcess) {
                return false;  // another program's window: its programs must paint
            }
            holes += top.frameRect.intersected(area);
        }
    }
    if (!frozenScreen_->usesSharedPixmaps()) {
        return false;
    }
    X11FrozenScreen::Frozen frozen = frozenScreen_->freeze(area, pixels_);
    if (!frozen.sharesMemory) {
        return false;
    }
    // Painted in place: the image is the only holder of the picture's
    // memory yet, so the painter writes into it rather than into a copy.
    QPainter painter(&frozen.image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRegion painted = paintKept(painter, area, holes, scene);
    painter.end();
    if (!(holes - painted).isEmpty()) {
        return false;  // the picture goes back unused; the next freeze overwrites it
    }
    image = std::move(frozen.image);
    server = std::move(frozen.server);
    return true;
}

QImage X11ScreenCapture::composeWithout(const QRect& area, const std::vector<X11TopLevel>& scene,
                                        const WindowExclusion& exclusion, bool useKept) {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    const QRect rootRect = rootRectOf(x);
    // Everywhere but under the excluded windows the screen is right as it is.
    QImage canvas = pixels_.read(x.root(), area.x(), area.y(), area.width(), area.height(),
                                 x.screen()->root_depth);
    QRegion holes;
    QRegion ownHoles;
    for (const X11TopLevel& top : scene) {
        if (exclusion.excludes(top.window)) {
            holes += top.frameRect.intersected(area);
            if (top.window.isOwnProcess) {
                ownHoles += top.frameRect.intersected(area);
            }
        }
    }
    if (holes.isEmpty()) {
        return canvas;
    }
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRegion fromKept = useKept ? paintKept(painter, area, ownHoles, scene) : QRegion();
    const QRegion rest = holes - fromKept;
    if (rest.isEmpty()) {
        painter.end();
        return canvas;
    }
    const QRect patch = rest.boundingRect();

    // The other windows there, redirected for this picture: what they showed
    // is in their pixmaps at once, what the excluded windows hid once their
    // clients have painted it again.
    X11RedirectLease lease(connection_, redirectMutex_);
    std::vector<std::size_t> under;
    for (std::size_t i = 0; i < scene.size(); ++i) {
        const X11TopLevel& top = scene[i];
        if (exclusion.excludes(top.window) || !top.frameRect.intersects(patch)) {
            continue;
        }
        const QRegion wanted = rest.intersected(top.frameRect);
        if (wanted.isEmpty()) {
            continue;
        }
        const QRegion unseen = wanted - visibleOf(scene, i, rootRect);
        if (lease.add(top.frame, top.window.windowID,
                      unseen.translated(-top.frameRect.topLeft()))) {
            under.push_back(i);
        }
    }
    // A client that does not paint in time leaves those parts as the server
    // has them: the picture is still taken.
    const bool painted = lease.awaitRepaints(kComposeWait);

    painter.setClipRegion(rest.translated(-area.topLeft()));
    paintRootBackground(painter, area, patch);
    for (auto it = under.rbegin(); it != under.rend(); ++it) {  // back to front
        const X11TopLevel& top = scene[*it];
        const xcb_pixmap_t pixmap = lease.pixmapOf(top.frame);
        if (pixmap == XCB_NONE) {
            continue;  // the window vanished meanwhile
        }
        const QRect part = top.frameRect.intersected(patch);
        try {
            const QImage pixels =
                pixels_.read(pixmap, part.x() - top.frameRect.x(), part.y() - top.frameRect.y(),
                             part.width(), part.height(), top.depth);
            painter.setCompositionMode(top.depth == 32 ? QPainter::CompositionMode_SourceOver
                                                       : QPainter::CompositionMode_Source);
            painter.drawImage(part.topLeft() - area.topLeft(), pixels);
        } catch (const ScreenError&) {
        }
        xcb_free_pixmap(c, pixmap);
    }
    painter.end();
    x.flush();
    if (useKept && painted) {
        keep(canvas, area, rest & ownHoles, scene);
    }
    return canvas;
}

void X11ScreenCapture::keepWhatLiesUnder(const QRectF& points) {
    XcbConnection& x = connection_.x();
    if (x.hasError()) {
        return;
    }
    const QRect rootRect = rootRectOf(x);
    QRect area;
    for (const CapturableDisplay& display : displays_.displays()) {
        if (display.frame.contains(points.center())) {
            area = rootAreaOf(display, points.intersected(display.frame), rootRect);
            break;
        }
    }
    if (area.isEmpty() || area.width() * area.height() > kKeptPixels) {
        return;
    }
    const std::vector<X11TopLevel> scene = scene_.read(false, true);
    QRegion valid(area);
    for (const X11TopLevel& top : scene) {
        if (top.window.isOwnProcess) {
            valid -= top.frameRect;  // not what lies under them
        }
    }
    if (valid.isEmpty()) {
        return;
    }
    try {
        // A copy: the read may lend memory shared with the server.
        const QImage pixels = pixels_
                                  .read(x.root(), area.x(), area.y(), area.width(), area.height(),
                                        x.screen()->root_depth)
                                  .copy();
        store({area, valid, pixels, othersOver(scene, area)});
    } catch (const ScreenError&) {
        // Nothing kept: pictures ask the programs under the window instead.
    }
}

QRegion X11ScreenCapture::paintKept(QPainter& painter, const QRect& area, const QRegion& ownHoles,
                                    const std::vector<X11TopLevel>& scene) {
    std::lock_guard lock(keptMutex_);
    QRegion painted;
    for (const KeptUnder& kept : kept_) {
        const QRegion part = (ownHoles & kept.valid) - painted;
        if (part.isEmpty() || othersOver(scene, kept.area) != kept.others) {
            continue;
        }
        painter.setClipRegion(part.translated(-area.topLeft()));
        painter.drawImage(kept.area.topLeft() - area.topLeft(), kept.pixels);
        painted += part;
    }
    painter.setClipping(false);
    return painted;
}

void X11ScreenCapture::keep(const QImage& canvas, const QRect& area, const QRegion& composed,
                            const std::vector<X11TopLevel>& scene) {
    const QRect bounds = composed.boundingRect();
    if (composed.isEmpty() || bounds.width() * bounds.height() > kKeptPixels) {
        return;
    }
    store({bounds, composed, canvas.copy(bounds.translated(-area.topLeft())),
           othersOver(scene, bounds)});
}

void X11ScreenCapture::store(KeptUnder kept) {
    std::lock_guard lock(keptMutex_);
    // The newest first; what it covers of older ones is no longer theirs to
    // show, and all of them together stay small.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [&](const KeptUnder& k) { return k.area.intersects(kept.area); }),
                kept_.end());
    kept_.insert(kept_.begin(), std::move(kept));
    qint64 total = 0;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        total += qint64(it->area.width()) * it->area.height();
        if (total > kKeptPixels) {
            kept_.erase(it, kept_.end());
            break;
        }
    }
}

bool X11ScreenCapture::compositingManagerRunning() {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, connection_.atoms().compositingManager), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void X11ScreenCapture::paintRootBackground(QPainter& painter, const QRect& area,
                                           const QRect& rect) {
    const QPoint at = rect.topLeft() - area.topLeft();
    // A compositing manager paints the picture a background setter
    // published, not the root window's own background.
    const bool painted = compositingManagerRunning() ? paintPublishedBackground(painter, at, rect)
                                                     : paintRootWindowBackground(painter, at, rect);
    if (!painted) {
        painter.fillRect(QRect(at, rect.size()), Qt::black);
    }
}

bool X11ScreenCapture::paintPublishedBackground(QPainter& painter, const QPoint& at,
                                                const QRect& rect) {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    const X11ScreenAtoms& atoms = connection_.atoms();
    for (xcb_atom_t atom : {atoms.rootPixmap, atoms.esetRootPixmap}) {
        const auto ids = x11props::cardinals(
            x11props::take(c, x11props::ask(c, x.root(), atom, XCB_ATOM_PIXMAP, 1)).get());
        if (ids.empty()) {
            continue;
        }
        try {
            painter.drawImage(at, pixels_.readPlain(ids.front(), rect.x(), rect.y(), rect.width(),
                                                    rect.height(), x.screen()->root_depth));
            return true;
        } catch (const ScreenError&) {
            return false;  // a stale property
        }
    }
    return false;
}

bool X11ScreenCapture::paintRootWindowBackground(QPainter& painter, const QPoint& at,
                                                 const QRect& rect) {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    // Whatever set it (a plain colour, a picture, with or without telling
    // anyone), the root window's background is what a window at the bottom
    // of the stack with its parent's background shows; redirected, that
    // window keeps the background where other windows cover it too. Being
    // under everything and the same as what it covers, it is never seen.
    const xcb_window_t probe = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, x.root(), static_cast<std::int16_t>(rect.x()),
                      static_cast<std::int16_t>(rect.y()), static_cast<std::uint16_t>(rect.width()),
                      static_cast<std::uint16_t>(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_composite_redirect_window(c, probe, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, probe, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_map_window(c, probe);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, probe, pixmap)));
    bool painted = false;
    if (!error) {
        try {
            painter.drawImage(at, pixels_.read(pixmap, 0, 0, rect.width(), rect.height(),
                                               x.screen()->root_depth));
            painted = true;
        } catch (const ScreenError&) {
        }
        xcb_free_pixmap(c, pixmap);
    }
    xcb_destroy_window(c, probe);
    x.flush();
    return painted;
}

}  // namespace klipta
