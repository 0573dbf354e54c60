#pragma once

#include <csignal>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace klipta::test {

// A D-Bus session bus of the test's own, so that the services it activates,
// the names taken on it and the settings switched there never meet the other
// tests sharing the desktop's session. Activated services run in
// `environment`, with a runtime folder of their own (services keep their
// sockets there under fixed names); they are stopped with the bus.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
        if (!runtime_.isValid() ||
            !QFile::setPermissions(runtime_.path(),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            return;
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        daemon_.setProcessEnvironment(environment);
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) {
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!daemon_.canReadLine() && waited.elapsed() < 5000 &&
               daemon_.state() == QProcess::Running) {
            daemon_.waitForReadyRead(100);
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        if (isRunning()) {
            stopServices();
        }
        QDBusConnection::disconnectFromBus(connectionName());
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The test's environment without its X display, for services that would
    // otherwise announce themselves on the X server every test shares (the
    // accessibility bus writes its address onto the root window, where every
    // program of the desktop would then look for it).
    static QProcessEnvironment withoutDisplay() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        return environment;
    }

    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // The test's own connection to it.
    QDBusConnection connection() const {
        return QDBusConnection::connectToBus(address_, connectionName());
    }

private:
    // Not every service notices its session bus going away, and some own
    // buses of their own (the accessibility bus).
    void stopServices() {
        QDBusConnectionInterface* daemon = connection().interface();
        if (daemon == nullptr) {
            return;
        }
        const QDBusReply<QStringList> names = daemon->registeredServiceNames();
        if (!names.isValid()) {
            return;
        }
        for (const QString& name : names.value()) {
            if (name.startsWith(QLatin1Char(':')) ||
                name == QStringLiteral("org.freedesktop.DBus")) {
                continue;
            }
            const QDBusReply<uint> pid = daemon->servicePid(name);
            if (pid.isValid() && pid.value() > 0 &&
                static_cast<qint64>(pid.value()) != QCoreApplication::applicationPid()) {
                ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
            }
        }
    }

    QString connectionName() const {
        return QStringLiteral("klipta-private-session-%1").arg(quintptr(this));
    }

    QTemporaryDir runtime_;
    QProcess daemon_;
    QString address_;
};

}  // namespace klipta::test
