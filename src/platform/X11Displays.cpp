/*
 * Describes the monitors of the X screen and converts between server pixels and points. monitors()
 * is the base of the other queries and asks the server anew on each call, so no result outlives a
 * change of layout. A monitor's corner is the fixed point of its scaling: positions are scaled
 * relative to it and sizes are divided by the scale. usableFrame() combines a monitor with the
 * edges dockStruts() collects, calculating in pixels and converting only at the end.
 */
#include "platform/X11Displays.h"

#include <algorithm>
#include <cmath>
#include <xcb/randr.h>

#include "platform/LargestOverlap.h"
#include "platform/X11Properties.h"

namespace klipta {

X11Displays::X11Displays(X11ScreenConnection& connection,
                         std::shared_ptr<const DisplayScales> scales)
    : connection_(connection), scales_(std::move(scales)) {
}

std::vector<X11Monitor> X11Displays::monitors() const {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    std::vector<X11Monitor> out;
    const auto add = [&](std::uint32_t id, const QRect& native, bool primary) {
        double scale = scales_ ? scales_->scaleOf(native) : 1.0;
        // The scale is a divisor below, so zero, negative, infinite and NaN values become 1.
        if (!std::isfinite(scale) || scale <= 0) {
            scale = 1.0;
        }
        X11Monitor m;
        m.native = native;
        m.display.displayID = id;
        // A 3840x2160 monitor at (1920, 0) with scale 2 gets the frame (1920, 0) with size
        // 1920x1080. The corner is not divided, so frames can have gaps between them.
        m.display.frame =
            QRectF(native.x(), native.y(), native.width() / scale, native.height() / scale);
        m.display.scale = scale;
        m.display.isMain = primary;
        out.push_back(m);
    };
    if (connection_.hasRandr15()) {
        // The last argument asks for active monitors only.
        auto cookie = xcb_randr_get_monitors(c, x.root(), 1);
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, cookie, nullptr));
        if (reply) {
            auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
            for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* m = it.data;
                const int outputs = xcb_randr_monitor_info_outputs_length(m);
                // A monitor without outputs (set up by hand) is named by its atom.
                add(outputs > 0 ? xcb_randr_monitor_info_outputs(m)[0] : m->name,
                    QRect(m->x, m->y, m->width, m->height), m->primary != 0);
            }
        }
    }
    // Also reached when the request failed; it makes the front() below valid.
    if (out.empty()) {
        add(0, QRect(0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels), true);
    }
    if (std::none_of(out.begin(), out.end(), [](const auto& m) { return m.display.isMain; })) {
        out.front().display.isMain = true;  // without a primary output the first one leads
    }
    return out;
}

std::vector<X11Monitor> X11Displays::scaledMonitors() const {
    if (!scales_) {
        return {};
    }
    std::vector<X11Monitor> screens = monitors();
    // One scaled monitor is enough to return them all, those of scale 1 included, since a window
    // may lie on any of them.
    if (std::all_of(screens.begin(), screens.end(),
                    [](const X11Monitor& m) { return m.display.scale == 1.0; })) {
        screens.clear();
    }
    return screens;
}

QList<CapturableDisplay> X11Displays::displays() const {
    QList<CapturableDisplay> out;
    for (const X11Monitor& m : monitors()) {
        out.push_back(m.display);
    }
    return out;
}

double X11Displays::scaleAt(const QRect& native) const {
    // monitorOf() returns a reference into the temporary vector, which lives until the scale has
    // been copied out.
    return scales_ ? monitorOf(monitors(), native).display.scale : 1.0;
}

// The result refers into `monitors` and is valid only as long as that vector is.
const X11Monitor& X11Displays::monitorOf(const std::vector<X11Monitor>& monitors,
                                         const QRect& native) {
    const QPoint middle = native.center();
    for (const X11Monitor& m : monitors) {
        if (m.native.contains(middle)) {
            return m;
        }
    }
    // Reached when the middle lies in a gap between monitors or off the screen.
    const X11Monitor* best =
        largestOverlap(monitors, native, [](const X11Monitor& m) { return m.native; });
    return best != nullptr ? *best : monitors.front();
}

QRectF X11Displays::toPoints(const X11Monitor& monitor, const QRect& native) {
    const double s = monitor.display.scale;
    if (s == 1.0) {
        return QRectF(native);
    }
    const QPointF origin = monitor.native.topLeft();
    // On a monitor at (1920, 0) with scale 2, a 400x300 window at (2120, 100) lies 200 and 100
    // pixels from the corner, so it becomes 200x150 at (2020, 50).
    return QRectF(origin + (QPointF(native.topLeft()) - origin) / s,
                  QSizeF(native.width() / s, native.height() / s));
}

QRectF X11Displays::toPoints(const std::vector<X11Monitor>& scaled, const QRect& native) {
    return scaled.empty() ? QRectF(native) : toPoints(monitorOf(scaled, native), native);
}

