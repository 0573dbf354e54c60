#include "platform/X11ScreenService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QThread>

#include "platform/Concurrency.h"
#include "platform/ForeignText.h"
#include "platform/X11WindowOwners.h"

namespace klipta {

bool WindowExclusion::excludes(const CapturableWindow& window) const {
    if (std::find(windowIDs.begin(), windowIDs.end(), window.windowID) != windowIDs.end()) {
        return true;
    }
    return ownProcess && window.isOwnProcess && keptWindow != window.windowID;
}

struct X11ScreenService::Atoms {
    xcb_atom_t clientListStacking, clientList, wmPid, wmName, utf8String, wmWindowType, typeDock,
        typeDesktop, wmState, stateAbove, stateBelow, stateHidden, opacity, gtkFrameExtents,
        strutPartial, strut, activeWindow, restackWindow, rootPixmap, esetRootPixmap,
        timestampProbe, wmDesktop, currentDesktop, compositingManager;
};

// One child of the root window that is on screen, with the client it frames
// (the window itself for unmanaged windows).
struct X11ScreenService::TopLevel {
    xcb_window_t frame = XCB_NONE;
    CapturableWindow window;
    QRect frameRect;  // the frame in root coordinates, pixels
    QMargins csd;     // margins a client-side decoration draws its shadow into
    int depth = 24;
    bool desktop = false;  // draws the wallpaper; never listed
};

namespace {

constexpr int kLayerBelow = -1;
constexpr int kLayerNormal = 0;
constexpr int kLayerAbove = 3;
constexpr int kLayerDock = 20;
constexpr int kLayerOverrideRedirect = 101;

template <typename Reply, typename Cookie, typename Fn>
XcbReply<Reply> replyOf(xcb_connection_t* c, Cookie cookie, Fn fn) {
    return XcbReply<Reply>(fn(c, cookie, nullptr));
}

std::vector<std::uint32_t> cardinals(xcb_get_property_reply_t* reply) {
    std::vector<std::uint32_t> out;
    if (reply == nullptr || reply->format != 32) {
        return out;
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    out.assign(data, data + count);
    return out;
}

QByteArray bytes(xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->format != 8) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                      xcb_atom_t type, std::uint32_t longs = 64) {
    return xcb_get_property(c, 0, w, property, type, 0, longs);
}

XcbReply<xcb_get_property_reply_t> takeProperty(xcb_connection_t* c,
                                                xcb_get_property_cookie_t cookie) {
    return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
}

QString processName(std::int32_t pid) {
    if (pid <= 0) {
        return {};
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    return foreigntext::cleanUtf8(comm.read(64));
}

}  // namespace

// Windows redirected with Composite for one capture and let go after it.
// While redirected a window keeps its contents in a pixmap of its own. The
// server fills that pixmap with what the screen showed; the parts that were
// covered (or off the root window) hold nothing useful until the window's
// client paints them again, which the server asks it to do at once. The lease
// follows those repaints with Damage. A window that someone else (a
// compositing manager) redirects already holds all of its pixels.
class X11ScreenService::RedirectLease {
public:
    // How long the clients get to paint what was covered. A client that does
    // not answer in time leaves those parts as the server has them.
    static constexpr std::chrono::milliseconds kRepaintWait{250};

    explicit RedirectLease(X11ScreenService& service)
        : service_(service), lock_(service.redirectMutex_) {}

