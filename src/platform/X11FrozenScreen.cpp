#include "platform/X11FrozenScreen.h"

#include <algorithm>
#include <cmath>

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

// The picture kept in a pixmap of the root's depth; the pixmap goes with it.
class X11FrozenPicture final : public FrozenServerPicture {
public:
    X11FrozenPicture(std::shared_ptr<XcbConnection> x, xcb_pixmap_t pixmap, QSize size,
                     std::uint8_t depth, xcb_render_pictformat_t format)
        : x_(std::move(x)), pixmap_(pixmap), size_(size), depth_(depth), format_(format) {}

    ~X11FrozenPicture() override {
        xcb_free_pixmap(x_->get(), pixmap_);
        x_->flush();
    }

    bool showDimmedUnder(quint32 window, double dimAlpha) const override {
        xcb_connection_t* c = x_->get();
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
        XcbReply<xcb_generic_error_t> noWindow(error);
        if (!geometry || geometry->depth != depth_ || geometry->width != size_.width() ||
            geometry->height != size_.height()) {
            return false;
        }
        // Black at `dimAlpha` over an opaque picture is the picture times
        // (1 − alpha): one pass through the mask's constant alpha, within
        // one step of a byte of a painter's fill over the process's copy.
        const int shade = std::clamp(static_cast<int>(std::lround(dimAlpha * 255)), 0, 255);
        const auto keep = static_cast<std::uint16_t>((255 - shade) * 257);
        const auto w = static_cast<std::uint16_t>(size_.width());
        const auto h = static_cast<std::uint16_t>(size_.height());

        const xcb_pixmap_t dimmed = xcb_generate_id(c);
        const xcb_render_picture_t source = xcb_generate_id(c);
        const xcb_render_picture_t target = xcb_generate_id(c);
        const xcb_render_picture_t mask = xcb_generate_id(c);
        const xcb_void_cookie_t made = xcb_create_pixmap_checked(c, depth_, dimmed, window, w, h);
        xcb_render_create_picture(c, source, pixmap_, format_, 0, nullptr);
        xcb_render_create_picture(c, target, dimmed, format_, 0, nullptr);
        xcb_render_create_solid_fill(c, mask, xcb_render_color_t{0, 0, 0, keep});
        const xcb_void_cookie_t composed = xcb_render_composite_checked(
            c, XCB_RENDER_PICT_OP_SRC, source, mask, target, 0, 0, 0, 0, 0, 0, w, h);
        xcb_render_free_picture(c, mask);
        xcb_render_free_picture(c, target);
        xcb_render_free_picture(c, source);
        const bool ready = succeeded(c, made) && succeeded(c, composed);
        bool shown = false;
        if (ready) {
            // The window holds the pixmap from here on; ours can go at once.
            const std::uint32_t value = dimmed;
            shown = succeeded(
                c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &value));
        }
        xcb_free_pixmap(c, dimmed);
        x_->flush();
        return shown;
    }

    void clearBackground(quint32 window) const override {
        xcb_connection_t* c = x_->get();
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        // The window may be gone already: nothing to clear then.
        succeeded(c, xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &none));
    }

private:
    std::shared_ptr<XcbConnection> x_;
    xcb_pixmap_t pixmap_;
    QSize size_;
    std::uint8_t depth_;
    xcb_render_pictformat_t format_;
};

}  // namespace

std::unique_ptr<X11FrozenScreen> X11FrozenScreen::open(std::shared_ptr<XcbConnection> connection) {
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
    return std::unique_ptr<X11FrozenScreen>(new X11FrozenScreen(std::move(connection), format));
}

X11FrozenScreen::X11FrozenScreen(std::shared_ptr<XcbConnection> connection,
                                 xcb_render_pictformat_t format)
    : x_(std::move(connection)), format_(format) {
}

X11FrozenScreen::Frozen X11FrozenScreen::freeze(const QRect& area, X11PixelReader& reader) const {
    xcb_connection_t* c = x_->get();
    const xcb_screen_t* screen = x_->screen();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const xcb_void_cookie_t made = xcb_create_pixmap_checked(
        c, screen->root_depth, pixmap, screen->root, static_cast<std::uint16_t>(area.width()),
        static_cast<std::uint16_t>(area.height()));
    // What the root shows, windows included, as one picture of one moment;
    // no exposure events for this connection's queue.
    const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    xcb_create_gc(c, gc, pixmap, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
    xcb_copy_area(c, screen->root, pixmap, gc, static_cast<std::int16_t>(area.x()),
                  static_cast<std::int16_t>(area.y()), 0, 0,
                  static_cast<std::uint16_t>(area.width()),
                  static_cast<std::uint16_t>(area.height()));
    xcb_free_gc(c, gc);
    if (!succeeded(c, made)) {
        throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
    }
    auto server =
        std::make_shared<X11FrozenPicture>(x_, pixmap, area.size(), screen->root_depth, format_);
    // Throws when the server cannot read it; the pixmap goes with `server`.
    QImage image = reader.read(pixmap, 0, 0, area.width(), area.height(), screen->root_depth);
    return Frozen{std::move(image), std::move(server)};
}

}  // namespace klipta
