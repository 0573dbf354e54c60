#include "platform/X11FrozenScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/shm.h>

#include <QImage>
#include <QRegion>

#include "platform/IdleShelf.h"
#include "platform/ScreenService.h"
#include "platform/X11PixelReader.h"
#include "platform/X11SharedMemory.h"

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

// The Render format of 32-bit ARGB pixmaps (alpha in the top byte), or none
// when the server has none or the root's screen takes no pixmaps of depth 32.
xcb_render_pictformat_t argb32Format(xcb_connection_t* c,
                                     const xcb_render_query_pict_formats_reply_t* formats,
                                     const xcb_screen_t* screen) {
    bool depth32 = false;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        depth32 = depth32 || depth.data->depth == 32;
    }
    if (!depth32 || !x11pixels::zPixmapIsArgb32(c, 32)) {
        return XCB_NONE;
    }
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats); f.rem > 0;
         xcb_render_pictforminfo_next(&f)) {
        const xcb_render_pictforminfo_t& info = *f.data;
        const xcb_render_directformat_t& d = info.direct;
        if (info.type == XCB_RENDER_PICT_TYPE_DIRECT && info.depth == 32 && d.alpha_shift == 24 &&
            d.alpha_mask == 0xff && d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 &&
            d.green_mask == 0xff && d.blue_shift == 0 && d.blue_mask == 0xff) {
            return info.id;
        }
    }
    return XCB_NONE;
}

// A picture's pixmap on the server, with its Render picture.
struct Surface {
    xcb_pixmap_t frozen = XCB_NONE;
    xcb_render_picture_t source = XCB_NONE;
    QSize size;
    // With shared pixmaps, the segment the picture lives in, attached to the
    // server and mapped at `memory` here.
    xcb_shm_seg_t segment = XCB_NONE;
    void* memory = nullptr;
    bool systemV = false;  // how the segment was made
    // The segment was just made: its pages are not yet in this process's
    // mapping.
    bool fresh = false;
};

// The bytes of the segment holding a surface of `size`.
std::size_t surfaceBytes(const QSize& size) {
    return static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4;
}

void freeSurface(xcb_connection_t* c, const Surface& surface) {
    xcb_render_free_picture(c, surface.source);
    xcb_free_pixmap(c, surface.frozen);
    if (surface.segment != XCB_NONE) {
        // The server lets the segment go once no request uses a pixmap of it
        // any more; the system frees it with the last detach.
        x11shm::detach(c, x11shm::Segment{surface.segment, surface.memory,
                                          surfaceBytes(surface.size), surface.systemV});
    }
}

// How the server makes pixmaps in segments of this process whose pixels read
// as premultiplied ARGB32 for the root's depth; none when it does not.
x11shm::Transport sharedPixmapTransport(xcb_connection_t* c, int depth, bool descriptors) {
    const x11shm::Support support = x11shm::query(c, descriptors);
    return support.sharedPixmaps && x11pixels::zPixmapIsArgb32(c, depth) ? support.transport
                                                                         : x11shm::Transport::None;
}

}  // namespace

// The surfaces of pictures gone, for the next freeze of the same size.
class FrozenSurfaceShelf {
public:
    // As many as displays are commonly frozen at once.
    static constexpr std::size_t kCapacity = 4;

