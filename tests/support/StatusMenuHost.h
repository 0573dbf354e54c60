#pragma once

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

namespace klipta::test {

// The desktop's tray host, as far as the application's status menu needs
// one, on a session bus of its own (so that neither the host nor the
// application's names meet other tests): it accepts the application's status
// item, which then publishes its menu on the bus, where the host opens it and
// chooses an entry as a panel does when a person clicks it. Start the
// application with DBUS_SESSION_BUS_ADDRESS set to `busAddress()`: Qt looks
// for a tray host once, when the application starts.
class StatusMenuHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    StatusMenuHost() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) {
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!daemon_.canReadLine() && waited.elapsed() < 5000) {
            daemon_.waitForReadyRead(100);
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        QDBusConnection bus = connection();
        ready_ = bus.isConnected() &&
                 bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                    QDBusConnection::ExportAllContents) &&
                 bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    ~StatusMenuHost() override {
        QDBusConnection::disconnectFromBus(connectionName());
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }

    bool isReady() const { return ready_; }
    QString busAddress() const { return address_; }
    // The bus names of the status items that registered, oldest first.
    QStringList items() const { return senders_; }

    // Opens the menu of the first status item and chooses the entry labelled
    // `label`. False without such an item or entry.
    bool choose(const QString& label) {
        if (senders_.isEmpty()) {
            return false;
        }
        // A panel announces the menu first; the application may rebuild it.
        menuCall(QStringLiteral("AboutToShow"), {0});
        const QDBusMessage layout = menuCall(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() != 2) {
            return false;
        }
        QList<QPair<QString, int>> entries;
        collectEntries(layout.arguments().at(1).value<QDBusArgument>(), entries);
        const std::optional<int> id = entryId(entries, label);
        return id && menuCall(QStringLiteral("Event"), {*id, QStringLiteral("clicked"),
                                                        QVariant::fromValue(QDBusVariant(0)), 0u})
                             .type() == QDBusMessage::ReplyMessage;
    }

    // The id of the entry labelled `label` among (label, id) pairs: the
    // whole label, as a person reads the row. A part of it could name
    // another row ("设置…" ends the permissions row's label), one that may
    // also be gone by the time the click arrives.
    static std::optional<int> entryId(const QList<QPair<QString, int>>& entries,
                                      const QString& label) {
        for (const auto& [text, id] : entries) {
            if (text == label) {
                return id;
            }
        }
        return std::nullopt;
    }

    // Chooses the entry as a person would when nothing seems to happen: again,
    // until `shown` holds. The application ignores a capture started while
    // the last one is still being saved (its file may already be there), and
    // ignores a further choice while a capture is under way. Choices are
    // handled in order and none is made once `shown` holds, so no second
    // capture follows. False when the entry is missing or `shown` never held
    // within `timeout` ms.
    template <typename Predicate>
    bool chooseUntil(const QString& label, Predicate shown, int timeout) {
        QElapsedTimer waited;
        waited.start();
        do {
            if (!choose(label)) {
                return false;
            }
            if (QTest::qWaitFor(shown, 2000)) {
                return true;
            }
        } while (waited.elapsed() < timeout);
        return false;
    }

    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // The item lives on the caller's connection, at the path given or
        // the usual one.
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
        senders_ << message.service();
        Q_EMIT StatusNotifierItemRegistered(items_.last());
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QString connectionName() const {
        return QStringLiteral("klipta-status-menu-host-%1").arg(quintptr(this));
    }
    QDBusConnection connection() const {
        return QDBusConnection::connectToBus(address_, connectionName());
    }

    QDBusMessage menuCall(const QString& method, const QVariantList& arguments) const {
        QDBusMessage call =
            QDBusMessage::createMethodCall(senders_.first(), QStringLiteral("/MenuBar"),
                                           QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return connection().call(call, QDBus::Block, 10000);
    }

    // Labels and ids of a menu layout, depth first: a node is (id,
    // properties, children as variants of nodes).
    static void collectEntries(const QDBusArgument& node, QList<QPair<QString, int>>& out) {
        int id = 0;
        QVariantMap properties;
        node.beginStructure();
        node >> id >> properties;
        out.append({properties.value(QStringLiteral("label")).toString(), id});
        node.beginArray();
        while (!node.atEnd()) {
            QDBusVariant child;
            node >> child;
            collectEntries(child.variant().value<QDBusArgument>(), out);
        }
        node.endArray();
        node.endStructure();
    }

    QProcess daemon_;
    QString address_;
    bool ready_ = false;
    QStringList items_;
    QStringList senders_;
};

}  // namespace klipta::test
