#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace klipta {

// Keeps one running application per user. The first instance locks the
// settings folder and owns the bus name "app.klipta.Klipta", where it
// answers the standard org.freedesktop.Application interface; a later launch
// finds the lock held or the name taken, asks the running instance to
// activate (over the bus, where there is one) and ends. The lock keeps a
// second instance out even without a session bus, so that two never write
// the same settings file: it is taken on what they would share, the settings
// folder itself (the folder a link to it leads to), so that neither the
// session's runtime folder nor anything put in the folder decides whether
// two launches meet.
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

    // `lockFolder` is the folder to lock; it is made when missing.
    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString lockFolder = defaultLockFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();

    // The settings folder, $XDG_CONFIG_HOME/Klipta.
    static QString defaultLockFolder();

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
    QString lockFolder_;
    int lockFd_ = -1;
    bool registered_ = false;
};

}  // namespace klipta