    ~RedirectLease() {
        xcb_connection_t* c = service_.x_->get();
        for (const Entry& entry : entries_) {
            if (entry.damage != XCB_NONE) {
                xcb_damage_destroy(c, entry.damage);
            }
            if (entry.redirected) {
                // Unchecked: a window gone meanwhile only leaves an error
                // event, drained with the others.
                xcb_composite_unredirect_window(c, entry.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            }
        }
        service_.x_->flush();
    }

    RedirectLease(const RedirectLease&) = delete;
    RedirectLease& operator=(const RedirectLease&) = delete;

    // Whether the pixels the screen shows of a window redirected here count
    // as its contents, or its clients are asked to paint all of `unseen`.
    enum class Repaint { whatWasHidden, everything };

    // Redirects `frame` unless it is already; `unseen` (frame coordinates)
    // is the part wanted that the screen did not show. False when the window
    // is gone.
    bool add(xcb_window_t frame, const QRegion& unseen, Repaint repaint = Repaint::whatWasHidden) {
        xcb_connection_t* c = service_.x_->get();
        const xcb_pixmap_t probe = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> notRedirected(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, probe)));
        if (!notRedirected) {
            xcb_free_pixmap(c, probe);
            entries_.push_back({frame, false, XCB_NONE, {}, 0});
            return true;
        }
        Entry entry{frame, true, XCB_NONE, unseen, 0};
        if (!unseen.isEmpty() && service_.hasDamage_) {
            // Made first, so that no repaint can slip in before it; what the
            // server itself paints while redirecting is told apart by the
            // request it happens in.
            entry.damage = xcb_generate_id(c);
            xcb_damage_create(c, entry.damage, frame, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        }
        const xcb_void_cookie_t redirect =
            xcb_composite_redirect_window_checked(c, frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        entry.redirectSequence = redirect.sequence;
        XcbReply<xcb_generic_error_t> error(xcb_request_check(c, redirect));
        if (error) {
            if (entry.damage != XCB_NONE) {
                xcb_damage_destroy(c, entry.damage);
            }
            return false;
        }
        if (entry.damage == XCB_NONE) {
            entry.unseen = QRegion();
        } else if (repaint == Repaint::everything) {
            askToRepaint(frame);
        }
        entries_.push_back(std::move(entry));
        return true;
    }

    // Waits until every client has painted what it was asked to, or the
    // time is up.
    void awaitRepaints(std::chrono::milliseconds limit = kRepaintWait) {
        const auto waiting = [&] {
            return std::any_of(entries_.begin(), entries_.end(),
                               [](const Entry& e) { return !e.unseen.isEmpty(); });
        };
        if (!waiting()) {
            return;
        }
        xcb_connection_t* c = service_.x_->get();
        std::lock_guard lock(service_.eventMutex_);
        const auto deadline = BootClock::now() + limit;
        while (waiting() && BootClock::now() < deadline) {
            XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
            if (!event) {
                if (service_.x_->hasError()) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if ((event->response_type & 0x7F) != service_.damageEvent_ + XCB_DAMAGE_NOTIFY) {
                continue;
            }
            const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            for (Entry& entry : entries_) {
                if (entry.damage == notify->damage &&
                    event->full_sequence > entry.redirectSequence) {
                    entry.unseen -= QRect(notify->area.x, notify->area.y, notify->area.width,
                                          notify->area.height);
                }
            }
        }
    }

    // A pixmap of the window's contents now, to be freed by the caller;
    // XCB_NONE when the window is gone.
    xcb_pixmap_t pixmapOf(xcb_window_t frame) {
        xcb_connection_t* c = service_.x_->get();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
        return error ? xcb_pixmap_t{XCB_NONE} : pixmap;
    }

private:
    // Sends an expose for the whole of `window` and of every window inside
    // it. A window without a background keeps on screen whatever was drawn
    // there last until its client answers an expose: right after a window
    // in front of it went away (the overlay, say) that is still the other
    // window's picture, which the redirection copies as this one's. Windows
    // with a background are painted by the server on the spot.
    void askToRepaint(xcb_window_t window) {
        xcb_connection_t* c = service_.x_->get();
        std::vector<xcb_window_t> pending{window};
        while (!pending.empty()) {
            const xcb_window_t next = pending.back();
            pending.pop_back();
            const xcb_query_tree_cookie_t children = xcb_query_tree(c, next);
            // Unchecked: an input-only window or one gone meanwhile only
            // leaves an error event, drained with the others.
            xcb_clear_area(c, 1, next, 0, 0, 0, 0);
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, children, nullptr));
            if (tree) {
                const xcb_window_t* ids = xcb_query_tree_children(tree.get());
                pending.insert(pending.end(), ids,
                               ids + xcb_query_tree_children_length(tree.get()));
            }
        }
        service_.x_->flush();
    }

    struct Entry {
        xcb_window_t frame;
        bool redirected;  // by this lease
        xcb_damage_damage_t damage;
        QRegion unseen;  // still to be painted by the client
        unsigned int redirectSequence;
    };

    X11ScreenService& service_;
    std::lock_guard<std::mutex> lock_;
    std::vector<Entry> entries_;
};

std::unique_ptr<X11ScreenService> X11ScreenService::open(const char* displayName) {
    return open(displayName, Options{});
}

std::unique_ptr<X11ScreenService> X11ScreenService::open(const char* displayName, Options options) {
    auto connection = XcbConnection::open(displayName);
    if (!connection) {
        return nullptr;
    }
    if (!options.scales &&
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // The service may be released on any thread; the QObject goes on its own.
        options.scales =
            std::shared_ptr<QtDisplayScales>(new QtDisplayScales(), [](QtDisplayScales* scales) {
                if (QThread::currentThread() == scales->thread()) {
                    delete scales;
                } else {
                    scales->deleteLater();
                }
            });
    }
    return std::unique_ptr<X11ScreenService>(new X11ScreenService(std::move(connection), options));
}

X11ScreenService::X11ScreenService(std::shared_ptr<XcbConnection> connection, Options options)
    : x_(std::move(connection)),
      atoms_(std::make_unique<Atoms>()),
      pixels_(std::make_unique<X11PixelReader>(
          x_, X11PixelReader::Options{options.useSharedMemory, options.idleSegmentLifetime})),
      ownPid_(::getpid()),
      scales_(std::move(options.scales)) {
    xcb_connection_t* c = x_->get();
    Atoms& a = *atoms_;
    a.clientListStacking = x_->atom("_NET_CLIENT_LIST_STACKING");
    a.clientList = x_->atom("_NET_CLIENT_LIST");
    a.wmPid = x_->atom("_NET_WM_PID");
    a.wmName = x_->atom("_NET_WM_NAME");
    a.utf8String = x_->atom("UTF8_STRING");
    a.wmWindowType = x_->atom("_NET_WM_WINDOW_TYPE");
    a.typeDock = x_->atom("_NET_WM_WINDOW_TYPE_DOCK");
    a.typeDesktop = x_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    a.wmState = x_->atom("_NET_WM_STATE");
    a.stateAbove = x_->atom("_NET_WM_STATE_ABOVE");
    a.stateBelow = x_->atom("_NET_WM_STATE_BELOW");
    a.stateHidden = x_->atom("_NET_WM_STATE_HIDDEN");
    a.opacity = x_->atom("_NET_WM_WINDOW_OPACITY");
    a.gtkFrameExtents = x_->atom("_GTK_FRAME_EXTENTS");
    a.strutPartial = x_->atom("_NET_WM_STRUT_PARTIAL");
    a.strut = x_->atom("_NET_WM_STRUT");
    a.activeWindow = x_->atom("_NET_ACTIVE_WINDOW");
    a.restackWindow = x_->atom("_NET_RESTACK_WINDOW");
    a.rootPixmap = x_->atom("_XROOTPMAP_ID");
    a.esetRootPixmap = x_->atom("ESETROOT_PMAP_ID");
    a.timestampProbe = x_->atom("_KLIPTA_TIMESTAMP");
    a.wmDesktop = x_->atom("_NET_WM_DESKTOP");
    a.currentDesktop = x_->atom("_NET_CURRENT_DESKTOP");
    {
        int screenNumber = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
             xcb_screen_next(&it), ++screenNumber) {
            if (it.data->root == x_->root()) {
                break;
            }
        }
        a.compositingManager = x_->atom("_NET_WM_CM_S" + QByteArray::number(screenNumber));
    }

