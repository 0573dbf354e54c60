/*
 * Follows the root window's active-window property and answers questions about client windows, on
 * an X connection of its own. A socket notifier runs readEvents(), which empties the event queue,
 * remembers the latest server time and, if the property changed, reads it again and emits the
 * result. The queries block for the server's reply. requestActivation() only sends a message,
 * stamped with the remembered time; if the window manager acts on it, the outcome arrives as
 * another property change.
 */
#include "platform/X11ActiveWindow.h"

#include <algorithm>
#include <cstring>

#include <QSocketNotifier>

#include "platform/X11WindowOwners.h"

namespace klipta {

std::unique_ptr<X11ActiveWindow> X11ActiveWindow::open(QObject* parent) {
    auto connection = XcbConnection::open();
    if (!connection) {
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique. It runs only with a connection
    // in hand, which is why the other methods use x_ without a null check.
    return std::unique_ptr<X11ActiveWindow>(new X11ActiveWindow(std::move(connection), parent));
}

X11ActiveWindow::X11ActiveWindow(std::unique_ptr<XcbConnection> connection, QObject* parent)
    : QObject(parent), x_(std::move(connection)) {
    activeAtom_ = x_->atom("_NET_ACTIVE_WINDOW");
    pidAtom_ = x_->atom("_NET_WM_PID");
    stackingAtom_ = x_->atom("_NET_CLIENT_LIST_STACKING");
    // Event masks are per client: this selects property changes of the root
    // window for this connection only.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_->get(), x_->root(), XCB_CW_EVENT_MASK, &mask);
    // xcb buffers requests; unsent, the event selection would not reach the server and no property
    // changes would be reported.
    x_->flush();
    notifier_ = new QSocketNotifier(x_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11ActiveWindow::readEvents);
}

X11ActiveWindow::~X11ActiveWindow() = default;

void X11ActiveWindow::readEvents() {
    // Changes read in one batch lead to a single signal. If the active window went from A to B to
    // C meanwhile, listeners hear only of the window that the property names when it is read
    // below.
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
        // The top bit marks events sent by another client, so it is masked off before the type is
        // compared.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // The time is taken from every property event, not just those for the active window,
            // to keep activation requests as recent as possible.
            lastTime_ = property->time;
            if (property->window == x_->root() && property->atom == activeAtom_) {
                changed = true;
            }
        }
        std::free(event);
    }
    if (x_->hasError()) {
        // A broken connection can leave its socket readable, and the notifier would then fire over
        // and over. No further changes are signalled after this.
        notifier_->setEnabled(false);
        return;
    }
    if (changed) {
        Q_EMIT activeWindowChanged(activeWindow());
    }
}

quint32 X11ActiveWindow::activeWindow() {
    const auto cookie =
        xcb_get_property(x_->get(), 0, x_->root(), activeAtom_, XCB_ATOM_WINDOW, 0, 1);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_->get(), cookie, nullptr));
    // An unset property comes back with format 0, and one of another type comes back without data,
    // so both end up as "no window".
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    quint32 window = 0;
    std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof(window));
    return window;
}

qint64 X11ActiveWindow::windowPid(quint32 window) {
    if (window == 0) {
        return -1;
    }
    const auto cookie = xcb_get_property(x_->get(), 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_->get(), cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return -1;
    }
    quint32 pid = 0;
    std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof(pid));
    return pid;
}

// For a window that is gone the server sends an error, which leaves the reply null. A failed
// connection does the same and also counts as "does not exist".
bool X11ActiveWindow::windowExists(quint32 window) {
    if (window == 0) {
        return false;
    }
    const auto cookie = xcb_get_window_attributes(x_->get(), window);
    XcbReply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(x_->get(), cookie, nullptr));
    return reply != nullptr;
}

