#include "platform/PermissionProbes.h"

#include <mutex>
#include <utility>
#include <xcb/xtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPromise>

#include "platform/Concurrency.h"
#include "platform/XcbConnection.h"

namespace klipta {

namespace {

// Short enough that a wedged bus never holds up a refresh for long; a
// healthy bus answers in well under a millisecond.
constexpr int kBusTimeoutMs = 250;
// A request may have to wait for the session to start the accessibility bus
// (a plain window manager starts it only when asked), which takes longer.
constexpr int kRequestTimeoutMs = 5000;

const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kIsEnabled = QStringLiteral("IsEnabled");

QDBusMessage isEnabledQuery() {
    QDBusMessage get = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesInterface,
                                                      QStringLiteral("Get"));
    get << kStatusInterface << kIsEnabled;
    // Reading the state must not launch the accessibility bus as a side
    // effect.
    get.setAutoStartService(false);
    return get;
}

QDBusMessage switchOnRequest() {
    QDBusMessage set = QDBusMessage::createMethodCall(kA11yService, kA11yPath, kPropertiesInterface,
                                                      QStringLiteral("Set"));
    set << kStatusInterface << kIsEnabled << QVariant::fromValue(QDBusVariant(true));
    // Where nothing has started the accessibility bus yet (a plain window
    // manager), the session bus starts it for this message: switching
    // assistive technologies on is what the person asked for.
    set.setAutoStartService(true);
    return set;
}

AtSpiState stateOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return AtSpiState::unavailable;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    if (value.typeId() != QMetaType::Bool) {
        return AtSpiState::unavailable;
    }
    return value.toBool() ? AtSpiState::enabled : AtSpiState::disabled;
}

template <typename T>
QFuture<T> finished(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// Sends `message` and calls `then` with the reply on the calling thread,
// which must run an event loop. The call belongs to `owner`: when that goes
// first, `then` is never called.
template <typename F>
void callAsync(QDBusConnection& bus, const QDBusMessage& message, int timeoutMs, QObject* owner,
               F then) {
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, timeoutMs), owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [then = std::move(then)](QDBusPendingCallWatcher* call) mutable {
                         call->deleteLater();
                         then(call->reply());
                     });
}

}  // namespace

// The X side of the probes over an own connection. Its reads may be made on
// any thread; one at a time.
class SystemPermissionProbes::XProbe {
public:
    bool canReadRootWindow() {
        const std::lock_guard lock(mutex_);
        XcbConnection* x = connection();
        if (x == nullptr) {
            return false;
        }
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
            x->get(),
            xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u),
            &error));
        XcbReply<xcb_generic_error_t> ownedError(error);
        return reply && !ownedError;
    }

    bool hasXTest() {
        const std::lock_guard lock(mutex_);
        XcbConnection* x = connection();
        if (x == nullptr) {
            return false;
        }
        const xcb_query_extension_reply_t* extension =
            xcb_get_extension_data(x->get(), &xcb_test_id);
        return extension != nullptr && extension->present;
    }

private:
    XcbConnection* connection() {
        if (connection_ && connection_->hasError()) {
            connection_.reset();
        }
        if (!connection_ && displayserver::current() == DisplayServer::X11) {
            connection_ = XcbConnection::open();
        }
        return connection_.get();
    }

    std::mutex mutex_;
    std::unique_ptr<XcbConnection> connection_;
};

QFuture<PermissionFacts> PermissionProbes::readFactsAsync() {
    PermissionFacts facts;
    facts.displayServer = displayServer();
    if (facts.displayServer == DisplayServer::X11) {
        facts.rootReadable = canReadRootWindow();
        facts.xtest = hasXTest();
        facts.atSpi = atSpiState();
    }
    return finished(facts);
}

QFuture<AtSpiState> PermissionProbes::enableAtSpiAsync() {
    return finished(enableAtSpi());
}

SystemPermissionProbes::SystemPermissionProbes(QDBusConnection bus)
    : bus_(std::move(bus)),
      x_(std::make_shared<XProbe>()),
      calls_(std::make_unique<QObject>()),
      xWorker_(pools::io()) {
}

SystemPermissionProbes::~SystemPermissionProbes() = default;

DisplayServer SystemPermissionProbes::displayServer() {
    return displayserver::current();
}

bool SystemPermissionProbes::canReadRootWindow() {
    return x_->canReadRootWindow();
}

bool SystemPermissionProbes::hasXTest() {
    return x_->hasXTest();
}

AtSpiState SystemPermissionProbes::atSpiState() {
    if (!bus_.isConnected()) {
        return AtSpiState::unavailable;
    }
    return stateOf(bus_.call(isEnabledQuery(), QDBus::Block, kBusTimeoutMs));
}

AtSpiState SystemPermissionProbes::enableAtSpi() {
    if (!bus_.isConnected()) {
        return AtSpiState::unavailable;
    }
    const QDBusMessage reply = bus_.call(switchOnRequest(), QDBus::Block, kRequestTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return AtSpiState::unavailable;
    }
    return atSpiState();
}

void SystemPermissionProbes::readAtSpi(std::function<void(AtSpiState)> then) {
    if (!bus_.isConnected()) {
        then(AtSpiState::unavailable);
        return;
    }
    callAsync(bus_, isEnabledQuery(), kBusTimeoutMs, calls_.get(),
              [then = std::move(then)](const QDBusMessage& reply) { then(stateOf(reply)); });
}

QFuture<PermissionFacts> SystemPermissionProbes::readFactsAsync() {
    const DisplayServer server = displayServer();
    if (server != DisplayServer::X11) {
        return finished(PermissionFacts{server, false, false, AtSpiState::unavailable});
    }
    // The bus is asked first, from this thread, without waiting; once it has
    // answered (or timed out), the X server is asked on the worker.
    auto promise = std::make_shared<QPromise<PermissionFacts>>();
    promise->start();
    readAtSpi([promise, x = x_, worker = xWorker_, server](AtSpiState state) mutable {
        worker.start([promise, x, server, state] {
            promise->addResult(
                PermissionFacts{server, x->canReadRootWindow(), x->hasXTest(), state});
            promise->finish();
        });
    });
    return promise->future();
}

QFuture<AtSpiState> SystemPermissionProbes::enableAtSpiAsync() {
    if (!bus_.isConnected()) {
        return finished(AtSpiState::unavailable);
    }
    auto promise = std::make_shared<QPromise<AtSpiState>>();
    promise->start();
    callAsync(bus_, switchOnRequest(), kRequestTimeoutMs, calls_.get(),
              [this, promise](const QDBusMessage& reply) {
                  if (reply.type() != QDBusMessage::ReplyMessage) {
                      promise->addResult(AtSpiState::unavailable);
                      promise->finish();
                      return;
                  }
                  // Read back what the session holds now.
                  readAtSpi([promise](AtSpiState state) {
                      promise->addResult(state);
                      promise->finish();
                  });
              });
    return promise->future();
}

}  // namespace klipta
