/*
 * Lists the windows of an X screen by sending requests in batches and collecting the replies
 * afterwards, so the cost is a few round trips rather than several per window. `read` takes the
 * root's children and client list, matches each client to the root's child that holds it, asks for
 * the properties of the children worth listing, and only then turns each set of replies into an
 * `X11TopLevel`. The cookies in `Requests` tie the last two steps together: what `askProperties`
 * sends, `describe` collects. `contentFrame` stands apart and answers for a single window with a
 * fresh set of requests.
 */
#include "platform/X11WindowScene.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <xcb/res.h>

#include <QFile>

#include "platform/ForeignText.h"
#include "platform/X11Properties.h"
#include "platform/X11WindowOwners.h"

namespace klipta {

namespace {

// Reparenting window managers nest a client a level or two deep; deeper is
// not a frame.
constexpr int kMaxFrameDepth = 8;

// Yields an empty name when the pid is unknown (0 or less) or when the process has already exited
// and its /proc entry is gone. The kernel keeps this name very short, so 64 bytes hold all of it.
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

bool contains(const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
    return std::find(list.begin(), list.end(), atom) != list.end();
}

// The child of the root that holds each client (its frame), walking every
// client's ancestors a level per round trip. A window among the root's
// children is its own frame without asking: a client the window manager did
// not reparent costs no round trip, one nested a level deep costs one.
std::unordered_map<xcb_window_t, xcb_window_t> clientsByFrame(
    xcb_connection_t* c, xcb_window_t root, const std::vector<std::uint32_t>& clients,
    const std::unordered_set<xcb_window_t>& rootChildren) {
    std::unordered_map<xcb_window_t, xcb_window_t> clientOfFrame;
    // `current` and `origin` run in parallel: `current[i]` is the ancestor reached so far on
    // behalf of the client `origin[i]`. Both must grow and be emptied together.
    std::vector<xcb_window_t> current;
    std::vector<xcb_window_t> origin;
    const auto step = [&](xcb_window_t window, xcb_window_t client) {
        // `emplace` keeps an entry that is already there, so when two clients lead to the same
        // frame the one recorded first stays.
        if (rootChildren.count(window) != 0) {
            clientOfFrame.emplace(window, client);
        } else {
            current.push_back(window);
            origin.push_back(client);
        }
    };
    for (const std::uint32_t client : clients) {
        step(client, client);
    }
    // For a client C inside a frame F, C is queued at the start, the first pass learns that its
    // parent is F, and `step` records F with C, which leaves `current` empty and ends the loop. A
    // client still unresolved after the last pass gets no entry in the map.
    for (int depth = 0; depth < kMaxFrameDepth && !current.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        for (xcb_window_t w : current) {
            cookies.push_back(xcb_query_tree(c, w));
        }
        // The lists are moved out first because `step` appends the next level to `current` and
        // `origin` while this level's replies are still being read.
        const std::vector<xcb_window_t> asked = std::exchange(current, {});
        const std::vector<xcb_window_t> askedFor = std::exchange(origin, {});
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            XcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, cookies[i], nullptr));
            if (!r) {
                continue;  // the client went away meanwhile
            }
            // The root is not among its own children, so `step` would queue it as one more
            // ancestor; the frame has to be recorded here. A parent of XCB_NONE means the queried
            // window is itself a root, and it is dropped.
            if (r->parent == root) {
                // Mapped after the root's children were listed.
                clientOfFrame.emplace(asked[i], askedFor[i]);
            } else if (r->parent != XCB_NONE) {
                step(r->parent, askedFor[i]);
            }
        }
    }
    return clientOfFrame;
}

