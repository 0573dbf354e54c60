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
                                   X11WindowScene& scene, const X11Displays& displays)
    : connection_(connection),
      pixels_(pixels),
      scene_(scene),
      displays_(displays),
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
    if (mustCompose) {
        if (!connection_.hasComposite()) {
            throw ScreenError(QStringLiteral("X 服务器不支持 Composite，无法排除本程序的窗口。"));
        }
        image = composeWithout(area, scene, exclusion);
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
    // Redirected for this read only, and read once its clients have painted
    // it again: the screen's pixels are not the window's where others cover
    // it, nor where a window in front went away a moment ago and the client
    // has not yet answered the expose.
    X11RedirectLease lease(connection_, redirectMutex_);
    if (!lease.add(found->frame, QRegion(local), X11RedirectLease::Repaint::everything)) {
        throw ScreenError(kWindowGone);
    }
    lease.awaitRepaints();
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

QImage X11ScreenCapture::composeWithout(const QRect& area, const std::vector<X11TopLevel>& scene,
                                        const WindowExclusion& exclusion) {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    const QRect rootRect = rootRectOf(x);
    // Everywhere but under the excluded windows the screen is right as it is.
    QImage canvas = pixels_.read(x.root(), area.x(), area.y(), area.width(), area.height(),
                                 x.screen()->root_depth);
    QRegion holes;
    for (const X11TopLevel& top : scene) {
        if (exclusion.excludes(top.window)) {
            holes += top.frameRect.intersected(area);
        }
    }
    if (holes.isEmpty()) {
        return canvas;
    }
    const QRect patch = holes.boundingRect();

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
        const QRegion wanted = holes.intersected(top.frameRect);
        if (wanted.isEmpty()) {
            continue;
        }
        const QRegion unseen = wanted - visibleOf(scene, i, rootRect);
        if (lease.add(top.frame, unseen.translated(-top.frameRect.topLeft()))) {
            under.push_back(i);
        }
    }
    lease.awaitRepaints();

    QPainter painter(&canvas);
    painter.setClipRegion(holes.translated(-area.topLeft()));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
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
    return canvas;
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
