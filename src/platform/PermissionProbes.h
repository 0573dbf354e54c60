#pragma once

#include <memory>

#include <QDBusConnection>

#include "platform/DisplayServer.h"

namespace klipta {

class XcbConnection;

// Whether assistive technologies are switched on for the session (AT-SPI's
// org.a11y.Status.IsEnabled), or that nobody could be asked.
enum class AtSpiState {
    enabled,
    disabled,
    unavailable,
};

// The facts of the session that the two grants are made of. Screen capture
// needs an X11 session whose server lets us read the root window; input
// automation needs XTest and assistive technologies switched on. The real
// probes ask the X server and the session bus; tests fake the environment.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;

    virtual DisplayServer displayServer() = 0;
    // A checked 1x1 GetImage of the root window succeeds.
    virtual bool canReadRootWindow() = 0;
    virtual bool hasXTest() = 0;
    // Read with a short time-out, without starting the accessibility bus.
    virtual AtSpiState atSpiState() = 0;
    // Switches assistive technologies on and reads the state back. Only a
    // person's request calls this, so it may start the accessibility bus
    // where the session has not started it yet.
    virtual AtSpiState enableAtSpi() = 0;
};

// The probes of this session: an own X connection (opened when first needed
// and again after it broke) and the D-Bus session bus (or the given bus).
class SystemPermissionProbes final : public PermissionProbes {
public:
    explicit SystemPermissionProbes(QDBusConnection bus = QDBusConnection::sessionBus());
    ~SystemPermissionProbes() override;

    DisplayServer displayServer() override;
    bool canReadRootWindow() override;
    bool hasXTest() override;
    AtSpiState atSpiState() override;
    AtSpiState enableAtSpi() override;

private:
    XcbConnection* connection();

    QDBusConnection bus_;
    std::unique_ptr<XcbConnection> connection_;
};

}  // namespace klipta
