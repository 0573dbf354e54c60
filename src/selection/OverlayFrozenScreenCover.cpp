#include "selection/OverlayFrozenScreenCover.h"

#include "platform/DesktopChangeMonitor.h"
#include "selection/SelectionPanel.h"

namespace klipta {

namespace {

constexpr quint32 kEscapeKeyCode = 53;
constexpr quint32 kEscapeID = 1;

}  // namespace

OverlayFrozenScreenCover::OverlayFrozenScreenCover(const QList<SelectionPanel*>& panels,
                                                   Hooks hooks)
    : hooks_(hooks) {
    for (SelectionPanel* panel : panels) {
        windows_.append(panel);
        panel->becomeCover();
    }
}

OverlayFrozenScreenCover::~OverlayFrozenScreenCover() {
    *alive_ = false;
    abortHandler_ = nullptr;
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
    if (hooks_.scheduler != nullptr) {
        hooks_.scheduler->callAfter(std::chrono::milliseconds(0), [later, pool = hooks_.pool] {
            QList<SelectionPanel*> panels;
            for (const QPointer<SelectionPanel>& panel : later) {
                if (panel) {
                    panels.append(panel);
                }
            }
            closePanels(panels, pool);
        });
    } else {
        closePanels(remaining, hooks_.pool);
    }
}

void OverlayFrozenScreenCover::armRecovery(std::chrono::milliseconds timeout,
                                           bool installSystemHooks,
                                           std::function<void(AbortReason)> onAbort) {
    if (isClosed_ || timeout_) {
        return;
    }
    abortHandler_ = std::move(onAbort);
    std::weak_ptr<bool> alive = alive_;
    timeout_ = hooks_.scheduler->callAfter(timeout, [this, alive] {
        if (!alive.expired() && *alive.lock()) {
            timeout_.reset();
            abort(AbortReason::timeout);
        }
    });
    if (!installSystemHooks) {
        return;
    }
    listener_ = std::make_unique<QObject>();
    installEscapeKey();
    if (hooks_.desktopChanges != nullptr) {
        connections_.append(QObject::connect(hooks_.desktopChanges, &DesktopChangeMonitor::changed,
                                             listener_.get(),
                                             [this] { abort(AbortReason::environmentChanged); }));
    }
}

void OverlayFrozenScreenCover::installEscapeKey() {
    if (hooks_.hotKeys == nullptr) {
        return;
    }
    const HotKeyRegistration registration =
        hooks_.hotKeys->registerHotKey({kEscapeKeyCode, 0}, {kHotKeySignature, kEscapeID});
    if (!registration.isRegistered()) {
        return;  // the time-out and the desktop changes still end the cover
    }
    escapeKey_ = registration.handle;
    connections_.append(QObject::connect(
        hooks_.hotKeys, &HotKeyRegistry::hotKeyPressed, listener_.get(), [this](HotKeyId id) {
            if (id.signature == kHotKeySignature && id.id == kEscapeID) {
                abort(AbortReason::escape);
            }
        }));
}

void OverlayFrozenScreenCover::removeHooks() {
    if (timeout_) {
        hooks_.scheduler->cancel(*timeout_);
        timeout_.reset();
    }
    if (escapeKey_) {
        hooks_.hotKeys->unregisterHotKey(*escapeKey_);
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
    if (isClosed_ || isAborting_) {
        return;
    }
    isAborting_ = true;
    // The handler may release the cover: keep it alive until close() is done.
    std::weak_ptr<bool> alive = alive_;
    if (auto handler = std::exchange(abortHandler_, nullptr)) {
        handler(reason);
    }
    if (!alive.expired() && *alive.lock()) {
        close();
    }
}

void OverlayFrozenScreenCover::close() {
    if (isClosed_) {
        return;
    }
    isClosed_ = true;
    abortHandler_ = nullptr;
    removeHooks();
    const QList<SelectionPanel*> panels = windows();
    windows_.clear();
    closePanels(panels, hooks_.pool);
}

QSet<quint32> OverlayFrozenScreenCover::windowIDs() const {
    QSet<quint32> ids;
    for (SelectionPanel* panel : windows()) {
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
