#pragma once

#include <QObject>

namespace klipta {

// Reports when the desktop that a frozen picture shows is no longer the one
// in front of the user: the displays were rearranged, another virtual desktop
// became current, the machine woke from sleep, or the session stopped being
// the active one (another user took the seat). The real monitor listens to
// the X server and to logind; unit tests emit the signal by hand.
// Main thread only.
class DesktopChangeMonitor : public QObject {
    Q_OBJECT

public:
    enum class Change { displays, desktop, wake, sessionInactive };
    Q_ENUM(Change)

    using QObject::QObject;

Q_SIGNALS:
    void changed(klipta::DesktopChangeMonitor::Change change);
};

}  // namespace klipta