    auto randrCookie = xcb_randr_query_version(c, 1, 5);
    auto compositeCookie = xcb_composite_query_version(c, 0, 4);
    auto resCookie = xcb_res_query_version(c, 1, 2);
    auto damageCookie = xcb_damage_query_version(c, 1, 1);

    XcbReply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(c, randrCookie, nullptr));
    hasRandr15_ = randr && (randr->major_version > 1 ||
                            (randr->major_version == 1 && randr->minor_version >= 5));
    XcbReply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, compositeCookie, nullptr));
    hasComposite_ = composite && (composite->major_version > 0 || composite->minor_version >= 2);
    XcbReply<xcb_res_query_version_reply_t> res(xcb_res_query_version_reply(c, resCookie, nullptr));
    hasXRes_ = res && (res->server_major > 1 || (res->server_major == 1 && res->server_minor >= 2));
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, damageCookie, nullptr));
    const xcb_query_extension_reply_t* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
    hasDamage_ = damage && damageExtension != nullptr && damageExtension->present;
    damageEvent_ = hasDamage_ ? damageExtension->first_event : 0;

    // A hidden window whose property changes tell us the server's time.
    timeWindow_ = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, timeWindow_, x_->root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    x_->flush();
}

X11ScreenService::~X11ScreenService() {
    pixels_.reset();  // idle segments detached; lent ones when their images go
    if (timeWindow_ != XCB_NONE) {
        xcb_destroy_window(x_->get(), timeWindow_);
        x_->flush();
    }
}

std::int32_t X11ScreenService::ownProcessID() const {
    return ownPid_;
}

