/*
 * Follows the desktop's animation switch, the XSETTINGS entry "Gtk/EnableAnimations", over an X
 * connection of its own. The constructor subscribes to owner changes of the settings selection,
 * finds the current owner and reads its property; after that a socket notifier drives
 * readEvents(), which looks up the owner again or just rereads the property. Each path ends in
 * setAnimationsEnabled(), which holds the last known value and signals changes. An empty value
 * means the setting is unknown, which is distinct from off.
 */
#include "platform/DesktopMotion.h"

#include <span>
#include <xcb/xfixes.h>

#include <QSocketNotifier>

#include "platform/CompositingManager.h"
#include "platform/XSettingsParser.h"

namespace klipta {

namespace {

// Far more than any desktop publishes; a larger property is not read.
constexpr uint32_t kMaxPropertyWords = 64 * 1024;

}  // namespace

// Going from on or off to unknown counts as a change too. The value is stored before the signal,
// so a slot that asks for it sees the new one.
void DesktopMotion::setAnimationsEnabled(std::optional<bool> enabled) {
    if (enabled == animationsEnabled_) {
        return;
    }
    animationsEnabled_ = enabled;
    Q_EMIT animationsEnabledChanged();
}

std::unique_ptr<X11DesktopMotion> X11DesktopMotion::open(QObject* parent) {
    std::unique_ptr<XcbConnection> connection = XcbConnection::open();
    if (!connection || connection->hasError()) {
        return nullptr;
    }
    return std::make_unique<X11DesktopMotion>(std::move(connection),
                                              screenNumberOfDisplay(qgetenv("DISPLAY")), parent);
}

X11DesktopMotion::X11DesktopMotion(std::unique_ptr<XcbConnection> connection, int screen,
                                   QObject* parent)
    : DesktopMotion(parent), x_(std::move(connection)) {
    xcb_connection_t* c = x_->get();
    // Each screen has its own selection: screen 0 gives _XSETTINGS_S0.
    selection_ = x_->atom(QByteArrayLiteral("_XSETTINGS_S") + QByteArray::number(screen));
    settings_ = x_->atom(QByteArrayLiteral("_XSETTINGS_SETTINGS"));
    // A daemon that starts, is replaced or quits shows as a change of the
    // selection's owner, announced or not.
    if (hasExtension(c, &xcb_xfixes_id,
                     "a settings daemon that starts or quits unannounced goes unnoticed")) {
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        // The event base is set only here, so without XFIXES it stays empty and readEvents()
        // matches no selection event.
        if (version && selection_ != XCB_ATOM_NONE) {
            xfixesEventBase_ = xfixes->first_event;
            xcb_xfixes_select_selection_input(
                c, x_->root(), selection_,
                XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
    }
    // Comes after the subscription above, so an owner change that follows this lookup still
    // arrives as an event.
    followOwner();
    x_->flush();
    notifier_ = new QSocketNotifier(x_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &X11DesktopMotion::readEvents);
}

X11DesktopMotion::~X11DesktopMotion() = default;

void X11DesktopMotion::followOwner() {
    xcb_connection_t* c = x_->get();
    // Cleared first, so that a failed lookup leaves no owner rather than the previous one.
    owner_ = XCB_WINDOW_NONE;
    if (selection_ != XCB_ATOM_NONE) {
        XcbReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
        if (owner) {
            owner_ = owner->owner;
        }
    }
    if (owner_ != XCB_WINDOW_NONE) {
        // The daemon rewrites this property on every change. Event masks are
        // per client: this one leaves the daemon's own alone.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Requested before read(), so a property change after the read brings an event. If the
        // owner has gone meanwhile, the error arrives among the events, where its type 0 matches
        // nothing.
        xcb_change_window_attributes(c, owner_, XCB_CW_EVENT_MASK, &mask);
    }
    read();
}

void X11DesktopMotion::read() {
    if (owner_ == XCB_WINDOW_NONE || settings_ == XCB_ATOM_NONE) {
        setAnimationsEnabled(std::nullopt);
        return;
    }
    xcb_connection_t* c = x_->get();
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner_, settings_, settings_, 0, kMaxPropertyWords), nullptr));
    std::optional<bool> enabled;
    // Bytes left over mean the property exceeds 64 * 1024 words (262144 bytes) or has another
    // type; a partial value is not parsed, and the setting counts as unknown.
    if (property && property->format == 8 && property->bytes_after == 0) {
        const auto* bytes = static_cast<const uint8_t*>(xcb_get_property_value(property.get()));
        const int length = xcb_get_property_value_length(property.get());
        if (bytes != nullptr && length > 0) {
            const std::optional<int32_t> value = xsettings::integerSetting(
                std::span<const uint8_t>(bytes, static_cast<size_t>(length)),
                "Gtk/EnableAnimations");
            // 0 gives off, 1 or another number gives on; a missing entry stays unknown.
            if (value) {
                enabled = *value != 0;
            }
        }
    }
    setAnimationsEnabled(enabled);
}

void X11DesktopMotion::readEvents() {
    // Reading waits for replies, which can move further events into xcb's
    // queue where the socket notifier does not see them: keep going until
    // nothing is left.
    for (;;) {
        bool ownerChanged = false;
        bool settingsChanged = false;
        bool any = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(x_->get())) {
            XcbReply<xcb_generic_event_t> event(raw);
            any = true;
            // The top bit marks events sent by another client; without it they compare like the
            // server's own.
            const uint8_t type = event->response_type & 0x7f;
            if (xfixesEventBase_ && type == *xfixesEventBase_ + XCB_XFIXES_SELECTION_NOTIFY) {
                ownerChanged = true;
            } else if (type == XCB_DESTROY_NOTIFY) {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
                // Windows other than the current owner are ignored, such as a former owner whose
                // destruction is reported late.
                ownerChanged = ownerChanged || destroyed->window == owner_;
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                settingsChanged =
                    settingsChanged || (property->window == owner_ && property->atom == settings_);
            }
        }
        if (!any || x_->hasError()) {
            break;
        }
        // A burst of events costs one lookup per round. followOwner() ends with read(), so it
        // covers a settings change as well.
        if (ownerChanged) {
            followOwner();
        } else if (settingsChanged) {
            read();
        }
        x_->flush();
    }
    if (x_->hasError()) {
        // A broken connection can leave the socket readable for good, which would call this slot
        // again and again.
        notifier_->setEnabled(false);
        setAnimationsEnabled(std::nullopt);
    }
}

}  // namespace klipta