    FrozenSurfaceShelf(std::shared_ptr<XcbConnection> x, std::chrono::milliseconds lifetime)
        : x_(std::move(x)), shelf_(lifetime, kCapacity, [this](Surface& s) {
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

// A surface of `size` for the root's depth, in a segment of this process
// made through `shared` when there is one (and the segment could be made).
// Throws ScreenError, with nothing left behind, when the server refuses.
Surface makeSurface(XcbConnection& x, const QSize& size, xcb_render_pictformat_t format,
                    x11shm::Transport shared) {
    xcb_connection_t* c = x.get();
    const xcb_screen_t* screen = x.screen();
    const auto w = static_cast<std::uint16_t>(size.width());
    const auto h = static_cast<std::uint16_t>(size.height());
    const std::size_t bytes = surfaceBytes(size);
    Surface surface;
    surface.size = size;
    surface.frozen = xcb_generate_id(c);
    surface.source = xcb_generate_id(c);
    if (shared != x11shm::Transport::None && bytes <= std::numeric_limits<std::uint32_t>::max()) {
        if (const auto segment = x11shm::attach(c, bytes, shared)) {
            surface.segment = segment->id;
            surface.memory = segment->memory;
            surface.systemV = segment->systemV;
            surface.fresh = true;
        }
    }
    xcb_void_cookie_t frozen;
    if (surface.segment != XCB_NONE) {
        frozen = xcb_shm_create_pixmap_checked(c, surface.frozen, screen->root, w, h,
                                               screen->root_depth, surface.segment, 0);
    } else {
        frozen =
            xcb_create_pixmap_checked(c, screen->root_depth, surface.frozen, screen->root, w, h);
    }
    xcb_render_create_picture(c, surface.source, surface.frozen, format, 0, nullptr);
    if (!succeeded(c, frozen)) {
        freeSurface(c, surface);  // errors for what was never made are dropped
        x.flush();
        if (surface.segment != XCB_NONE) {
            return makeSurface(x, size, format, x11shm::Transport::None);
        }
        throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
    }
    return surface;
}

// A surface taken from the shelf or made, which goes back to the shelf once
// the picture and any image lending its memory have both gone.
class SurfaceLease {
public:
    SurfaceLease(std::shared_ptr<FrozenSurfaceShelf> shelf, Surface surface)
        : shelf_(std::move(shelf)), surface_(surface) {}
    ~SurfaceLease() { shelf_->put(surface_); }
    SurfaceLease(const SurfaceLease&) = delete;
    SurfaceLease& operator=(const SurfaceLease&) = delete;

    const Surface& surface() const { return surface_; }
    XcbConnection& x() const { return shelf_->x(); }

private:
    std::shared_ptr<FrozenSurfaceShelf> shelf_;
    Surface surface_;
};

// The picture kept in a surface.
class X11FrozenPicture final : public FrozenServerPicture {
public:
    X11FrozenPicture(std::shared_ptr<const SurfaceLease> lease, xcb_render_pictformat_t format)
        : lease_(std::move(lease)), surface_(lease_->surface()), format_(format) {}

    bool fitsWindow(quint32 window) const override {
        XcbConnection& x = lease_->x();
        xcb_connection_t* c = x.get();
        const xcb_get_geometry_cookie_t asked = xcb_get_geometry(c, window);
        const xcb_get_window_attributes_cookie_t askedVisual = xcb_get_window_attributes(c, window);
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked, &error));
        XcbReply<xcb_generic_error_t> noWindow(error);
        xcb_generic_error_t* visualError = nullptr;
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, askedVisual, &visualError));
        XcbReply<xcb_generic_error_t> noAttributes(visualError);
        // The window's pictures take the root visual's format; patches go
        // as 32-bit pixels of the root's depth.
        return geometry && attributes && attributes->visual == x.screen()->root_visual &&
               geometry->depth == x.screen()->root_depth &&
               geometry->width == surface_.size.width() &&
               geometry->height == surface_.size.height() &&
               x11pixels::zPixmapIsArgb32(c, geometry->depth);
    }

    void paintInto(quint32 window, const QRegion& area, double dimAlpha) const override {
        const QRegion inside = area & QRect(QPoint(0, 0), surface_.size);
        if (inside.isEmpty()) {
            return;
        }
        XcbConnection& x = lease_->x();
        xcb_connection_t* c = x.get();
        std::vector<xcb_rectangle_t> clip;
        clip.reserve(static_cast<std::size_t>(inside.rectCount()));
        for (const QRect& r : inside) {
            clip.push_back(xcb_rectangle_t{
                static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
        }
        // One composite over the area's bounds, clipped to its rectangles.
        const xcb_render_picture_t target = xcb_generate_id(c);
        xcb_render_create_picture(c, target, window, format_, 0, nullptr);
        xcb_render_set_picture_clip_rectangles(
            c, target, 0, 0, static_cast<std::uint32_t>(clip.size()), clip.data());
        // The picture as it is, then black at `dimAlpha` over it: two passes
        // the server has fast paths for, where one through a constant mask
        // takes its slow general path.
        const QRect bounds = inside.boundingRect();
        const auto bx = static_cast<std::int16_t>(bounds.x());
        const auto by = static_cast<std::int16_t>(bounds.y());
        const auto bw = static_cast<std::uint16_t>(bounds.width());
        const auto bh = static_cast<std::uint16_t>(bounds.height());
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, surface_.source, XCB_NONE, target, bx, by,
                             0, 0, bx, by, bw, bh);
        const int shade = std::clamp(static_cast<int>(std::lround(dimAlpha * 255)), 0, 255);
        if (shade > 0) {
            const xcb_render_picture_t black = xcb_generate_id(c);
            xcb_render_create_solid_fill(
                c, black, xcb_render_color_t{0, 0, 0, static_cast<std::uint16_t>(shade * 257)});
            xcb_render_composite(c, XCB_RENDER_PICT_OP_OVER, black, XCB_NONE, target, 0, 0, 0, 0,
                                 bx, by, bw, bh);
            xcb_render_free_picture(c, black);
        }
        xcb_render_free_picture(c, target);
        x.flush();
    }

    void putPatch(quint32 window, const QImage& patch, const QPoint& at) const override {
        if (patch.isNull() || patch.depth() != 32) {
            return;
        }
        XcbConnection& x = lease_->x();
        xcb_connection_t* c = x.get();
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        // As many rows per request as the server takes.
        const std::size_t stride = static_cast<std::size_t>(patch.width()) * 4;
        const std::size_t maxBytes = std::size_t{xcb_get_maximum_request_length(c)} * 4 - 64;
        const int rowsPerRequest = std::max(1, static_cast<int>(maxBytes / stride));
        for (int top = 0; top < patch.height(); top += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, patch.height() - top);
            std::vector<std::uint8_t> packed;
            const std::uint8_t* data = patch.constScanLine(top);
            if (static_cast<std::size_t>(patch.bytesPerLine()) != stride) {
                packed.resize(stride * static_cast<std::size_t>(rows));
                for (int row = 0; row < rows; ++row) {
                    std::memcpy(packed.data() + stride * static_cast<std::size_t>(row),
                                patch.constScanLine(top + row), stride);
                }
                data = packed.data();
            }
            xcb_put_image(
                c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(patch.width()),
                static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(at.x()),
                static_cast<std::int16_t>(at.y() + top), 0, x.screen()->root_depth,
                static_cast<std::uint32_t>(stride * static_cast<std::size_t>(rows)), data);
        }
        xcb_free_gc(c, gc);
        x.flush();
    }