std::vector<X11ScreenService::Monitor> X11ScreenService::monitors() {
    xcb_connection_t* c = x_->get();
    std::vector<Monitor> out;
    const auto add = [&](std::uint32_t id, const QRect& native, bool primary) {
        double scale = scales_ ? scales_->scaleOf(native) : 1.0;
        if (!std::isfinite(scale) || scale <= 0) {
            scale = 1.0;
        }
        Monitor m;
        m.native = native;
        m.display.displayID = id;
        m.display.frame =
            QRectF(native.x(), native.y(), native.width() / scale, native.height() / scale);
        m.display.scale = scale;
        m.display.isMain = primary;
        out.push_back(m);
    };
    if (hasRandr15_) {
        auto cookie = xcb_randr_get_monitors(c, x_->root(), 1);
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
    if (out.empty()) {
        add(0, QRect(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels), true);
    }
    if (std::none_of(out.begin(), out.end(), [](const auto& m) { return m.display.isMain; })) {
        out.front().display.isMain = true;  // without a primary output the first one leads
    }
    return out;
}

const X11ScreenService::Monitor& X11ScreenService::monitorOf(const std::vector<Monitor>& monitors,
                                                             const QRect& native) {
    const QPoint middle = native.center();
    for (const Monitor& m : monitors) {
        if (m.native.contains(middle)) {
            return m;
        }
    }
    const Monitor* best = &monitors.front();
    long long bestArea = 0;
    for (const Monitor& m : monitors) {
        const QRect common = m.native.intersected(native);
        const long long area = static_cast<long long>(common.width()) * common.height();
        if (!common.isEmpty() && area > bestArea) {
            bestArea = area;
            best = &m;
        }
    }
    return *best;
}

QRectF X11ScreenService::toPoints(const Monitor& monitor, const QRect& native) {
    const double s = monitor.display.scale;
    if (s == 1.0) {
        return QRectF(native);
    }
    const QPointF origin = monitor.native.topLeft();
    return QRectF(origin + (QPointF(native.topLeft()) - origin) / s,
                  QSizeF(native.width() / s, native.height() / s));
}

QList<CapturableDisplay> X11ScreenService::displays() {
    QList<CapturableDisplay> out;
    for (const Monitor& m : monitors()) {
        out.push_back(m.display);
    }
    return out;
}

QRectF X11ScreenService::usableFrame(std::uint32_t displayID) {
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
    const double rootW = x_->screen()->width_in_pixels;
    const double rootH = x_->screen()->height_in_pixels;

    xcb_connection_t* c = x_->get();
    auto listCookie = askProperty(c, x_->root(), atoms_->clientList, XCB_ATOM_WINDOW, 4096);
    const auto clients = cardinals(takeProperty(c, listCookie).get());
    std::vector<xcb_get_property_cookie_t> typeCookies, partialCookies, strutCookies;
    for (std::uint32_t w : clients) {
        typeCookies.push_back(askProperty(c, w, atoms_->wmWindowType, XCB_ATOM_ATOM, 16));
        partialCookies.push_back(askProperty(c, w, atoms_->strutPartial, XCB_ATOM_CARDINAL, 12));
        strutCookies.push_back(askProperty(c, w, atoms_->strut, XCB_ATOM_CARDINAL, 4));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto types = cardinals(takeProperty(c, typeCookies[i]).get());
        auto partial = cardinals(takeProperty(c, partialCookies[i]).get());
        const auto strut = cardinals(takeProperty(c, strutCookies[i]).get());
        if (std::find(types.begin(), types.end(), atoms_->typeDock) == types.end()) {
            continue;
        }
        if (partial.size() < 12 && strut.size() >= 4) {
            // The older form reserves the whole length of the edge.
            partial = {strut[0], strut[1],
                       strut[2], strut[3],
                       0,        static_cast<std::uint32_t>(rootH),
                       0,        static_cast<std::uint32_t>(rootH),
                       0,        static_cast<std::uint32_t>(rootW),
                       0,        static_cast<std::uint32_t>(rootW)};
        }
        if (partial.size() < 12) {
            continue;
        }
        auto spans = [](double a0, double a1, double b0, double b1) { return a0 < b1 && b0 < a1; };
        // Struts are measured from the root window's edges.
        if (partial[0] > 0 && spans(partial[4], partial[5] + 1.0, frame.top(), frame.bottom())) {
            left = std::max(left, static_cast<double>(partial[0]));
        }
        if (partial[1] > 0 && spans(partial[6], partial[7] + 1.0, frame.top(), frame.bottom())) {
            right = std::min(right, rootW - partial[1]);
        }
        if (partial[2] > 0 && spans(partial[8], partial[9] + 1.0, frame.left(), frame.right())) {
            top = std::max(top, static_cast<double>(partial[2]));
        }
        if (partial[3] > 0 && spans(partial[10], partial[11] + 1.0, frame.left(), frame.right())) {
            bottom = std::min(bottom, rootH - partial[3]);
        }
    }
    if (right <= left || bottom <= top) {
        return found->display.frame;
    }
    return inPoints(QRectF(QPointF(left, top), QPointF(right, bottom)));
}

std::vector<X11ScreenService::TopLevel> X11ScreenService::readScene(bool includeOffScreen,
                                                                    bool withDesktop) {
    xcb_connection_t* c = x_->get();
    const xcb_window_t root = x_->root();
    drainEvents();

    auto treeCookie = xcb_query_tree(c, root);
    auto stackingCookie = askProperty(c, root, atoms_->clientListStacking, XCB_ATOM_WINDOW, 4096);
    auto desktopCookie = askProperty(c, root, atoms_->currentDesktop, XCB_ATOM_CARDINAL, 1);
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    auto stackingReply = takeProperty(c, stackingCookie);
    const auto currentDesktop = cardinals(takeProperty(c, desktopCookie).get());
    std::vector<std::uint32_t> clients = cardinals(stackingReply.get());
    if (clients.empty()) {
        auto listCookie = askProperty(c, root, atoms_->clientList, XCB_ATOM_WINDOW, 4096);
        clients = cardinals(takeProperty(c, listCookie).get());
    }
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int childCount = xcb_query_tree_children_length(tree.get());

    // Find the child of the root that holds each client (its frame).
    std::unordered_map<xcb_window_t, xcb_window_t> clientOfFrame;
    {
        std::vector<xcb_window_t> current(clients.begin(), clients.end());
        std::vector<xcb_window_t> origin(clients.begin(), clients.end());
        for (int depth = 0; depth < 8 && !current.empty(); ++depth) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            for (xcb_window_t w : current) {
                cookies.push_back(xcb_query_tree(c, w));
            }
            std::vector<xcb_window_t> nextCurrent, nextOrigin;
            for (std::size_t i = 0; i < cookies.size(); ++i) {
                XcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, cookies[i], nullptr));
                if (!r) {
                    continue;  // the client went away meanwhile
                }
                if (r->parent == root) {
                    clientOfFrame.emplace(current[i], origin[i]);
                } else if (r->parent != XCB_NONE) {
                    nextCurrent.push_back(r->parent);
                    nextOrigin.push_back(origin[i]);
                }
            }
            current = std::move(nextCurrent);
            origin = std::move(nextOrigin);
        }
    }

    struct Pending {
        xcb_window_t frame;
        xcb_window_t client;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Pending> pending;
    pending.reserve(childCount);
    for (int i = 0; i < childCount; ++i) {
        const xcb_window_t frame = children[i];
        auto found = clientOfFrame.find(frame);
        pending.push_back({frame,
                           found == clientOfFrame.end() ? xcb_window_t{XCB_NONE} : found->second,
                           xcb_get_window_attributes(c, frame), xcb_get_geometry(c, frame)});
    }

    struct Visible {
        xcb_window_t frame;
        xcb_window_t client;  // XCB_NONE: override-redirect, no client
        QRect rect;
        int depth;
        bool viewable;
    };
    std::vector<Visible> visible;
    for (const Pending& p : pending) {
        XcbReply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, p.geometry, nullptr));
        if (!attr || !geo || attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        const bool viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        if (p.client == XCB_NONE && (!attr->override_redirect || !viewable)) {
            continue;  // the window manager's own furniture, or a popup that is gone
        }
        if (!viewable && !includeOffScreen) {
            continue;  // a minimized client, or one on another desktop
        }
        visible.push_back({p.frame, p.client, QRect(geo->x, geo->y, geo->width, geo->height),
                           geo->depth, viewable});
    }

    // Properties of every visible window, asked for at once.
    struct Props {
        xcb_get_property_cookie_t pid, wmClass, netName, name, type, state, opacity, frameOpacity,
            gtk, desktop;
        xcb_res_query_client_ids_cookie_t res;
    };
    std::vector<Props> props;
    props.reserve(visible.size());
    for (const Visible& v : visible) {
        const xcb_window_t w = v.client != XCB_NONE ? v.client : v.frame;
        Props p{};
        p.pid = askProperty(c, w, atoms_->wmPid, XCB_ATOM_CARDINAL, 1);
        p.wmClass = askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 128);
        p.netName = askProperty(c, w, atoms_->wmName, atoms_->utf8String, 256);
        p.name = askProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 256);
        p.type = askProperty(c, w, atoms_->wmWindowType, XCB_ATOM_ATOM, 16);
        p.state = askProperty(c, w, atoms_->wmState, XCB_ATOM_ATOM, 32);
        p.opacity = askProperty(c, w, atoms_->opacity, XCB_ATOM_CARDINAL, 1);
        p.frameOpacity = askProperty(c, v.frame, atoms_->opacity, XCB_ATOM_CARDINAL, 1);
        p.gtk = askProperty(c, w, atoms_->gtkFrameExtents, XCB_ATOM_CARDINAL, 4);
        p.desktop = askProperty(c, w, atoms_->wmDesktop, XCB_ATOM_CARDINAL, 1);
        if (hasXRes_) {
            p.res = xres::askClientPID(c, w);
        }
        props.push_back(p);
    }

    // Frames are converted to points on the monitor that holds them; only
    // worth the monitors' round trip when some monitor is scaled.
    std::vector<Monitor> screens;
    if (scales_) {
        screens = monitors();
        if (std::all_of(screens.begin(), screens.end(),
                        [](const Monitor& m) { return m.display.scale == 1.0; })) {
            screens.clear();
        }
    }

    std::vector<TopLevel> scene;
    scene.reserve(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const Visible& v = visible[i];
        const Props& p = props[i];
        TopLevel top;
        top.frame = v.frame;
        top.frameRect = v.rect;
        top.depth = v.depth;
        CapturableWindow& w = top.window;
        w.windowID = v.client != XCB_NONE ? v.client : v.frame;

        std::int32_t pid = 0;
        if (hasXRes_) {
            pid = static_cast<std::int32_t>(xres::takeClientPID(c, p.res));
        }
        const auto pidProp = cardinals(takeProperty(c, p.pid).get());
        if (pid <= 0 && !pidProp.empty()) {
            pid = static_cast<std::int32_t>(pidProp.front());
        }
        w.ownerPID = pid;

        const QByteArray wmClass = bytes(takeProperty(c, p.wmClass).get());
        QString owner;
        if (const qsizetype split = wmClass.indexOf('\0'); split >= 0) {
            owner = foreigntext::cleanUtf8(QByteArrayView(wmClass).sliced(split + 1));
        }
        if (owner.isEmpty()) {
            owner = foreigntext::cleanUtf8(wmClass);
        }
        if (owner.isEmpty()) {
            owner = processName(pid);
        }
        if (!owner.isEmpty()) {
            w.ownerName = owner;
        }

        const QByteArray netName = bytes(takeProperty(c, p.netName).get());
        auto nameReply = takeProperty(c, p.name);
        if (!netName.isEmpty()) {
            w.title = foreigntext::cleanUtf8(netName);
        } else if (nameReply && nameReply->format == 8) {
            const QByteArray raw = bytes(nameReply.get());
            w.title = nameReply->type == atoms_->utf8String
                          ? foreigntext::cleanUtf8(raw)
                          : foreigntext::clean(QString::fromLatin1(raw));
        }

        const auto types = cardinals(takeProperty(c, p.type).get());
        const auto states = cardinals(takeProperty(c, p.state).get());
        auto has = [](const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
            return std::find(list.begin(), list.end(), atom) != list.end();
        };
        const bool desktop = has(types, atoms_->typeDesktop);
        if (v.client == XCB_NONE) {
            w.layer = kLayerOverrideRedirect;
        } else if (has(types, atoms_->typeDock)) {
            w.layer = kLayerDock;
        } else if (has(states, atoms_->stateAbove)) {
            w.layer = kLayerAbove;
        } else if (has(states, atoms_->stateBelow)) {
            w.layer = kLayerBelow;
        } else {
            w.layer = kLayerNormal;
        }

        auto opacity = cardinals(takeProperty(c, p.opacity).get());
        const auto frameOpacity = cardinals(takeProperty(c, p.frameOpacity).get());
        if (opacity.empty()) {
            opacity = frameOpacity;
        }
        w.alpha = opacity.empty() ? 1.0 : static_cast<double>(opacity.front()) / 0xFFFFFFFFu;

        const auto gtk = cardinals(takeProperty(c, p.gtk).get());
        if (gtk.size() == 4) {
            top.csd = QMargins(static_cast<int>(gtk[0]), static_cast<int>(gtk[2]),
                               static_cast<int>(gtk[1]), static_cast<int>(gtk[3]));
        }
        const QRect bounds = v.rect.marginsRemoved(top.csd);
        const QRect native = bounds.isValid() ? bounds : v.rect;
        w.frame = screens.empty() ? QRectF(native) : toPoints(monitorOf(screens, native), native);
        // A window on another desktop may stay mapped with some window
        // managers; one on every desktop says 0xFFFFFFFF.
        const auto onDesktop = cardinals(takeProperty(c, p.desktop).get());
        const bool elsewhere = !onDesktop.empty() && !currentDesktop.empty() &&
                               onDesktop.front() != 0xFFFFFFFFu &&
                               onDesktop.front() != currentDesktop.front();
        w.isOnScreen = v.viewable && !has(states, atoms_->stateHidden) && !elsewhere;
        w.isOwnProcess = pid > 0 && pid == ownPid_;
        top.desktop = desktop;
        if ((desktop && !withDesktop) || (!w.isOnScreen && !includeOffScreen)) {
            continue;
        }
        scene.push_back(std::move(top));
    }
    std::reverse(scene.begin(), scene.end());  // front to back
    return scene;
}