// The application's name: the class part of WM_CLASS, else its instance
// part, else the name of the process.
QString ownerNameOf(const QByteArray& wmClass, std::int32_t pid) {
    QString owner;
    // WM_CLASS holds two strings, each ended by a NUL. For "editor\0Editor\0" the split is at 6
    // and the class part starts at 7. If the NUL is the last byte, `sliced` gives an empty view
    // and the fallbacks below apply.
    if (const qsizetype split = wmClass.indexOf('\0'); split >= 0) {
        owner = foreigntext::cleanUtf8(QByteArrayView(wmClass).sliced(split + 1));
    }
    if (owner.isEmpty()) {
        owner = foreigntext::cleanUtf8(wmClass);
    }
    if (owner.isEmpty()) {
        owner = processName(pid);
    }
    return owner;
}

// _NET_WM_NAME, else WM_NAME in UTF-8 or Latin-1 as its type says.
QString titleOf(const QByteArray& netName, const xcb_get_property_reply_t* name,
                xcb_atom_t utf8String) {
    if (!netName.isEmpty()) {
        return foreigntext::cleanUtf8(netName);
    }
    // The property was asked for with any type, so the reply must show what it holds. Only format
    // 8 is byte text; 16 or 32 bit items are not characters.
    if (name != nullptr && name->format == 8) {
        const QByteArray raw = x11props::bytes(name);
        return name->type == utf8String ? foreigntext::cleanUtf8(raw)
                                        : foreigntext::clean(QString::fromLatin1(raw));
    }
    return {};
}

// The order of the tests is the precedence: a dock that also asks to be above stays a dock, and a
// window that carries both the above and the below state counts as above.
int layerOf(bool overrideRedirect, const std::vector<std::uint32_t>& types,
            const std::vector<std::uint32_t>& states, const X11ScreenAtoms& atoms) {
    if (overrideRedirect) {
        return windowlayer::overrideRedirect;
    }
    if (contains(types, atoms.typeDock)) {
        return windowlayer::dock;
    }
    if (contains(states, atoms.stateAbove)) {
        return windowlayer::above;
    }
    if (contains(states, atoms.stateBelow)) {
        return windowlayer::below;
    }
    return windowlayer::normal;
}

}  // namespace

struct X11WindowScene::Root {
    XcbReply<xcb_query_tree_reply_t> tree;  // null when the server failed
    std::vector<std::uint32_t> clients;     // the managed clients
    // Empty when the window manager does not publish it; `describe` then places no window on
    // another desktop.
    std::vector<std::uint32_t> currentDesktop;
};

// What `listableChildren` learned of one child of the root. `frame` and `client` are the same
// window when the client was not reparented.
struct X11WindowScene::Child {
    xcb_window_t frame;
    xcb_window_t client;  // XCB_NONE: override-redirect, no client
    QRect rect;
    int depth;
    bool viewable;
};

// Cookies of requests whose replies are still to come. `describe` takes each of them once; one
// left untaken would leave its reply queued in the connection.
struct X11WindowScene::Requests {
    xcb_get_property_cookie_t pid, wmClass, netName, name, type, state, opacity, frameOpacity, gtk,
        desktop;
    // Stays zeroed when the server lacks XRes, and must not be taken then.
    xcb_res_query_client_ids_cookie_t res;
};

X11WindowScene::X11WindowScene(X11ScreenConnection& connection, const X11Displays& displays,
                               std::int32_t ownPid)
    : connection_(connection), displays_(displays), ownPid_(ownPid) {
}

std::vector<X11TopLevel> X11WindowScene::read(bool includeOffScreen, bool withDesktop) {
    connection_.drainEvents();
    const Root root = readRoot();
    if (!root.tree) {
        return {};
    }
    const std::vector<Child> children = listableChildren(root, includeOffScreen);
    // Properties of every child, asked for at once.
    std::vector<Requests> requests;
    // `requests[i]` belongs to `children[i]`; the loop further down relies on the two lists having
    // the same order and length.
    requests.reserve(children.size());
    for (const Child& child : children) {
        requests.push_back(askProperties(child));
    }
    // Frames are converted to points on the monitor that holds them; only
    // worth the monitors' round trip when some monitor is scaled.
    const std::vector<X11Monitor> scaled = displays_.scaledMonitors();

    std::vector<X11TopLevel> scene;
    scene.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        // A window that is about to be dropped is described all the same: whether it is a desktop
        // or on screen is known only from its properties, and this call also collects its replies.
        X11TopLevel top = describe(children[i], requests[i], scaled, root.currentDesktop);
        // `listableChildren` already left out the unmapped clients. This second test catches
        // windows that are mapped yet hidden by their state or placed on another desktop.
        if ((top.desktop && !withDesktop) || (!top.window.isOnScreen && !includeOffScreen)) {
            continue;
        }
        scene.push_back(std::move(top));
    }
    std::reverse(scene.begin(), scene.end());  // front to back
    return scene;
}

