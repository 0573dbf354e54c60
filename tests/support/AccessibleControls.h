#pragma once

#include <optional>
#include <utility>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QRect>
#include <QString>

namespace klipta::test {

// The controls of another application found by their accessible names, as a
// screen reader finds them: over the accessibility bus of a session bus,
// with their places on screen. A test then points at a control wherever the
// layout put it. Switch the bus on before the application starts: it looks
// whether anyone listens once, at start.
class AccessibleControls {
public:
    explicit AccessibleControls(const QString& sessionBusAddress)
        : sessionName_(QStringLiteral("klipta-accessible-session-%1").arg(quintptr(this))),
          a11yName_(QStringLiteral("klipta-accessible-a11y-%1").arg(quintptr(this))) {
        QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, sessionName_);
        QDBusMessage enable =
            QDBusMessage::createMethodCall(kBus, kBusPath, kProperties, QStringLiteral("Set"));
        enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
               << QVariant::fromValue(QDBusVariant(true));
        if (session.call(enable, QDBus::Block, 20000).type() != QDBusMessage::ReplyMessage) {
            return;
        }
        const QDBusReply<QString> address = session.call(
            QDBusMessage::createMethodCall(kBus, kBusPath, kBus, QStringLiteral("GetAddress")),
            QDBus::Block, 20000);
        if (address.isValid()) {
            ready_ = QDBusConnection::connectToBus(address.value(), a11yName_).isConnected();
        }
    }
    ~AccessibleControls() {
        QDBusConnection::disconnectFromBus(a11yName_);
        QDBusConnection::disconnectFromBus(sessionName_);
    }
    AccessibleControls(const AccessibleControls&) = delete;
    AccessibleControls& operator=(const AccessibleControls&) = delete;

    bool isReady() const { return ready_; }

    // States an element can be asked to be in besides showing (the bus's
    // numbering): it takes input now, or holds the keyboard focus.
    static constexpr uint kEnabled = 1u << 8;
    static constexpr uint kFocused = 1u << 12;

    // The screen rectangle of the first element named `name` that shows in
    // the application running as `pid` (and is in every one of `states`),
    // searched level by level; nothing when there is none (yet). Its role by
    // the bus's name ("list item", "label"); without one any role but a
    // label's, as a label next to a control often bears the control's name.
    std::optional<QRect> find(qint64 pid, const QString& name, const QString& role = {},
                              uint states = 0) const {
        const QList<QRect> found = findAll(pid, name, role, states);
        return found.isEmpty() ? std::nullopt : std::optional<QRect>(found.first());
    }

    // Every such element that shows, level by level.
    QList<QRect> findAll(qint64 pid, const QString& name, const QString& role = {},
                         uint states = 0) const {
        QList<QRect> found;
        walk(pid, [&](const Ref& element) {
            if (property(element, QStringLiteral("Name")).toString() == name &&
                hasRole(element, role) && hasStates(element, kShowing | states)) {
                if (const std::optional<QRect> frame = extents(element); frame) {
                    found << *frame;
                }
            }
            return false;
        });
        return found;
    }

    // Presses the first element named `name` (of `role`) that shows and
    // takes input, as a screen reader's user does: its first action. False
    // when there is none (yet) or it refused.
    bool press(qint64 pid, const QString& name, const QString& role = {}) const {
        bool pressed = false;
        walk(pid, [&](const Ref& element) {
            if (property(element, QStringLiteral("Name")).toString() != name ||
                !hasRole(element, role) || !hasStates(element, kShowing | kEnabled)) {
                return false;
            }
            const QDBusReply<bool> reply = call(element, QStringLiteral("org.a11y.atspi.Action"),
                                                QStringLiteral("DoAction"), {0});
            pressed = reply.isValid() && reply.value();
            return true;
        });
        return pressed;
    }

    // The description (what a screen reader reads after the name) of the
    // first element named `name` that shows, as `find` finds it.
    std::optional<QString> description(qint64 pid, const QString& name,
                                       const QString& role = {}) const {
        std::optional<QString> text;
        walk(pid, [&](const Ref& element) {
            if (property(element, QStringLiteral("Name")).toString() != name ||
                !hasRole(element, role) || !hasStates(element, kShowing)) {
                return false;
            }
            text = property(element, QStringLiteral("Description")).toString();
            return true;
        });
        return text;
    }

