#include "platform/X11FrozenScreen.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/IdleShelf.h"
#include "platform/ScreenService.h"
#include "platform/X11PixelReader.h"

namespace klipta {

namespace {

// True when the request went through; the error, if any, is dropped.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return error == nullptr;
}

// The Render format of `visual`, or none.
xcb_render_pictformat_t formatOfVisual(const xcb_render_query_pict_formats_reply_t* formats,
                                       xcb_visualid_t visual) {
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats); screen.rem > 0;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem > 0;
             xcb_render_pictdepth_next(&depth)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem > 0;
                 xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == visual) {
                    return v.data->format;
                }
            }
        }
    }
    return XCB_NONE;
}

// A picture's pair of pixmaps on the server, with the Render pictures of
// both: the frozen screen and its darkened copy, which a window shows.
struct Surface {
    xcb_pixmap_t frozen = XCB_NONE;
    xcb_pixmap_t dimmed = XCB_NONE;
    xcb_render_picture_t source = XCB_NONE;
    xcb_render_picture_t target = XCB_NONE;
    QSize size;
};

void freeSurface(xcb_connection_t* c, const Surface& surface) {
    xcb_render_free_picture(c, surface.target);
    xcb_render_free_picture(c, surface.source);
    xcb_free_pixmap(c, surface.dimmed);
    xcb_free_pixmap(c, surface.frozen);
}

}  // namespace

// The surfaces of pictures gone, for the next freeze of the same size.
class FrozenSurfaceShelf {
public:
    // As many as displays are commonly frozen at once.
    static constexpr std::size_t kCapacity = 4;

    FrozenSurfaceShelf(std::shared_ptr<XcbConnection> x, std::chrono::milliseconds lifetime)
        : x_(std::move(x)), shelf_(lifetime, kCapacity, "klipta-pixmaps", [this](Surface& s) {
              freeSurface(x_->get(), s);
              x_->flush();
          }) {}

    XcbConnection& x() const { return *x_; }

    std::optional<Surface> take(const QSize& size) {
        return shelf_.take([&](const Surface& s) { return s.size == size; });
    }
    void put(const Surface& surface) { shelf_.put(surface); }
    void close() { shelf_.close(); }
    int size() const { return static_cast<int>(shelf_.size()); }

private:
    std::shared_ptr<XcbConnection> x_;
    IdleShelf<Surface> shelf_;
};

namespace {

// A surface of `size` for the root's depth, its darkened copy's memory
// touched once so that the first composite into it does not wait for fresh
// pages. Throws ScreenError, with nothing left behind, when the server
// refuses.
Surface makeSurface(XcbConnection& x, const QSize& size, xcb_render_pictformat_t format) {
    xcb_connection_t* c = x.get();
    const xcb_screen_t* screen = x.screen();
    const auto w = static_cast<std::uint16_t>(size.width());
    const auto h = static_cast<std::uint16_t>(size.height());
    Surface surface;
    surface.size = size;
    surface.frozen = xcb_generate_id(c);
    surface.dimmed = xcb_generate_id(c);
    surface.source = xcb_generate_id(c);
    surface.target = xcb_generate_id(c);
    const xcb_void_cookie_t frozen =
        xcb_create_pixmap_checked(c, screen->root_depth, surface.frozen, screen->root, w, h);
    const xcb_void_cookie_t dimmed =
        xcb_create_pixmap_checked(c, screen->root_depth, surface.dimmed, screen->root, w, h);
    xcb_render_create_picture(c, surface.source, surface.frozen, format, 0, nullptr);
    xcb_render_create_picture(c, surface.target, surface.dimmed, format, 0, nullptr);
    const xcb_rectangle_t all{0, 0, w, h};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, surface.target,
                               xcb_render_color_t{0, 0, 0, 0xffff}, 1, &all);
    const bool madeFrozen = succeeded(c, frozen);
    const bool madeDimmed = succeeded(c, dimmed);
    if (!madeFrozen || !madeDimmed) {
        freeSurface(c, surface);  // errors for what was never made are dropped
        x.flush();
        throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
    }
    return surface;
}

// The picture kept in a surface, which goes back to the shelf with it.
class X11FrozenPicture final : public FrozenServerPicture {
public:
    X11FrozenPicture(std::shared_ptr<FrozenSurfaceShelf> shelf, Surface surface)
        : shelf_(std::move(shelf)), surface_(surface) {}

    ~X11FrozenPicture() override { shelf_->put(surface_); }

