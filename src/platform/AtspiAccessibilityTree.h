#pragma once

#include <functional>
#include <memory>

#include "platform/AccessibilityTree.h"
#include "platform/PermissionProbes.h"

namespace klipta {

// The accessibility trees of the session's applications over AT-SPI2.
//
// libatspi is not thread-safe and keeps process-wide state, so one thread
// owned by this object makes every libatspi call and every request on its
// connection to the accessibility bus; the public methods post their work to
// it and wait. Make one per process.
//
// libatspi asks the application one blocking round trip per attribute,
// which for a window of a few hundred controls costs far more than a read's
// deadline. The reads here send all requests of a batch (every element of a
// level of the tree) on libatspi's connection at once and then collect the
// answers in order, so the application answers them back to back.
class AtspiAccessibilityTree final : public AccessibilityTree {
public:
    // `busEnabled` says whether the accessibility bus runs and is switched
    // on; the bus is not touched before it does.
    explicit AtspiAccessibilityTree(std::function<bool()> busEnabled);
    // The same with the bus's state read from `probes` (none: never on).
    // Inline, so that the module holding the tree needs nothing of the
    // probes.
    explicit AtspiAccessibilityTree(std::shared_ptr<PermissionProbes> probes)
        : AtspiAccessibilityTree([probes = std::move(probes)] {
              return probes && probes->atSpiState() == AtSpiState::enabled;
          }) {}
    ~AtspiAccessibilityTree() override;

    bool isAccessibilityBusEnabled() override;
    QList<AccessibilityWindow> applicationWindows(qint32 pid, int maxCount, const Budget& budget,
                                                  Cancellation stop) override;
    QList<AccessibilityElementInfo> read(const QList<AccessibilityElement>& elements,
                                         const Budget& budget, Cancellation stop) override;
    QList<QList<AccessibilityElement>> children(const QList<ChildrenRequest>& requests,
                                                const Budget& budget, Cancellation stop) override;

    class Worker;

private:
    std::function<bool()> busEnabled_;
    std::unique_ptr<Worker> worker_;
};

// libatspi and the GLib and D-Bus libraries behind it are large and most
// sessions never read a tree: the tree above lives in a module of its own
// (lib/klipta/libklipta-atspi.so) that the application loads on the first
// read. This is what the module offers.
struct AtspiAccessibilityModule {
    std::shared_ptr<AccessibilityTree> (*make)(std::function<bool()> busEnabled);
};

inline constexpr char kAtspiModule[] = "libklipta-atspi.so";
inline constexpr char kAtspiModuleEntry[] = "klipta_atspi_accessibility";

}  // namespace klipta

extern "C" const klipta::AtspiAccessibilityModule* klipta_atspi_accessibility();
