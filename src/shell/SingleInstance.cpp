#include "shell/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>

namespace klipta {

namespace {
constexpr int kActivateTimeoutMs = 3000;
}

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
}

SingleInstance::~SingleInstance() {
    if (registered_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(QString::fromLatin1(kServiceName));
    }
}

SingleInstance::Outcome SingleInstance::claim() {
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        return Outcome::unavailable;
    }
    const QString service = QString::fromLatin1(kServiceName);
    const QString path = QString::fromLatin1(kObjectPath);
    // The object goes up first, so a launch that races this one and finds the
    // name taken always reaches a live Activate.
    if (!bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots)) {
        return Outcome::unavailable;
    }
    const auto reply =
        bus_.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Outcome::primary;
    }
    bus_.unregisterObject(path);

    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    const QDBusMessage answer = bus_.call(call, QDBus::BlockWithGui, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qWarning("Klipta is already running but did not answer: %s",
                 qPrintable(answer.errorMessage()));
    }
    return Outcome::activatedRunning;
}

void SingleInstance::Activate(const QVariantMap& platformData) {
    Q_UNUSED(platformData);
    Q_EMIT reopenRequested();
}

}  // namespace klipta
