#pragma once

#include <functional>
#include <memory>

#include <QDBusConnection>
#include <QFuture>

#include "platform/Concurrency.h"
#include "platform/DisplayServer.h"

class QObject;

namespace klipta {

// Whether assistive technologies are switched on for the session (AT-SPI's
// org.a11y.Status.IsEnabled), or that nobody could be asked.
enum class AtSpiState {
    enabled,
    disabled,
    unavailable,
};

// What the probes found at one moment.
struct PermissionFacts {
    DisplayServer displayServer = DisplayServer::None;
    bool rootReadable = false;
    bool xtest = false;
    AtSpiState atSpi = AtSpiState::unavailable;

    friend bool operator==(const PermissionFacts&, const PermissionFacts&) = default;
};

// The facts of the session that the two grants are made of. Screen capture
// needs an X11 session whose server lets us read the root window; input
// automation needs XTest and assistive technologies switched on. The real
// probes ask the X server and the session bus; tests fake the environment.
//
// Each fact can be read two ways. The plain calls answer at once and may
// block on an X round trip or a D-Bus call: for worker threads, one thread
// at a time. The asynchronous calls never block their caller, which must be
// a thread with an event loop (the GUI thread): the answer comes as a
// future. Their default answers at once from the plain calls, which suits
// probes that ask nobody.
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

    // All facts of one reading; none is read where the display server is
    // not X11, since no grant can hold there.
    virtual QFuture<PermissionFacts> readFactsAsync();
    // enableAtSpi() without waiting for it.
    virtual QFuture<AtSpiState> enableAtSpiAsync();
};

// The probes of this session: an own X connection (opened when first needed
// and again after it broke) and the D-Bus session bus (or the given bus).
// The asynchronous reads ask the X server on a worker thread of their own
// and the bus without waiting for its answer.
class SystemPermissionProbes final : public PermissionProbes {
public:
    explicit SystemPermissionProbes(QDBusConnection bus = QDBusConnection::sessionBus());
    ~SystemPermissionProbes() override;

    DisplayServer displayServer() override;
    bool canReadRootWindow() override;
    bool hasXTest() override;
    AtSpiState atSpiState() override;
    AtSpiState enableAtSpi() override;

    QFuture<PermissionFacts> readFactsAsync() override;
    QFuture<AtSpiState> enableAtSpiAsync() override;

private:
    class XProbe;

    // Asks the bus for AT-SPI's state and calls `then` with the answer on
    // this thread; never when the probes went first.
    void readAtSpi(std::function<void(AtSpiState)> then);

    QDBusConnection bus_;
    std::shared_ptr<XProbe> x_;
    // Owns the pending bus calls: they end (cancelled) with the probes.
    std::unique_ptr<QObject> calls_;
    // The X server is asked one reading after the other.
    WorkQueue xWorker_;
};

}  // namespace klipta
