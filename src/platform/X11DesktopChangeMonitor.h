#pragma once

#include <memory>
#include <optional>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QString>

#include "platform/DesktopChangeMonitor.h"
#include "platform/XcbConnection.h"

class QDBusMessage;
class QSocketNotifier;

namespace klipta {

// The desktop's changes as X11 and logind tell them: RandR screen, output
// and CRTC notifications; the root window's _NET_CURRENT_DESKTOP; logind's
// PrepareForSleep(false) after a resume; and the Active property of this
// process's login session turning false. Each source that is missing (no X
// server, no system bus, no session) is left out; the others still report.
class X11DesktopChangeMonitor final : public DesktopChangeMonitor {
    Q_OBJECT

public:
    // `connection` may be null (no X server): only logind is followed then.
    // `systemBus` is the bus logind is asked on; a bus that is not connected
    // leaves sleep and session changes out.
    X11DesktopChangeMonitor(std::unique_ptr<XcbConnection> connection, QDBusConnection systemBus,
                            QObject* parent = nullptr);
    ~X11DesktopChangeMonitor() override;

    // The monitor over $DISPLAY and the system bus.
    static std::unique_ptr<X11DesktopChangeMonitor> open(QObject* parent = nullptr);

    bool followsDisplays() const { return randrEventBase_.has_value(); }

private Q_SLOTS:
    void preparingForSleep(bool start);
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void readEvents();
    std::optional<quint32> currentDesktop();
    void followSession(const QString& path);

    std::unique_ptr<XcbConnection> x_;
    QSocketNotifier* notifier_ = nullptr;
    std::optional<uint8_t> randrEventBase_;
    xcb_atom_t currentDesktopAtom_ = XCB_ATOM_NONE;
    std::optional<quint32> desktop_;
    QDBusConnection bus_;
};

}  // namespace klipta
