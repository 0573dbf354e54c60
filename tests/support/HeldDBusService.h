#pragma once

#include <mutex>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>

namespace klipta::test {

// A service on a bus that takes every call to its object and answers none
// until the test does: a desktop service that is slow to start, or wedged.
// Give it a connection of its own, so that its name and object never meet
// the code under test's.
class HeldDBusService final : public QDBusVirtualObject {
public:
    HeldDBusService(QDBusConnection bus, const QString& service, const QString& path)
        : bus_(std::move(bus)), path_(path) {
        ready_ = bus_.isConnected() && bus_.registerVirtualObject(path, this) &&
                 bus_.registerService(service);
    }
    ~HeldDBusService() override {
        if (bus_.isConnected()) {
            bus_.unregisterObject(path_);
            QDBusConnection::disconnectFromBus(bus_.name());
        }
    }
    HeldDBusService(const HeldDBusService&) = delete;
    HeldDBusService& operator=(const HeldDBusService&) = delete;

    bool isReady() const { return ready_; }
    // The calls received, oldest first.
    QList<QDBusMessage> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    void answer(int call, const QVariantList& arguments) {
        QDBusMessage reply = calls().at(call).createReply();
        reply.setArguments(arguments);
        bus_.send(reply);
    }
    void fail(int call) {
        bus_.send(calls().at(call).createErrorReply(QDBusError::Failed,
                                                    QStringLiteral("held service failed")));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const std::lock_guard lock(mutex_);
        calls_.append(message);
        return true;  // taken; the answer comes when the test gives it
    }

private:
    QDBusConnection bus_;
    QString path_;
    bool ready_ = false;
    mutable std::mutex mutex_;
    QList<QDBusMessage> calls_;
};

}  // namespace klipta::test
