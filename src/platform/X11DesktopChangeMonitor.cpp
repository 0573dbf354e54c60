/*
 * Turns X11 events and logind's D-Bus signals into one signal, changed(), with the kind of change.
 * The constructor selects events on the root window over a connection of its own, records the
 * current desktop as the value to compare with, and lets a socket notifier run readEvents(). The
 * logind half does not depend on the X half: the sleep signal is subscribed at once, the session's
 * properties only after an asynchronous lookup has named the session. Everything is driven by the
 * Qt event loop, which has to run for changes to be reported.
 */
#include "platform/X11DesktopChangeMonitor.h"

#include <unistd.h>
#include <xcb/randr.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSocketNotifier>

namespace klipta {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

std::unique_ptr<X11DesktopChangeMonitor> X11DesktopChangeMonitor::open(QObject* parent) {
    return std::make_unique<X11DesktopChangeMonitor>(XcbConnection::open(),
                                                     QDBusConnection::systemBus(), parent);
}

X11DesktopChangeMonitor::X11DesktopChangeMonitor(std::unique_ptr<XcbConnection> connection,
                                                 QDBusConnection systemBus, QObject* parent)
    : DesktopChangeMonitor(parent), x_(std::move(connection)), bus_(std::move(systemBus)) {
    if (x_ && !x_->hasError()) {
        xcb_connection_t* c = x_->get();
        // Event masks are per client: these selections are this connection's
        // own and leave the toolkit's alone.
        if (hasExtension(c, &xcb_randr_id, "changes of displays go unnoticed")) {
            // The server assigns extension event numbers at run time, so they are kept relative to
            // this base: with a base of 89, a screen change arrives as 89 and the other RandR
            // notifications as 90.
            randrEventBase_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
            xcb_randr_select_input(c, x_->root(),
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
        }
        currentDesktopAtom_ = x_->atom("_NET_CURRENT_DESKTOP");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, x_->root(), XCB_CW_EVENT_MASK, &mask);
        // Read after the event mask has been requested, so a switch that follows this read still
        // produces an event.
        desktop_ = currentDesktop();
        x_->flush();
        notifier_ = new QSocketNotifier(x_->fileDescriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &X11DesktopChangeMonitor::readEvents);
    } else {
        // Without a usable connection no notifier is made, so readEvents() never runs and may use
        // x_ unchecked.
        x_.reset();
    }

    if (!bus_.isConnected()) {
        return;
    }
    // The slot is matched by its text at run time: renaming it or changing its parameters breaks
    // the subscription without a compile error.
    bus_.connect(kLogin1Service, kLogin1Path, kManagerInterface, QStringLiteral("PrepareForSleep"),
                 this, SLOT(preparingForSleep(bool)));
    // The session is looked up without blocking start-up; its changes are
    // followed once the answer is in.
    QDBusMessage lookup = QDBusMessage::createMethodCall(
        kLogin1Service, kLogin1Path, kManagerInterface, QStringLiteral("GetSessionByPID"));
    // The method takes an unsigned 32-bit number; a plain pid_t would be sent as a signed one and
    // not match its signature.
    lookup << quint32(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(lookup), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // The watcher is still emitting finished() here, so it is deleted later, from the
                // event loop.
                call->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *call;
                // An error reply, as for a process outside any login session, leaves only the
                // session changes out.
                if (reply.isValid()) {
                    followSession(reply.value().path());
                }
            });
}

X11DesktopChangeMonitor::~X11DesktopChangeMonitor() = default;

void X11DesktopChangeMonitor::followSession(const QString& path) {
    bus_.connect(kLogin1Service, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                 this, SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void X11DesktopChangeMonitor::preparingForSleep(bool start) {
    // The signal comes twice: true before the machine sleeps, false once it
    // runs again. The picture is stale only after the wake.
    if (!start) {
        Q_EMIT changed(Change::wake);
    }
}

// The map holds just the properties that changed. {"Active": false} emits; a map without "Active",
// or with it true, does not.
void X11DesktopChangeMonitor::sessionPropertiesChanged(const QString& interface,
                                                       const QVariantMap& changedProperties,
                                                       const QStringList&) {
    // One PropertiesChanged signal serves all interfaces of the object, so those of others are
    // dropped here.
    if (interface != kSessionInterface) {
        return;
    }
    const auto active = changedProperties.constFind(QStringLiteral("Active"));
    if (active != changedProperties.constEnd() && !active->toBool()) {
        Q_EMIT changed(Change::sessionInactive);
    }
}

// Waits for the server's answer. No value means the desktop is unknown: no atom, a failed request,
// or a property that is absent or of another type.
std::optional<quint32> X11DesktopChangeMonitor::currentDesktop() {
    if (currentDesktopAtom_ == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    xcb_connection_t* c = x_->get();
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x_->root(), currentDesktopAtom_, XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // The length is in bytes, so a single 32-bit value gives 4; an absent property has format 0
    // and length 0.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

void X11DesktopChangeMonitor::readEvents() {
    bool displays = false;
    bool desktop = false;
    // Reading the property waits for a reply, which can move further events
    // into xcb's queue where the socket notifier does not see them: keep
    // going until nothing is left.
    for (;;) {
        bool desktopTouched = false;
        bool any = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(x_->get())) {
            XcbReply<xcb_generic_event_t> event(raw);
            any = true;
            // The top bit only marks events sent by another client; without the mask those would
            // match no type below.
            const uint8_t type = event->response_type & 0x7f;
            if (randrEventBase_ && (type == *randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                    type == *randrEventBase_ + XCB_RANDR_NOTIFY)) {
                displays = true;
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                desktopTouched = desktopTouched || (property->window == x_->root() &&
                                                    property->atom == currentDesktopAtom_);
            }
        }
        if (!any || x_->hasError()) {
            break;
        }
        if (desktopTouched) {
            // Window managers rewrite the property with the same value now
            // and then; only a different desktop counts.
            const std::optional<quint32> now = currentDesktop();
            // The property is read once per drained batch: a switch from 1 to 2 and back to 1
            // within it is no change. Losing or gaining the value counts as one.
            if (now != desktop_) {
                desktop_ = now;
                desktop = true;
            }
        }
    }
    if (x_->hasError()) {
        // The socket of a broken connection stays readable, so the notifier would fire without
        // end.
        notifier_->setEnabled(false);
        return;
    }
    // Emitted after the queue is drained, so a burst of RandR events gives a single signal.
    if (displays) {
        Q_EMIT changed(Change::displays);
    }
    if (desktop) {
        Q_EMIT changed(Change::desktop);
    }
}

}  // namespace klipta