private:
    std::shared_ptr<const SurfaceLease> lease_;
    Surface surface_;
    // The Render format of windows of the root's visual.
    xcb_render_pictformat_t format_;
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
    const x11shm::Transport shared =
        options.useSharedPixmaps
            ? sharedPixmapTransport(c, connection->screen()->root_depth, options.passDescriptors)
            : x11shm::Transport::None;
    const xcb_render_pictformat_t argbFormat =
        options.opaqueOnTheServer ? argb32Format(c, formats.get(), connection->screen()) : XCB_NONE;
    return std::unique_ptr<X11FrozenScreen>(
        new X11FrozenScreen(std::move(connection), format, argbFormat, shared, options));
}

X11FrozenScreen::X11FrozenScreen(std::shared_ptr<XcbConnection> connection,
                                 xcb_render_pictformat_t format, xcb_render_pictformat_t argbFormat,
                                 x11shm::Transport sharedPixmaps, Options options)
    : x_(std::move(connection)),
      format_(format),
      argbFormat_(argbFormat),
      transport_(sharedPixmaps),
      sharedPixmaps_(sharedPixmaps != x11shm::Transport::None),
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

bool X11FrozenScreen::usesSharedPixmaps() const {
    return sharedPixmaps_.load();
}

X11FrozenScreen::Frozen X11FrozenScreen::freeze(const QRect& area, X11PixelReader& reader) const {
    xcb_connection_t* c = x_->get();
    const xcb_screen_t* screen = x_->screen();
    std::optional<Surface> kept = shelf_->take(area.size());
    if (!kept) {
        const bool shared = sharedPixmaps_.load() && reader.usesSharedMemory();
        kept =
            makeSurface(*x_, area.size(), format_, shared ? transport_ : x11shm::Transport::None);
        if (shared && kept->segment == XCB_NONE) {
            sharedPixmaps_ = false;  // e.g. a remote server: not asked again
        }
    }
    bool unpopulated = std::exchange(kept->fresh, false);
    const Surface surface = *kept;
    // From here on the surface goes back to the shelf with the last holder
    // of the lease.
    auto lease = std::make_shared<const SurfaceLease>(shelf_, surface);
    // A new segment's pages are made in this process's mapping in one call
    // while the server copies into its own mapping: made before, they would
    // hold the copy back; left out, every later read here would fault one
    // page at a time.
    const auto whileTheServerCopies = [&] {
        xcb_flush(c);
        if (std::exchange(unpopulated, false)) {
            x11shm::populateWritable(surface.memory, surfaceBytes(surface.size));
        }
    };
    // What the root shows, windows included, as one picture of one moment;
    // no exposure events for this connection's queue.
    const auto w = static_cast<std::uint16_t>(area.width());
    const auto h = static_cast<std::uint16_t>(area.height());
    const auto x = static_cast<std::int16_t>(area.x());
    const auto y = static_cast<std::int16_t>(area.y());
    const bool opaque = surface.memory != nullptr && screen->root_depth != 32 &&
                        copyOpaqueOnTheServer(surface.segment, area, whileTheServerCopies);
    xcb_void_cookie_t copied{};
    if (!opaque) {
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
        xcb_create_gc(c, gc, surface.frozen, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES,
                      values);
        // Checked where the pixels are read from the segment: once the server
        // answers, the copy is done. The reader's own reply says so otherwise.
        const auto copy = surface.memory != nullptr ? xcb_copy_area_checked : xcb_copy_area;
        copied = copy(c, screen->root, surface.frozen, gc, x, y, 0, 0, w, h);
        xcb_free_gc(c, gc);
    }
    QImage image;
    if (surface.memory != nullptr) {
        if (!opaque) {
            whileTheServerCopies();
            if (!succeeded(c, copied)) {
                throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
            }
        }
        auto* pixels = static_cast<std::uint32_t*>(surface.memory);
        const auto count = static_cast<std::size_t>(area.width()) * area.height();
        if (screen->root_depth != 32 && !opaque) {
            // The padding byte is not alpha; the server ignores it.
            x11pixels::makeOpaque(pixels, count);
        }
        // The image holds the lease: no later freeze writes into its pixels.
        auto* held = new std::shared_ptr<const SurfaceLease>(lease);
        image = QImage(
            static_cast<uchar*>(surface.memory), area.width(), area.height(),
            static_cast<qsizetype>(area.width()) * 4, QImage::Format_ARGB32_Premultiplied,
            [](void* info) { delete static_cast<std::shared_ptr<const SurfaceLease>*>(info); },
            held);
        if (image.isNull()) {
            delete held;  // not taken over by an image
            throw ScreenError(QStringLiteral("无法读取屏幕画面。"));
        }
    } else {
        // Throws when the server cannot read it.
        image = reader.read(surface.frozen, 0, 0, area.width(), area.height(), screen->root_depth);
    }
    return Frozen{std::move(image), std::make_shared<X11FrozenPicture>(std::move(lease), format_),
                  surface.memory != nullptr};
}

