/*
 * Keeps the overlay's panels up as inert windows after a selection has ended, and takes them down
 * through one path. The constructor turns each panel into a cover; armRecovery starts the time-out
 * and, when asked, the Escape and desktop-change hooks. Those triggers meet in abort, which
 * announces the reason and then calls close. close removes the hooks before it hands the panels
 * on, and the destructor does the same on a later turn if close never ran. The shared alive_ flag
 * tells a running callback that the cover has been destroyed.
 */
#include "selection/OverlayFrozenScreenCover.h"

#include "platform/DesktopChangeMonitor.h"
#include "selection/SelectionPanel.h"

namespace klipta {

namespace {

constexpr quint32 kEscapeKeyCode = 53;
constexpr quint32 kEscapeID = 1;

}  // namespace

OverlayFrozenScreenCover::OverlayFrozenScreenCover(const QList<SelectionPanel*>& panels,
                                                   Scheduler& scheduler, HotKeyRegistry* hotKeys,
                                                   DesktopChangeMonitor* desktopChanges,
                                                   std::weak_ptr<SelectionPanelPool> pool)
    : scheduler_(scheduler),
      hotKeys_(hotKeys),
      desktopChanges_(desktopChanges),
      pool_(std::move(pool)) {
    for (SelectionPanel* panel : panels) {
        // Kept as a QPointer, so a panel deleted elsewhere reads as null and windows() skips it.
        windows_.append(panel);
        panel->becomeCover();
    }
}

OverlayFrozenScreenCover::~OverlayFrozenScreenCover() {
    *alive_ = false;
    removeHooks();
    if (isClosed_) {
        return;
    }
    QList<SelectionPanel*> remaining = windows();
    windows_.clear();
    if (remaining.isEmpty()) {
        return;
    }
    // Forgotten without close(): the windows still go, on a later turn.
    QList<QPointer<SelectionPanel>> later(remaining.cbegin(), remaining.cend());
    // Captures copies instead of `this`, because the cover is gone by the time this runs. A panel
    // deleted in the meantime is dropped from the list.
    scheduler_.callAfter(std::chrono::milliseconds(0), [later, pool = pool_] {
        QList<SelectionPanel*> panels;
        for (const QPointer<SelectionPanel>& panel : later) {
            if (panel) {
                panels.append(panel);
            }
        }
        closePanels(panels, pool);
    });
}

void OverlayFrozenScreenCover::armRecovery(std::chrono::milliseconds timeout,
                                           bool installSystemHooks) {
    // A second call while the time-out is pending changes nothing: the first time-out stands.
    if (isClosed_ || timeout_) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    timeout_ = scheduler_.callAfter(timeout, [this, alive] {
        if (!alive.expired() && *alive.lock()) {
            // This token has just fired; clearing it first keeps removeHooks from cancelling it.
            timeout_.reset();
            abort(AbortReason::timeout);
        }
    });
    if (!installSystemHooks) {
        return;
    }
    listener_ = std::make_unique<QObject>();
    installEscapeKey();
    if (desktopChanges_ != nullptr) {
        connections_.append(QObject::connect(desktopChanges_, &DesktopChangeMonitor::changed,
                                             listener_.get(),
                                             [this] { abort(AbortReason::environmentChanged); }));
    }
}

void OverlayFrozenScreenCover::installEscapeKey() {
    if (hotKeys_ == nullptr) {
        return;
    }
    const HotKeyRegistration registration =
        hotKeys_->registerHotKey({kEscapeKeyCode, 0}, {kHotKeySignature, kEscapeID});
    if (!registration.isRegistered()) {
        return;  // the time-out and the desktop changes still end the cover
    }
    escapeKey_ = registration.handle;
    connections_.append(QObject::connect(
        hotKeys_, &HotKeyRegistry::hotKeyPressed, listener_.get(), [this](HotKeyId id) {
            if (id.signature == kHotKeySignature && id.id == kEscapeID) {
                abort(AbortReason::escape);
            }
        }));
}

void OverlayFrozenScreenCover::removeHooks() {
    if (timeout_) {
        scheduler_.cancel(*timeout_);
        timeout_.reset();
    }
    if (escapeKey_) {
        hotKeys_->unregisterHotKey(*escapeKey_);
        escapeKey_.reset();
    }
    for (const QMetaObject::Connection& connection : std::exchange(connections_, {})) {
        QObject::disconnect(connection);
    }
    if (listener_) {
        // Possibly inside one of its own slots: let it go on a later turn.
        listener_.release()->deleteLater();
    }
}

void OverlayFrozenScreenCover::abort(AbortReason reason) {
    // A trigger that arrives while receivers of the signal are still running must not announce a
    // second reason. A receiver may call close itself; the close below then returns at once.
    if (isClosed_ || isAborting_) {
        return;
    }
    isAborting_ = true;
    // A receiver may release the cover: close it only while it lives.
    std::weak_ptr<bool> alive = alive_;
    Q_EMIT aborted(reason);
    if (!alive.expired() && *alive.lock()) {
        close();
    }
}

void OverlayFrozenScreenCover::close() {
    if (isClosed_) {
        return;
    }
    // Set before the teardown, so that a nested call to close or abort returns early.
    isClosed_ = true;
    removeHooks();
    const QList<SelectionPanel*> panels = windows();
    windows_.clear();
    closePanels(panels, pool_);
}

QSet<quint32> OverlayFrozenScreenCover::windowIDs() const {
    QSet<quint32> ids;
    for (SelectionPanel* panel : windows()) {
        // internalWinId gives zero for a panel without a native window, where winId would create
        // one.
        const WId id = panel->internalWinId();
        if (id > 0) {
            ids.insert(quint32(id));
        }
    }
    return ids;
}

QList<SelectionPanel*> OverlayFrozenScreenCover::windows() const {
    QList<SelectionPanel*> panels;
    for (const QPointer<SelectionPanel>& panel : windows_) {
        if (panel) {
            panels.append(panel.data());
        }
    }
    return panels;
}

}  // namespace klipta