X11WindowScene::Root X11WindowScene::readRoot() {
    xcb_connection_t* c = connection_.get();
    const xcb_window_t root = connection_.x().root();
    const X11ScreenAtoms& atoms = connection_.atoms();
    // All three requests go out before the first reply is awaited, so they share a round trip.
    auto treeCookie = xcb_query_tree(c, root);
    auto stackingCookie = x11props::ask(c, root, atoms.clientListStacking, XCB_ATOM_WINDOW, 4096);
    auto desktopCookie = x11props::ask(c, root, atoms.currentDesktop, XCB_ATOM_CARDINAL, 1);
    Root out;
    out.tree.reset(xcb_query_tree_reply(c, treeCookie, nullptr));
    out.clients = x11props::cardinals(x11props::take(c, stackingCookie).get());
    out.currentDesktop = x11props::cardinals(x11props::take(c, desktopCookie).get());
    // Not every window manager publishes the stacking list. The plain client list serves as well,
    // since stacking comes from the order of the root's children and the clients are only matched
    // to their frames. It costs a round trip of its own, so it is asked for only when needed.
    if (out.clients.empty()) {
        auto listCookie = x11props::ask(c, root, atoms.clientList, XCB_ATOM_WINDOW, 4096);
        out.clients = x11props::cardinals(x11props::take(c, listCookie).get());
    }
    return out;
}

