#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

namespace klipta {

// Keeps one running application per user session. The first instance owns
// the bus name "app.klipta.Klipta" and answers the standard
// org.freedesktop.Application interface; a later launch finds the name taken,
// asks the running instance to activate and ends.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Outcome {
        // This process is the running instance.
        primary,
        // Another instance runs and was asked to activate: this one should end.
        activatedRunning,
        // No session bus: run without the single-instance guarantee.
        unavailable,
    };

    static constexpr const char* kServiceName = "app.klipta.Klipta";
    static constexpr const char* kObjectPath = "/app/klipta/Klipta";

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    Outcome claim();

public Q_SLOTS:
    // org.freedesktop.Application.Activate: another launch, or the desktop,
    // opened the application again.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    void reopenRequested();

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

}  // namespace klipta