    bool showDimmedUnder(quint32 window, double dimAlpha) const override {
        XcbConnection& x = shelf_->x();
        xcb_connection_t* c = x.get();
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
        XcbReply<xcb_generic_error_t> noWindow(error);
        if (!geometry || geometry->depth != x.screen()->root_depth ||
            geometry->width != surface_.size.width() ||
            geometry->height != surface_.size.height()) {
            return false;
        }
        // Black at `dimAlpha` over an opaque picture is the picture times
        // (1 − alpha): one pass through the mask's constant alpha, within
        // one step of a byte of a painter's fill over the process's copy.
        const int shade = std::clamp(static_cast<int>(std::lround(dimAlpha * 255)), 0, 255);
        const auto keep = static_cast<std::uint16_t>((255 - shade) * 257);
        const auto w = static_cast<std::uint16_t>(surface_.size.width());
        const auto h = static_cast<std::uint16_t>(surface_.size.height());
        const xcb_render_picture_t mask = xcb_generate_id(c);
        xcb_render_create_solid_fill(c, mask, xcb_render_color_t{0, 0, 0, keep});
        const xcb_void_cookie_t composed =
            xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, surface_.source, mask,
                                         surface_.target, 0, 0, 0, 0, 0, 0, w, h);
        xcb_render_free_picture(c, mask);
        bool shown = false;
        if (succeeded(c, composed)) {
            // The window holds the pixmap as long as it is its background.
            const std::uint32_t value = surface_.dimmed;
            shown = succeeded(
                c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &value));
        }
        x.flush();
        return shown;
    }

    void clearBackground(quint32 window) const override {
        xcb_connection_t* c = shelf_->x().get();
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        // The window may be gone already: nothing to clear then.
        succeeded(c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &none));
    }

private:
    std::shared_ptr<FrozenSurfaceShelf> shelf_;
    Surface surface_;
};

}  // namespace

std::unique_ptr<X11FrozenScreen> X11FrozenScreen::open(std::shared_ptr<XcbConnection> connection) {
    return open(std::move(connection), Options{});
}

std::unique_ptr<X11FrozenScreen> X11FrozenScreen::open(std::shared_ptr<XcbConnection> connection,
                                                       Options options) {
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (render == nullptr || !render->present) {
        return nullptr;
    }
    XcbReply<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
        c, xcb_render_query_version(c, XCB_RENDER_MAJOR_VERSION, XCB_RENDER_MINOR_VERSION),
        nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 10)) {
        return nullptr;
    }
    XcbReply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) {
        return nullptr;
    }
    const xcb_render_pictformat_t format =
        formatOfVisual(formats.get(), connection->screen()->root_visual);
    if (format == XCB_NONE) {
        return nullptr;
    }
    return std::unique_ptr<X11FrozenScreen>(
        new X11FrozenScreen(std::move(connection), format, options));
}

X11FrozenScreen::X11FrozenScreen(std::shared_ptr<XcbConnection> connection,
                                 xcb_render_pictformat_t format, Options options)
    : x_(std::move(connection)),
      format_(format),
      shelf_(std::make_shared<FrozenSurfaceShelf>(x_, options.idleLifetime)) {
}

// Called before the connection may close: idle surfaces go now, those of
// pictures still alive when the pictures do.
X11FrozenScreen::~X11FrozenScreen() {
    shelf_->close();
}

int X11FrozenScreen::idleSurfaces() const {
    return shelf_->size();
}

X11FrozenScreen::Frozen X11FrozenScreen::freeze(const QRect& area, X11PixelReader& reader) const {
    xcb_connection_t* c = x_->get();
    const xcb_screen_t* screen = x_->screen();
    std::optional<Surface> kept = shelf_->take(area.size());
    const Surface surface = kept ? *kept : makeSurface(*x_, area.size(), format_);
    // From here on the surface goes back to the shelf with `server`.
    auto server = std::make_shared<X11FrozenPicture>(shelf_, surface);
    // What the root shows, windows included, as one picture of one moment;
    // no exposure events for this connection's queue.
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, gc, surface.frozen, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    xcb_copy_area(c, screen->root, surface.frozen, gc, static_cast<std::int16_t>(area.x()),
                  static_cast<std::int16_t>(area.y()), 0, 0,
                  static_cast<std::uint16_t>(area.width()),
                  static_cast<std::uint16_t>(area.height()));
    xcb_free_gc(c, gc);
    // Throws when the server cannot read it.
    QImage image =
        reader.read(surface.frozen, 0, 0, area.width(), area.height(), screen->root_depth);
    return Frozen{std::move(image), std::move(server)};
}

}  // namespace klipta
