#include "platform/PermissionProbes.h"

#include <utility>
#include <xcb/xtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include "platform/XcbConnection.h"

namespace klipta {

namespace {

// Short enough that a wedged bus never stalls the once-a-second refresh for
// long; a healthy bus answers in well under a millisecond.
constexpr int kBusTimeoutMs = 250;
// A request may have to wait for the session to start the accessibility bus
// (a plain window manager starts it only when asked), which takes longer.
constexpr int kRequestTimeoutMs = 5000;

const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");

AtSpiState readIsEnabled(QDBusConnection& bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesInterface,
                                                      QStringLiteral("Get"));
    get << kStatusInterface << kIsEnabled;
    // Reading the state must not launch the accessibility bus as a side
    // effect.
    get.setAutoStartService(false);
    const QDBusMessage reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return AtSpiState::unavailable;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (value.typeId() != QMetaType::Bool) {
        return AtSpiState::unavailable;
    }
    return value.toBool() ? AtSpiState::enabled : AtSpiState::disabled;
}

}  // namespace

SystemPermissionProbes::SystemPermissionProbes(QDBusConnection bus) : bus_(std::move(bus)) {
}

SystemPermissionProbes::~SystemPermissionProbes() = default;

DisplayServer SystemPermissionProbes::displayServer() {
    return displayserver::current();
}

XcbConnection* SystemPermissionProbes::connection() {
    if (connection_ && connection_->hasError()) {
        connection_.reset();
    }
    if (!connection_ && displayServer() == DisplayServer::X11) {
        connection_ = XcbConnection::open();
    }
    return connection_.get();
}

bool SystemPermissionProbes::canReadRootWindow() {
    XcbConnection* x = connection();
    if (x == nullptr) {
        return false;
    }
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        x->get(), xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u),
        &error));
    XcbReply<xcb_generic_error_t> ownedError(error);
    return reply && !ownedError;
}

bool SystemPermissionProbes::hasXTest() {
    XcbConnection* x = connection();
    if (x == nullptr) {
        return false;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x->get(), &xcb_test_id);
    return extension != nullptr && extension->present;
}

AtSpiState SystemPermissionProbes::atSpiState() {
    if (!bus_.isConnected()) {
        return AtSpiState::unavailable;
    }
    return readIsEnabled(bus_);
}

AtSpiState SystemPermissionProbes::enableAtSpi() {
    if (!bus_.isConnected()) {
        return AtSpiState::unavailable;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesInterface,
                                                      QStringLiteral("Set"));
    set << kStatusInterface << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    // Where nothing has started the accessibility bus yet (a plain window
    // manager), the session bus starts it for this message: switching
    // assistive technologies on is what the person asked for.
    set.setAutoStartService(true);
    const QDBusMessage reply = bus_.call(set, QDBus::Block, kRequestTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return AtSpiState::unavailable;
    }
    return readIsEnabled(bus_);
}

}  // namespace klipta