bool X11FrozenScreen::copyOpaqueOnTheServer(std::uint32_t segment, const QRect& area,
                                            const std::function<void()>& meanwhile) const {
    const xcb_render_pictformat_t argb = argbFormat_.load();
    if (argb == XCB_NONE) {
        return false;
    }
    xcb_connection_t* c = x_->get();
    const xcb_screen_t* screen = x_->screen();
    const auto w = static_cast<std::uint16_t>(area.width());
    const auto h = static_cast<std::uint16_t>(area.height());
    // The picture's memory seen as a 32-bit ARGB pixmap for this one copy
    // (a pixmap of a segment costs no memory): the server sets each pixel's
    // alpha byte on the way, in the pass over the memory that the copy
    // makes anyway. A depth-24 pixel's top byte is whatever was last
    // written there.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_void_cookie_t made =
        xcb_shm_create_pixmap_checked(c, pixmap, screen->root, w, h, 32, segment, 0);
    const xcb_render_picture_t target = xcb_generate_id(c);
    xcb_render_create_picture(c, target, pixmap, argb, 0, nullptr);
    const xcb_render_picture_t root = xcb_generate_id(c);
    const std::uint32_t mode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_render_create_picture(c, root, screen->root, format_, XCB_RENDER_CP_SUBWINDOW_MODE, &mode);
    const xcb_void_cookie_t copied = xcb_render_composite_checked(
        c, XCB_RENDER_PICT_OP_SRC, root, XCB_NONE, target, static_cast<std::int16_t>(area.x()),
        static_cast<std::int16_t>(area.y()), 0, 0, 0, 0, w, h);
    xcb_render_free_picture(c, root);
    xcb_render_free_picture(c, target);
    xcb_free_pixmap(c, pixmap);
    meanwhile();
    const bool madeIt = succeeded(c, made);
    const bool copiedIt = succeeded(c, copied);
    if (!madeIt) {
        // The frozen pixmap is copied and its padding bytes set here from
        // now on.
        argbFormat_ = XCB_NONE;
        return false;
    }
    return copiedIt;
}

}  // namespace klipta
