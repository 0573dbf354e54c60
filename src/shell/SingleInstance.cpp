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

#include "core/Places.h"

namespace klipta {

namespace {

constexpr int kActivateTimeoutMs = 3000;

// Where a folder cannot be locked (flock() on NFS needs a descriptor open
// for writing, which a folder never is), a file in it stands in.
const QString kFallbackLockName = QStringLiteral("instance.lock");

int lockWithoutWaiting(int fd) {
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString lockFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), lockFolder_(std::move(lockFolder)) {
}

SingleInstance::~SingleInstance() {
    if (registered_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(QString::fromLatin1(kServiceName));
    }
    releaseLock();
}

QString SingleInstance::defaultLockFolder() {
    return places::appConfigDirectory();
}

SingleInstance::Lock SingleInstance::takeLock() {
    if (lockFolder_.isEmpty()) {
        return Lock::unavailable;
    }
    QDir().mkpath(lockFolder_);
    const QByteArray folder = QFile::encodeName(lockFolder_);
    // Close-on-exec: a relaunched instance must not inherit the lock it is
    // about to wait for.
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qWarning("Klipta could not open its settings folder %s to lock it: %s", folder.constData(),
                 strerror(errno));
        return Lock::unavailable;
    }
    int error = lockWithoutWaiting(fd);
    if (error != 0 && error != EWOULDBLOCK) {
        ::close(fd);
        // Only a regular file is trusted as the lock: a link could lead
        // each launch to a lock of its own, and a pipe or a device is no
        // lock at all.
        const QByteArray file = QFile::encodeName(QDir(lockFolder_).filePath(kFallbackLockName));
        fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            qWarning("Klipta could not lock %s, and %s is no lock it can trust", folder.constData(),
                     file.constData());
            if (fd >= 0) {
                ::close(fd);
            }
            return Lock::unavailable;
        }
        error = lockWithoutWaiting(fd);
    }
    if (error == 0) {
        lockFd_ = fd;
        return Lock::taken;
    }
    ::close(fd);
    if (error == EWOULDBLOCK) {
        return Lock::heldElsewhere;
    }
    qWarning("Klipta could not lock %s: %s", folder.constData(), strerror(error));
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
    // An instance with a settings folder of its own (another
    // $XDG_CONFIG_HOME) holds the name on this bus.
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