std::optional<WindowOwner> X11ActiveWindow::owner(quint32 window) {
    if (!owners_) {
        // The reader is given a reference to the connection. owners_ is declared after x_, so it
        // is destroyed first.
        owners_ = std::make_unique<X11WindowOwners>(*x_);
    }
    return owners_->read(window);
}

void X11ActiveWindow::requestActivation(quint32 window) {
    if (window == 0) {
        return;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeAtom_;
    message.data.data32[0] = 2;  // source indication: a pager
    // Until the first property event has been read, this is still XCB_CURRENT_TIME.
    message.data.data32[1] = lastTime_;
    message.data.data32[2] = 0;
    // The message goes to the root window with the substructure masks because that is where a
    // window manager listens; the window to activate is named inside it.
    xcb_send_event(x_->get(), 0, x_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    x_->flush();
}

namespace {

// Bounds the window lists read from the server: far more windows than any
// desktop shows.
constexpr uint32_t kMaxListedWindows = 65536;

// The windows of `windows` in the order they have in `bottomToTop`, front
// (last) first. `key` maps a window to what `bottomToTop` lists.
template <typename Key>
std::vector<quint32> orderedFrontToBack(const std::vector<quint32>& windows,
                                        const std::vector<quint32>& bottomToTop, Key key) {
    // Pairs each window found with its index in the stack. For windows {A, B, C} and a stack {C,
    // X, A}, A gets 2, C gets 0 and B is dropped, so the result is A, C.
    std::vector<std::pair<std::ptrdiff_t, quint32>> placed;
    for (const quint32 window : windows) {
        const auto it = std::find(bottomToTop.begin(), bottomToTop.end(), key(window));
        if (it != bottomToTop.end()) {
            placed.emplace_back(it - bottomToTop.begin(), window);
        }
    }
    // Windows with the same key share an index; the stable sort keeps them in the caller's order.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<quint32> ordered;
    ordered.reserve(placed.size());
    for (const auto& [index, window] : placed) {
        ordered.push_back(window);
    }
    return ordered;
}

}  // namespace

std::vector<quint32> X11ActiveWindow::frontToBack(const std::vector<quint32>& windows) {
    if (windows.empty()) {
        return {};
    }
    const auto cookie = xcb_get_property(x_->get(), 0, x_->root(), stackingAtom_, XCB_ATOM_WINDOW,
                                         0, kMaxListedWindows);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_->get(), cookie, nullptr));
    // A missing, mistyped or empty list falls through to the root's children below.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW &&
        xcb_get_property_value_length(reply.get()) >= 4) {
        const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
        // The reply's length is in bytes, four for each window id.
        const std::vector<quint32> stacking(
            values, values + xcb_get_property_value_length(reply.get()) / 4);
        return orderedFrontToBack(windows, stacking, [](quint32 window) { return window; });
    }

    // No window manager keeps the list: the root's children are stacked
    // bottom to top, and each of our windows sits in one of them.
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), x_->root()), nullptr));
    if (!tree) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::vector<quint32> stacking(children,
                                        children + xcb_query_tree_children_length(tree.get()));
    // Each lookup costs at least one round trip per window. A window that has vanished maps to 0,
    // which is no child of the root, and is left out.
    return orderedFrontToBack(windows, stacking,
                              [this](quint32 window) { return topLevelAncestor(window); });
}

quint32 X11ActiveWindow::topLevelAncestor(quint32 window) {
    // Frames nest a client a few levels deep at most; the bound only guards
    // against a server that answers nonsense.
    for (int depth = 0; depth < 64 && window != 0; ++depth) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x_->get(), xcb_query_tree(x_->get(), window), nullptr));
        if (!tree) {
            return 0;
        }
        // For a client inside a frame, the first pass moves up to the frame and the second returns
        // it, as its parent is the root. A window directly under the root returns itself.
        if (tree->parent == x_->root() || tree->parent == XCB_WINDOW_NONE) {
            return window;
        }
        window = tree->parent;
    }
    return 0;
}

}  // namespace klipta