QList<CapturableWindow> X11ScreenService::onScreenWindows() {
    if (x_->hasError()) {
        return {};
    }
    QList<CapturableWindow> out;
    for (auto& top : readScene()) {
        out.push_back(std::move(top.window));
    }
    return out;
}

ScreenContent X11ScreenService::readScreenContent(bool onScreenOnly) {
    if (x_->hasError()) {
        throw ScreenError(QStringLiteral("与 X 服务器的连接已断开。"));
    }
    ScreenContent content;
    content.displays = displays();
    std::vector<TopLevel> scene = readScene(!onScreenOnly);
    // The windows on screen first, front to back, then the others.
    std::stable_partition(scene.begin(), scene.end(),
                          [](const TopLevel& top) { return top.window.isOnScreen; });
    for (auto& top : scene) {
        content.windows.push_back(std::move(top.window));
    }
    return content;
}

namespace {

// What of the `index`th window of a front-to-back scene the screen shows, in
// root pixels: its frame on the root window less the frames in front of it.
QRegion visibleOf(const std::vector<X11ScreenService::TopLevel>& scene, std::size_t index,
                  const QRect& rootRect) {
    QRegion visible(scene[index].frameRect.intersected(rootRect));
    for (std::size_t front = 0; front < index && !visible.isEmpty(); ++front) {
        visible -= scene[front].frameRect;
    }
    return visible;
}

}  // namespace