std::vector<X11WindowScene::Child> X11WindowScene::listableChildren(const Root& root,
                                                                    bool includeOffScreen) {
    xcb_connection_t* c = connection_.get();
    // `ids` points into the reply that `root.tree` owns, so it is valid only as long as `root` is.
    const xcb_window_t* ids = xcb_query_tree_children(root.tree.get());
    const int count = xcb_query_tree_children_length(root.tree.get());

    // Keeps a child together with its two cookies while the walk to the frames runs between asking
    // and answering.
    struct Pending {
        xcb_window_t frame;
        xcb_window_t client;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    // Asked before the walk to the frames, so that they share its first
    // round trip.
    std::vector<Pending> pending;
    pending.reserve(count);
    for (int i = 0; i < count; ++i) {
        pending.push_back(
            {ids[i], XCB_NONE, xcb_get_window_attributes(c, ids[i]), xcb_get_geometry(c, ids[i])});
    }
    const auto clientOfFrame = clientsByFrame(c, connection_.x().root(), root.clients,
                                              std::unordered_set<xcb_window_t>(ids, ids + count));
    for (Pending& p : pending) {
        if (const auto found = clientOfFrame.find(p.frame); found != clientOfFrame.end()) {
            p.client = found->second;
        }
    }

    std::vector<Child> out;
    for (const Pending& p : pending) {
        // Both replies are taken before either is tested, so a skipped window leaves nothing
        // queued. A null reply means that the window was destroyed after the tree was read.
        // Input-only windows have no pixels to show.
        XcbReply<xcb_get_window_attributes_reply_t> attr(
            xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, p.geometry, nullptr));
        if (!attr || !geo || attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        // The state is that of the root's child, thus of the frame and not of the client inside
        // it.
        const bool viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
        if (p.client == XCB_NONE && (!attr->override_redirect || !viewable)) {
            continue;  // the window manager's own furniture, or a popup that is gone
        }
        if (!viewable && !includeOffScreen) {
            continue;  // a minimized client, or one on another desktop
        }
        // The server reports a position relative to the parent. The parent here is the root, so
        // these are already root coordinates.
        out.push_back({p.frame, p.client, QRect(geo->x, geo->y, geo->width, geo->height),
                       geo->depth, viewable});
    }
    return out;
}

X11WindowScene::Requests X11WindowScene::askProperties(const Child& child) {
    xcb_connection_t* c = connection_.get();
    const X11ScreenAtoms& atoms = connection_.atoms();
    // The client carries the properties that describe the application; its frame belongs to the
    // window manager. An override-redirect window has no client and is asked itself.
    const xcb_window_t w = child.client != XCB_NONE ? child.client : child.frame;
    Requests r{};
    r.pid = x11props::ask(c, w, atoms.wmPid, XCB_ATOM_CARDINAL, 1);
    r.wmClass = x11props::ask(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 128);
    r.netName = x11props::ask(c, w, atoms.wmName, atoms.utf8String, 256);
    r.name = x11props::ask(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 256);
    r.type = x11props::ask(c, w, atoms.wmWindowType, XCB_ATOM_ATOM, 16);
    r.state = x11props::ask(c, w, atoms.wmState, XCB_ATOM_ATOM, 32);
    r.opacity = x11props::ask(c, w, atoms.opacity, XCB_ATOM_CARDINAL, 1);
    // Opacity may be set on the frame instead of the client, so both are asked. `describe` prefers
    // the client's value.
    r.frameOpacity = x11props::ask(c, child.frame, atoms.opacity, XCB_ATOM_CARDINAL, 1);
    r.gtk = x11props::ask(c, w, atoms.gtkFrameExtents, XCB_ATOM_CARDINAL, 4);
    r.desktop = x11props::ask(c, w, atoms.wmDesktop, XCB_ATOM_CARDINAL, 1);
    // `describe` tests the same condition before it takes this cookie; the two must stay in step.
    if (connection_.hasXRes()) {
        r.res = xres::askClientPID(c, w);
    }
    return r;
}

// Turns the replies for one child into a listed window. A property that is missing, or whose
// window has gone, reads as empty and leaves a default or a fallback in place, so the window is
// still described.
X11TopLevel X11WindowScene::describe(const Child& child, const Requests& r,
                                     const std::vector<X11Monitor>& scaledMonitors,
                                     const std::vector<std::uint32_t>& currentDesktop) {
    xcb_connection_t* c = connection_.get();
    const X11ScreenAtoms& atoms = connection_.atoms();
    const auto cardinalsOf = [c](xcb_get_property_cookie_t cookie) {
        return x11props::cardinals(x11props::take(c, cookie).get());
    };
    X11TopLevel top;
    top.frame = child.frame;
    top.frameRect = child.rect;
    top.depth = child.depth;
    CapturableWindow& w = top.window;
    w.windowID = child.client != XCB_NONE ? child.client : child.frame;

    // The server knows the client's process even where a sandbox hides it
    // from the property.
    std::int32_t pid = 0;
    if (connection_.hasXRes()) {
        pid = static_cast<std::int32_t>(xres::takeClientPID(c, r.res));
    }
    // Taken even when XRes has already given the pid, since the reply has to be collected either
    // way.
    const auto pidProp = cardinalsOf(r.pid);
    if (pid <= 0 && !pidProp.empty()) {
        pid = static_cast<std::int32_t>(pidProp.front());
    }
    w.ownerPID = pid;
    // When no source gives a name, `ownerName` keeps its default value.
    if (QString owner = ownerNameOf(x11props::bytes(x11props::take(c, r.wmClass).get()), pid);
        !owner.isEmpty()) {
        w.ownerName = std::move(owner);
    }
    const QByteArray netName = x11props::bytes(x11props::take(c, r.netName).get());
    // Held in a local because `titleOf` reads the reply through a plain pointer.
    const auto nameReply = x11props::take(c, r.name);
    w.title = titleOf(netName, nameReply.get(), atoms.utf8String);

    const auto types = cardinalsOf(r.type);
    const auto states = cardinalsOf(r.state);
    w.layer = layerOf(child.client == XCB_NONE, types, states, atoms);

    auto opacity = cardinalsOf(r.opacity);
    const auto frameOpacity = cardinalsOf(r.frameOpacity);
    // The frame's value counts only when the client has none; the two are not multiplied.
    if (opacity.empty()) {
        opacity = frameOpacity;
    }
    // The property spans the full 32 bit range: 0xFFFFFFFF gives 1.0 and 0x7FFFFFFF about 0.5. A
    // window without it is opaque.
    w.alpha = opacity.empty() ? 1.0 : static_cast<double>(opacity.front()) / 0xFFFFFFFFu;

    const auto gtk = cardinalsOf(r.gtk);
    // The property lists left, right, top, bottom, while QMargins takes left, top, right, bottom,
    // hence the swapped indices. The values 26, 26, 23, 29 become QMargins(26, 23, 26, 29).
    if (gtk.size() == 4) {
        top.csd = QMargins(static_cast<int>(gtk[0]), static_cast<int>(gtk[2]),
                           static_cast<int>(gtk[1]), static_cast<int>(gtk[3]));
    }
    // With those margins a rectangle of 852 by 652 shrinks to 800 by 600. Margins that would leave
    // nothing are ignored for the frame, and the whole rectangle is used.
    const QRect bounds = child.rect.marginsRemoved(top.csd);
    w.frame = X11Displays::toPoints(scaledMonitors, bounds.isValid() ? bounds : child.rect);
    // A window on another desktop may stay mapped with some window
    // managers; one on every desktop says 0xFFFFFFFF.
    const auto onDesktop = cardinalsOf(r.desktop);
    // Both desktops must be known. A window on desktop 2 while 0 is current is elsewhere; one that
    // does not name its desktop is taken to be on the current one.
    const bool elsewhere = !onDesktop.empty() && !currentDesktop.empty() &&
                           onDesktop.front() != 0xFFFFFFFFu &&
                           onDesktop.front() != currentDesktop.front();
    w.isOnScreen = child.viewable && !contains(states, atoms.stateHidden) && !elsewhere;
    // Without the first test an unknown pid of 0 could match an `ownPid_` of 0.
    w.isOwnProcess = pid > 0 && pid == ownPid_;
    top.desktop = contains(types, atoms.typeDesktop);
    return top;
}

// Asks for everything about one window in a single round trip. The result is empty when the
// connection is broken, the window is gone or it is not viewable.
std::optional<QRectF> X11WindowScene::contentFrame(std::uint32_t windowID) {
    XcbConnection& x = connection_.x();
    if (x.hasError()) {
        return std::nullopt;
    }
    xcb_connection_t* c = x.get();
    auto attributesCookie = xcb_get_window_attributes(c, windowID);
    auto geometryCookie = xcb_get_geometry(c, windowID);
    // The geometry of a reparented client is relative to its frame, so its origin is translated to
    // the root instead. A client at (4, 28) in a frame at (100, 50) gives (104, 78), borders
    // aside.
    auto originCookie = xcb_translate_coordinates(c, windowID, x.root(), 0, 0);
    auto gtkCookie =
        x11props::ask(c, windowID, connection_.atoms().gtkFrameExtents, XCB_ATOM_CARDINAL, 4);
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    const auto gtk = x11props::cardinals(x11props::take(c, gtkCookie).get());
    // Tested only after all four replies have been collected, so that an early return leaves none
    // behind.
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
        // Margins as large as the window would leave an invalid rectangle; the full client area is
        // kept then.
        if (inside.isValid()) {
            native = inside;
        }
    }
    return X11Displays::toPoints(displays_.scaledMonitors(), native);
}

}  // namespace klipta
