#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>

#include "core/Scheduler.h"
#include "platform/HotKeyRegistry.h"
#include "selection/SelectionServices.h"

namespace klipta {

class DesktopChangeMonitor;
class SelectionPanel;
class SelectionPanelPool;

// The overlay's panels kept on screen, inert, while a capture runs over the
// real desktop behind a window: the frozen picture stays up without a flicker
// until the coordinator closes the cover. Once armed, a time-out, Escape or a
// change of the desktop under the picture takes it down and says why, at
// most once. Main thread only.
class OverlayFrozenScreenCover final : public FrozenScreenCover {
    Q_OBJECT

public:
    static constexpr quint32 kHotKeySignature = fourCharCode("KLFC");

    // Takes the panels over: their views go, they swallow clicks and show the
    // bare picture. Escape is registered in `hotKeys` (none: no Escape);
    // `desktopChanges` tells of display, desktop, wake and session changes
    // (none: not followed); the panels go to `pool` when the cover closes
    // (none: they are deleted).
    OverlayFrozenScreenCover(const QList<SelectionPanel*>& panels, Scheduler& scheduler,
                             HotKeyRegistry* hotKeys, DesktopChangeMonitor* desktopChanges,
                             std::weak_ptr<SelectionPanelPool> pool);
    ~OverlayFrozenScreenCover() override;

    void armRecovery(std::chrono::milliseconds timeout, bool installSystemHooks) override;
    void close() override;
    QSet<quint32> windowIDs() const override;

    bool isClosed() const { return isClosed_; }
    // The panels still up (none once closed).
    QList<SelectionPanel*> windows() const;

private:
    void abort(AbortReason reason);
    void installEscapeKey();
    void removeHooks();

    QList<QPointer<SelectionPanel>> windows_;
    Scheduler& scheduler_;
    HotKeyRegistry* hotKeys_;
    DesktopChangeMonitor* desktopChanges_;
    std::weak_ptr<SelectionPanelPool> pool_;
    bool isClosed_ = false;
    bool isAborting_ = false;
    std::optional<Scheduler::Token> timeout_;
    std::optional<quint64> escapeKey_;
    // Owns the connections to the registry and the monitor: gone with it.
    std::unique_ptr<QObject> listener_;
    QList<QMetaObject::Connection> connections_;
    // Cleared when the cover goes, so late calls find nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace klipta
