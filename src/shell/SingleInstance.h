#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace klipta {

// Keeps one running application per user. The first instance holds a lock
// file of the user's and owns the bus name "app.klipta.Klipta", where it
// answers the standard org.freedesktop.Application interface; a later launch
// finds the lock held or the name taken, asks the running instance to
// activate (over the bus, where there is one) and ends. The lock keeps a
// second instance out even without a session bus, so that two never write
// the same settings file.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Outcome {
        // This process is the running instance.
        primary,
        // Another instance runs (and was asked to activate where a bus could
        // carry the request): this one should end.
        activatedRunning,
        // Neither a lock nor a session bus: run without the guarantee.
        unavailable,
    };

    static constexpr const char* kServiceName = "app.klipta.Klipta";
    static constexpr const char* kObjectPath = "/app/klipta/Klipta";

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString lockPath = defaultLockPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();

    // The user's lock file: in the session's runtime folder ($XDG_RUNTIME_DIR,
    // when it is an absolute path to a folder of this user's), else in the
    // settings folder.
    static QString defaultLockPath();
    static QString lockPathIn(const QString& runtimeDirectory, const QString& configDirectory);

public Q_SLOTS:
    // org.freedesktop.Application.Activate: another launch, or the desktop,
    // opened the application again.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    void reopenRequested();

private:
    enum class Lock { taken, heldElsewhere, unavailable };

    Lock takeLock();
    void releaseLock();
    void activateRunning();

    QDBusConnection bus_;
    QString lockPath_;
    int lockFd_ = -1;
    bool registered_ = false;
};

}  // namespace klipta