bool X11ScreenService::compositingManagerRunning() {
    xcb_connection_t* c = x_->get();
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, atoms_->compositingManager), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void X11ScreenService::paintRootBackground(QPainter& painter, const QRect& area,
                                           const QRect& rect) {
    xcb_connection_t* c = x_->get();
    const QPoint at = rect.topLeft() - area.topLeft();
    const int depth = x_->screen()->root_depth;
    if (compositingManagerRunning()) {
        // A compositing manager paints the picture a background setter
        // published, not the root window's own background.
        for (xcb_atom_t atom : {atoms_->rootPixmap, atoms_->esetRootPixmap}) {
            auto ids = cardinals(
                takeProperty(c, askProperty(c, x_->root(), atom, XCB_ATOM_PIXMAP, 1)).get());
            if (ids.empty()) {
                continue;
            }
            try {
                painter.drawImage(at, pixels_->readPlain(ids.front(), rect.x(), rect.y(),
                                                         rect.width(), rect.height(), depth));
                return;
            } catch (const ScreenError&) {
                break;  // a stale property
            }
        }
        painter.fillRect(QRect(at, rect.size()), Qt::black);
        return;
    }
    // Whatever set it (a plain colour, a picture, with or without telling
    // anyone), the root window's background is what a window at the bottom
    // of the stack with its parent's background shows; redirected, that
    // window keeps the background where other windows cover it too. Being
    // under everything and the same as what it covers, it is never seen.
    const xcb_window_t probe = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, x_->root(),
                      static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                      static_cast<std::uint16_t>(rect.width()),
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
            painter.drawImage(at, pixels_->read(pixmap, 0, 0, rect.width(), rect.height(), depth));
            painted = true;
        } catch (const ScreenError&) {
        }
        xcb_free_pixmap(c, pixmap);
    }
    xcb_destroy_window(c, probe);
    x_->flush();
    if (!painted) {
        painter.fillRect(QRect(at, rect.size()), Qt::black);
    }
}