std::vector<std::array<double, 12>> X11Displays::dockStruts() const {
    XcbConnection& x = connection_.x();
    xcb_connection_t* c = x.get();
    const X11ScreenAtoms& atoms = connection_.atoms();
    const std::uint32_t rootW = x.screen()->width_in_pixels;
    const std::uint32_t rootH = x.screen()->height_in_pixels;

    auto listCookie = x11props::ask(c, x.root(), atoms.clientList, XCB_ATOM_WINDOW, 4096);
    const auto clients = x11props::cardinals(x11props::take(c, listCookie).get());
    std::vector<xcb_get_property_cookie_t> typeCookies, partialCookies, strutCookies;
    // All requests go out before the first reply is awaited, so the windows share the waiting
    // instead of costing three round trips each.
    for (std::uint32_t w : clients) {
        typeCookies.push_back(x11props::ask(c, w, atoms.wmWindowType, XCB_ATOM_ATOM, 16));
        partialCookies.push_back(x11props::ask(c, w, atoms.strutPartial, XCB_ATOM_CARDINAL, 12));
        strutCookies.push_back(x11props::ask(c, w, atoms.strut, XCB_ATOM_CARDINAL, 4));
    }
    std::vector<std::array<double, 12>> out;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto types = x11props::cardinals(x11props::take(c, typeCookies[i]).get());
        auto partial = x11props::cardinals(x11props::take(c, partialCookies[i]).get());
        const auto strut = x11props::cardinals(x11props::take(c, strutCookies[i]).get());
        // Tested only after all three replies are taken: xcb would keep an unclaimed reply in
        // memory.
        if (std::find(types.begin(), types.end(), atoms.typeDock) == types.end()) {
            continue;
        }
        // On a 1920x1080 root, a strut of 0, 0, 30, 0 gets the spans 0 to 1080 for left and right
        // and 0 to 1920 for top and bottom.
        if (partial.size() < 12 && strut.size() >= 4) {
            // The older form reserves the whole length of the edge.
            partial = {strut[0], strut[1], strut[2], strut[3], 0, rootH,
                       0,        rootH,    0,        rootW,    0, rootW};
        }
        // Docks that reserve nothing end here, and the copy below can count on twelve values.
        if (partial.size() < 12) {
            continue;
        }
        std::array<double, 12> edges{};
        std::copy_n(partial.begin(), 12, edges.begin());
        out.push_back(edges);
    }
    return out;
}

QRectF X11Displays::usableFrame(std::uint32_t displayID) const {
    const auto all = monitors();
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const auto& m) { return m.display.displayID == displayID; });
    if (found == all.end()) {
        return {};
    }
    // Struts are in server pixels: work in pixels, answer in points.
    const QRectF frame = QRectF(found->native);
    const auto inPoints = [&](const QRectF& native) {
        const double s = found->display.scale;
        const QPointF origin = frame.topLeft();
        return QRectF(origin + (native.topLeft() - origin) / s,
                      QSizeF(native.width() / s, native.height() / s));
    };
    double top = frame.top();
    double bottom = frame.bottom();
    double left = frame.left();
    double right = frame.right();
    const double rootW = connection_.x().screen()->width_in_pixels;
    const double rootH = connection_.x().screen()->height_in_pixels;
    // Ranges that merely touch do not overlap. The spans of a strut include their last pixel,
    // hence the + 1.0 below: 0 to 1919 ends at 1920 and misses a monitor that starts there.
    const auto spans = [](double a0, double a1, double b0, double b1) {
        return a0 < b1 && b0 < a1;
    };
    for (const auto& partial : dockStruts()) {
        if (partial[0] > 0 && spans(partial[4], partial[5] + 1.0, frame.top(), frame.bottom())) {
            left = std::max(left, partial[0]);
        }
        if (partial[1] > 0 && spans(partial[6], partial[7] + 1.0, frame.top(), frame.bottom())) {
            // Struts count from the root's edge, not the monitor's. With a root 3840 wide and 60
            // reserved on the right the limit is 3780, which leaves a monitor ending at 1920 as it
            // is.
            right = std::min(right, rootW - partial[1]);
        }
        if (partial[2] > 0 && spans(partial[8], partial[9] + 1.0, frame.left(), frame.right())) {
            top = std::max(top, partial[2]);
        }
        if (partial[3] > 0 && spans(partial[10], partial[11] + 1.0, frame.left(), frame.right())) {
            bottom = std::min(bottom, rootH - partial[3]);
        }
    }
    // A panel on an inner edge can swallow its neighbour: 1970 reserved from the left covers a
    // monitor from 0 to 1920 entirely, which then keeps its full frame.
    if (right <= left || bottom <= top) {
        return found->display.frame;
    }
    // With 60 pixels reserved at the top of a 3840x2160 monitor at (0, 0) with scale 2, the answer
    // is 1920x1050 at (0, 30).
    return inPoints(QRectF(QPointF(left, top), QPointF(right, bottom)));
}

}  // namespace klipta