    // The text of the element that holds the keyboard focus in the
    // application `pid`, when that element is one to type in (it offers its
    // text); nothing when the focus lies elsewhere or nowhere.
    std::optional<QString> focusedText(qint64 pid) const {
        std::optional<QString> text;
        walk(pid, [&](const Ref& element) {
            if (!hasStates(element, kShowing | kFocused)) {
                return false;
            }
            const QDBusReply<QString> reply = call(element, QStringLiteral("org.a11y.atspi.Text"),
                                                   QStringLiteral("GetText"), {0, -1});
            if (reply.isValid()) {
                text = reply.value();
            }
            return true;
        });
        return text;
    }

private:
    // An element: the bus name of its application and its object path.
    using Ref = std::pair<QString, QString>;

    inline static const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
    inline static const QString kBus = QStringLiteral("org.a11y.Bus");
    inline static const QString kBusPath = QStringLiteral("/org/a11y/bus");
    inline static const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
    inline static const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
    inline static const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");

    QDBusConnection bus() const { return QDBusConnection(a11yName_); }

    // Visits the elements of the application `pid` level by level until
    // `visit` returns true.
    template <typename Visit>
    void walk(qint64 pid, Visit visit) const {
        QList<Ref> level;
        for (const Ref& application : children({kRegistry, kRootPath})) {
            if (processOf(application.first) == pid) {
                level << application;
            }
        }
        // Deep enough for the settings window's pages; a bound keeps a
        // tree that reports itself as its own child from going on forever.
        for (int depth = 0; depth < 30 && !level.isEmpty(); ++depth) {
            QList<Ref> next;
            for (const Ref& element : level) {
                if (visit(element)) {
                    return;
                }
                next << children(element);
            }
            level = std::move(next);
        }
    }

    QDBusMessage call(const Ref& element, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) const {
        QDBusMessage message =
            QDBusMessage::createMethodCall(element.first, element.second, interface, method);
        message.setArguments(arguments);
        return bus().call(message, QDBus::Block, 5000);
    }

    QList<Ref> children(const Ref& element) const {
        const QDBusMessage reply = call(element, kAccessible, QStringLiteral("GetChildren"));
        QList<Ref> refs;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return refs;
        }
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            refs << Ref(service, path.path());
        }
        list.endArray();
        return refs;
    }

    QVariant property(const Ref& element, const QString& name) const {
        const QDBusMessage reply =
            call(element, kProperties, QStringLiteral("Get"), {kAccessible, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    bool hasRole(const Ref& element, const QString& role) const {
        const QDBusReply<QString> name = call(element, kAccessible, QStringLiteral("GetRoleName"));
        if (!name.isValid()) {
            return false;
        }
        return role.isEmpty() ? name.value() != QStringLiteral("label") : name.value() == role;
    }

    static constexpr uint kShowing = 1u << 25;

    // In each of `states` (of the first word). Showing: its window is shown
    // and so is every widget up to it (a control on a page that is not
    // current is in the tree too).
    bool hasStates(const Ref& element, uint states) const {
        const QDBusMessage reply = call(element, kAccessible, QStringLiteral("GetState"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return false;
        }
        const QVariant words = reply.arguments().first();
        QList<uint> held;
        if (words.userType() == qMetaTypeId<QDBusArgument>()) {
            words.value<QDBusArgument>() >> held;
        } else {
            held = words.value<QList<uint>>();
        }
        return !held.isEmpty() && (held.first() & states) == states;
    }

    // On screen and of a size, else nothing.
    std::optional<QRect> extents(const Ref& element) const {
        const QDBusMessage reply = call(element, QStringLiteral("org.a11y.atspi.Component"),
                                        QStringLiteral("GetExtents"), {0u /* screen */});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return std::nullopt;
        }
        int x = 0, y = 0, width = 0, height = 0;
        const QDBusArgument box = reply.arguments().first().value<QDBusArgument>();
        box.beginStructure();
        box >> x >> y >> width >> height;
        box.endStructure();
        if (width <= 0 || height <= 0) {
            return std::nullopt;
        }
        return QRect(x, y, width, height);
    }

    qint64 processOf(const QString& service) const {
        const QDBusReply<uint> pid = bus().interface()->servicePid(service);
        return pid.isValid() ? pid.value() : -1;
    }

    QString sessionName_;
    QString a11yName_;
    bool ready_ = false;
};

}  // namespace klipta::test
