#include "shell/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/Places.h"

namespace klipta {

namespace {

constexpr int kActivateTimeoutMs = 3000;

const QString kRuntimeLockName = QStringLiteral("app.klipta.Klipta.lock");
const QString kConfigLockName = QStringLiteral("instance.lock");

// A runtime folder is only trusted when it is the user's own: a lock in a
// folder that others may write could be taken away from under us.
bool isOwnFolder(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return false;
    }
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    return ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString lockPath, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), lockPath_(std::move(lockPath)) {
}

SingleInstance::~SingleInstance() {
    if (registered_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(QString::fromLatin1(kServiceName));
    }
    releaseLock();
}

QString SingleInstance::defaultLockPath() {
    return lockPathIn(qEnvironmentVariable("XDG_RUNTIME_DIR"), places::appConfigDirectory());
}

QString SingleInstance::lockPathIn(const QString& runtimeDirectory,
                                   const QString& configDirectory) {
    if (isOwnFolder(runtimeDirectory)) {
        return QDir(runtimeDirectory).filePath(kRuntimeLockName);
    }
    return QDir(configDirectory).filePath(kConfigLockName);
}

SingleInstance::Lock SingleInstance::takeLock() {
    if (lockPath_.isEmpty()) {
        return Lock::unavailable;
    }
    QDir().mkpath(QFileInfo(lockPath_).absolutePath());
    const QByteArray path = QFile::encodeName(lockPath_);
    // Close-on-exec: a relaunched instance must not inherit the lock it is
    // about to wait for.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("Klipta could not open its instance lock %s: %s", path.constData(),
                 strerror(errno));
        return Lock::unavailable;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        lockFd_ = fd;
        return Lock::taken;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return Lock::heldElsewhere;
    }
    qWarning("Klipta could not lock %s: %s", path.constData(), strerror(error));
    return Lock::unavailable;
}

void SingleInstance::releaseLock() {
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

SingleInstance::Outcome SingleInstance::claim() {
    const Lock lock = takeLock();
    if (lock == Lock::heldElsewhere) {
        activateRunning();
        return Outcome::activatedRunning;
    }
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        return lock == Lock::taken ? Outcome::primary : Outcome::unavailable;
    }
    const QString service = QString::fromLatin1(kServiceName);
    const QString path = QString::fromLatin1(kObjectPath);
    // The object goes up first, so a launch that races this one and finds the
    // name taken always reaches a live Activate.
    if (!bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots)) {
        return lock == Lock::taken ? Outcome::primary : Outcome::unavailable;
    }
    const auto reply =
        bus_.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Outcome::primary;
    }
    // An instance whose lock lives elsewhere (another runtime folder) holds
    // the name on this bus.
    bus_.unregisterObject(path);
    releaseLock();
    activateRunning();
    return Outcome::activatedRunning;
}

void SingleInstance::activateRunning() {
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        qWarning(
            "Klipta is already running for this user; without a session bus it cannot "
            "be asked to show itself.");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kServiceName), QString::fromLatin1(kObjectPath),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    const QDBusMessage answer = bus_.call(call, QDBus::BlockWithGui, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qWarning("Klipta is already running but did not answer: %s",
                 qPrintable(answer.errorMessage()));
    }
}

void SingleInstance::Activate(const QVariantMap& platformData) {
    Q_UNUSED(platformData);
    Q_EMIT reopenRequested();
}

}  // namespace klipta