QImage X11ScreenService::composeWithout(const QRect& area, const std::vector<TopLevel>& scene,
                                        const WindowExclusion& exclusion) {
    xcb_connection_t* c = x_->get();
    const QRect rootRect(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels);
    // Everywhere but under the excluded windows the screen is right as it is.
    QImage canvas = pixels_->read(x_->root(), area.x(), area.y(), area.width(), area.height(),
                                  x_->screen()->root_depth);
    QRegion holes;
    for (const TopLevel& top : scene) {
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
    RedirectLease lease(*this);
    std::vector<std::size_t> under;
    for (std::size_t i = 0; i < scene.size(); ++i) {
        const TopLevel& top = scene[i];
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
        const TopLevel& top = scene[*it];
        const xcb_pixmap_t pixmap = lease.pixmapOf(top.frame);
        if (pixmap == XCB_NONE) {
            continue;  // the window vanished meanwhile
        }
        const QRect part = top.frameRect.intersected(patch);
        try {
            const QImage pixels =
                pixels_->read(pixmap, part.x() - top.frameRect.x(), part.y() - top.frameRect.y(),
                              part.width(), part.height(), top.depth);
            painter.setCompositionMode(top.depth == 32 ? QPainter::CompositionMode_SourceOver
                                                       : QPainter::CompositionMode_Source);
            painter.drawImage(part.topLeft() - area.topLeft(), pixels);
        } catch (const ScreenError&) {
        }
        xcb_free_pixmap(c, pixmap);
    }
    painter.end();
    x_->flush();
    return canvas;
}

QImage X11ScreenService::captureRegion(const CapturableDisplay& display, const QRectF& rect,
                                       double scale, const WindowExclusion& exclusion) {
    if (x_->hasError()) {
        throw ScreenError(QStringLiteral("与 X 服务器的连接已断开。"));
    }
    // Points to server pixels about the display's top-left corner, clamped
    // to the root window before any integer conversion.
    const double s = std::isfinite(display.scale) && display.scale > 0 ? display.scale : 1.0;
    const QPointF origin = display.frame.topLeft();
    const double rootW = x_->screen()->width_in_pixels;
    const double rootH = x_->screen()->height_in_pixels;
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
    const QRect rootRect(0, 0, x_->screen()->width_in_pixels, x_->screen()->height_in_pixels);
    const QRect area = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(rootRect);
    if (area.isEmpty()) {
        throw ScreenError(QStringLiteral("截图区域不在屏幕上。"));
    }

    bool mustCompose = false;
    std::vector<TopLevel> scene;
    if (exclusion.ownProcess || !exclusion.windowIDs.empty()) {
        scene = readScene(false, true);
        mustCompose = std::any_of(scene.begin(), scene.end(), [&](const TopLevel& top) {
            return exclusion.excludes(top.window) && top.frameRect.intersects(area);
        });
    }
    QImage image;
    if (mustCompose) {
        if (!hasComposite_) {
            throw ScreenError(QStringLiteral("X 服务器不支持 Composite，无法排除本程序的窗口。"));
        }
        image = composeWithout(area, scene, exclusion);
    } else {
        image = pixels_->read(x_->root(), area.x(), area.y(), area.width(), area.height(),
                              x_->screen()->root_depth);
    }
    const QSize wanted(std::max(1, static_cast<int>(std::round(rect.width() * scale))),
                       std::max(1, static_cast<int>(std::round(rect.height() * scale))));
    if (image.size() != wanted) {
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image;
}

QImage X11ScreenService::captureWindow(std::uint32_t windowID, double scale, bool includeShadow) {
    if (!hasComposite_) {
        throw ScreenError(QStringLiteral("X 服务器不支持 Composite，无法单独截取窗口。"));
    }
    const auto scene = readScene();
    auto found = std::find_if(scene.begin(), scene.end(),
                              [&](const TopLevel& t) { return t.window.windowID == windowID; });
    if (found == scene.end()) {
        throw ScreenError(QStringLiteral("目标窗口已关闭或最小化，请重新选取。"));
    }
    xcb_connection_t* c = x_->get();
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
    RedirectLease lease(*this);
    if (!lease.add(found->frame, QRegion(local), RedirectLease::Repaint::everything)) {
        throw ScreenError(QStringLiteral("目标窗口已关闭或最小化，请重新选取。"));
    }
    lease.awaitRepaints();
    const xcb_pixmap_t pixmap = lease.pixmapOf(found->frame);
    if (pixmap == XCB_NONE) {
        throw ScreenError(QStringLiteral("目标窗口已关闭或最小化，请重新选取。"));
    }
    QImage image;
    try {
        image = pixels_->read(pixmap, local.x(), local.y(), local.width(), local.height(),
                              found->depth);
    } catch (...) {
        xcb_free_pixmap(c, pixmap);
        x_->flush();
        throw;
    }
    xcb_free_pixmap(c, pixmap);
    x_->flush();
    // The window's size in points is its pixel size over its monitor's scale.
    double windowScale = 1.0;
    if (scales_) {
        windowScale = monitorOf(monitors(), found->frameRect).display.scale;
    }
    const QSize wanted(
        std::max(1, static_cast<int>(std::round(local.width() / windowScale * scale))),
        std::max(1, static_cast<int>(std::round(local.height() / windowScale * scale))));
    if (image.size() != wanted) {
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return image;
}

std::optional<QRectF> X11ScreenService::contentFrame(std::uint32_t windowID) {
    if (x_->hasError()) {
        return std::nullopt;
    }
    xcb_connection_t* c = x_->get();
    auto attributesCookie = xcb_get_window_attributes(c, windowID);
    auto geometryCookie = xcb_get_geometry(c, windowID);
    auto originCookie = xcb_translate_coordinates(c, windowID, x_->root(), 0, 0);
    auto gtkCookie = askProperty(c, windowID, atoms_->gtkFrameExtents, XCB_ATOM_CARDINAL, 4);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    const auto gtk = cardinals(takeProperty(c, gtkCookie).get());
    if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return std::nullopt;
    }
    QRect native(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    // A client that draws its own decorations reports its area without
    // the shadow margins, as the window list does.
    if (gtk.size() == 4) {
        const QRect inside =
            native.marginsRemoved(QMargins(static_cast<int>(gtk[0]), static_cast<int>(gtk[2]),
                                           static_cast<int>(gtk[1]), static_cast<int>(gtk[3])));
        if (inside.isValid()) {
            native = inside;
        }
    }
    if (scales_) {
        const std::vector<Monitor> screens = monitors();
        if (!screens.empty() && std::any_of(screens.begin(), screens.end(), [](const Monitor& m) {
                return m.display.scale != 1.0;
            })) {
            return toPoints(monitorOf(screens, native), native);
        }
    }
    return QRectF(native);
}

std::optional<std::uint32_t> X11ScreenService::activeWindow() {
    xcb_connection_t* c = x_->get();
    const auto ids = cardinals(
        takeProperty(c, askProperty(c, x_->root(), atoms_->activeWindow, XCB_ATOM_WINDOW, 1))
            .get());
    if (ids.empty() || ids.front() == XCB_NONE) {
        return std::nullopt;
    }
    return ids.front();
}

void X11ScreenService::drainEvents() {
    std::lock_guard lock(eventMutex_);
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(x_->get())}) {
    }
}

xcb_timestamp_t X11ScreenService::serverTime() {
    std::lock_guard lock(eventMutex_);
    xcb_connection_t* c = x_->get();
    xcb_change_property(c, XCB_PROP_MODE_APPEND, timeWindow_, atoms_->timestampProbe,
                        XCB_ATOM_INTEGER, 32, 0, nullptr);
    x_->flush();
    const auto deadline = BootClock::now() + std::chrono::milliseconds(200);
    while (BootClock::now() < deadline) {
        XcbReply<xcb_generic_event_t> event(xcb_poll_for_event(c));
        if (!event) {
            if (x_->hasError()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
            if (notify->window == timeWindow_) {
                return notify->time;
            }
        }
    }
    return XCB_CURRENT_TIME;
}

void X11ScreenService::sendRootMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0,
                                       std::uint32_t d1, std::uint32_t d2) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    xcb_send_event(x_->get(), 0, x_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    x_->flush();
}

void X11ScreenService::activateWindow(std::uint32_t windowID) {
    // Source 2: a pager or tool acting on the person's behalf, which window
    // managers honour without focus-stealing prevention.
    const auto current = activeWindow();
    sendRootMessage(windowID, atoms_->activeWindow, 2, serverTime(), current.value_or(XCB_NONE));
}

void X11ScreenService::raiseWindow(std::uint32_t windowID) {
    sendRootMessage(windowID, atoms_->restackWindow, 2, XCB_NONE, XCB_STACK_MODE_ABOVE);
}

bool X11ScreenService::stackBelow(std::uint32_t ownWindowID, std::uint32_t targetWindowID) {
    const auto scene = readScene();
    auto find = [&](std::uint32_t id) {
        return std::find_if(scene.begin(), scene.end(),
                            [&](const TopLevel& t) { return t.window.windowID == id; });
    };
    auto own = find(ownWindowID);
    auto target = find(targetWindowID);
    if (own == scene.end() || target == scene.end()) {
        return false;
    }
    if (own->frame == own->window.windowID) {
        // Not managed: restack it ourselves against the target's frame.
        const std::uint32_t values[] = {target->frame, XCB_STACK_MODE_BELOW};
        xcb_configure_window(x_->get(), own->frame,
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        x_->flush();
    } else {
        sendRootMessage(ownWindowID, atoms_->restackWindow, 2, targetWindowID,
                        XCB_STACK_MODE_BELOW);
    }
    return true;
}

}  // namespace klipta
